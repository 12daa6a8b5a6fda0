// The index squeeze: runs of kept and deleted items, the granule remap, the word lists and the
// delete lists.
#include "search/index/index_squeeze.h"

#include "search/index/group_item_records.h"
#include "search/index/hit_lists.h"
#include "search/index/index_io.h"
#include "search/index/index_merge.h"
#include "search/index/index_writer.h"
#include "search/index/word_frequency.h"
#include "search/index/word_records.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

using namespace ksift::index;

constexpr unsigned short kTempMode = 0x1142;
constexpr unsigned short kOutputMode = 0x1042;
// The temporary streams, the index read and the new index written: large blocks, so the host sees few calls.
constexpr ULONG kBufferSize = 1 << 16;
constexpr ULONG kIndexBuffer = 1 << 16;
// Granule counts must fit 24 bits; the limit is tested on records, after the granule shift has
// been taken out.
constexpr std::uint32_t kMaxGranules = 0xFFFFFF;
// Room for what the hit list encoder puts out in one call. The word loop writes the buffer out
// after each number, so the length of a list does not matter here.
constexpr std::uint32_t kEncoderOut = 810;

// Lets the site stop the squeeze: a failure it returns goes up through the callers. Its success
// codes are all turned into KS_OK, so none can be mistaken for a result of the squeeze.
HRESULT Progress(IKSNotifySite* site)
{
    if (site == nullptr) return KS_OK;
    const HRESULT hr = site->UpdateStatus(1, 0, 0);
    return FAILED(hr) ? hr : KS_OK;
}

HRESULT Temp(KSSQZ_INDEX_INFO* s, const char* extension, TempStream* out)
{
    BUFFIO_TAG* h = nullptr;
    if (const HRESULT hr = BuffIOCreate(nullptr, extension, 0, kTempMode, kBufferSize, s->mon, &h); FAILED(hr))
        return hr;
    out->reset(h);
    return KS_OK;
}

// Items count from 1 and bits run from the highest of each byte: item 10 is bit 9, that is byte 1
// with mask 0x40. The item must already be checked to lie between 1 and the item count, which
// LoadDeletes made sure the list covers.
bool Deleted(const KSSQZ_INDEX_INFO* s, std::uint32_t item)
{
    const std::uint32_t bit = item - 1;
    return (s->deleted[bit / 8] & (0x80u >> (bit % 8))) != 0;
}

// The delete list the squeeze works from: the index's list of its own items, else its list of the
// main index's items. Its lengths must agree with the info packet and cover every item.
HRESULT LoadDeletes(KSSQZ_INDEX_INFO* s)
{
    const Idx_Information& i = s->info;
    if (i.numbers[INFO_MAIN_DELETES_LENGTH] != i.mainDeletesLength ||
        i.numbers[INFO_OWN_DELETES_LENGTH] != i.ownDeletesLength)
        return KS_E_MRG_DELETES;
    // An own list takes precedence, and then the main list is left for KSSqzMakeDeleteLists to
    // copy.
    const bool own = i.ownDeletesLength != 0;
    const std::uint32_t length = own ? i.ownDeletesLength : i.mainDeletesLength;
    // Having no list is no failure here. KSSqzIndex ends early when the main list is empty, so
    // Deleted is not reached with an empty vector.
    if (length == 0) return KS_OK;
    // One bit per item is needed: 17 items need 3 bytes, since 2 bytes cover only 16. Without this
    // test Deleted could read past the vector.
    if (std::uint64_t{length} * 8 < i.numbers[INFO_ITEMS]) return KS_E_MRG_DELETES;
    try {
        s->deleted.resize(length);
    } catch (const std::bad_alloc&) {
        return KS_E_IDX_MEMORY;
    }
    if (const HRESULT hr = SeekAbsolute(s->clone.get(), own ? i.ownDeletesOffset : i.mainDeletesOffset); FAILED(hr))
        return hr;
    return ReadExact(s->clone.get(), s->deleted.data(), length, KS_E_IDX_DAMAGED);
}

// ---- Groups, items and runs --------------------------------------------------------------------

