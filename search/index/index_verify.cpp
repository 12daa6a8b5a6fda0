// Index verification: the six checks over an index pair.
#include "search/index/index_verify.h"

#include "search/base/word_order.h"
#include "search/index/delete_lists.h"
#include "search/index/group_item_records.h"
#include "search/index/group_matching.h"
#include "search/index/hit_lists.h"
#include "search/index/index_io.h"
#include "search/index/index_reader.h"
#include "search/index/index_stream.h"
#include "search/index/word_records.h"
#include "search/io/crc32.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace ksift::index;

constexpr std::uint32_t kContextWords = 0xF060;   // words, granules, checksums, word-list index
constexpr std::uint32_t kContextGroups = 0xF061;  // groups and items, record counts
constexpr std::uint32_t kStatusProgress = 20;
constexpr std::uint32_t kStatusFinding = 21;
constexpr std::uint32_t kPositionReport = 0x40000;

// A check goes on after a finding the site lets pass; it stops (returning the positive code) after
// a negative answer.
constexpr HRESULT kGoOn = KS_INDEX_OK;

// Finding codes such as 0xF070 are positive as an HRESULT, so FAILED does not catch them. After
// Finding, a check has to test with this instead and return what it got.
bool Stopped(HRESULT hr)
{
    return hr != kGoOn;
}

// One opened index.
struct Checked {
    IOBufR reader;
    std::unique_ptr<Idx_Information> info = std::make_unique<Idx_Information>();
    int scramble = 0;
    bool incremental = false;
    BUFFIO_TAG* h() const { return reader.Handle(); }
    std::uint32_t Number(int n) const { return info->numbers[n]; }
    // The incremental index has a damage code of its own, so a caller can tell which of two
    // indexes could not be read.
    HRESULT damaged() const { return incremental ? KS_E_CHK_INC_DAMAGED : KS_E_IDX_DAMAGED; }
};

HRESULT Open(IStream* stream, bool incremental, Checked* out)
{
    // Set before anything can fail, because damaged() picks its code by this flag.
    out->incremental = incremental;
    if (const HRESULT hr = out->reader.Init(stream, 0); FAILED(hr)) return hr;
    if (GetIdxFileInfo(out->h(), out->info.get()) < 0) return out->damaged();
    out->scramble = out->Number(INFO_SCRAMBLED) == 1 ? 1 : 0;
    return KS_INDEX_OK;
}

// Lets unique_ptr call the end function of a group or item reader, so the many early returns in
// the checks end the readers too. The result of the end function is dropped.
template <class T, HRESULT (*End)(T*)>
struct Ender {
    void operator()(T* p) const { End(p); }
};
using GroupHandle = std::unique_ptr<GROUP_TAG, Ender<GROUP_TAG, EndGroupInfo>>;
using ItemHandle = std::unique_ptr<ITEM_TAG, Ender<ITEM_TAG, EndItemInfo>>;

struct DeleteListsHolder {
    _DEL_LISTS lists{};
    // Set by the caller once LoadDeleteLists has succeeded; lists that failed to load are not
    // passed to CleanupDelLists.
    bool loaded = false;
    ~DeleteListsHolder()
    {
        if (loaded) CleanupDelLists(&lists);
    }
};

bool BitSet(CKS_BlockedBitArray* bits, std::uint32_t length, std::uint32_t number)
{
    // Numbers start at 1 and bits at 0, and `length` is in bytes: with length 2, numbers 1 to 16
    // are looked up and 17 is already outside. A null array, number 0, a number past the end and a
    // failed TestBit all count as not deleted. The 64-bit product keeps a large length from
    // wrapping.
    if (bits == nullptr || number == 0 || number - 1 >= std::uint64_t{length} * 8) return false;
    KS_BOOL set = 0;
    return SUCCEEDED(bits->TestBit(number - 1, &set)) && set != 0;
}

// Holds what the checks share: the site, the ID comparer, the progress interval and the first
// finding. Run and Compare drive the private checks, which report what they find through Finding
// and go on or stop by its answer. Failures such as read errors come back as negative codes, while
// findings survive in m_first even when the site lets them pass, and the two entry points at the
// end build their result from it.
class Verifier {
  public:
    // An interval of 0 becomes 1 because Progress divides by it.
    Verifier(IKSNotifySite* site, IKSRepository* com, std::uint32_t interval)
        : m_site(site), m_com(com), m_interval(interval == 0 ? 1 : interval)
    {
    }

    HRESULT Run(Checked* main, Checked* inc, std::uint32_t checks, std::uint32_t selection);
    HRESULT Compare(Checked& oldMain, Checked* oldInc, Checked& fresh);
    std::uint32_t FirstFinding() const { return m_first; }

  private:
    HRESULT Finding(std::uint32_t code, std::uint32_t context, std::uint32_t position);
    HRESULT Progress(std::uint32_t check, std::uint32_t done, std::uint32_t total);

    HRESULT WordList(Checked& x, bool order);
    HRESULT Granules(Checked& x);
    HRESULT Counts(Checked& x);
    HRESULT WordIndex(Checked& x);
    HRESULT Checksums(Checked& x);
    HRESULT Groups(Checked* main, Checked* inc);

