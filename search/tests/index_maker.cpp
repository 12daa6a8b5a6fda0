// The test-side index maker and reader over the in-memory host.
#include "search/tests/index_maker.h"

#include "search/index/delete_lists.h"
#include "search/index/group_item_records.h"
#include "search/index/hit_lists.h"
#include "search/index/index_io.h"
#include "search/index/index_reader.h"
#include "search/index/index_writer.h"
#include "search/index/word_records.h"
#include "search/io/buffio.h"
#include "search/tests/index_test_streams.h"
#include "search/tests/test_host.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kstest {

namespace {

using namespace ksift::index;

// A buffered handle over a stream of the test host; ends the handle when it goes.
class HostBuffer {
  public:
    // Both the stream and this object hold the same byte vector, so whatever is written through
    // the handle shows up in m_data. The local reference to the stream is released once the handle
    // has been set up on it.
    HostBuffer(HostState& host, Bytes bytes = {}) : m_data(std::make_shared<Bytes>(std::move(bytes)))
    {
        MemoryStream* stream = MemoryStream::Create(host, m_data);
        BuffIOInit(stream, 0, &m_handle);
        stream->Release();
    }
    ~HostBuffer() { BuffIOCleanup(m_handle, 0); }
    // The destructor cleans up the handle, so a copy would clean up the same handle twice.
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    BUFFIO_TAG* Get() const { return m_handle; }
    // Flushes first, because written bytes may still sit in the handle's buffer and the vector
    // would look too short. The reference is to the live vector and is good only while this object
    // exists.
    const Bytes& Data()
    {
        BuffIOFlush(m_handle);
        return *m_data;
    }

  private:
    std::shared_ptr<Bytes> m_data;
    BUFFIO_TAG* m_handle = nullptr;
};

// As Blob, with no data pointer for an empty value (as the writer is given it).
__tagVARLENDATA BlobOrNull(const std::string& s)
{
    // The result borrows the string's storage, so the string must outlive it and stay unchanged.
    // The length field has 16 bits, which limits a value to 65535 bytes.
    return {static_cast<std::uint16_t>(s.size()),
            s.empty() ? nullptr : reinterpret_cast<std::uint8_t*>(const_cast<char*>(s.data()))};
}

std::string Text(const __tagVARLENDATA& v)
{
    // The length decides, not the pointer, because an empty value may come with a null pointer.
    return v.length == 0 ? std::string() : std::string(reinterpret_cast<const char*>(v.data), v.length);
}

// Numbers count from 1 and the highest bit of a byte comes first: number 10 is bit 0x40 of byte 1.
// A nonzero setFrom also sets every bit from that number to the end of the map, and zero leaves
// the tail clear.
Bytes Bitmap(const std::vector<std::uint32_t>& numbers, std::uint32_t bytes, std::uint32_t setFrom)
{
    Bytes bits(bytes, 0);
    auto set = [&](std::uint32_t n) {
        // Zero and numbers beyond the map are ignored; the test for n >= 1 also keeps n - 1 from
        // wrapping.
        if (n >= 1 && (n - 1) / 8 < bytes)
            bits[(n - 1) / 8] |= static_cast<std::uint8_t>(0x80u >> ((n - 1) % 8));
    };
    for (const std::uint32_t n : numbers)
        set(n);
    // For 10 items in 2 bytes with setFrom 11, bits 11 to 16 are set, so the second byte starts
    // from 0x3F.
    for (std::uint32_t n = setFrom; setFrom != 0 && n <= bytes * 8; ++n)
        set(n);
    return bits;
}

// Item k's granule span: its largest position, at least one.
std::uint32_t Span(const MakerItem& item)
{
    // Starting at one gives an item without words a granule of its own. Only the last position of
    // each word is looked at, so positions must be in ascending order.
    std::uint32_t span = 1;
    for (const auto& [word, positions] : item.words)
        if (!positions.empty()) span = std::max(span, positions.back());
    return span;
}

}  // namespace