using GroupHandle = std::unique_ptr<GROUP_TAG, HRESULT (*)(GROUP_TAG*)>;
using ItemHandle = std::unique_ptr<ITEM_TAG, HRESULT (*)(ITEM_TAG*)>;

// Walks the groups in list order and each group's items along their links, copying kept items with
// new consecutive numbers into xit and groups that still have items into xgr. On the way it builds
// the runs and the table of new item offsets that the granule and word steps depend on.
HRESULT KSSqzMakeItemRemapGrps(KSSQZ_INDEX_INFO* s, IKSNotifySite* site)
{
    GROUP_TAG* g = nullptr;
    ITEM_TAG* it = nullptr;
    // Groups are read through the index stream and items through its clone, because the two walks
    // alternate and each needs its own position.
    if (const HRESULT hr = InitGroupInfo(s->index, s->info.groupsOffset, s->version, s->scramble, &g); FAILED(hr))
        return hr;
    GroupHandle groups(g, EndGroupInfo);
    if (const HRESULT hr = InitItemInfo(s->clone.get(), s->info.itemsOffset, s->version, s->scramble, &it); FAILED(hr))
        return hr;
    ItemHandle items(it, EndItemInfo);
    if (const HRESULT hr = InitGroupInfo(s->xgr.get(), 0, s->version, s->scramble, &g); FAILED(hr)) return hr;
    GroupHandle newGroups(g, EndGroupInfo);
    if (const HRESULT hr = InitItemInfo(s->xit.get(), 0, s->version, s->scramble, &it); FAILED(hr)) return hr;
    ItemHandle newItems(it, EndItemInfo);

    const std::uint32_t itemTotal = s->info.numbers[INFO_ITEMS];
    // Entry 0 is a filler, so that the table can be indexed directly by new item numbers, which
    // start at 1.
    s->newItemPlace.assign(1, 0);
    std::uint32_t visited = 0, groupNumber = 0;
    for (std::uint32_t n = 0; n < s->info.numbers[INFO_GROUPS]; ++n) {
        if (GetGroupInfoOffset(groups.get()) >= s->info.groupsLength) return KS_E_IDX_DAMAGED;
        KS_GROUP_RECORD group{};
        if (const HRESULT hr = GetGroupInfo(groups.get(), &group); FAILED(hr)) return hr;
        // The new group's offset is known before its items are copied, though its record is
        // written after them. If no item is kept nothing is written, and the next group gets the
        // same offset.
        const ULONG groupAt = GetGroupInfoOffset(newGroups.get());
        std::uint32_t kept = 0, firstKept = 0, lastKept = 0;
        // Starting each group without a run keeps a run from reaching across two groups.
        KSSQZ_ITEM_GRAN_REMAP* run = nullptr;
        ULONG at = group.firstItem;
        for (std::uint32_t k = 0; k < group.itemCount; ++k) {
            // The total of visited items is limited to the item count, so links that lead back to
            // an earlier item end in an error, not in an endless loop.
            if (at >= s->info.itemsLength || ++visited > itemTotal) return KS_E_IDX_DAMAGED;
            if (const HRESULT hr = PositionItemInfo(items.get(), 0, at, 2); FAILED(hr)) return hr;
            KS_ITEM_RECORD item{};
            if (const HRESULT hr = GetItemInfo(items.get(), &item); FAILED(hr)) return hr;
            // A link of 0 means that the next item follows directly. Both values must be taken
            // now, since the link is cleared further down for the new list.
            at = item.link != 0 ? item.link : GetItemInfoOffset(items.get());
            // The number is used as a bit index just below and as a table index later, so it must
            // be in range first.
            if (item.number == 0 || item.number > itemTotal) return KS_E_IDX_DAMAGED;
            const std::uint32_t flags = Deleted(s, item.number) ? 1 : 0;
            // A run holds consecutive numbers of one group in one state.
            if (run == nullptr || run->flags != flags || item.number != run->lastItem + 1) {
                // The new first number is the one the next kept item will get. With items 1 to 5
                // and 3 deleted, the runs are 1-2 starting at 1, 3 alone, and 4-5 starting at 3.
                // In a deleted run that value is not used.
                try {
                    s->runs.push_back(KSSQZ_ITEM_GRAN_REMAP{flags, item.number, item.number, s->itemCount + 1, 0, 0,
                                                            0, 0});
                } catch (const std::bad_alloc&) {
                    return KS_E_IDX_MEMORY;
                }
                // The pointer is taken again after every push_back, since growing the vector may
                // move its elements.
                run = &s->runs.back();
            }
            run->lastItem = item.number;
            if (flags == 0) {
                // The offset must be taken before PutItemInfo, which moves on to the next free
                // place.
                const ULONG place = GetItemInfoOffset(newItems.get());
                item.number = ++s->itemCount;
                item.groupOffset = groupAt;
                // Kept items of a group are written one after another, so the new list needs no
                // links.
                item.link = 0;
                if (const HRESULT hr = PutItemInfo(newItems.get(), &item); FAILED(hr)) return hr;
                try {
                    s->newItemPlace.push_back(place);
                } catch (const std::bad_alloc&) {
                    return KS_E_IDX_MEMORY;
                }
                if (kept++ == 0) firstKept = place;
                lastKept = place;
            }
            if (visited % 20 == 0)
                if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
        }
        // A group whose items are all deleted disappears from the new index.
        if (kept == 0) continue;
        // Form 2 numbers the remaining groups 1, 2, 3 without gaps; form 1 leaves each group its
        // old number.
        if (s->form == 2) group.number = ++groupNumber;
        group.itemCount = kept;
        group.firstItem = firstKept;
        group.lastItem = lastKept;
        if (const HRESULT hr = PutGroupInfo(newGroups.get(), &group); FAILED(hr)) return hr;
        ++s->groupCount;
    }
    if (visited != itemTotal) return KS_E_IDX_DAMAGED;  // an item outside every group
    s->groupsLength = GetGroupInfoOffset(newGroups.get());
    s->itemsLength = GetItemInfoOffset(newItems.get());
    return KS_OK;
}

