// The index merge: lists, granule cross-references, word lists and delete lists.
#include "search/index/index_merge.h"

#include "search/base/word_order.h"
#include "search/index/hit_lists.h"
#include "search/index/index_io.h"
#include "search/index/index_reader.h"
#include "search/index/index_writer.h"
#include "search/index/word_frequency.h"
#include "search/index/word_records.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace {

using namespace ksift::index;

constexpr unsigned short kTempMode = 0x1142;
constexpr unsigned short kOutputMode = 0x1042;
// The temporary streams and the output, and the two indexes read: large blocks, so the host sees few calls.
constexpr ULONG kBufferSize = 1 << 16;
constexpr ULONG kIndexBuffer = 1 << 16;
// The most granule records the two indexes may hold together, 16,777,215; KSMrgIndexInit refuses a
// larger sum before any merging starts.
constexpr std::uint32_t kMaxGranules = 0xFFFFFF;

// Takes 64-bit arguments so that two 32-bit counts are added without wrapping: 0xFFFFFFFF + 1
// gives 0x100000000 and is refused, where 32-bit arithmetic would yield 0. On failure `*out` keeps
// its old value.
HRESULT Sum(std::uint64_t a, std::uint64_t b, std::uint32_t* out)
{
    if (a + b > 0xFFFFFFFFu) return KS_E_IDX_COUNT;
    *out = static_cast<std::uint32_t>(a + b);
    return KS_OK;
}

// Lets the host stop the merge: a failure from UpdateStatus goes back through the calling step. A
// success code other than KS_OK is flattened to KS_OK, and without a site there is nothing to ask.
HRESULT Progress(IKSNotifySite* site)
{
    if (site == nullptr) return KS_OK;
    const HRESULT hr = site->UpdateStatus(1, 0, 0);
    return FAILED(hr) ? hr : KS_OK;
}

HRESULT Temp(KSMRG_INDEX_INFO* m, const char* extension, TempStream* out)
{
    BUFFIO_TAG* h = nullptr;
    if (const HRESULT hr = BuffIOCreate(nullptr, extension, 0, kTempMode, kBufferSize, m->mon, &h); FAILED(hr))
        return hr;
    out->reset(h);
    return KS_OK;
}

// Overwrites four bytes at `at` in a stream that is still being appended to. The old position is
// put back afterwards; otherwise the next appended record would land right behind the patched
// field.
HRESULT PatchU32(BUFFIO_TAG* s, ULONG at, std::uint32_t value)
{
    std::uint8_t bytes[4];
    PutU32(bytes, value);
    const ULONG back = BuffIOGetAbsPos(s);
    if (const HRESULT hr = SeekAbsolute(s, at); FAILED(hr)) return hr;
    if (const HRESULT hr = WriteExact(s, bytes, 4); FAILED(hr)) return hr;
    return SeekAbsolute(s, back);
}

// ---- Groups and items ----------------------------------------------------------------------------

struct Lists {
    // The End routines act as deleters, so every early return in the group and item step closes
    // the lists opened so far.
    std::unique_ptr<GROUP_TAG, HRESULT (*)(GROUP_TAG*)> aGroups{nullptr, EndGroupInfo}, bGroups{nullptr, EndGroupInfo},
        newGroups{nullptr, EndGroupInfo};
    std::unique_ptr<ITEM_TAG, HRESULT (*)(ITEM_TAG*)> aItems{nullptr, EndItemInfo}, bItems{nullptr, EndItemInfo},
        newItems{nullptr, EndItemInfo};
};

// A's and B's lists start at the offsets given in their headers, while the new ones start at 0 in
// the empty temporary streams. `g` and `i` are reused, so each handle goes to its owner before the
// next Init call overwrites the variable.
HRESULT OpenLists(KSMRG_INDEX_INFO* m, Lists& l)
{
    GROUP_TAG* g = nullptr;
    ITEM_TAG* i = nullptr;
    if (const HRESULT hr = InitGroupInfo(m->a, m->aInfo.groupsOffset, m->version, m->scramble, &g); FAILED(hr))
        return hr;
    l.aGroups.reset(g);
    if (const HRESULT hr = InitItemInfo(m->a, m->aInfo.itemsOffset, m->version, m->scramble, &i); FAILED(hr))
        return hr;
    l.aItems.reset(i);
    if (const HRESULT hr = InitGroupInfo(m->b, m->bInfo.groupsOffset, m->version, m->scramble, &g); FAILED(hr))
        return hr;
    l.bGroups.reset(g);
    if (const HRESULT hr = InitItemInfo(m->b, m->bInfo.itemsOffset, m->version, m->scramble, &i); FAILED(hr))
        return hr;
    l.bItems.reset(i);
    if (const HRESULT hr = InitGroupInfo(m->xgr.get(), 0, m->version, m->scramble, &g); FAILED(hr)) return hr;
    l.newGroups.reset(g);
    if (const HRESULT hr = InitItemInfo(m->xit.get(), 0, m->version, m->scramble, &i); FAILED(hr)) return hr;
    l.newItems.reset(i);
    return KS_OK;
}