    bool SameId(bool group, const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

    IKSNotifySite* m_site;
    IKSRepository* m_com;
    std::uint32_t m_interval;
    std::uint32_t m_first = 0;
};

HRESULT Verifier::Finding(std::uint32_t code, std::uint32_t context, std::uint32_t position)
{
    // Only the first code is kept; later findings reach the site but do not change the final
    // result.
    if (m_first == 0) m_first = code;
    // Without a site nobody can wave a finding through, so the check that made it stops at once.
    if (m_site == nullptr) return static_cast<HRESULT>(code);
    m_site->UpdateStatus(kStatusProgress, kPositionReport, position);
    // Lives on the stack and is handed over as an integer, so the site can use it only during the
    // call.
    KS_CHECK_CONTEXT record{};
    record.code = context;
    record.number = static_cast<std::uint16_t>(context == kContextWords ? 80 : 81);
    // The position went out in the call before this one; this call carries the code itself. A
    // negative answer stops the check, but the finding's own code is returned, not the answer.
    const HRESULT answer = m_site->UpdateStatus(kStatusFinding, reinterpret_cast<ULONG_PTR>(&record), code);
    return answer < 0 ? static_cast<HRESULT>(code) : kGoOn;
}

// Calls the site when `done` is a multiple of the interval. Unlike in Finding, a negative answer
// is passed on as it is, so it looks like a failure and ends the whole run, not just the current
// check.
HRESULT Verifier::Progress(std::uint32_t check, std::uint32_t done, std::uint32_t total)
{
    if (m_site == nullptr || done % m_interval != 0) return KS_INDEX_OK;
    // Rounded down and computed in 64 bits: 3 of 7 gives 42. An empty total counts as 100, and the
    // cap below covers totals that are smaller than `done`.
    const std::uint32_t percent = total == 0 ? 100 : static_cast<std::uint32_t>(std::uint64_t{done} * 100 / total);
    const HRESULT answer = m_site->UpdateStatus(kStatusProgress, check, std::min<std::uint32_t>(percent, 100));
    return answer < 0 ? answer : KS_INDEX_OK;
}

// Builds a reader state for the start of the word list. The state borrows the stream and does not
// move it, so the caller has to seek to the word list before the first KSGetWordRecord.
std::unique_ptr<KS_WORD_RECORD> WordReader(const Checked& x)
{
    auto r = std::make_unique<KS_WORD_RECORD>();
    r->stream = x.h();
    r->wordsLength = x.info->wordsLength;
    r->hitsLength = x.info->hitsLength;
    r->format = 2;
    r->scramble = x.scramble;
    r->expectedOffset = -1;
    return r;
}

// Reads the word records in sequence from one seek. With `order` false the check only proves that
// each record can be read; with it, neighbours are compared as well.
HRESULT Verifier::WordList(Checked& x, bool order)
{
    const std::uint32_t total = x.Number(INFO_WORDS);
    auto r = WordReader(x);
    if (x.info->wordsLength != 0)
        if (const HRESULT hr = SeekAbsolute(x.h(), x.info->wordsOffset); FAILED(hr)) return hr;
    std::vector<unsigned short> previous;
    for (std::uint32_t n = 1; n <= total; ++n) {
        const HRESULT hr = KSGetWordRecord(r.get());
        if (FAILED(hr)) return Finding(0xF070, kContextWords, n);  // its end is unknown: go no further
        std::vector<unsigned short> word(r->word, r->word + r->wordLength);
        // The terminator is needed by the string comparison. It also means `previous` is empty
        // only before the first word, even if a record holds a word of length 0.
        word.push_back(0);
        // Equal neighbours pass; only a word that sorts before its predecessor is a finding.
        if (order && !previous.empty() && KSIndexerUnicodeStrCmp(word.data(), previous.data()) < 0)
            if (const HRESULT f = Finding(0xF070, kContextWords, n); Stopped(f)) return f;
        previous = std::move(word);
        if (const HRESULT p = Progress(0x80, n, total); FAILED(p)) return p;
    }
    return KS_INDEX_OK;
}

// Walks the fixed-size granule records, taking the item number from bytes 0 to 3 and a position in
// the item list from bytes 8 to 11. One record can raise several findings, since the four tests
// are independent.
HRESULT Verifier::Granules(Checked& x)
{
    const std::uint32_t count = x.Number(INFO_GRANULES);
    const std::uint32_t size = x.Number(INFO_GRANULE_RECORD_SIZE);
    // Both fields used below end within 12 bytes, so a smaller record size cannot be read. The
    // product is formed in 64 bits so that a large count cannot wrap and slip under the packet
    // length.
    if (size < 12 || std::uint64_t{count} * size > x.info->granulesLength) return x.damaged();
    if (count != 0)
        if (const HRESULT hr = SeekAbsolute(x.h(), x.info->granulesOffset); FAILED(hr)) return hr;
    std::vector<std::uint8_t> record(size);
    std::uint32_t lastItem = 0, lastPosition = 0;
    for (std::uint32_t n = 1; n <= count; ++n) {
        if (const HRESULT hr = ReadExact(x.h(), record.data(), size, x.damaged()); FAILED(hr)) return hr;
        const std::uint32_t item = GetU32(record.data());
        const std::uint32_t position = GetU32(record.data() + 8);
        // The first granule has to belong to item 1, and positions may repeat but not go back.
        if ((n == 1 && item != 1) || position < lastPosition)
            if (const HRESULT f = Finding(0xF077, kContextWords, n); Stopped(f)) return f;
        // A position equal to the length of the item list still passes.
        if (position > x.info->itemsLength)
            if (const HRESULT f = Finding(0xF078, kContextWords, n); Stopped(f)) return f;
        if (item > x.Number(INFO_ITEMS))
            if (const HRESULT f = Finding(0xF079, kContextWords, n); Stopped(f)) return f;
        // Several granules in a row may name the same item; only a step back is a finding.
        if (item < lastItem)
            if (const HRESULT f = Finding(0xF07A, kContextWords, n); Stopped(f)) return f;
        // Updated after a finding too, so the next record is measured against its direct
        // predecessor and not against the last good one.
        lastItem = item;
        lastPosition = position;
        if (const HRESULT p = Progress(4, n, count); FAILED(p)) return p;
    }
    return KS_INDEX_OK;
}

// Decodes the hit list of every word and compares it with what the word record and the info packet
// promise: each hit number within the granule range, and as many hits as the record states.
HRESULT Verifier::Counts(Checked& x)
{
    const std::uint32_t total = x.Number(INFO_WORDS);
    const std::uint64_t low = x.Number(INFO_GRANULE_BASE);
    // Valid hit numbers are above `low` and up to `high`. With base 0, 5 granules and a shift of
    // 3, that is 1 to 40. The sum is kept in 64 bits because the shifted count may not fit 32.
    const std::uint64_t high = low + (std::uint64_t{x.Number(INFO_GRANULES)} << (x.Number(INFO_GRANULE_SHIFT) & 31));
    auto r = WordReader(x);
    if (x.info->wordsLength != 0)
        if (const HRESULT hr = SeekAbsolute(x.h(), x.info->wordsOffset); FAILED(hr)) return hr;
    std::vector<std::uint8_t> list;
    for (std::uint32_t n = 1; n <= total; ++n) {
        if (FAILED(KSGetWordRecord(r.get()))) return Finding(0xF070, kContextGroups, n);
        // Word records and hit lists are read through the same handle, so the place after this
        // record is saved before jumping to the hits and restored before the next record is read.
        const ULONG resume = BuffIOGetAbsPos(x.h());
        list.resize(r->hitLength);
        if (const HRESULT hr = SeekAbsolute(x.h(), x.info->hitsOffset + r->hitOffset); FAILED(hr)) return hr;
        if (const HRESULT hr = ReadExact(x.h(), list.data(), r->hitLength, x.damaged()); FAILED(hr)) return hr;
        if (const HRESULT hr = SeekAbsolute(x.h(), resume); FAILED(hr)) return hr;
        HitListReader hits(list.data(), list.size());
        std::uint32_t number = 0, decoded = 0;
        bool outside = false;
        // Next gives 0 at the end and a negative value for a list it cannot decode. A number
        // outside the range does not end the loop, so `decoded` still covers the full list; a
        // decoding error does, and the hit it failed on is not counted. Such a word can therefore
        // raise both findings below.
        for (int got; (got = hits.Next(&number)) != 0; ++decoded)
            if (got < 0 || number <= low || number > high) {
                outside = true;
                if (got < 0) break;
            }
        if (outside)
            if (const HRESULT f = Finding(0xF07B, kContextGroups, n); Stopped(f)) return f;
        if (decoded != r->hits)
            if (const HRESULT f = Finding(0xF07C, kContextGroups, n); Stopped(f)) return f;
        if (const HRESULT p = Progress(0x100, n, total); FAILED(p)) return p;
    }
    return KS_INDEX_OK;
}

// Checks the word-list index in two ways: its entries must rise strictly among themselves, and
// each must lead to the word record it claims to point at. The second test moves the shared stream
// into the word list and back for each entry.
HRESULT Verifier::WordIndex(Checked& x)
{
    const std::uint32_t total = x.Number(INFO_WORD_INDEX_RECORDS);
    auto s = std::make_unique<KS_WLI_STATE>();
    s->stream = x.h();
    s->length = x.info->wordIndexLength;
    s->format = 2;
    s->scramble = x.scramble;
    auto r = WordReader(x);
    std::uint32_t lastRecord = 0, lastOffset = 0;
    std::vector<unsigned short> previous;
    ULONG next = x.info->wordIndexOffset;
    for (std::uint32_t n = 1; n <= total; ++n) {
        if (const HRESULT hr = SeekAbsolute(x.h(), next); FAILED(hr)) return hr;
        if (FAILED(KSGetWLIRec(s.get()))) return Finding(0xF071, kContextWords, n);
        // Taken right after the entry is read, because the look into the word list below moves the
        // stream away. The loop seeks back here for the next entry.
        next = BuffIOGetAbsPos(x.h());
        std::vector<unsigned short> word(s->word, s->word + s->wordLength);
        word.push_back(0);
        // Record number, word offset and word all have to grow, so unlike in WordList an equal
        // word is a finding too. The first entry has nothing to compare with, and its offset may
        // be 0.
        if (n > 1 && (s->recordNumber <= lastRecord || s->wordOffset <= lastOffset ||
                      KSIndexerUnicodeStrCmp(word.data(), previous.data()) <= 0))
            if (const HRESULT f = Finding(0xF072, kContextWords, n); Stopped(f)) return f;
        lastRecord = s->recordNumber;
        lastOffset = s->wordOffset;
        previous = word;
        // The word record the entry names must carry the entry's word.
        r = WordReader(x);
        // The reader begins in the middle of the word list, so its count of consumed bytes has to
        // match the offset the stream is moved to below.
        r->consumed = s->wordOffset;
        // The offset is tested before the seek, so an entry pointing past the word list becomes a
        // finding instead of a read from another part of the stream.
        bool readable = s->wordOffset < x.info->wordsLength &&
                        SUCCEEDED(SeekAbsolute(x.h(), x.info->wordsOffset + s->wordOffset)) &&
                        SUCCEEDED(KSGetWordRecord(r.get()));
        if (!readable) {
            if (const HRESULT f = Finding(0xF073, kContextWords, n); Stopped(f)) return f;
        } else if (r->wordLength != s->wordLength || !std::equal(s->word, s->word + s->wordLength, r->word)) {
            if (const HRESULT f = Finding(0xF074, kContextWords, n); Stopped(f)) return f;
        }
        if (const HRESULT p = Progress(0x800, n, total); FAILED(p)) return p;
    }
    return KS_INDEX_OK;
}

// Recomputes the checksum of the info packet and then of the other packets. A mismatch does not go
// through Finding: the site is not asked, and the error ends the run at the first packet that
// differs.
HRESULT Verifier::Checksums(Checked& x)
{
    constexpr ULONG kChunk = 4096;
    const Idx_Information& i = *x.info;
    if (i.infoLength != kInfoPacketSize) return x.damaged();
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kChunk]);
    if (!buffer) return KS_E_IDX_MEMORY;
    if (const HRESULT hr = SeekAbsolute(x.h(), i.infoOffset); FAILED(hr)) return hr;
    if (const HRESULT hr = ReadExact(x.h(), buffer.get(), kInfoPacketSize, x.damaged()); FAILED(hr)) return hr;
    // The stored checksums lie inside the packet they protect, so they are blanked before its own
    // checksum is computed. The 60 bytes are room for fifteen four-byte values, which matches
    // slots 1 to 15.
    std::fill_n(buffer.get() + kChecksumOffset, 60, 0);
    std::uint32_t crc = 0;
    if (const HRESULT hr = KSCalcPacketCRC(x.h(), 1, buffer.get(), kChunk, 0, kInfoPacketSize, &crc, nullptr);
        FAILED(hr))
        return hr;
    // The info packet is checked first because the checksums the others are compared with are read
    // from it.
    if (crc != x.Number(INFO_CHECKSUMS)) return KS_E_CHK_CHECKSUM;
    // The other packets by their table slot; slot k keeps its checksum in info number 34 + k.
    const struct {
        std::uint32_t length, offset;
        int slot;
    } packets[] = {{i.reserved2Length, i.reserved2Offset, 2}, {i.groupsLength, i.groupsOffset, 3},
                   {i.itemsLength, i.itemsOffset, 4},         {i.granulesLength, i.granulesOffset, 5},
                   {i.hitsLength, i.hitsOffset, 6},           {i.wordsLength, i.wordsOffset, 7},
                   {i.wordIndexLength, i.wordIndexOffset, 8}, {i.mainDeletesLength, i.mainDeletesOffset, 9},
                   {i.ownDeletesLength, i.ownDeletesOffset, 10}, {i.identifierLength, i.identifierOffset, 15},
                   {i.reserved31Length, i.reserved31Offset, 11}};
    std::uint32_t step = 0;
    for (const auto& p : packets) {
        if (const HRESULT hr = KSCalcPacketCRC(x.h(), 0, buffer.get(), kChunk, p.offset, p.length, &crc, nullptr);
            FAILED(hr))
            return hr;
        if (crc != x.Number(INFO_CHECKSUMS + p.slot - 1)) return KS_E_CHK_CHECKSUM;
        if (m_site != nullptr) {
            // Reported after each packet regardless of the progress interval: 4, 12, 20 and so on,
            // up to 84 after the eleventh. A negative answer ends the run.
            const HRESULT answer = m_site->UpdateStatus(kStatusProgress, kCheckChecksums, std::min(4 + 8 * step++, 100u));
            if (answer < 0) return answer;
        }
    }
    return KS_INDEX_OK;
}