// ---- Granule cross-reference ------------------------------------------------------------------

struct Granules {
    std::uint32_t count = 0, size = 0, base = 0;
    unsigned shift = 0;
    std::vector<std::uint8_t> records;
    // Filled together with the records, this lets the word loop get from a granule record to its
    // run in one step.
    std::vector<std::uint32_t> runOf;  // record -> run
    // With a shift, one record stands for 1 << shift numbers. At base 0 and shift 2, record 3
    // covers the numbers 13 to 16: First gives 12 + 1 and Last gives 4 << 2.
    std::uint32_t First(std::uint32_t record) const { return base + (record << shift) + 1; }
    std::uint32_t Last(std::uint32_t record) const { return base + ((record + 1) << shift); }
};

// Assigns every granule record to the run of its item, then gives the kept runs new granule
// numbers in run order. Each kept run ends up with a single delta, which is all the word loop
// needs to renumber a hit.
HRESULT KSSqzComputeGranXrefRemap(KSSQZ_INDEX_INFO* s, IKSNotifySite* site, Granules* x)
{
    const Idx_Information& i = s->info;
    x->count = i.numbers[INFO_GRANULES];
    x->size = i.numbers[INFO_GRANULE_RECORD_SIZE];
    x->base = i.numbers[INFO_GRANULE_BASE];
    // The shift counts only if bit 0 of the word flags is set; otherwise one record is one number.
    // The mask keeps the shift below the width of a 32-bit value.
    x->shift = (i.numbers[INFO_WORD_FLAGS] & 1) != 0 ? i.numbers[INFO_GRANULE_SHIFT] & 31 : 0;
    // A record needs at least 12 bytes because the item number at 0 and the item offset at 8 are
    // both rewritten. The last test makes sure that the highest granule number fits 32 bits, so
    // First and Last cannot wrap.
    if (x->size < 12 || x->size > 64 || std::uint64_t{x->count} * x->size > i.granulesLength ||
        ((std::uint64_t{x->count} << x->shift) + x->base) > 0xFFFFFFFFu)
        return KS_E_IDX_DAMAGED;
    std::vector<std::uint32_t> runOfItem;
    try {
        x->records.resize(std::size_t{x->count} * x->size);
        x->runOf.resize(x->count);
        runOfItem.resize(std::size_t{i.numbers[INFO_ITEMS]} + 1);
    } catch (const std::bad_alloc&) {
        return KS_E_IDX_MEMORY;
    }
    for (std::uint32_t r = 0; r < s->runs.size(); ++r)
        for (std::uint32_t n = s->runs[r].firstItem; n <= s->runs[r].lastItem; ++n) runOfItem[n] = r;
    if (const HRESULT hr = SeekAbsolute(s->clone.get(), i.granulesOffset); FAILED(hr)) return hr;
    if (const HRESULT hr = ReadExact(s->clone.get(), x->records.data(), static_cast<ULONG>(x->records.size()),
                                     KS_E_IDX_DAMAGED);
        FAILED(hr))
        return hr;
    for (std::uint32_t n = 0; n < x->count; ++n) {
        const std::uint32_t item = GetU32(&x->records[std::size_t{n} * x->size]);
        if (n == 0 && item != 1) return KS_E_SQZ_FIRST_ITEM;
        if (item == 0 || item >= runOfItem.size()) return KS_E_IDX_DAMAGED;
        // A firstGranule of 0 means that the run has no granules yet, which is unambiguous because
        // First never returns less than 1.
        KSSQZ_ITEM_GRAN_REMAP& run = s->runs[runOfItem[item]];
        // A run's granules must be one range, so that one delta moves them all.
        if (run.firstGranule == 0) run.firstGranule = x->First(n);
        else if (run.lastGranule + 1 != x->First(n)) return KS_E_IDX_DAMAGED;
        run.lastGranule = x->Last(n);
        x->runOf[n] = runOfItem[item];
        if (n % 100 == 99)
            if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
    }
    // New numbers start at 1 whatever the old base was. At base 0 and shift 0, let kept runs hold
    // granules 1-10 and 16-30 with 11-15 deleted between them: the second run then starts at 11
    // with delta -5, and the total is 25.
    std::uint64_t total = 0;
    for (KSSQZ_ITEM_GRAN_REMAP& run : s->runs) {
        if ((run.flags & 1) != 0 || run.firstGranule == 0) continue;
        run.newFirstGranule = static_cast<std::uint32_t>(total + 1);
        // The delta is signed and 64 bits wide, since runs follow the group order and a run may
        // move up as well as down.
        run.delta = std::int64_t{run.newFirstGranule} - run.firstGranule;
        total += std::uint64_t{run.lastGranule} - run.firstGranule + 1;
    }
    // The total counts numbers, not records, so it is shifted back before the comparison with the
    // limit.
    if ((total >> x->shift) > kMaxGranules) return KS_E_IDX_COUNT;
    return KS_OK;
}