// What is remembered about a group of A once its record is written: enough to join B's items to it
// later without reading the record again. `extended` becomes true once a group of B has added
// items, as the remembered count and last item are out of date from then on.
struct GroupPlace {
    std::uint32_t itemCount, first, last;
    bool extended;
};

// Writes A's records first and unchanged, so offsets into A's lists stay valid in the new ones.
// B's groups come next, because B's items can be rewritten only when the new offset of each of
// their groups is known.
HRESULT KSMrgMakeNewGroupItemPkts(KSMRG_INDEX_INFO* m, IKSNotifySite* site)
{
    Lists l;
    if (const HRESULT hr = OpenLists(m, l); FAILED(hr)) return hr;
    const std::uint32_t aGroups = m->aInfo.numbers[INFO_GROUPS], bGroups = m->bInfo.numbers[INFO_GROUPS];
    const std::uint32_t aItems = m->aInfo.numbers[INFO_ITEMS], bItems = m->bInfo.numbers[INFO_ITEMS];
    const std::uint32_t shift = m->shiftItemsLength;
    std::uint32_t total = 0;
    if (const HRESULT hr = Sum(aItems, bItems, &total); FAILED(hr)) return hr;
    // B's item offsets all move up by A's list length, so the joined length must fit in 32 bits.
    // The end of the routine compares it with what was really written.
    if (const HRESULT hr = Sum(m->aInfo.itemsLength, m->bInfo.itemsLength, &m->itemsLength); FAILED(hr)) return hr;

    // A's groups and items, unchanged.
    std::map<std::uint32_t, GroupPlace> aPlaces;
    for (std::uint32_t n = 0; n < aGroups; ++n) {
        // The header's group count alone is not relied on: a record that would start at or past
        // the end of the list means the count and the length disagree.
        if (GetGroupInfoOffset(l.aGroups.get()) >= m->aInfo.groupsLength) return KS_E_IDX_DAMAGED;
        const ULONG at = GetGroupInfoOffset(l.newGroups.get());
        KS_GROUP_RECORD g{};
        if (const HRESULT hr = GetGroupInfo(l.aGroups.get(), &g); FAILED(hr)) return hr;
        // Keyed by the offset in the new list, which equals the offset in A because A's groups are
        // copied first and in order. That lets the offset from MatchGroup be looked up directly.
        aPlaces[at] = GroupPlace{g.itemCount, g.firstItem, g.lastItem, false};
        if (const HRESULT hr = PutGroupInfo(l.newGroups.get(), &g); FAILED(hr)) return hr;
    }
    for (std::uint32_t n = 1; n <= aItems; ++n) {
        if (GetItemInfoOffset(l.aItems.get()) >= m->aInfo.itemsLength) return KS_E_IDX_DAMAGED;
        KS_ITEM_RECORD item{};
        if (const HRESULT hr = GetItemInfo(l.aItems.get(), &item); FAILED(hr)) return hr;
        // A's items must be numbered 1, 2, 3 and so on without holes, since B's items continue at
        // aItems + 1 and the delete list gives each item a bit by its position.
        if (item.number != n) return KS_E_MRG_SEQUENCE;
        if (const HRESULT hr = PutItemInfo(l.newItems.get(), &item); FAILED(hr)) return hr;
        if (n % 64 == 0)
            if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
    }

    // B's groups: joined to the same group of A when B carries a delete list, else appended.
    const bool match = m->bInfo.mainDeletesLength != 0 && m->groupMatcher != nullptr;
    std::map<std::uint32_t, std::uint32_t> newPlace;  // B group offset -> offset in the new list
    std::uint32_t groupCount = aGroups;
    for (std::uint32_t n = 0; n < bGroups; ++n) {
        const ULONG bAt = GetGroupInfoOffset(l.bGroups.get());
        if (bAt >= m->bInfo.groupsLength) return KS_E_IDX_DAMAGED;
        KS_GROUP_RECORD g{};
        if (const HRESULT hr = GetGroupInfo(l.bGroups.get(), &g); FAILED(hr)) return hr;
        ULONG source = 0;
        HRESULT found = KS_INDEX_OK;
        if (match) {
            KS_GROUP_RECORD seen{};
            found = MatchGroup(m->groupMatcher, &g.id, 0, &source, nullptr, &seen);
            if (FAILED(found)) return found;
        }
        if ((found & kGroupInSource) != 0) {
            const auto place = aPlaces.find(source);
            // A matched offset has to be the start of a group record of A, and only one group of B
            // may add items to it. A second one would be joined using the count and last item from
            // before the first.
            if (place == aPlaces.end() || place->second.extended) return KS_E_IDX_DAMAGED;
            newPlace[bAt] = source;
            // An empty group of B only needs its offset mapped; A's record stays as it is and is
            // not marked as extended.
            if (g.itemCount == 0) continue;
            GroupPlace& p = place->second;
            p.extended = true;
            std::uint32_t count = 0;
            if (const HRESULT hr = Sum(p.itemCount, g.itemCount, &count); FAILED(hr)) return hr;
            // Joins B's item chain to A's. Say A's group has 3 items, the last at 200, and B's has
            // 2 at 0 and 100, with a shift of 1000: the item at 200 is updated with 1000, the
            // count becomes 5 and the last item 1100. If A's group is empty there is no last item
            // to update, so the group's own first-item field is set instead.
            if (p.itemCount == 0) {
                if (const HRESULT hr = PatchU32(m->xgr.get(), source + 16, g.firstItem + shift); FAILED(hr)) return hr;
            } else if (const HRESULT hr = UpdateItemOffset(l.newItems.get(), p.last, g.firstItem + shift); FAILED(hr)) {
                return hr;
            }
            if (const HRESULT hr = PatchU32(m->xgr.get(), source + 12, count); FAILED(hr)) return hr;
            if (const HRESULT hr = PatchU32(m->xgr.get(), source + 20, g.lastItem + shift); FAILED(hr)) return hr;
        } else {
            newPlace[bAt] = GetGroupInfoOffset(l.newGroups.get());
            // An empty group has no items to point at, so its offsets are left alone rather than
            // shifted.
            if (g.itemCount != 0) {
                g.firstItem += shift;
                g.lastItem += shift;
            }
            if (const HRESULT hr = PutGroupInfo(l.newGroups.get(), &g); FAILED(hr)) return hr;
            ++groupCount;
        }
    }

    // B's items, renumbered after A's.
    for (std::uint32_t n = 1; n <= bItems; ++n) {
        if (GetItemInfoOffset(l.bItems.get()) >= m->bInfo.itemsLength) return KS_E_IDX_DAMAGED;
        KS_ITEM_RECORD item{};
        if (const HRESULT hr = GetItemInfo(l.bItems.get(), &item); FAILED(hr)) return hr;
        // The item still carries its group's offset in B's list. The map turns it into the offset
        // in the new list, either that of the matched group of A or that of the appended record.
        const auto group = newPlace.find(item.groupOffset);
        if (group == newPlace.end()) return KS_E_IDX_DAMAGED;  // never drop an item
        item.number = aItems + n;
        item.groupOffset = group->second;
        // A link of 0 means that no further item follows and must stay 0; shifted, it would point
        // at B's first item.
        if (item.link != 0) item.link += shift;
        if (const HRESULT hr = PutItemInfo(l.newItems.get(), &item); FAILED(hr)) return hr;
        if (n % 64 == 0)
            if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
    }
    m->groupCount = groupCount;
    m->groupsLength = GetGroupInfoOffset(l.newGroups.get());
    m->itemCount = total;
    // Both item lists were copied record by record, so the new list must be exactly as long as the
    // two together. Any difference would make the shifted offsets wrong.
    if (GetItemInfoOffset(l.newItems.get()) != m->itemsLength) return KS_E_IDX_DAMAGED;
    return KS_OK;
}