// Lays out the offsets first, then writes each section to its own stream, and finally has
// MakeFinalIndex join them under the info packet. The first failure is returned, and *bytes is
// changed only on success.
HRESULT MakeIndex(const std::vector<MakerItem>& items, const MakerOptions& options, IndexBytes* bytes)
{
    HostState host;
    HRESULT result = KS_INDEX_OK;
    // Keeps the first failure and lets the work go on, so later errors that merely follow from it
    // don't hide the cause.
    auto check = [&](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    };
    const int scramble = options.scramble ? 1 : 0;

    // Record offsets: groups in order of first appearance, items in table order.
    std::vector<std::string> groupNames;
    std::map<std::string, std::size_t> groupIndex;
    // The second value from emplace is true only for a new name, and the size before the push is
    // then that group's index in groupNames.
    for (const MakerItem& item : items)
        if (groupIndex.emplace(item.group, groupNames.size()).second) groupNames.push_back(item.group);
    std::vector<KS_GROUP_RECORD> groups(groupNames.size());
    std::vector<std::uint32_t> groupOffsets(groupNames.size());
    std::vector<std::uint32_t> itemOffsets(items.size());
    std::uint32_t at = 0;
    for (std::size_t g = 0; g < groupNames.size(); ++g) {
        // Always finds an item, since the names were taken from items. The first item of a group
        // supplies its info; the groupInfo of later items in the group is not used.
        const MakerItem& first = *std::find_if(items.begin(), items.end(),
                                               [&](const MakerItem& i) { return i.group == groupNames[g]; });
        // The strings are borrowed from items, which stays alive for the whole call. A group
        // without an explicit number gets its place counted from 1.
        groups[g] = KS_GROUP_RECORD{
            0, BlobOrNull(first.group), BlobOrNull(first.groupInfo), 0,
            g < options.groupNumbers.size() ? options.groupNumbers[g] : static_cast<std::uint32_t>(g + 1), 0, 0, 0};
        groupOffsets[g] = at;
        // Offsets are worked out before anything is written, so this size has to equal what
        // PutGroupInfo writes. A 2-byte name with 3 bytes of info takes 29 bytes.
        at += 24 + static_cast<std::uint32_t>(first.group.size() + first.groupInfo.size());
    }
    at = 0;
    for (std::size_t k = 0; k < items.size(); ++k) {
        itemOffsets[k] = at;
        // The same rule for item records, with a fixed part of 20 bytes: the sum must match what
        // PutItemInfo writes.
        at += 20 + static_cast<std::uint32_t>(items[k].item.size() + items[k].itemInfo.size());
    }
    std::vector<KS_ITEM_RECORD> itemRecords(items.size());
    std::vector<std::int64_t> lastOfGroup(groups.size(), -1);
    for (std::size_t k = 0; k < items.size(); ++k) {
        const std::size_t g = groupIndex[items[k].group];
        itemRecords[k] = KS_ITEM_RECORD{
            0, BlobOrNull(items[k].item), BlobOrNull(items[k].itemInfo), 0, static_cast<std::uint32_t>(k + 1),
            0, groupOffsets[g]};
        // Must run before the count is raised, as a count of zero is what marks the group's first
        // item.
        if (groups[g].itemCount == 0) groups[g].firstItem = itemOffsets[k];
        ++groups[g].itemCount;
        groups[g].lastItem = itemOffsets[k];
        // A link is stored only where the group's items are not neighbours. For groups A, B, A the
        // first item links to the third, while for A, A the link stays 0. A link's target is at
        // least the third item, so 0 can't be mistaken for a real target.
        if (lastOfGroup[g] >= 0 && static_cast<std::size_t>(lastOfGroup[g]) + 1 != k)
            itemRecords[static_cast<std::size_t>(lastOfGroup[g])].link = itemOffsets[k];
        lastOfGroup[g] = static_cast<std::int64_t>(k);
    }

    HostBuffer groupList(host), itemList(host);
    GROUP_TAG* gh = nullptr;
    ITEM_TAG* ih = nullptr;
    check(InitGroupInfo(groupList.Get(), 0, 5, scramble, &gh));
    check(InitItemInfo(itemList.Get(), 0, 5, scramble, &ih));
    // Written only now because the loop above still fills in links, counts and last items. The
    // order must be the one used for the offsets.
    for (KS_GROUP_RECORD& g : groups)
        check(PutGroupInfo(gh, &g));
    for (KS_ITEM_RECORD& i : itemRecords)
        check(PutItemInfo(ih, &i));
    EndGroupInfo(gh);
    EndItemInfo(ih);

    // Granules and the granule cross-reference.
    HostBuffer granules(host);
    // The number that position 1 of each item gets in the hit lists: a granule number, or in
    // position mode a word position running across all items.
    std::vector<std::uint32_t> firstGranule(items.size());
    std::uint32_t granuleCount = 0;
    const std::uint32_t shift = options.positionMode ? 8 : 0;
    // Positions per granule: 256 in position mode, otherwise 1.
    const std::uint32_t block = 1u << shift;
    for (std::size_t k = 0; k < items.size(); ++k) {
        firstGranule[k] = (granuleCount << shift) + 1;
        const std::uint32_t span = Span(items[k]) + (options.positionMode ? 32 : 0);
        // Rounds up to whole granules. In position mode a largest position of 300 gives a span of
        // 332 and so 2 granules; if that is the first item, the next one starts at 2 * 256 + 1 =
        // 513.
        for (std::uint32_t s = 0; s < (span + block - 1) / block; ++s) {
            std::uint8_t record[16] = {};
            PutU32(record, static_cast<std::uint32_t>(k + 1));
            // Bytes 4 to 7 stay zero here. ReadIndex takes the item's first granule from them and
            // refuses a zero.
            PutU32(record + 8, itemOffsets[k]);
            BuffIOWrite(granules.Get(), record, 16, nullptr);
            ++granuleCount;
        }
    }

    // Hit lists and word records, words in code-unit order.
    std::map<std::u16string, std::vector<std::uint32_t>> hitsByWord;
    // Positions count from 1, hence the minus 1: position 3 of an item starting at 513 becomes hit
    // 515. ReadIndex undoes this by subtracting the first granule and adding 1.
    for (std::size_t k = 0; k < items.size(); ++k)
        for (const auto& [word, positions] : items[k].words)
            for (const std::uint32_t p : positions)
                hitsByWord[word].push_back(firstGranule[k] + p - 1);
    HostBuffer hitLists(host), words(host), wordIndex(host);
    auto record = WordWriter(words.Get(), wordIndex.Get(), kWordIndexInterval);
    record->scramble = scramble;
    std::uint32_t hitBytes = 0;
    std::uint32_t hitTotal = 0;
    for (auto& [word, hits] : hitsByWord) {
        // Puts the hits of all items into one ascending list. Duplicates are kept and counted.
        std::sort(hits.begin(), hits.end());
        std::uint8_t out[810];
        // A new environment for each word, so no compression state carries over from the previous
        // word's list.
        cmpidxenviron env{};
        env.output = out;
        env.capacity = sizeof out;
        env.firstAlone = options.firstAlone ? 1 : 0;
        const std::uint32_t start = hitBytes;
        for (std::size_t n = 0; n < hits.size(); ++n) {
            // The compressor has to be told about the last hit in the same call that passes it.
            // Each call's output is appended at once, as out is reused.
            env.lastNumber = n + 1 == hits.size() ? 1 : 0;
            check(CompressIndexPiece(&env, hits[n]));
            BuffIOWrite(hitLists.Get(), out, env.outCount, nullptr);
            hitBytes += env.outCount;
        }
        hitTotal += static_cast<std::uint32_t>(hits.size());
        record->flags = 0x8;  // frequency class 2
        record->hits = static_cast<std::uint32_t>(hits.size());
        // Relative to the start of the hit lists, not of the finished index; ReadIndex adds
        // hitsOffset.
        record->hitOffset = start;
        record->hitLength = hitBytes - start;
        record->wordType = 1;
        record->wordLength = static_cast<std::uint32_t>(word.size());
        std::copy(word.begin(), word.end(), record->word);
        check(KSCmpWriteWordRec(record.get()));
    }

    // Delete lists: packet 20, then packet 21 with the bits after the last item set.
    const std::uint32_t mainBytes =
        options.mainDeleted.empty() && !options.mainList ? 0 : options.mainItems / 8 + 1;
    // Dividing and adding 1 gives room for every item and at least one spare bit: 8 items take 2
    // bytes, not 1. Without deletions there is no list at all.
    const std::uint32_t ownBytes =
        options.ownDeleted.empty() ? 0 : static_cast<std::uint32_t>(items.size() / 8 + 1);
    // The main list keeps its tail clear, whereas the own list below has all bits past the last
    // item set. The two are joined without a separator, so their lengths in the info packet tell
    // where one ends.
    Bytes deletes = Bitmap(options.mainDeleted, mainBytes, 0);
    const Bytes own = Bitmap(options.ownDeleted, ownBytes, static_cast<std::uint32_t>(items.size() + 1));
    deletes.insert(deletes.end(), own.begin(), own.end());
    HostBuffer deleteLists(host, deletes);
    HostBuffer identifier(host, Bytes(options.identifier.begin(), options.identifier.end()));

    auto info = std::make_unique<KS_MFI_InfoPacket>();
    KS_MFI_InfoPacket& i = *info;
    i.groups.length = static_cast<std::uint32_t>(groupList.Data().size());
    i.items.length = static_cast<std::uint32_t>(itemList.Data().size());
    i.hits.length = hitBytes;
    // The writer's counters are final only after the last word record, so they are read here and
    // not earlier.
    i.words.length = record->wordBytes;
    i.wordIndex.length = record->indexBytes;
    i.mainDeletes.length = mainBytes;
    i.ownDeletes.length = ownBytes;
    i.identifier.length = static_cast<std::uint32_t>(options.identifier.size());
    i.numbers0to21[INFO_WORDS] = record->records;
    i.numbers0to21[INFO_HITS] = hitTotal;
    i.numbers0to21[INFO_GRANULES] = granuleCount;
    i.numbers0to21[INFO_DERIVED_FLAGS] = 0x8000;
    i.numbers0to21[INFO_WORD_INDEX_RECORDS] = record->indexRecords;
    i.numbers0to21[INFO_MAIN_DELETED] = static_cast<std::uint32_t>(options.mainDeleted.size());
    i.numbers0to21[INFO_OWN_DELETED] = static_cast<std::uint32_t>(options.ownDeleted.size());
    i.numbers0to21[INFO_WORD_CHUNK] = 4;
    i.numbers0to21[INFO_BUILDER_PARAM] = 4;
    i.numbers0to21[INFO_WORDS_FED] = hitTotal;
    i.numbers0to21[INFO_GROUPS] = static_cast<std::uint32_t>(groups.size());
    i.numbers0to21[INFO_WORD_FLAGS] = options.positionMode ? 1 : 0;
    i.numbers0to21[INFO_ITEMS] = static_cast<std::uint32_t>(items.size());
    // This array starts at number 28, so the constants are shifted down by 28.
    i.numbers28to34[INFO_LANGUAGE - 28] = 0x5355;
    i.numbers28to34[INFO_GRANULE_RECORD_SIZE - 28] = kGranuleRecordSize;
    i.numbers28to34[INFO_WORD_INDEX_LENGTH - 28] = record->indexBytes;
    i.numbers28to34[INFO_MAIN_DELETES_LENGTH - 28] = mainBytes;
    i.numbers28to34[INFO_OWN_DELETES_LENGTH - 28] = ownBytes;
    i.numbers28to34[INFO_SCRAMBLED - 28] = static_cast<std::uint32_t>(scramble);
    i.titleLength = static_cast<std::uint32_t>(options.title.size());
    std::memcpy(i.title, options.title.data(), std::min<std::size_t>(options.title.size(), sizeof i.title));

    HostBuffer out(host);
    RecordingSite site;
    // Stops before the sections are joined if building one of them failed.
    if (FAILED(result)) return result;
    check(MakeFinalIndex(&i, kWriterComplete | kWriterWordLists, &site, groupList.Get(), itemList.Get(),
                         granules.Get(), out.Get(), hitLists.Get(), words.Get(), wordIndex.Get(),
                         deleteLists.Get(), identifier.Get()));
    if (SUCCEEDED(result)) *bytes = out.Data();
    return result;
}