// Writes the records run by run, in the order in which the new granule numbers were given. That
// order must stay the same, because a record's place in the list is what determines its granule
// number.
HRESULT KSSqzWriteNewGranXref(KSSQZ_INDEX_INFO* s, IKSNotifySite* site, const Granules& x)
{
    std::vector<std::uint8_t> record(x.size);
    for (const KSSQZ_ITEM_GRAN_REMAP& run : s->runs) {
        if ((run.flags & 1) != 0 || run.firstGranule == 0) continue;
        // This reverses First and Last: at base 0 and shift 2, the numbers 13 and 16 both lead
        // back to record 3.
        const std::uint32_t from = (run.firstGranule - x.base - 1) >> x.shift;
        const std::uint32_t to = (run.lastGranule - x.base - 1) >> x.shift;
        for (std::uint32_t n = from; n <= to; ++n) {
            std::copy_n(&x.records[std::size_t{n} * x.size], x.size, record.begin());
            // Items keep their distance from the start of the run: item 5 in run 4-5, whose new
            // first item is 3, becomes item 4.
            const std::uint32_t item = GetU32(record.data()) - run.firstItem + run.newFirstItem;
            if (item >= s->newItemPlace.size()) return KS_E_IDX_FILE_INFO;
            PutU32(record.data(), item);
            // The item's offset in the new item list replaces the old one. Bytes other than these
            // two fields are copied unchanged.
            PutU32(record.data() + 8, s->newItemPlace[item]);
            if (const HRESULT hr = WriteExact(s->out, record.data(), x.size); FAILED(hr)) return hr;
            if (++s->granuleRecords % 10 == 0)
                if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
        }
    }
    // This cannot overflow: at most 0xFFFFFF records of at most 64 bytes come to about 1 GiB.
    s->xrefBytes = s->granuleRecords * x.size;
    return KS_OK;
}