// ---- Granule cross-reference ------------------------------------------------------------------

HRESULT KSMrgGranXrefMerging(KSMRG_INDEX_INFO* m, IKSNotifySite* site)
{
    const std::uint32_t size = kGranuleRecordSize;
    BUFFIO_TAG* out = m->out;
    std::uint32_t written = 0;
    auto copy = [&](BUFFIO_TAG* from, const Idx_Information& info, bool shift) -> HRESULT {
        if (const HRESULT hr = SeekAbsolute(from, info.granulesOffset); FAILED(hr)) return hr;
        for (std::uint32_t n = 0; n < info.numbers[INFO_GRANULES]; ++n) {
            std::uint8_t record[kGranuleRecordSize];
            if (const HRESULT hr = ReadExact(from, record, size, KS_E_IDX_DAMAGED); FAILED(hr)) return hr;
            // In each record the item number is at byte 0 and the item's offset in the item list
            // at byte 8. With 10 items in A taking 1000 bytes, a record of B holding 1 and 0
            // becomes 11 and 1000. With noRenumber set, B's records are copied as they are.
            if (shift) {
                std::uint32_t item = 0, place = 0;
                if (const HRESULT hr = Sum(GetU32(record), m->shiftItems, &item); FAILED(hr)) return hr;
                if (const HRESULT hr = Sum(GetU32(record + 8), m->shiftItemsLength, &place); FAILED(hr)) return hr;
                PutU32(record, item);
                PutU32(record + 8, place);
            }
            if (const HRESULT hr = WriteExact(out, record, size); FAILED(hr)) return hr;
            if (++written % 32 == 1)
                if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
        }
        return KS_OK;
    };
    if (const HRESULT hr = copy(m->aClone.get(), m->aInfo, false); FAILED(hr)) return hr;
    if (const HRESULT hr = copy(m->bClone.get(), m->bInfo, m->noRenumber == 0); FAILED(hr)) return hr;
    m->granuleRecords = written;
    m->xrefBytes = written * size;
    return KS_OK;
}

// ---- Word lists -----------------------------------------------------------------------------

struct Side {
    std::unique_ptr<KS_WORD_RECORD> r = std::make_unique<KS_WORD_RECORD>();
    BUFFIO_TAG* hits;  // where its hit data is read
    const Idx_Information* info;
    bool done = false;
};