// With a repository, its own comparison for groups or items decides whether two IDs are the same;
// without one, the bytes have to match exactly.
bool Verifier::SameId(bool group, const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    if (m_com == nullptr) return a == b;
    __tagVARLENDATA x{static_cast<std::uint16_t>(a.size()), const_cast<std::uint8_t*>(a.data())};
    __tagVARLENDATA y{static_cast<std::uint16_t>(b.size()), const_cast<std::uint8_t*>(b.data())};
    return CompareAnswer(group ? m_com->CompareGroup(&x, &y) : m_com->CompareItem(&x, &y)) == 0;
}

// ---- Groups and items ---------------------------------------------------------------------------

struct GroupEntry {
    // Taken from the main index when the group is there, otherwise from the incremental index.
    std::vector<std::uint8_t> id;
    std::uint32_t crc = 0;
    bool inMain = false, inInc = false;
    KS_GROUP_RECORD main{}, inc{};
    // Offsets of the group's record in each index's group list. Item records refer back to their
    // group by this offset, which is what the chain walk compares.
    std::uint32_t mainOffset = 0, incOffset = 0;
};

struct Part {
    Checked* x = nullptr;
    GroupHandle groups;
    ItemHandle items;
    std::uint32_t found = 0;  // items walked, live and deleted
};