// ---- Word lists -------------------------------------------------------------------------------

HRESULT KSSqzLoopWordList(KSSQZ_INDEX_INFO* s, IKSNotifySite* site, const Granules& x)
{
    const Idx_Information& i = s->info;
    auto r = std::make_unique<KS_WORD_RECORD>();
    r->stream = s->index;
    r->wordsLength = i.wordsLength;
    r->hitsLength = i.hitsLength;
    r->format = 2;
    r->scramble = s->scramble;
    r->expectedOffset = -1;
    auto w = std::make_unique<KS_WORD_RECORD>();
    w->wordOut = s->xca.get();
    w->indexOut = s->xwi.get();
    w->interval = kWordIndexInterval;
    w->scramble = s->scramble;
    const bool positions = (i.numbers[INFO_WORD_FLAGS] & 1) != 0;
    // The frequency rule is built from the old hit total but the new item count, as the new hit
    // total is known only after the loop.
    const WordFrequency frequency = WordFrequency::Make(i.numbers[INFO_HITS], s->itemCount, positions);
    auto env = std::make_unique<cmpidxenviron>();
    std::vector<std::uint8_t> list, encoded(kEncoderOut);
    std::vector<std::uint32_t> numbers;
    std::uint64_t hitBytes = 0;
    if (i.wordsLength != 0)
        if (const HRESULT hr = SeekAbsolute(s->index, i.wordsOffset); FAILED(hr)) return hr;
    for (std::uint32_t n = 0; i.wordsLength != 0; ++n) {
        if (n % 100 == 0)
            if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
        const HRESULT got = KSGetWordRecord(r.get());
        // The end code is the normal way out of the loop; other failures are passed on.
        if (got == KS_E_IDX_END) break;
        if (FAILED(got)) return got;
        try {
            list.resize(r->hitLength);
        } catch (const std::bad_alloc&) {
            return KS_E_IDX_MEMORY;
        }
        // Hit lists are read through the clone so that the word reader can go on from its own
        // place in the index stream.
        if (const HRESULT hr = SeekAbsolute(s->clone.get(), i.hitsOffset + r->hitOffset); FAILED(hr)) return hr;
        if (const HRESULT hr = ReadExact(s->clone.get(), list.data(), r->hitLength, KS_E_IDX_DAMAGED); FAILED(hr))
            return hr;
        numbers.clear();
        HitListReader hits(list.data(), list.size());
        std::uint32_t number = 0, previous = 0;
        // Next returns 0 at the end of the list and a negative value on damage; otherwise it has
        // stored a number.
        for (int step; (step = hits.Next(&number)) != 0;) {
            if (step < 0) return KS_E_IDX_DAMAGED;
            // Repeated or falling numbers are skipped, so each granule counts once in the new hit
            // count.
            if (number <= previous) continue;
            previous = number;
            // Without this test a number at or below the base would wrap in the subtraction and
            // point to a record far away.
            if (number <= x.base) return KS_E_SQZ_GRANULE;
            const std::uint32_t record = (number - x.base - 1) >> x.shift;
            if (record >= x.count) return KS_E_SQZ_GRANULE;
            const KSSQZ_ITEM_GRAN_REMAP& run = s->runs[x.runOf[record]];
            if ((run.flags & 1) != 0) continue;
            try {
                // A hit in granule 17 of a run with delta -5 becomes 12. The sum is made in 64
                // bits, so a negative delta works with the unsigned number.
                numbers.push_back(static_cast<std::uint32_t>(number + run.delta));
            } catch (const std::bad_alloc&) {
                return KS_E_IDX_MEMORY;
            }
        }
        if (numbers.empty()) continue;  // the word occurs only in deleted items
        // Runs keep their granules' order inside but may move past each other.
        std::sort(numbers.begin(), numbers.end());
        *env = cmpidxenviron{};
        env->output = encoded.data();
        env->capacity = kEncoderOut;
        env->firstAlone = 1;
        const std::uint64_t start = hitBytes;
        // The encoder has to be told which number is the last. What it puts out is written after
        // every call, and it may differ in size from call to call, so the length is summed as it
        // goes.
        for (std::size_t k = 0; k < numbers.size(); ++k) {
            env->lastNumber = k + 1 == numbers.size() ? 1 : 0;
            if (const HRESULT hr = CompressIndexPiece(env.get(), numbers[k]); FAILED(hr)) return hr;
            if (const HRESULT hr = WriteExact(s->out, env->output, env->outCount); FAILED(hr)) return hr;
            hitBytes += env->outCount;
        }
        // The granule records and hit lists together must stay within 32 bits. Testing after each
        // word also makes the narrowing of start and length below valid.
        if (hitBytes + s->xrefBytes > 0xFFFFFFFFu) return KS_E_IDX_COUNT;
        // The copy must come first, since the lines after it replace the count, offset, length and
        // flags of the old record.
        KSCmpCopyWordRecord(r.get(), w.get());
        w->hits = static_cast<std::uint32_t>(numbers.size());
        // Offsets count from the start of the hit lists, not of the output, where the granule
        // records come before them.
        w->hitOffset = static_cast<std::uint32_t>(start);
        w->hitLength = static_cast<std::uint32_t>(hitBytes - start);
        w->flags = frequency.Apply(w->flags, numbers.size(), w->wordType);
        if (const HRESULT hr = KSCmpWriteWordRec(w.get()); FAILED(hr)) return hr;
    }
    // The writer record has kept the totals while writing. If the index has no words they are
    // taken from it untouched.
    s->wordRecords = w->records;
    s->hitTotal = w->hitTotal;
    s->wordIndexRecords = w->indexRecords;
    s->wordBytes = w->wordBytes;
    s->wordIndexBytes = w->indexBytes;
    s->hitBytes = static_cast<std::uint32_t>(hitBytes);
    return KS_OK;
}