namespace {

// Reads the word record that an index record names and checks that it carries the same word.
HRESULT CheckIndexRecord(BUFFIO_TAG* h, const Idx_Information& info, const KS_WLI_STATE& s)
{
    // A reader of its own, so that the check does not disturb the state of another reader.
    auto r = WordReader(h, info.wordsLength, info.hitsLength, info.numbers[INFO_SCRAMBLED] == 1);
    // Tells the reader how much of the section lies before this record, since it starts in the
    // middle and not at the beginning.
    r->consumed = s.wordOffset;
    if (s.wordOffset >= info.wordsLength) return KS_E_IDX_DAMAGED;
    // Moves the shared handle, so the caller has to save its place beforehand and seek back.
    if (const HRESULT hr = SeekAbsolute(h, info.wordsOffset + s.wordOffset); FAILED(hr)) return hr;
    if (const HRESULT hr = KSGetWordRecord(r.get()); FAILED(hr)) return hr;
    // The lengths are compared first, so the characters are compared only over a length both words
    // have.
    const bool same = r->wordLength == s.wordLength && std::equal(s.word, s.word + s.wordLength, r->word);
    return same ? KS_INDEX_OK : KS_E_IDX_DAMAGED;
}

}  // namespace

// Reads the sections one after another through a single handle and cross-checks them on the way.
// After a failure past the version check, *out may be partly filled.
HRESULT ReadIndex(const IndexBytes& bytes, IndexContent* out)
{
    HostState host;
    HostBuffer index(host, bytes);
    BUFFIO_TAG* h = index.Get();
    auto infoRecord = std::make_unique<Idx_Information>();
    Idx_Information& info = *infoRecord;
    if (GetIdxFileInfo(h, &info) < 0) return KS_E_IDX_FILE_INFO;
    if (info.version < 4) return KS_E_IDX_OLD_VERSION;
    const int scramble = info.numbers[INFO_SCRAMBLED] == 1 ? 1 : 0;
    *out = IndexContent{};

    // Items in record order, each with its group.
    GROUP_TAG* gh = nullptr;
    ITEM_TAG* ih = nullptr;
    if (const HRESULT hr = InitGroupInfo(h, info.groupsOffset, static_cast<int>(info.version), scramble, &gh);
        FAILED(hr))
        return hr;
    // Ends the handle on every early return. It is declared after index, so it goes before the
    // buffer it reads from.
    std::unique_ptr<GROUP_TAG, HRESULT (*)(GROUP_TAG*)> groupHandle(gh, EndGroupInfo);
    if (const HRESULT hr = InitItemInfo(h, info.itemsOffset, static_cast<int>(info.version), scramble, &ih);
        FAILED(hr))
        return hr;
    std::unique_ptr<ITEM_TAG, HRESULT (*)(ITEM_TAG*)> itemHandle(ih, EndItemInfo);
    std::map<std::uint32_t, std::size_t> itemByOffset;
    for (std::uint32_t n = 1; n <= info.numbers[INFO_ITEMS]; ++n) {
        // Taken before the read, because reading moves on to the next record.
        const std::uint32_t offset = GetItemInfoOffset(ih);
        if (offset >= info.itemsLength) return KS_E_IDX_DAMAGED;
        KS_ITEM_RECORD item{};
        if (const HRESULT hr = GetItemInfo(ih, &item); FAILED(hr)) return hr;
        if (item.groupOffset >= info.groupsLength) return KS_E_IDX_DAMAGED;
        if (const HRESULT hr = PositionGroupInfo(gh, 0, item.groupOffset, 2); FAILED(hr)) return hr;
        KS_GROUP_RECORD group{};
        if (const HRESULT hr = GetGroupInfo(gh, &group); FAILED(hr)) return hr;
        // Granule records name items by record offset, so this map leads from the offset back to
        // the place in out->items.
        itemByOffset[offset] = out->items.size();
        out->items.push_back(MakerItem{Text(group.id), Text(group.info), Text(item.id), Text(item.info), {}});
    }

    // The granule cross-reference: granule -> (item, its first granule).
    std::vector<std::pair<std::size_t, std::uint32_t>> granuleItem;
    for (std::uint32_t g = 0; g < info.numbers[INFO_GRANULES]; ++g) {
        std::uint8_t record[16];
        if (const HRESULT hr = SeekAbsolute(h, info.granulesOffset + g * kGranuleRecordSize); FAILED(hr))
            return hr;
        if (const HRESULT hr = ReadExact(h, record, 16, KS_E_IDX_DAMAGED); FAILED(hr)) return hr;
        const auto found = itemByOffset.find(GetU32(record + 8));
        // The record names its item twice, by number and by offset, and both must lead to the same
        // item.
        if (found == itemByOffset.end() || GetU32(record) != found->second + 1) return KS_E_IDX_DAMAGED;
        granuleItem.emplace_back(found->second, GetU32(record + 4));
    }

    // Word records and their hit lists.
    const bool positions = (info.numbers[INFO_WORD_FLAGS] & 1) != 0;
    // The mask keeps the count below 32, since shifting a 32-bit value by more is undefined.
    const unsigned shift = positions ? info.numbers[INFO_GRANULE_SHIFT] & 31 : 0;
    auto r = WordReader(h, info.wordsLength, info.hitsLength, scramble == 1);
    if (const HRESULT hr = SeekAbsolute(h, info.wordsOffset); FAILED(hr)) return hr;
    for (;;) {
        const HRESULT hr = KSGetWordRecord(r.get());
        if (hr == KS_E_IDX_END) break;
        if (FAILED(hr)) return hr;
        // Word records and hit lists are read through the same handle, so the place after this
        // record is kept and restored before the next one is read.
        const ULONG resume = BuffIOGetAbsPos(h);
        Bytes list(r->hitLength);
        if (const HRESULT seek = SeekAbsolute(h, info.hitsOffset + r->hitOffset); FAILED(seek)) return seek;
        if (const HRESULT read = ReadExact(h, list.data(), r->hitLength, KS_E_IDX_DAMAGED); FAILED(read))
            return read;
        if (const HRESULT seek = SeekAbsolute(h, resume); FAILED(seek)) return seek;
        const std::u16string word(r->word, r->word + r->wordLength);
        HitListReader hits(list.data(), list.size());
        std::uint32_t granule = 0;
        std::uint32_t count = 0;
        // Next gives 0 at the end and a negative value on failure. The count rises only after a
        // hit has passed the checks. With shift 8, hit 515 lies in granule 514 / 256 + 1 = 3, and
        // if its item starts at 513 the position is 3.
        for (int got; (got = hits.Next(&granule)) != 0; ++count) {
            // Hits that are word positions lie in the granule of their 2^shift positions.
            const std::uint32_t g = positions ? ((granule - 1) >> shift) + 1 : granule;
            if (got < 0 || granule == 0 || g > granuleItem.size()) return KS_E_IDX_DAMAGED;
            const auto& [item, first] = granuleItem[g - 1];
            if (first == 0 || granule < first) return KS_E_IDX_DAMAGED;
            out->items[item].words[word].push_back(granule - first + 1);
        }
        // The number of hits decoded must be the number the word record states.
        if (count != r->hits) return KS_E_IDX_DAMAGED;
    }

    // Word-list index records, each naming a record with its word.
    KS_WLI_STATE wli{};
    wli.stream = h;
    wli.length = info.wordIndexLength;
    wli.format = 2;
    wli.scramble = scramble;
    // CheckIndexRecord moves the handle into the word records, so each round seeks to the place
    // saved after the previous index record. Only records that passed the check are counted.
    for (ULONG next = info.wordIndexOffset;; ++out->wordIndexRecords) {
        if (const HRESULT hr = SeekAbsolute(h, next); FAILED(hr)) return hr;
        const HRESULT hr = KSGetWLIRec(&wli);
        if (hr == KS_E_IDX_END) break;
        if (FAILED(hr)) return hr;
        next = BuffIOGetAbsPos(h);
        if (const HRESULT check = CheckIndexRecord(h, info, wli); FAILED(check)) return check;
    }

    // Delete lists.
    _DEL_LISTS lists{};
    if (const HRESULT hr = LoadDeleteLists(h, &info, &lists); FAILED(hr)) return hr;
    // TestBit counts from 0 and items from 1. Stopping at the last item keeps the set bits after
    // it from being reported as deletions.
    for (std::uint32_t n = 1; n <= out->items.size(); ++n) {
        KS_BOOL set = 0;
        if (info.ownDeletesLength != 0 && SUCCEEDED(lists.own->TestBit(n - 1, &set)) && set)
            out->ownDeleted.push_back(n);
    }
    // The number of items in the main index is not at hand here, so every bit of the list is
    // tested. With an empty list the loop does not run and the list is not touched.
    for (std::uint32_t n = 1; n <= info.mainDeletesLength * 8; ++n) {
        KS_BOOL set = 0;
        if (SUCCEEDED(lists.main->TestBit(n - 1, &set)) && set) out->mainDeleted.push_back(n);
    }
    CleanupDelLists(&lists);

    // Title and identifier.
    KS_IDX_IR* scratch = nullptr;
    if (const HRESULT hr = InitIdxIR(&scratch); FAILED(hr)) return hr;
    std::unique_ptr<KS_IDX_IR, void (*)(KS_IDX_IR*)> scratchHolder(scratch, CleanupIdxIR);
    tag_INDEX_ATTRIBUTES attributes{};
    if (const HRESULT hr = GetIdxAttrib(scratch, h, &attributes); FAILED(hr)) return hr;
    out->title.assign(reinterpret_cast<const char*>(attributes.title), attributes.titleLength);
    IStream* id = nullptr;
    if (const HRESULT hr = GetIdxID(h, &id); FAILED(hr)) return hr;
    // No stream means no identifier, and the field stays empty.
    if (id != nullptr) {
        std::string text(info.identifierLength, '\0');
        ULONG got = 0;
        const HRESULT hr = id->Read(text.data(), static_cast<ULONG>(text.size()), &got);
        // Released before the result is tested, so the failure return does not leak the stream. A
        // short read counts as damage too.
        id->Release();
        if (FAILED(hr) || got != text.size()) return KS_E_IDX_DAMAGED;
        out->identifier = text;
    }
    return KS_INDEX_OK;
}

}  // namespace kstest