// Opens both readers on the index's one handle. Each is handed to its owner at once, so the group
// reader is ended even if opening the item reader fails.
HRESULT OpenPart(Checked* x, Part* part)
{
    GROUP_TAG* g = nullptr;
    ITEM_TAG* i = nullptr;
    const int version = static_cast<int>(x->info->version);
    if (FAILED(InitGroupInfo(x->h(), x->info->groupsOffset, version, x->scramble, &g))) return x->damaged();
    part->groups.reset(g);
    if (FAILED(InitItemInfo(x->h(), x->info->itemsOffset, version, x->scramble, &i))) return x->damaged();
    part->items.reset(i);
    part->x = x;
    return KS_INDEX_OK;
}

// Checks the groups and items of one or both indexes together. It first merges the group records
// into one table by number, then looks for equal IDs, walks each group's item chain in each index,
// looks for duplicate live items, and finally compares the items reached with the counts in the
// info packets. Either pointer may be null, and tests that need both indexes are then skipped.
HRESULT Verifier::Groups(Checked* main, Checked* inc)
{
    Part parts[2];
    if (main != nullptr)
        if (const HRESULT hr = OpenPart(main, &parts[0]); FAILED(hr)) return hr;
    if (inc != nullptr)
        if (const HRESULT hr = OpenPart(inc, &parts[1]); FAILED(hr)) return hr;
    DeleteListsHolder mainLists, incLists;
    if (main != nullptr) {
        if (FAILED(LoadDeleteLists(main->h(), main->info.get(), &mainLists.lists))) return main->damaged();
        mainLists.loaded = true;
    }
    if (inc != nullptr) {
        if (FAILED(LoadDeleteLists(inc->h(), inc->info.get(), &incLists.lists))) return inc->damaged();
        incLists.loaded = true;
    }

    // The group table.
    std::map<std::uint32_t, GroupEntry> table;
    // The main index has to come first: the incremental branch below compares its groups with
    // entries the main index has already filled.
    for (int k = 0; k < 2; ++k) {
        Part& p = parts[k];
        if (p.x == nullptr) continue;
        const bool isMain = k == 0;
        std::uint32_t position = 0;
        while (GetGroupInfoOffset(p.groups.get()) < p.x->info->groupsLength) {
            const std::uint32_t offset = GetGroupInfoOffset(p.groups.get());
            KS_GROUP_RECORD g{};
            if (FAILED(GetGroupInfo(p.groups.get(), &g))) return p.x->damaged();
            ++position;
            std::vector<std::uint8_t> id(g.id.data, g.id.data + g.id.length);
            const std::uint32_t crc = BufferToCRC(id.data(), static_cast<unsigned>(id.size()), 631);
            if (isMain) {
                // Groups of the main index are numbered 1, 2, 3 in list order, so the number has
                // to equal the position. The incremental index is not held to this, since its
                // group numbers may have gaps.
                if (g.number != position)
                    if (const HRESULT f = Finding(0xF07D, kContextGroups, position); Stopped(f)) return f;
                if (g.number > p.x->Number(INFO_GROUPS))
                    if (const HRESULT f = Finding(0xF07E, kContextGroups, position); Stopped(f)) return f;
                GroupEntry& e = table[g.number];
                if (e.inMain) {
                    if (const HRESULT f = Finding(0xF07D, kContextGroups, position); Stopped(f)) return f;
                    // The first record with a number stays in the table; a repeated one is
                    // reported and then ignored.
                    continue;
                }
                e.id = std::move(id);
                e.crc = crc;
                e.inMain = true;
                e.main = g;
                e.mainOffset = offset;
            } else {
                GroupEntry& e = table[g.number];
                if (e.inInc) {
                    if (const HRESULT f = Finding(0xF07F, kContextGroups, g.number); Stopped(f)) return f;
                    continue;
                }
                // A number used in both indexes has to mean the same group. Length and CRC stand
                // in for a comparison of the full IDs here.
                if (e.inMain && (e.id.size() != id.size() || e.crc != crc))
                    if (const HRESULT f = Finding(0xF080, kContextGroups, g.number); Stopped(f)) return f;
                if (!e.inMain) {
                    e.id = std::move(id);
                    e.crc = crc;
                }
                e.inInc = true;
                e.inc = g;
                e.incOffset = offset;
            }
        }
    }
    // Equal IDs under different numbers.
    std::multimap<std::uint32_t, std::uint32_t> byCrc;
    // The CRC narrows the search: only IDs with equal CRC are handed to SameId. Three groups
    // sharing one CRC are compared as first with second, first with third and second with third.
    for (const auto& [number, e] : table)
        byCrc.emplace(e.crc, number);
    for (auto a = byCrc.begin(); a != byCrc.end(); ++a)
        for (auto b = std::next(a); b != byCrc.end() && b->first == a->first; ++b)
            if (SameId(true, table[a->second].id, table[b->second].id))
                if (const HRESULT f = Finding(0xF082, kContextGroups, b->second); Stopped(f)) return f;

    // Each group's item chains.
    std::uint32_t done = 0;
    for (auto& [number, e] : table) {
        // Filled from both indexes before the duplicate search, so an item that is live in the
        // main index and again in the incremental one is found as well.
        std::vector<std::vector<std::uint8_t>> live;
        for (int k = 0; k < 2; ++k) {
            Part& p = parts[k];
            const bool isMain = k == 0;
            if (p.x == nullptr || !(isMain ? e.inMain : e.inInc)) continue;
            const KS_GROUP_RECORD& g = isMain ? e.main : e.inc;
            const std::uint32_t groupOffset = isMain ? e.mainOffset : e.incOffset;
            const std::uint32_t length = p.x->info->itemsLength;
            if (g.itemCount == 0) continue;
            // First and last item are offsets into the item list. If either is unusable the chain
            // is not walked, and its items are then missing from the totals compared at the end.
            if (g.firstItem >= length) {
                if (const HRESULT f = Finding(isMain ? 0xF087 : 0xF089, kContextGroups, number); Stopped(f)) return f;
                continue;
            }
            if (g.lastItem < g.firstItem || g.lastItem >= length) {
                if (const HRESULT f = Finding(isMain ? 0xF088 : 0xF08A, kContextGroups, number); Stopped(f)) return f;
                continue;
            }
            ITEM_TAG* items = p.items.get();
            if (FAILED(PositionItemInfo(items, 0, g.firstItem, 2))) return p.x->damaged();
            KS_ITEM_RECORD item{};
            if (FAILED(GetItemInfo(items, &item))) return p.x->damaged();
            ULONG offset = g.firstItem;
            std::uint32_t walked = 0;
            bool pointsElsewhere = false;
            for (;;) {
                // Deleted items are counted here too, so both the group's item count and the
                // index's total are compared with live and deleted items together.
                ++walked;
                ++p.found;
                // Only remembered, so a chain with many wrong back references gives one finding
                // and not one per item.
                if (item.groupOffset != groupOffset) pointsElsewhere = true;
                // An item of the main index can be deleted by either of two lists: the main
                // index's own, or the one the incremental index carries for it. An item of the
                // incremental index is looked up in that index's own list.
                const bool deleted =
                    isMain ? BitSet(mainLists.lists.own.get(), mainLists.lists.ownLength, item.number) ||
                                 (inc != nullptr &&
                                  BitSet(incLists.lists.main.get(), incLists.lists.mainLength, item.number))
                           : BitSet(incLists.lists.own.get(), incLists.lists.ownLength, item.number);
                if (!deleted) live.emplace_back(item.id.data, item.id.data + item.id.length);
                // The chain ends at the offset the group names as its last item, not at a count.
                // That is why the count can be checked independently afterwards.
                if (offset == g.lastItem) break;
                // A chain longer than the index's items, or one that passes its last item, is damage.
                if (walked > p.x->Number(INFO_ITEMS)) return p.x->damaged();
                if (FAILED(GetNextItemInfo(items, &item, &offset)) || offset > g.lastItem) return p.x->damaged();
            }
            if (pointsElsewhere)
                if (const HRESULT f = Finding(0xF083, kContextGroups, number); Stopped(f)) return f;
            if (walked != g.itemCount)
                if (const HRESULT f = Finding(isMain ? 0xF084 : 0xF085, kContextGroups, number); Stopped(f)) return f;
        }
        // Two live items of one group with equal IDs.
        std::multimap<std::uint32_t, std::size_t> itemCrc;
        // The same CRC filter as for groups, with the value being the place in `live`.
        for (std::size_t k = 0; k < live.size(); ++k)
            itemCrc.emplace(BufferToCRC(live[k].data(), static_cast<unsigned>(live[k].size()), 631), k);
        std::uint32_t comparisons = 0;
        bool duplicate = false;
        for (auto a = itemCrc.begin(); a != itemCrc.end() && !duplicate; ++a)
            for (auto b = std::next(a); b != itemCrc.end() && b->first == a->first && !duplicate; ++b) {
                // A status call after every 1000 comparisons within a group; its answer is not
                // looked at, so the search cannot be stopped from here.
                if (++comparisons % 1000 == 0 && m_site != nullptr) m_site->UpdateStatus(1, 0, 0);
                duplicate = SameId(false, live[a->second], live[b->second]);
            }
        // The search ends at the first equal pair, so a group gives at most one such finding.
        if (duplicate)
            if (const HRESULT f = Finding(0xF086, kContextGroups, number); Stopped(f)) return f;
        ++done;
        // The total is scaled up so that the walk over the groups ends near 70 percent: with 70
        // groups the total is 100, and the last group reports 70. Very small tables round
        // differently; a single group reports 100.
        if (const HRESULT hr = Progress(kCheckGroups, done, static_cast<std::uint32_t>(table.size()) * 100 / 70);
            FAILED(hr))
            return hr;
    }
    // Totals against the indexes' item counts.
    for (int k = 0; k < 2; ++k) {
        // Items were counted by following the groups' chains, so a total below the info packet's
        // count also shows items that no group leads to.
        const Part& p = parts[k];
        if (p.x == nullptr) continue;
        const std::uint32_t counted = p.x->Number(INFO_ITEMS);
        if (p.found > counted)
            if (const HRESULT f = Finding(k == 0 ? 0xF08F : 0xF090, kContextGroups, p.found); Stopped(f)) return f;
        if (p.found < counted)
            if (const HRESULT f = Finding(k == 0 ? 0xF091 : 0xF092, kContextGroups, p.found); Stopped(f)) return f;
    }
    return KS_INDEX_OK;
}