// ---- Delete lists and the index ---------------------------------------------------------------

HRESULT KSSqzMakeDeleteLists(KSSQZ_INDEX_INFO* s)
{
    const Idx_Information& i = s->info;
    // Without an own list the squeeze has applied the main list itself, so the new index carries
    // no delete list at all.
    if (i.ownDeletesLength == 0) return KS_OK;
    std::vector<std::uint8_t> bytes;
    try {
        // resize fills with zeros, so the part after the main list is already an own list with
        // nothing deleted. Its size is itemCount / 8 + 1: 3 bytes for 20 items and also for 16,
        // and never less than 1.
        bytes.resize(std::size_t{i.mainDeletesLength} + s->itemCount / 8 + 1);
    } catch (const std::bad_alloc&) {
        return KS_E_IDX_MEMORY;
    }
    // The main list is copied byte for byte: its bits stand for items of the main index, which
    // this squeeze did not renumber.
    if (i.mainDeletesLength != 0) {
        if (const HRESULT hr = SeekAbsolute(s->clone.get(), i.mainDeletesOffset); FAILED(hr)) return hr;
        if (const HRESULT hr = ReadExact(s->clone.get(), bytes.data(), i.mainDeletesLength, KS_E_IDX_DAMAGED);
            FAILED(hr))
            return hr;
    }
    if (const HRESULT hr = WriteExact(s->xde.get(), bytes.data(), static_cast<ULONG>(bytes.size())); FAILED(hr))
        return hr;
    s->mainDeletesLength = i.mainDeletesLength;
    s->ownDeletesLength = s->itemCount / 8 + 1;
    s->mainDeleted = i.numbers[INFO_MAIN_DELETED];
    return KS_OK;
}