HRESULT Advance(Side& s)
{
    if (s.done) return KS_OK;
    const HRESULT hr = KSGetWordRecord(s.r.get());
    // This one code, compared by its low 16 bits, is the normal end of the word list and only
    // marks the side as finished. Other failures stop the merge.
    if ((static_cast<std::uint32_t>(hr) & 0xFFFF) == 0xF04B) {
        s.done = true;
        return KS_OK;
    }
    return FAILED(hr) ? hr : KS_OK;
}

HRESULT OpenSide(Side& s, BUFFIO_TAG* words, BUFFIO_TAG* hits, const Idx_Information& info, int scramble)
{
    s.hits = hits;
    s.info = &info;
    s.r->stream = words;
    s.r->wordsLength = info.wordsLength;
    s.r->hitsLength = info.hitsLength;
    s.r->format = 2;
    s.r->scramble = scramble;
    s.r->expectedOffset = -1;
    // An index without words is finished from the start, so the loop takes everything from the
    // other side and never looks at this record.
    if (info.wordsLength == 0) {
        s.done = true;
        return KS_OK;
    }
    if (const HRESULT hr = SeekAbsolute(words, info.wordsOffset); FAILED(hr)) return hr;
    return Advance(s);
}

// Loads the hit list of the side's current word. The record's offset counts from the start of the
// index's hit data, so hitsOffset is added. The length comes from the file, which is why a failed
// allocation is turned into an error code here.
HRESULT ReadHits(const Side& s, std::vector<std::uint8_t>* bytes)
{
    const KS_WORD_RECORD& r = *s.r;
    try {
        bytes->resize(r.hitLength);
    } catch (const std::bad_alloc&) {
        return KS_E_IDX_MEMORY;
    }
    if (const HRESULT hr = SeekAbsolute(s.hits, s.info->hitsOffset + r.hitOffset); FAILED(hr)) return hr;
    return ReadExact(s.hits, bytes->data(), r.hitLength, KS_E_IDX_DAMAGED);
}

// Compares by text, then word type, then attributes. The merge needs both word lists to be sorted
// this way. Only records equal in all three are joined; the same text with another type or other
// attributes stays a separate record.
int Order(const KS_WORD_RECORD& a, const KS_WORD_RECORD& b)
{
    int c = KSIndexerUnicodeStrCmp(const_cast<unsigned short*>(a.word), const_cast<unsigned short*>(b.word));
    if (c != 0) return c;
    if (a.wordType != b.wordType) return a.wordType < b.wordType ? -1 : 1;
    if (a.attributes != b.attributes) return a.attributes < b.attributes ? -1 : 1;
    return 0;
}

// Appends one element built by a ksidcmake... routine.
void Element(std::vector<std::uint8_t>& out, const ksidcidxpiecestruct_type& e)
{
    out.insert(out.end(), e.bytes, e.bytes + e.size);
}

// The splice and delta that move the current number on by `distance` without delivering it.
void Splice(std::vector<std::uint8_t>& out, std::uint32_t distance)
{
    // With no distance to cover the decoder already stands at the right number, so nothing is
    // added.
    if (distance == 0) return;
    ksidcidxpiecestruct_type e{};
    ksidcmakecontrolsplicecode(&e);
    Element(out, e);
    ksidcmakedelta(&e, distance);
    Element(out, e);
}

// The last number a hit list delivers, and how far the decoder's current number stands beyond it
// at the list's end (the rest of a bit-string window).
HRESULT LastNumber(const std::vector<std::uint8_t>& list, std::uint32_t* last, std::uint32_t* gap)
{
    ksidcidxpiecestruct_type s{};
    *last = 0;
    bool moveOnly = false;
    for (std::size_t pos = 0; pos < list.size();) {
        s.bytes[0] = list[pos++];
        const auto more = static_cast<std::size_t>(ksidcdecodeopcode(&s));
        // An element that claims more bytes than remain would be read past the end of the list.
        if (more > list.size() - pos) return KS_E_IDX_DAMAGED;
        std::copy_n(list.begin() + static_cast<std::ptrdiff_t>(pos), more, s.bytes + 1);
        pos += more;
        const long long r = ksidclastelement(&s);
        if (r == KSIDC_DAMAGED) return KS_E_IDX_DAMAGED;
        if (r == KSIDC_SPLICE) {
            moveOnly = true;  // the next number only moves the current one
            continue;
        }
        if (r == KSIDC_BACK_JUMP) continue;
        // A number that follows a splice code moves the current number but is no hit, so it must
        // not count as the last one delivered.
        if (r > 0 && !moveOnly) *last = static_cast<std::uint32_t>(r);
        moveOnly = false;
    }
    // The current number can't end below the last one delivered in a sound list, and the
    // subtraction for `gap` would wrap.
    if (s.current < *last) return KS_E_IDX_DAMAGED;
    *gap = s.current - *last;
    return KS_OK;
}