// ---- Comparison of an old pair with a new index ------------------------------------------------

using Id = std::vector<std::uint8_t>;

struct ListedItem {
    Id group, item;
    // For items of the incremental index, Compare later adds the main index's item count to this.
    std::uint32_t number;  // in the index's own numbering
};

// Every item of `x` in list order with its group's ID.
HRESULT ListItems(Checked& x, std::vector<ListedItem>* out)
{
    GROUP_TAG* g = nullptr;
    ITEM_TAG* i = nullptr;
    const int version = static_cast<int>(x.info->version);
    if (FAILED(InitGroupInfo(x.h(), x.info->groupsOffset, version, x.scramble, &g))) return x.damaged();
    GroupHandle groups(g);
    if (FAILED(InitItemInfo(x.h(), x.info->itemsOffset, version, x.scramble, &i))) return x.damaged();
    ItemHandle items(i);
    // Goes through the item list in storage order, not along the groups' chains, and appends to
    // `out`, so Compare can put the incremental index's items behind the main index's.
    while (GetItemInfoOffset(items.get()) < x.info->itemsLength) {
        KS_ITEM_RECORD item{};
        if (FAILED(GetItemInfo(items.get(), &item))) return x.damaged();
        // Tested before the offset is used to position the group reader.
        if (item.groupOffset >= x.info->groupsLength) return x.damaged();
        // Group and item readers share one stream handle. Looking up the group moves it, so the
        // item reader is put back to this offset before the next item is read.
        const ULONG resume = GetItemInfoOffset(items.get());
        KS_GROUP_RECORD group{};
        if (FAILED(PositionGroupInfo(groups.get(), 0, item.groupOffset, 2)) || FAILED(GetGroupInfo(groups.get(), &group)))
            return x.damaged();
        out->push_back({Id(group.id.data, group.id.data + group.id.length), Id(item.id.data, item.id.data + item.id.length),
                        item.number});
        if (FAILED(PositionItemInfo(items.get(), 0, resume, 2))) return x.damaged();
    }
    return KS_INDEX_OK;
}