// Collects the sizes and counts left behind by the earlier steps, so it must run after all of
// them. Settings such as the word flags and language are carried over from the old index, while
// everything that counts or measures is new.
HRESULT KSSqzMFILoadInfoPacketAndWrite(KSSQZ_INDEX_INFO* s, BUFFIO_TAG* indexID, IKSNotifySite* site)
{
    auto info = std::make_unique<KS_MFI_InfoPacket>();
    KS_MFI_InfoPacket& p = *info;
    const Idx_Information& a = s->info;
    p.groups.length = s->groupsLength;
    p.items.length = s->itemsLength;
    p.hits.length = s->hitBytes;
    p.words.length = s->wordBytes;
    p.wordIndex.length = s->wordIndexBytes;
    p.mainDeletes.length = s->mainDeletesLength;
    p.ownDeletes.length = s->ownDeletesLength;
    p.numbers0to21[INFO_WORDS] = s->wordRecords;
    p.numbers0to21[INFO_HITS] = s->hitTotal;
    p.numbers0to21[INFO_GRANULES] = s->granuleRecords;
    for (const int k : {INFO_WORD_FLAGS, INFO_DERIVED_FLAGS, INFO_WORD_CHUNK, INFO_BUILDER_PARAM, INFO_WORDS_FED})
        p.numbers0to21[k] = a.numbers[k];
    p.numbers0to21[INFO_WORD_INDEX_RECORDS] = s->wordIndexRecords;
    p.numbers0to21[INFO_MAIN_DELETED] = s->mainDeleted;
    p.numbers0to21[INFO_GROUPS] = s->groupCount;
    p.numbers0to21[INFO_ITEMS] = s->itemCount;
    // This array begins at number 28, hence the subtraction in each index.
    for (const int k : {INFO_LANGUAGE, INFO_GRANULE_RECORD_SIZE, INFO_PAUSE_COUNT, INFO_SCRAMBLED})
        p.numbers28to34[k - 28] = a.numbers[k];
    p.numbers28to34[INFO_WORD_INDEX_LENGTH - 28] = s->wordIndexBytes;
    p.numbers28to34[INFO_MAIN_DELETES_LENGTH - 28] = s->mainDeletesLength;
    p.numbers28to34[INFO_OWN_DELETES_LENGTH - 28] = s->ownDeletesLength;
    if (indexID != nullptr) {
        ULONG size = 0;
        // Seeking to the end is used to learn the identifier's length.
        if (const HRESULT hr = BuffIOSeek(indexID, 0, 2, &size); FAILED(hr)) return hr;
        p.identifier.length = size;
    }
    p.titleLength = std::min<std::uint32_t>(a.titleLength, kMaxTitle);
    std::copy(a.title, a.title + p.titleLength, p.title);
    // The delete stream is handed over only if a list was made; otherwise xde is still empty.
    const bool deletes = s->mainDeletesLength != 0 || s->ownDeletesLength != 0;
    return FinishIndexInPlace(&p, site, s->out, s->granulesAt, s->xca.get(), s->xwi.get(),
                              deletes ? s->xde.get() : nullptr, indexID);
}

}  // namespace