// Merges the two sorted word lists in one pass, taking the smaller record each time and joining
// equal ones. Hit data goes straight to the output, while word records and the word index go to
// temporary streams because all three grow at the same time.
HRESULT KSMrgLoopWordList(KSMRG_INDEX_INFO* m, IKSNotifySite* site)
{
    Side a, b;
    if (const HRESULT hr = OpenSide(a, m->a, m->aClone.get(), m->aInfo, m->scramble); FAILED(hr)) return hr;
    if (const HRESULT hr = OpenSide(b, m->b, m->bClone.get(), m->bInfo, m->scramble); FAILED(hr)) return hr;
    auto w = std::make_unique<KS_WORD_RECORD>();
    w->wordOut = m->xca.get();
    w->indexOut = m->xwi.get();
    w->interval = kWordIndexInterval;
    w->untilIndex = 0;
    w->scramble = m->scramble;

    const bool positions = (m->aInfo.numbers[INFO_WORD_FLAGS] & 1) != 0;
    // The number that B's hits are counted from. Without positions it is A's granule count; with
    // positions each granule covers a power of two of numbers. For 1000 granules and a shift of 4,
    // it is 16000. The mask keeps the shift below 32, so the 64-bit value can't overflow before
    // the check.
    std::uint64_t base = m->aInfo.numbers[INFO_GRANULES];
    if (positions) base <<= m->aInfo.numbers[INFO_GRANULE_SHIFT] & 31;
    if (base > 0xFFFFFFFFu) return KS_E_IDX_COUNT;
    const WordFrequency frequency =
        WordFrequency::Make(std::uint64_t{m->aInfo.numbers[INFO_HITS]} + m->bInfo.numbers[INFO_HITS],
                            std::uint64_t{m->aInfo.numbers[INFO_ITEMS]} + m->bInfo.numbers[INFO_ITEMS], positions);

    std::vector<std::uint8_t> data, more;
    std::vector<std::uint16_t> runText;
    std::uint64_t runCount = 0;
    std::uint32_t hitBytes = 0;
    for (std::uint32_t n = 0;; ++n) {
        if (n % 32 == 0)
            if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
        if (a.done && b.done) break;
        // When one side is finished the other always wins, so the finished side's stale record is
        // never compared.
        const int order = a.done ? 1 : b.done ? -1 : Order(*a.r, *b.r);
        data.clear();
        std::uint64_t hits = 0;
        if (order < 0) {
            if (const HRESULT hr = ReadHits(a, &data); FAILED(hr)) return hr;
            KSCmpCopyWordRecord(a.r.get(), w.get());
            hits = a.r->hits;
        } else if (order > 0) {
            // The word is only in B. B's bytes are kept unchanged, and the splice in front makes
            // the decoder start at `base`: with a base of 100, B's first number 5 is read as 105.
            Splice(data, static_cast<std::uint32_t>(base));
            if (const HRESULT hr = ReadHits(b, &more); FAILED(hr)) return hr;
            data.insert(data.end(), more.begin(), more.end());
            KSCmpCopyWordRecord(b.r.get(), w.get());
            hits = b.r->hits;
        } else {
            if (const HRESULT hr = ReadHits(a, &data); FAILED(hr)) return hr;
            std::uint32_t last = 0, gap = 0;
            if (const HRESULT hr = LastNumber(data, &last, &gap); FAILED(hr)) return hr;
            // Brings the decoder back to A's last delivered number before B's list is attached.
            // One jump covers at most 8, so a gap of 13 becomes jumps of 8 and 5.
            for (ksidcidxpiecestruct_type e{}; gap != 0;) {
                const int step = static_cast<int>(std::min<std::uint32_t>(gap, 8));
                ksidcmakenegjump(&e, step);
                Element(data, e);
                gap -= static_cast<std::uint32_t>(step);
            }
            // A's numbers must not pass the start of B's range; otherwise the distance below would
            // wrap to a huge value.
            if (last > base) return KS_E_IDX_DAMAGED;
            // From A's last number to `base`: with 40 and 100 the decoder moves on by 60, so that
            // B's list, which counts from 0, continues at 100.
            Splice(data, static_cast<std::uint32_t>(base) - last);
            if (const HRESULT hr = ReadHits(b, &more); FAILED(hr)) return hr;
            data.insert(data.end(), more.begin(), more.end());
            KSCmpCopyWordRecord(a.r.get(), w.get());
            hits = std::uint64_t{a.r->hits} + b.r->hits;
        }
        if (hits > 0xFFFFFFFFu) return KS_E_IDX_COUNT;
        std::uint32_t end = 0;
        if (const HRESULT hr = Sum(hitBytes, data.size(), &end); FAILED(hr)) return hr;
        if (const HRESULT hr = WriteExact(m->out, data.data(), static_cast<ULONG>(data.size())); FAILED(hr))
            return hr;

        // Records with the same text but another type or other attributes stand next to each
        // other. Their hits are added up over the run, and each record's frequency flags are set
        // from the total reached so far. The lengths are compared first, so that std::equal stays
        // within the word.
        const bool sameText = runText.size() == w->wordLength && std::equal(runText.begin(), runText.end(), w->word);
        if (!sameText) {
            runText.assign(w->word, w->word + w->wordLength);
            runCount = 0;
        }
        runCount += hits;
        w->hits = static_cast<std::uint32_t>(hits);
        // The fields copied from A or B still describe the old hit data. They are replaced with
        // the place and length in the new data, counted from where the merged hits begin.
        w->hitOffset = hitBytes;
        w->hitLength = static_cast<std::uint32_t>(data.size());
        w->flags = frequency.Apply(w->flags, runCount, w->wordType);
        if (const HRESULT hr = KSCmpWriteWordRec(w.get()); FAILED(hr)) return hr;
        hitBytes = end;

        // A joined word used up a record from both sides, so order 0 advances both.
        if (order <= 0)
            if (const HRESULT hr = Advance(a); FAILED(hr)) return hr;
        if (order >= 0)
            if (const HRESULT hr = Advance(b); FAILED(hr)) return hr;
    }
    m->wordRecords = w->records;
    m->hitTotal = w->hitTotal;
    m->wordIndexRecords = w->indexRecords;
    m->wordBytes = w->wordBytes;
    m->wordIndexBytes = w->indexBytes;
    m->hitBytes = hitBytes;
    return KS_OK;
}