// word text and type -> the items (numbered by `offset` + own number) its hits fall in.
using WordItems = std::map<std::pair<std::u16string, std::uint32_t>, std::set<std::uint32_t>>;

// Turns each word's hits into the set of items they fall in, by way of hit number, granule and
// item. Results are added to `out`, so a word found in both old indexes ends up with one merged
// set. Bad data here is an error and not a finding, because a comparison on partial sets would
// mean nothing.
HRESULT CollectWords(Checked& x, std::uint32_t offset, WordItems* out)
{
    const std::uint32_t count = x.Number(INFO_GRANULES);
    const std::uint32_t size = x.Number(INFO_GRANULE_RECORD_SIZE);
    if (size < 12 || std::uint64_t{count} * size > x.info->granulesLength) return x.damaged();
    // Entry n holds the item of granule n + 1, since granules are numbered from 1.
    std::vector<std::uint32_t> granuleItem(count);
    std::vector<std::uint8_t> record(size);
    if (count != 0)
        if (const HRESULT hr = SeekAbsolute(x.h(), x.info->granulesOffset); FAILED(hr)) return hr;
    for (std::uint32_t n = 0; n < count; ++n) {
        if (const HRESULT hr = ReadExact(x.h(), record.data(), size, x.damaged()); FAILED(hr)) return hr;
        granuleItem[n] = GetU32(record.data());
    }
    const bool positions = (x.Number(INFO_WORD_FLAGS) & 1) != 0;
    // Without the position flag a hit number stands for a whole granule, so nothing is shifted
    // away.
    const unsigned shift = positions ? x.Number(INFO_GRANULE_SHIFT) & 31 : 0;
    const std::uint32_t base = x.Number(INFO_GRANULE_BASE);
    auto r = WordReader(x);
    if (x.info->wordsLength != 0)
        if (const HRESULT hr = SeekAbsolute(x.h(), x.info->wordsOffset); FAILED(hr)) return hr;
    std::vector<std::uint8_t> list;
    for (std::uint32_t n = 1; n <= x.Number(INFO_WORDS); ++n) {
        if (FAILED(KSGetWordRecord(r.get()))) return x.damaged();
        // As in Counts, the place in the word list is kept while the hit list is read through the
        // same handle.
        const ULONG resume = BuffIOGetAbsPos(x.h());
        list.resize(r->hitLength);
        if (const HRESULT hr = SeekAbsolute(x.h(), x.info->hitsOffset + r->hitOffset); FAILED(hr)) return hr;
        if (const HRESULT hr = ReadExact(x.h(), list.data(), r->hitLength, x.damaged()); FAILED(hr)) return hr;
        if (const HRESULT hr = SeekAbsolute(x.h(), resume); FAILED(hr)) return hr;
        // The entry is created even when the list holds no hits, so such a word still counts as
        // present. The word type is part of the key: equal text with another type is a separate
        // word.
        auto& items = (*out)[{std::u16string(r->word, r->word + r->wordLength), r->wordType}];
        HitListReader hits(list.data(), list.size());
        std::uint32_t number = 0;
        for (int got; (got = hits.Next(&number)) != 0;) {
            if (got < 0 || number <= base) return x.damaged();
            // With base 0 and a shift of 4, hit numbers 1 to 16 give granule 1 and 17 gives
            // granule 2. Subtracting 1 first keeps 16 in granule 1; the test above makes sure the
            // subtraction cannot wrap.
            const std::uint32_t granule = ((number - base - 1) >> shift) + 1;
            if (granule > count) return x.damaged();
            items.insert(offset + granuleItem[granule - 1]);
        }
    }
    return KS_INDEX_OK;
}