HRESULT KSSqzIndexInit(KSSQZ_INDEX_INFO* s, BUFFIO_TAG* index, IOGetMon* mon, ULONG form)
{
    if (s == nullptr || index == nullptr) return KS_E_IDX_NULL;
    // Any form other than 2 is treated as 1.
    s->form = form == 2 ? 2 : 1;
    s->index = index;
    s->mon = mon;
    BUFFIO_TAG* clone = nullptr;
    // Each stream belongs to the record as soon as it exists, so KSSqzIndexShutDown can release
    // whatever was created before a failure.
    if (const HRESULT hr = BuffIOClone(index, kIndexBuffer, &clone); FAILED(hr)) return hr;
    s->clone.reset(clone);
    for (auto [extension, stream] : {std::pair{"xgr", &s->xgr}, {"xit", &s->xit}, {"xca", &s->xca},
                                     {"xwi", &s->xwi}, {"xde", &s->xde}})
        if (const HRESULT hr = Temp(s, extension, stream); FAILED(hr)) return hr;
    const char* outExtension = s->form == 1 ? "ndx" : "sdx";
    if (const HRESULT hr = BuffIOCreate("tempincf", outExtension, 1, kOutputMode, kIndexBuffer, mon, &s->out);
        FAILED(hr))
        return hr;
    if (GetIdxFileInfo(index, &s->info) < 0) return KS_E_IDX_DAMAGED;
    s->version = static_cast<int>(s->info.version);
    s->scramble = s->info.numbers[INFO_SCRAMBLED] == 1 ? 1 : 0;
    // This comes last because it needs the file information for the lengths and offsets, and the
    // clone for reading.
    return LoadDeletes(s);
}

HRESULT KSSqzIndex(BUFFIO_TAG* indexID, IKSNotifySite* site, KSSQZ_INDEX_INFO* s, BUFFIO_TAG** output)
{
    if (s == nullptr || s->out == nullptr) return KS_E_IDX_NULL;
    // The output is handed out before any work, so the caller has the handle even after a failure
    // or a return of 1. It is usable only until KSSqzIndexShutDown.
    if (output != nullptr) *output = s->out;
    if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
    // The result 1 means that there is nothing to squeeze. succeeded stays false, so shutdown
    // treats the output as it does after a failure.
    if (s->info.numbers[INFO_GRANULES] == 0 || s->info.mainDeletesLength == 0) return 1;
    if (const HRESULT hr = KSSqzMakeItemRemapGrps(s, site); FAILED(hr)) return hr;
    // The order of the steps follows the output: groups and items first, then granule records,
    // then hit lists, each written directly behind the one before. The groups step must have
    // filled xgr and xit before they are copied here.
    if (const HRESULT hr = BeginIndexInPlace(s->out, s->xgr.get(), s->xit.get(), site, &s->granulesAt); FAILED(hr))
        return hr;
    if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
    Granules x;
    if (const HRESULT hr = KSSqzComputeGranXrefRemap(s, site, &x); FAILED(hr)) return hr;
    if (const HRESULT hr = KSSqzWriteNewGranXref(s, site, x); FAILED(hr)) return hr;
    if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
    if (const HRESULT hr = KSSqzLoopWordList(s, site, x); FAILED(hr)) return hr;
    if (const HRESULT hr = Progress(site); FAILED(hr)) return hr;
    if (const HRESULT hr = KSSqzMakeDeleteLists(s); FAILED(hr)) return hr;
    if (const HRESULT hr = KSSqzMFILoadInfoPacketAndWrite(s, indexID, site); FAILED(hr)) return hr;
    if (const HRESULT hr = BuffIOFlush(s->out); FAILED(hr)) return hr;
    // Set only after the flush, so that a failed last write also counts as a failed squeeze.
    s->succeeded = true;
    return KS_INDEX_OK;
}

// Releases the clone, the temporary streams and the tables, then ends the output in a way that
// depends on success. A failure there is reported only after everything else has been released.
// The caller's index stream is left open.
HRESULT KSSqzIndexShutDown(KSSQZ_INDEX_INFO* s)
{
    if (s == nullptr) return KS_E_IDX_NULL;
    s->clone.reset();
    for (TempStream* t : {&s->xgr, &s->xit, &s->xca, &s->xwi, &s->xde}) t->reset();
    s->deleted = {};
    s->runs = {};
    s->newItemPlace = {};
    HRESULT result = KS_INDEX_OK;
    if (s->out != nullptr) {
        if (const HRESULT hr = BuffIOCleanup(s->out, s->succeeded ? 0 : 3); FAILED(hr)) result = hr;
        // Clearing the pointer keeps a second shutdown from ending the same output again, and
        // makes KSSqzIndex refuse the record.
        s->out = nullptr;
    }
    return result;
}