// ---- Delete lists ----------------------------------------------------------------------------

HRESULT KSMrgFixupDeleteList(KSMRG_INDEX_INFO* m)
{
    const Idx_Information& b = m->bInfo;
    std::uint32_t length1 = b.numbers[INFO_MAIN_DELETES_LENGTH];
    const std::uint32_t length2 = b.numbers[INFO_OWN_DELETES_LENGTH];
    // The header holds both lengths twice, and the two values must agree before any memory is
    // sized from them.
    if (length1 != b.mainDeletesLength || length2 != b.ownDeletesLength) return KS_E_IDX_DAMAGED;
    const std::uint32_t aItems = m->shiftItems;
    // Without a list for A's items, none of them is deleted; B's own deletions still count.
    const bool haveList1 = length1 != 0;
    // Always at least one bit more than needed, so a whole spare byte can result and is dropped
    // below. For 10 items this is 2 bytes with 6 spare bits; for 16 items it is 3 bytes, cut back
    // to 2 with none spare.
    if (!haveList1) length1 = aItems / 8 + 1;
    const std::uint64_t bits1 = std::uint64_t{length1} * 8;
    if (bits1 < aItems) return KS_E_MRG_DELETES;
    std::uint64_t spare = bits1 - aItems;
    if (spare == 8) {
        --length1;
        spare = 0;
    }
    // A list that is longer than A's item count explains doesn't belong to this A, and its bits
    // can't be matched to items.
    if (spare > 7) return KS_E_MRG_DELETES;
    std::uint32_t total = 0, deleted = 0;
    if (const HRESULT hr = Sum(length1, length2, &total); FAILED(hr)) return hr;
    if (const HRESULT hr = Sum(b.numbers[INFO_MAIN_DELETED], b.numbers[INFO_OWN_DELETED], &deleted); FAILED(hr))
        return hr;

    std::vector<std::uint8_t> list1, list2, merged;
    try {
        list1.resize(length1);
        list2.resize(length2);
        merged.assign(total, 0);
    } catch (const std::bad_alloc&) {
        return KS_E_IDX_MEMORY;
    }
    if (haveList1) {
        if (const HRESULT hr = SeekAbsolute(m->bClone.get(), b.mainDeletesOffset); FAILED(hr)) return hr;
        if (const HRESULT hr = ReadExact(m->bClone.get(), list1.data(), length1, KS_E_IDX_DAMAGED); FAILED(hr))
            return hr;
    }
    if (const HRESULT hr = SeekAbsolute(m->bClone.get(), b.ownDeletesOffset); FAILED(hr)) return hr;
    if (const HRESULT hr = ReadExact(m->bClone.get(), list2.data(), length2, KS_E_IDX_DAMAGED); FAILED(hr)) return hr;
    // List 1 keeps A's item bits; list 2 follows its last item's bit without a gap.
    std::copy(list1.begin(), list1.end(), merged.begin());
    const unsigned s = static_cast<unsigned>(spare);
    // Clears the spare bits behind A's last item, since B's first bits are put there. For 10 items
    // and 6 spare bits the mask is 0xC0, which keeps the top two bits; with none spare it is 0xFF.
    if (length1 != 0) merged[length1 - 1] &= static_cast<std::uint8_t>(0xFF00u >> (8 - s));
    const std::uint64_t start = std::uint64_t{length1} * 8 - s;
    // Only set bits need moving, as `merged` starts out zeroed. With 10 items in A, B's bit 0 goes
    // to bit 10, which is 0x20 in byte 1.
    for (std::uint64_t k = 0; k < std::uint64_t{length2} * 8; ++k) {
        if ((list2[k / 8] & (0x80u >> (k % 8))) == 0) continue;
        const std::uint64_t bit = start + k;
        merged[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
    }
    if (const HRESULT hr = WriteExact(m->xde.get(), merged.data(), total); FAILED(hr)) return hr;
    m->deleteLength = total;
    m->deleted = deleted;
    return KS_OK;
}

// Gathers the lengths and counts left in the merge state by the earlier steps and completes the
// output, so it has to run after all of them. Format settings and the title come from A.
HRESULT LoadInfoAndWrite(KSMRG_INDEX_INFO* m, IKSNotifySite* site)
{
    auto info = std::make_unique<KS_MFI_InfoPacket>();
    KS_MFI_InfoPacket& i = *info;
    const Idx_Information& a = m->aInfo;
    i.groups.length = m->noLists ? 0 : m->groupsLength;
    i.items.length = m->noLists ? 0 : m->itemsLength;
    i.hits.length = m->hitBytes;
    i.words.length = m->wordBytes;
    i.wordIndex.length = m->wordIndexBytes;
    i.mainDeletes.length = m->deleteLength;
    i.numbers0to21[INFO_WORDS] = m->wordRecords;
    i.numbers0to21[INFO_HITS] = m->hitTotal;
    i.numbers0to21[INFO_GRANULES] = m->granuleRecords;
    for (const int k : {INFO_WORD_FLAGS, INFO_DERIVED_FLAGS, INFO_WORD_CHUNK, INFO_BUILDER_PARAM})
        i.numbers0to21[k] = a.numbers[k];
    i.numbers0to21[INFO_WORD_INDEX_RECORDS] = m->wordIndexRecords;
    i.numbers0to21[INFO_MAIN_DELETED] = m->deleted;
    if (const HRESULT hr = Sum(a.numbers[INFO_WORDS_FED], m->bInfo.numbers[INFO_WORDS_FED],
                               &i.numbers0to21[INFO_WORDS_FED]);
        FAILED(hr))
        return hr;
    i.numbers0to21[INFO_GROUPS] = m->noLists ? 0 : m->groupCount;
    i.numbers0to21[INFO_ITEMS] = m->noLists ? 0 : m->itemCount;
    // This array starts at number 28, hence the subtraction in each index.
    for (const int k : {INFO_LANGUAGE, INFO_GRANULE_RECORD_SIZE, INFO_PAUSE_COUNT, INFO_SCRAMBLED})
        i.numbers28to34[k - 28] = a.numbers[k];
    i.numbers28to34[INFO_WORD_INDEX_LENGTH - 28] = m->wordIndexBytes;
    i.numbers28to34[INFO_MAIN_DELETES_LENGTH - 28] = m->deleteLength;
    BUFFIO_TAG* deletes = m->xde.get();
    // Lists supplied by the caller take the place of the merged ones, so their lengths and counts
    // overwrite those set above. They keep the main and own delete lists apart, whereas the
    // merge's own list is recorded only as the main one.
    if (const KSMRG_GIVEN_LISTS* g = m->given; g != nullptr) {
        deletes = g->deletes;
        i.groups.length = g->groupsLength;
        i.items.length = g->itemsLength;
        i.numbers0to21[INFO_GROUPS] = g->groupCount;
        i.numbers0to21[INFO_ITEMS] = g->itemCount;
        i.numbers0to21[INFO_ITEMS_AT_GENERATION] = g->itemsAtGeneration;
        i.mainDeletes.length = g->mainDeletesLength;
        i.ownDeletes.length = g->ownDeletesLength;
        i.numbers28to34[INFO_MAIN_DELETES_LENGTH - 28] = g->mainDeletesLength;
        i.numbers28to34[INFO_OWN_DELETES_LENGTH - 28] = g->ownDeletesLength;
        i.numbers0to21[INFO_MAIN_DELETED] = g->mainDeleted;
        i.numbers0to21[INFO_OWN_DELETED] = g->ownDeleted;
    }
    if (m->identifier != nullptr) {
        ULONG size = 0;
        // Seeking to the end is done to learn the stream's size.
        if (const HRESULT hr = BuffIOSeek(m->identifier, 0, 2, &size); FAILED(hr)) return hr;
        i.identifier.length = size;
    }
    i.titleLength = std::min<std::uint32_t>(a.titleLength, kMaxTitle);
    std::copy(a.title, a.title + i.titleLength, i.title);
    return FinishIndexInPlace(&i, site, m->out, m->granulesAt, m->xca.get(), m->xwi.get(), deletes, m->identifier);
}

// The output up to its granule records: room for the header, then the groups and items.
HRESULT BeginOutput(KSMRG_INDEX_INFO* m, IKSNotifySite* site)
{
    const KSMRG_GIVEN_LISTS* g = m->given;
    return BeginIndexInPlace(m->out, g != nullptr ? g->groups : m->xgr.get(), g != nullptr ? g->items : m->xit.get(),
                             site, &m->granulesAt);
}

}  // namespace