// Compares an old index pair with a new index that should hold the same live content. Items are
// matched by group and item ID, which gives a table from old numbers to new ones. The old words'
// item sets are then translated through that table and compared with the new sets, so a different
// numbering is not a finding.
HRESULT Verifier::Compare(Checked& oldMain, Checked* oldInc, Checked& fresh)
{
    // Items of the new index are all taken as live below, so an index that carries delete lists
    // cannot be compared.
    if (fresh.info->mainDeletesLength != 0 || fresh.info->ownDeletesLength != 0) return KS_E_CHK_UNCOMPARABLE;
    // Old items: the main index's numbers, then the incremental index's after them.
    std::vector<ListedItem> oldItems, newItems;
    if (const HRESULT hr = ListItems(oldMain, &oldItems); FAILED(hr)) return hr;
    const std::uint32_t m = oldMain.Number(INFO_ITEMS);
    DeleteListsHolder mainLists, incLists;
    if (FAILED(LoadDeleteLists(oldMain.h(), oldMain.info.get(), &mainLists.lists))) return oldMain.damaged();
    mainLists.loaded = true;
    // Runs parallel to oldItems: entry k belongs to oldItems[k], and both have to grow together.
    std::vector<bool> live;
    for (const ListedItem& i : oldItems)
        live.push_back(!BitSet(mainLists.lists.own.get(), mainLists.lists.ownLength, i.number));
    if (oldInc != nullptr) {
        if (FAILED(LoadDeleteLists(oldInc->h(), oldInc->info.get(), &incLists.lists))) return oldInc->damaged();
        incLists.loaded = true;
        // The incremental index can delete items of the main index, so its list is applied to the
        // entries collected so far, before its own items are appended.
        for (std::size_t k = 0; k < oldItems.size(); ++k)
            if (BitSet(incLists.lists.main.get(), incLists.lists.mainLength, oldItems[k].number)) live[k] = false;
        const std::size_t before = oldItems.size();
        if (const HRESULT hr = ListItems(*oldInc, &oldItems); FAILED(hr)) return hr;
        for (std::size_t k = before; k < oldItems.size(); ++k) {
            // The delete list uses the index's own numbering, so it is asked before the number is
            // moved. With 100 items in the main index, item 3 of the incremental one is tested as
            // 3 and then becomes 103.
            live.push_back(!BitSet(incLists.lists.own.get(), incLists.lists.ownLength, oldItems[k].number));
            oldItems[k].number += m;
        }
    }
    if (const HRESULT hr = ListItems(fresh, &newItems); FAILED(hr)) return hr;

    // The table from old item numbers to new ones, by group and item ID.
    std::map<std::pair<Id, Id>, std::size_t> oldByKey;
    // oldGroups also holds groups whose items are all deleted; liveGroups holds those that must
    // still exist in the new index.
    std::set<Id> oldGroups, liveGroups;
    for (std::size_t k = 0; k < oldItems.size(); ++k) {
        oldGroups.insert(oldItems[k].group);
        if (!live[k]) continue;
        liveGroups.insert(oldItems[k].group);
        // If both old indexes hold a live item with the same IDs, the later entry replaces the
        // earlier one, so the incremental index's item is the one that gets matched.
        oldByKey[{oldItems[k].group, oldItems[k].item}] = k;
    }
    std::map<std::uint32_t, std::uint32_t> oldToNew;
    std::set<Id> newGroups;
    for (const ListedItem& i : newItems) {
        newGroups.insert(i.group);
        if (oldGroups.count(i.group) == 0) {
            if (const HRESULT f = Finding(0xF097, kContextWords, i.number); Stopped(f)) return f;
            continue;
        }
        const auto found = oldByKey.find({i.group, i.item});
        // The group is known but the item is not among the live ones: it is either new or was
        // deleted in the old pair.
        if (found == oldByKey.end()) {
            if (const HRESULT f = Finding(0xF099, kContextWords, i.number); Stopped(f)) return f;
            continue;
        }
        // emplace refuses a second entry for the same old item, which means that two items of the
        // new index carry the same IDs.
        if (!oldToNew.emplace(oldItems[found->second].number, i.number).second)
            if (const HRESULT f = Finding(0xF094, kContextWords, i.number); Stopped(f)) return f;
    }
    // Items of groups that are missing as a whole are left out here; the loop after this one
    // reports each such group once instead of once per item.
    for (const auto& [key, k] : oldByKey)
        if (oldToNew.count(oldItems[k].number) == 0 && newGroups.count(key.first) != 0)
            if (const HRESULT f = Finding(0xF09A, kContextWords, oldItems[k].number); Stopped(f)) return f;
    for (const Id& group : liveGroups)
        if (newGroups.count(group) == 0)
            if (const HRESULT f = Finding(0xF098, kContextWords, 0); Stopped(f)) return f;

    // Word by word: the old items mapped through the table against the new items.
    WordItems oldWords, newWords;
    // The offsets are the ones used for oldItems: 0 for the main index and m for the incremental
    // one. Otherwise the sets could not be looked up in oldToNew.
    if (const HRESULT hr = CollectWords(oldMain, 0, &oldWords); FAILED(hr)) return hr;
    if (oldInc != nullptr)
        if (const HRESULT hr = CollectWords(*oldInc, m, &oldWords); FAILED(hr)) return hr;
    if (const HRESULT hr = CollectWords(fresh, 0, &newWords); FAILED(hr)) return hr;
    // Counts words in the sorted order of the merged map, so the reported position is not a record
    // number in either index.
    std::uint32_t position = 0;
    for (const auto& [word, items] : oldWords) {
        ++position;
        // Old items without a partner drop out here. Deleted items are meant to be gone, and
        // missing live ones have been reported above.
        std::set<std::uint32_t> mapped;
        for (const std::uint32_t old : items)
            if (const auto to = oldToNew.find(old); to != oldToNew.end()) mapped.insert(to->second);
        const auto other = newWords.find(word);
        if (other == newWords.end()) {
            // A word whose items are all gone goes with them.
            if (!mapped.empty())
                if (const HRESULT f = Finding(0xF075, kContextWords, position); Stopped(f)) return f;
            continue;
        }
        bool differs = false;
        // The two loops test both directions: first new items that the old sets do not have, then
        // old items that the new set lacks. Each stops at its first difference, so a word gives at
        // most one finding per direction, plus the one that sums them up.
        for (const std::uint32_t n : other->second)
            if (mapped.count(n) == 0) {
                differs = true;
                if (const HRESULT f = Finding(0xF095, kContextWords, position); Stopped(f)) return f;
                break;
            }
        for (const std::uint32_t n : mapped)
            if (other->second.count(n) == 0) {
                differs = true;
                if (const HRESULT f = Finding(0xF096, kContextWords, position); Stopped(f)) return f;
                break;
            }
        if (differs)
            if (const HRESULT f = Finding(0xF076, kContextWords, position); Stopped(f)) return f;
    }
    // Words found only in the new index have no position in the old order, so 0 is reported.
    for (const auto& [word, items] : newWords)
        if (oldWords.count(word) == 0)
            if (const HRESULT f = Finding(0xF075, kContextWords, 0); Stopped(f)) return f;
    return KS_INDEX_OK;
}

HRESULT Verifier::Run(Checked* main, Checked* inc, std::uint32_t checks, std::uint32_t selection)
{
    // An index that is not selected becomes null here, which the loop and the group check both
    // treat as absent.
    Checked* order[2] = {(selection & kSelectMain) != 0 ? main : nullptr,
                         (selection & kSelectInc) != 0 ? inc : nullptr};
    for (Checked* x : order) {
        if (x == nullptr) continue;
        // A stopped check returns its finding code (positive); the next check still runs.
        const auto run = [&](std::uint32_t bits, auto&& check) -> HRESULT {
            if ((checks & bits) == 0) return KS_INDEX_OK;
            const HRESULT hr = check();
            return FAILED(hr) ? hr : KS_INDEX_OK;
        };
        // One pass serves both bits: asking for the order check alone still reads every word
        // record.
        if (const HRESULT hr = run(kCheckWords | kCheckWordOrder, [&] { return WordList(*x, (checks & kCheckWordOrder) != 0); });
            FAILED(hr))
            return hr;
        if (const HRESULT hr = run(kCheckGranules, [&] { return Granules(*x); }); FAILED(hr)) return hr;
        if (const HRESULT hr = run(kCheckCounts, [&] { return Counts(*x); }); FAILED(hr)) return hr;
        // The group check reads both indexes at once: it runs once.
        if (x == (order[0] != nullptr ? order[0] : order[1]))
            if (const HRESULT hr = run(kCheckGroups, [&] { return Groups(order[0], order[1]); }); FAILED(hr))
                return hr;
        if (const HRESULT hr = run(kCheckWordIndex, [&] { return WordIndex(*x); }); FAILED(hr)) return hr;
        if (const HRESULT hr = run(kCheckChecksums, [&] { return Checksums(*x); }); FAILED(hr)) return hr;
    }
    return KS_INDEX_OK;
}

}  // namespace

HRESULT KSCompareIndexes(IStream* main, IStream* inc, IStream* fresh, IKSNotifySite* site, IKSRepository* com,
                         __MIDL_IKSIndexer_0002* options)
{
    if (options == nullptr) return KS_E_IDX_NULL;
    if (main == nullptr || fresh == nullptr) return KS_E_CHK_NO_STREAM;
    Checked oldMain, oldInc, freshIndex;
    if (const HRESULT hr = Open(main, false, &oldMain); FAILED(hr)) return hr;
    if (inc != nullptr)
        if (const HRESULT hr = Open(inc, true, &oldInc); FAILED(hr)) return hr;
    if (const HRESULT hr = Open(fresh, false, &freshIndex); FAILED(hr)) return hr;
    Verifier verifier(site, com, options->progressInterval);
    const HRESULT hr = verifier.Compare(oldMain, inc != nullptr ? &oldInc : nullptr, freshIndex);
    // A finding outranks everything else, including a later failure or a negative answer from the
    // site. The code is put into the low half of a failure value: 0xF097 becomes 0x8004F097.
    if (verifier.FirstFinding() != 0) return static_cast<HRESULT>(0x80040000u | verifier.FirstFinding());
    return FAILED(hr) ? hr : KS_INDEX_OK;
}

HRESULT KSCheckIndexes(IStream* main, IStream* inc, IKSNotifySite* site, IKSRepository* com,
                       __MIDL_IKSIndexer_0002* options)
{
    if (options == nullptr) return KS_E_IDX_NULL;
    const std::uint32_t selection = options->selection & (kSelectMain | kSelectInc);
    if (selection == 0) return KS_E_CHK_SELECTION;
    // Only selected indexes need a stream; one that is supplied but not selected is not opened.
    if (((selection & kSelectMain) != 0 && main == nullptr) || ((selection & kSelectInc) != 0 && inc == nullptr))
        return KS_E_CHK_NO_STREAM;
    Checked mainIndex, incIndex;
    if ((selection & kSelectMain) != 0)
        if (const HRESULT hr = Open(main, false, &mainIndex); FAILED(hr)) return hr;
    if ((selection & kSelectInc) != 0)
        if (const HRESULT hr = Open(inc, true, &incIndex); FAILED(hr)) return hr;
    Verifier verifier(site, com, options->progressInterval);
    // Only the low 16 bits of the requested checks are passed on.
    const HRESULT hr = verifier.Run((selection & kSelectMain) != 0 ? &mainIndex : nullptr,
                                    (selection & kSelectInc) != 0 ? &incIndex : nullptr, options->checks & 0xFFFF,
                                    selection);
    // Run turns stopped checks into success, so this is where their findings become the result.
    // Findings the site let pass count as well.
    if (verifier.FirstFinding() != 0) return static_cast<HRESULT>(0x80040000u | verifier.FirstFinding());
    return hr;
}