// Opens the streams and reads both headers. It may fail halfway with some streams already stored
// in `m`; KSMrgIndexShutDown copes with that and releases what is there. `given` and `identifier`
// are not set here, though later steps read them.
HRESULT KSMrgIndexInit(KSMRG_INDEX_INFO* m, BUFFIO_TAG* a, BUFFIO_TAG* b, IOGetMon* mon, GROUP_TAG* groupMatcher,
                       ULONG noLists, ULONG noRenumber, ULONG noDeleteList, ULONG outputFlag)
{
    if (m == nullptr || a == nullptr || b == nullptr) return KS_E_IDX_NULL;
    m->a = a;
    m->b = b;
    m->mon = mon;
    m->groupMatcher = groupMatcher;
    m->noLists = noLists;
    m->noRenumber = noRenumber;
    m->noDeleteList = noDeleteList;
    m->outputFlag = outputFlag;
    BUFFIO_TAG* clone = nullptr;
    if (const HRESULT hr = BuffIOClone(a, kIndexBuffer, &clone); FAILED(hr)) return hr;
    m->aClone.reset(clone);
    if (const HRESULT hr = BuffIOClone(b, kIndexBuffer, &clone); FAILED(hr)) return hr;
    m->bClone.reset(clone);
    if (!noLists) {
        if (const HRESULT hr = Temp(m, "xgr", &m->xgr); FAILED(hr)) return hr;
        if (const HRESULT hr = Temp(m, "xit", &m->xit); FAILED(hr)) return hr;
    }
    // The word list and word index streams are needed in every merge, unlike the group, item and
    // delete list streams.
    for (auto [extension, stream] : {std::pair{"xca", &m->xca}, {"xwi", &m->xwi}})
        if (const HRESULT hr = Temp(m, extension, stream); FAILED(hr)) return hr;
    if (!noDeleteList)
        if (const HRESULT hr = Temp(m, "xde", &m->xde); FAILED(hr)) return hr;
    if (const HRESULT hr = BuffIOCreate("tempincf", "mdx", outputFlag ? 1 : 0, kOutputMode, kBufferSize, mon, &m->out);
        FAILED(hr))
        return hr;
    if (GetIdxFileInfo(a, &m->aInfo) < 0 || GetIdxFileInfo(b, &m->bInfo) < 0) return KS_E_IDX_DAMAGED;
    if (std::uint64_t{m->aInfo.numbers[INFO_GRANULES]} + m->bInfo.numbers[INFO_GRANULES] > kMaxGranules)
        return KS_E_IDX_COUNT;
    m->version = static_cast<int>(m->aInfo.version);
    m->scramble = m->aInfo.numbers[INFO_SCRAMBLED] == 1 ? 1 : 0;
    // A's totals are what B's item numbers and item offsets move up by: with 10 items in A, B's
    // item 1 becomes item 11.
    m->shiftItems = m->aInfo.numbers[INFO_ITEMS];
    m->shiftItemsLength = m->aInfo.itemsLength;
    return KS_INDEX_OK;
}

// Runs the steps in the order of the output: groups and items are complete before BeginOutput
// copies them, then come granule records, then hit data, and last what was collected in temporary
// streams. KSMrgIndexInit must have succeeded. `*output` is set before any work, but the handle
// stays with `m` and is cleaned up by KSMrgIndexShutDown.
HRESULT KSMrgIndex(KSMRG_INDEX_INFO* m, IKSNotifySite* site, BUFFIO_TAG** output)
{
    if (m == nullptr || m->out == nullptr) return KS_E_IDX_NULL;
    if (output != nullptr) *output = m->out;
    if (!m->noLists)
        if (const HRESULT hr = KSMrgMakeNewGroupItemPkts(m, site); FAILED(hr)) return hr;
    if (const HRESULT hr = BeginOutput(m, site); FAILED(hr)) return hr;
    if (const HRESULT hr = KSMrgGranXrefMerging(m, site); FAILED(hr)) return hr;
    if (const HRESULT hr = KSMrgLoopWordList(m, site); FAILED(hr)) return hr;
    if (!m->noDeleteList && (m->bInfo.mainDeletesLength != 0 || m->bInfo.ownDeletesLength != 0))
        if (const HRESULT hr = KSMrgFixupDeleteList(m); FAILED(hr)) return hr;
    if (const HRESULT hr = LoadInfoAndWrite(m, site); FAILED(hr)) return hr;
    // Every byte must be out before the output counts as written.
    if (const HRESULT hr = BuffIOFlush(m->out); FAILED(hr)) return hr;
    // Set only after the flush, because KSMrgIndexShutDown chooses how to clean up the output by
    // this flag.
    m->succeeded = true;
    return KS_INDEX_OK;
}

// Releases everything whatever fails on the way and returns the first failure. The two input
// handles are left alone, as they belong to the caller. Since `out` is cleared, a second call
// doesn't clean it up again.
HRESULT KSMrgIndexShutDown(KSMRG_INDEX_INFO* m, IKSNotifySite* site)
{
    if (m == nullptr) return KS_E_IDX_NULL;
    HRESULT result = KS_INDEX_OK;
    auto keep = [&](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    };
    m->aClone.reset();
    m->bClone.reset();
    m->xgr.reset();
    m->xit.reset();
    keep(Progress(site));
    m->xca.reset();
    m->xwi.reset();
    keep(Progress(site));
    m->xde.reset();
    if (m->out != nullptr) {
        keep(BuffIOCleanup(m->out, m->succeeded ? 0 : 3));
        m->out = nullptr;
    }
    return result;
}
