// Retrieval's hit-list streams and index information: the coding table, inversion, lists loaded
// from index files (through the same element decoder as the index readers), damaged lists, the
// deletion list's bit order, the document-to-item table and the item and group lists.
#include "search/retrieve/hit_streams.h"
#include "search/retrieve/index_info.h"
#include "search/retrieve/item_records.h"
#include "search/retrieve/retrieve_results.h"
#include "search/tests/index_test_streams.h"
#include "search/tests/retrieve_test_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace kstest;
using namespace ksift::index;

namespace {

// Drains the encoded bytes from the current read position on. The bytes and the numbers share that
// position, so a caller rewinds before this and again before decoding the same stream. A nonzero
// answer ends the loop whether it means the end or a failure.
std::vector<std::uint8_t> StoreBytes(CompressedIndexStream& s)
{
    std::vector<std::uint8_t> out;
    unsigned char b = 0;
    while (s.GetCharFromStream(&b) == 0)
        out.push_back(b);
    return out;
}

// Zero is the end mark of ksidxgetelement, which is why the numbers in these tests start at 1. A
// failure can look like an end here, so tests that care also check Status(). The limit of 100000
// keeps a stream that does not end from hanging the test.
std::vector<std::uint32_t> ReadAll(CompressedIndexStream& s)
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t n; (n = s.ksidxgetelement()) != 0 && out.size() < 100000;)
        out.push_back(n);
    return out;
}

}  // namespace

// What is stored is the step from the number before, not the number itself: 70 after 1 is a step
// of 69, seen as the last byte 0x45, and 1000000 after 1 is 999999, or 0xF423F. Each case fixes
// the exact bytes as well as the numbers read back, because a changed encoder and a matching
// changed decoder would still agree with each other.
TEST(KsHitStreams, CodingTable)
{
    // 5000 consecutive numbers do not fit one run code. The expected bytes split them as 4095 in
    // the first two bytes, a single step of 1, and 904 in the last two: 4095 + 1 + 904 = 5000.
    std::vector<std::uint32_t> run5000;
    for (std::uint32_t n = 1; n <= 5000; ++n)
        run5000.push_back(n);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> elements;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"5 6 7 8", {5, 6, 7, 8}, {0x05, 0x43}},
        {"1 70", {1, 70}, {0x41, 0x80, 0x45}},
        {"1 1000000", {1, 1000000}, {0x41, 0xDF, 0x42, 0x3F}},
        {"1 0x10000001", {1, 0x10000001}, {0x41, 0xF0, 0x10, 0x00, 0x00, 0x00}},
        {"1 0x0FFFFFFF", {1, 0x0FFFFFFF}, {0x41, 0xEF, 0xFF, 0xFF, 0xFE}},
        {"run of 5000", run5000, {0x9F, 0xFF, 0x01, 0x93, 0x88}},
        {"run of 32", std::vector<std::uint32_t>(run5000.begin(), run5000.begin() + 32), {0x90, 0x20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompressedIndexStream* s = new DocCompressedIndexStream;
        // The owner takes the stream before the first ASSERT, which returns from the test on
        // failure and would otherwise leak it.
        std::unique_ptr<CompressedIndexStream> owner(s);
        ASSERT_EQ(s->Init(nullptr, 0), 0);
        for (const std::uint32_t e : c.elements)
            s->ksidxaddelement(e);
        s->ksidxaddelement(c.elements.back());  // equal to the last: ignored
        // The repeated last element must not raise the count, nor add a byte to the store compared
        // below.
        EXPECT_EQ(s->ElementCount(), c.elements.size());
        // Rewinding takes the stream from appending to reading. The second rewind is needed
        // because StoreBytes has left the position at the end.
        s->Rewind();
        EXPECT_EQ(StoreBytes(*s), c.bytes);
        s->Rewind();
        EXPECT_EQ(ReadAll(*s), c.elements);
        EXPECT_EQ(s->ksidxgetelement(), 0u);  // stays at the end
        EXPECT_EQ(s->Status(), 0);
    }
}

TEST(KsHitStreams, InversionMarkersAndRepeat)
{
    // The second argument of Init, 8, is the highest number the inverted list may give. Without it
    // the stream could not know that 8 belongs to the inversion, since the last stored number is
    // 7.
    DocCompressedIndexStream s;
    // The qualified name picks the base's two-argument Init for an empty list that the test fills
    // itself. The five-argument form used further down loads a list from an opened index.
    ASSERT_EQ(s.CompressedIndexStream::Init(nullptr, 8), 0);
    for (const std::uint32_t e : {2u, 3u, 7u})
        s.ksidxaddelement(e);
    s.Rewind();
    s.Invert();
    // The inversion gives the numbers from 1 to 8 that are not stored: 1 before the 2, then 4, 5
    // and 6 between 3 and 7, and 8 after the last.
    EXPECT_EQ(ReadAll(s), (std::vector<std::uint32_t>{1, 4, 5, 6, 8}));
    s.Rewind();
    // Rewind leaves the inversion switched on, so this second call switches it off again. If
    // Rewind had cleared it, the first number below would be 1 and not 2.
    s.Invert();
    EXPECT_EQ(s.ksidxgetelement(), 2u);
    // RepeatLast hands the last number out once more without losing the one after it: 2, 2 again,
    // then 3.
    s.RepeatLast();
    EXPECT_EQ(s.ksidxgetelement(), 2u);
    EXPECT_EQ(s.ksidxgetelement(), 3u);

    // Markers stand around a run of granules and leave the base where it was.
    DocCompressedIndexStream m;
    ASSERT_EQ(m.CompressedIndexStream::Init(nullptr, 100), 0);
    m.ksidxaddelement(10);
    m.ksidxaddparen(kHitOpenMarker);
    m.ksidxaddelement(11);
    m.ksidxaddelement(12);
    m.ksidxaddparen(kHitCloseMarker);
    m.ksidxaddelement(40);
    m.Rewind();
    // The bytes show that a marker does not move the base. After the opening marker, 11 and 12 are
    // still coded as a run that continues from 10, and after the closing marker 40 is coded as
    // 0x1C, which is 28, the step from 12.
    EXPECT_EQ(StoreBytes(m), (std::vector<std::uint8_t>{0x0A, 0xB8, 0x42, 0xB9, 0x1C}));
    m.Rewind();
    std::vector<std::uint32_t> got;
    // This reader returns the markers in their places among the granules, so the nesting can be
    // checked together with the numbers.
    for (std::uint32_t n; (n = m.ksidxgetelementpositive()) != 0;)
        got.push_back(n);
    EXPECT_EQ(got, (std::vector<std::uint32_t>{10, kHitOpenMarker, 11, 12, kHitCloseMarker, 40}));
}

// A stream set up with a value answers with that value until something is stored. Reading the
// constant first does not block storing, unlike reading stored values, which does.
TEST(KsHitStreams, InfoStreamConstantAndStored)
{
    DocHitInfoStream s;
    ASSERT_EQ(s.Init(205), 0);
    std::uint32_t v = 0;
    EXPECT_EQ(s.GetNextHitInfo(&v), 0);
    EXPECT_EQ(v, 205u);
    ASSERT_EQ(s.SetNextHitInfo(7), 0);
    // The largest 32-bit value must come back unchanged. The end is told by the return code and
    // not by a reserved value, so no value is lost to an end mark.
    ASSERT_EQ(s.SetNextHitInfo(0xFFFFFFFF), 0);
    s.Rewind();
    // The first value after the rewind is 7. The constant 205 is not kept in front of the stored
    // values.
    EXPECT_EQ(s.GetNextHitInfo(&v), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(s.GetNextHitInfo(&v), 0);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(s.GetNextHitInfo(&v), KS_S_BLOCKED_END);
}

// Values pass the store in chunks: many of them read back in order after every rewind, appending
// once reading began is refused as before, and a reset starts over in constant mode.
TEST(KsHitStreams, InfoStreamManyValuesAcrossChunks)
{
    DocHitInfoStream s;
    ASSERT_EQ(s.Init(0), 0);
    // The factor spreads the values apart, so a value that is lost, doubled or taken from the
    // wrong chunk shows up at its own k.
    for (std::uint32_t k = 0; k < 1000; ++k)
        ASSERT_EQ(s.SetNextHitInfo(k * 7919u), 0);
    EXPECT_EQ(s.StoredCount(), 1000u);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        s.Rewind();
        std::uint32_t v = 0;
        // The second pass stops after 65 values on purpose. The stream is then left in the middle
        // of its store, which is the state the refused append and the reset below have to cope
        // with.
        for (std::uint32_t k = 0; k < (pass == 0 ? 1000u : 65u); ++k) {
            ASSERT_EQ(s.GetNextHitInfo(&v), 0);
            ASSERT_EQ(v, k * 7919u);
        }
        if (pass == 0) {
            EXPECT_EQ(s.GetNextHitInfo(&v), KS_S_BLOCKED_END);
        }
    }
    // Values have been read from the store, so appending is refused until a reset.
    EXPECT_EQ(s.SetNextHitInfo(1), KS_E_BLOCK_PHASE);
    // The reset has to drop the 1000 values, the read position and the refusal together. The
    // constant 9 is answered, storing works again, and the end follows straight after the 3.
    ASSERT_EQ(s.Reset(9), 0);
    std::uint32_t v = 0;
    EXPECT_EQ(s.GetNextHitInfo(&v), 0);
    EXPECT_EQ(v, 9u);
    ASSERT_EQ(s.SetNextHitInfo(3), 0);
    s.Rewind();
    EXPECT_EQ(s.GetNextHitInfo(&v), 0);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(s.GetNextHitInfo(&v), KS_S_BLOCKED_END);
}

// Lists the index encoder wrote (maps, runs, long steps, both first-number forms) read back through
// the stream equal what the index readers' walker gives.
TEST(KsHitStreams, IndexListsDecodeAsTheIndexReadersDo)
{
    // The fixed seed makes a failing round repeatable, and the trace names the round.
    std::mt19937 random(33);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::uint32_t> numbers;
        std::uint32_t n = 0;
        // The count runs from 1 to 200, so lists of a single number are possible too.
        const int count = 1 + static_cast<int>(random() % 200);
        for (int k = 0; k < count; ++k) {
            const unsigned kind = random() % 10;
            // Half of the steps are 1 to 4, three in ten are 1 to 20 and two in ten are 1 to 300,
            // which mixes dense stretches with wider gaps. A step is at least 1, so the numbers
            // rise strictly, as the coding by steps requires.
            n += kind < 5 ? 1 + random() % 4 : kind < 8 ? 1 + random() % 20 : 1 + random() % 300;
            // The index count / 2 is below count even for a list of one number, so each fourth
            // round is sure to contain the long step.
            if (k == count / 2 && round % 4 == 0) n += 70000;  // a 3-byte step
            numbers.push_back(n);
        }
        MakerOptions options;
        // Odd rounds set the option and even rounds leave it off, so both ways of writing the
        // first number are read.
        options.firstAlone = round % 2 == 1;
        WordHitList list;
        const Bytes index = OneListIndex(numbers, options, &list);
        ASSERT_FALSE(index.empty());
        HRESULT hr = 0;
        OpenedIndex opened(index, &hr);
        ASSERT_EQ(hr, 0);
        DocCompressedIndexStream s;
        // The offset counts from the start of the hit lists, not from the start of the file. The
        // length is in bytes, while the last argument is the number of hits.
        ASSERT_EQ(s.Init(opened.Info(), opened.Reader(), list.offset, list.length, list.hits), 0);
        EXPECT_EQ(ReadAll(s), numbers);
        EXPECT_EQ(s.Status(), 0);
        // The same bytes are cut straight out of the file and decoded without the stream. If only
        // one of the two comparisons fails, that tells whether the stream or the written list is
        // at fault.
        Bytes raw(index.begin() + opened.Info()->HitListBase() + list.offset,
                  index.begin() + opened.Info()->HitListBase() + list.offset + list.length);
        EXPECT_EQ(DecodeHits(raw), numbers);
    }
}

// Damaged or foreign bytes as a hit list: reading ends (never past the stated length, never in a
// loop), and a cut-off code is reported.
TEST(KsHitStreams, DamagedListsEnd)
{
    // Documents 5 and 1000000: 0x05, then a 3-byte step, cut after its first byte by the stated length.
    std::vector<MakerItem> items(1);
    // The word's numbers are 5 and 300000, a step of 299995. One byte for the first and three for
    // the step give the length of 4 checked below, and the cut at 2 depends on that layout.
    items[0] = MakerItem{"g", "gi", "i", "ii", {{u"w", {5, 300000}}}};
    Bytes index;
    ASSERT_EQ(MakeIndex(items, {}, &index), KS_INDEX_OK);
    WordHitList list;
    ASSERT_TRUE(FindWordHits(index, u"w", &list));
    ASSERT_EQ(list.length, 4u);
    HRESULT hr = 0;
    OpenedIndex opened(index, &hr);
    ASSERT_EQ(hr, 0);
    DocCompressedIndexStream s;
    // The stated length covers the 5 and only the first byte of the step, while the hit count
    // still promises two.
    ASSERT_EQ(s.Init(opened.Info(), opened.Reader(), list.offset, 2, 2), 0);
    GranuleHit hit;
    EXPECT_EQ(s.GetNextGranuleHit(&hit), 0);
    EXPECT_EQ(hit.GetNextHit(), 5u);
    EXPECT_EQ(s.GetNextGranuleHit(&hit), KS_E_IDX_DAMAGED);
    // The failure stays. A caller that asks again must get the same code and not an end or a
    // number made from half a code.
    EXPECT_EQ(s.GetNextGranuleHit(&hit), KS_E_IDX_DAMAGED);

    // A stated length past the end of the file.
    DocCompressedIndexStream longer;
    // The length is checked against the file when the list is opened, so Init itself refuses and
    // no hit is read.
    EXPECT_EQ(longer.Init(opened.Info(), opened.Reader(), list.offset, 0x100000, 2), KS_E_IDX_DAMAGED);

    // Random bytes in place of the hit lists: every list ends, within its bytes times the longest
    // run or map a code can deliver.
    const Bytes small = DocumentIndex(4, {1, 2, 3});
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        Bytes junk = small;
        // This first opening only serves to find where the hit lists lie. The index is opened
        // again once the bytes are replaced, so that the reading below works on the changed
        // contents.
        OpenedIndex o(junk, &hr);
        ASSERT_EQ(hr, 0);
        const std::uint32_t base = o.Info()->HitListBase();
        const std::uint32_t length = o.Info()->Packet6Length();
        // Only the hit lists are overwritten. Whatever opening depends on stays whole, which is
        // why the second opening must still succeed.
        for (std::uint32_t k = 0; k < length; ++k)
            junk[base + k] = static_cast<std::uint8_t>(random());
        OpenedIndex d(junk, &hr);
        ASSERT_EQ(hr, 0);
        DocCompressedIndexStream s2;
        // The whole packet is read as one list from offset 0, so the decoder meets each random
        // byte and not just those of short lists.
        ASSERT_EQ(s2.Init(d.Info(), d.Reader(), 0, length, 0), 0);
        int reads = 0;
        // The end and a damage code both leave this loop. The bound inside allows 4096 hits for
        // each byte, so exceeding it means that reading no longer moves forward.
        while (s2.GetNextGranuleHit(&hit) == 0)
            ASSERT_LT(++reads, static_cast<int>(length) * 4096);
    }
}

// Follows the path a result takes: a document number gives an item offset through the table, the
// item record gives a group offset, and the group record gives the group's texts.
TEST(KsIndexInfo, OpensTheMakersIndex)
{
    const Bytes index = DocumentIndex(9, {1, 9});
    HRESULT hr = 0;
    OpenedIndex opened(index, &hr);
    ASSERT_EQ(hr, 0);
    IndexInfo* info = opened.Info();
    EXPECT_EQ(info->ItemCount(), 9u);
    EXPECT_EQ(info->GranuleCount(), 9u);
    EXPECT_EQ(info->DocumentRecordSize(), 16u);
    EXPECT_GE(info->FormatLevel(), 4u);

    DGranuleHitToItem table;
    ASSERT_EQ(table.Init(info), 0);
    ItemList items;
    ASSERT_EQ(items.Init(info), 0);
    GroupList groups;
    ASSERT_EQ(groups.Init(info), 0);
    for (std::uint32_t doc = 1; doc <= 9; ++doc) {
        SCOPED_TRACE(doc);
        // The two extra values start at 7, so a zero afterwards proves that the call wrote them.
        std::uint32_t value = 0, item = 0, e1 = 7, e2 = 7;
        ASSERT_EQ(table.GetItemData(doc, &value, &item, &e1, &e2), 0);
        EXPECT_EQ(value, doc);
        EXPECT_EQ(e1 + e2, 0u);
        std::uint32_t group = 0, number = 0;
        __tagVARLENDATA id{}, itemInfo{};
        ASSERT_EQ(items.GetItemListInfo(item, &group, &number, &id, &itemInfo), 0);
        EXPECT_EQ(number, doc);
        // The text is built with its stated length, because the data is a counted range and is not
        // taken to end with a zero.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.data), id.length),
                  "item" + std::to_string(doc));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(itemInfo.data), itemInfo.length),
                  "info" + std::to_string(doc));
        __tagVARLENDATA gid{}, ginfo{};
        ASSERT_EQ(groups.GetGroupListInfo(group, &gid, &ginfo), 0);
        // The nine documents share three groups by doc % 3, so documents 1, 4 and 7 all have to
        // lead to "g1".
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(gid.data), gid.length),
                  "g" + std::to_string(doc % 3));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ginfo.data), ginfo.length),
                  "ginfo" + std::to_string(doc % 3));
    }
    std::uint32_t value = 0, item = 0;
    // Documents count from 1, so with nine of them 10 and 0 are the nearest numbers outside on
    // either side.
    EXPECT_EQ(table.GetItemData(10, &value, &item, nullptr, nullptr), KS_E_RET_DOCUMENT_RANGE);
    EXPECT_EQ(table.GetItemData(0, &value, &item, nullptr, nullptr), KS_E_RET_DOCUMENT_RANGE);
    // Offsets outside their packets are refused before any read.
    EXPECT_EQ(items.GetItemListInfo(info->ItemPacketLength(), nullptr, nullptr, nullptr, nullptr),
              KS_E_IDX_DAMAGED);
    // An offset this close to the 32-bit limit wraps when a size is added to it: 0xFFFFFFF0 + 16
    // is 0. A check that only compared such a sum with the packet length would let it through.
    EXPECT_EQ(groups.GetGroupListInfo(0xFFFFFFF0u, nullptr, nullptr), KS_E_IDX_DAMAGED);
}

TEST(KsIndexInfo, ScrambledListsGiveTheHostsText)
{
    MakerOptions options;
    options.scramble = true;
    HRESULT hr = 0;
    OpenedIndex opened(DocumentIndex(3, {2}, options), &hr);
    ASSERT_EQ(hr, 0);
    // Without this check the test would also pass on an index that was written plain.
    ASSERT_TRUE(opened.Info()->Scrambled());
    DGranuleHitToItem table;
    ItemList items;
    ASSERT_EQ(table.Init(opened.Info()), 0);
    ASSERT_EQ(items.Init(opened.Info()), 0);
    std::uint32_t value = 0, item = 0, group = 0, number = 0;
    ASSERT_EQ(table.GetItemData(3, &value, &item, nullptr, nullptr), 0);
    __tagVARLENDATA id{}, itemInfo{};
    ASSERT_EQ(items.GetItemListInfo(item, &group, &number, &id, &itemInfo), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(itemInfo.data), itemInfo.length), "info3");
}

TEST(KsIndexInfo, RecordsKeptInMemoryAnswerAsTheFile)
{
    // Every offset of both packets and one past them, records and the bytes inside them alike: the
    // lists over the records read on need must give each answer the lists over the file give, for
    // records inside a block and records that run from one block into the next.
    struct Case {
        const char* name;
        bool scramble;
        std::size_t damagedByte;  // from the item packet's start; 0: none
        std::uint32_t documents;
    };
    const Case cases[] = {
        {"plain", false, 0, 7},
        {"scrambled", true, 0, 7},
        {"an item record's length damaged", false, 1, 7},
        {"an item record's ID offset damaged", false, 2, 7},
        {"items over several blocks", true, 0, 1500},
    };
    // A null data pointer is read as empty text whatever the length says, so records without a
    // text can be compared too.
    const auto text = [](const __tagVARLENDATA& v) {
        return std::string(reinterpret_cast<const char*>(v.data), v.data != nullptr ? v.length : 0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakerOptions options;
        options.scramble = c.scramble;
        Bytes bytes = DocumentIndex(c.documents, {2, 5}, options);
        // The damage is done before either index is opened, so both see the same bytes. The probe
        // finds the item packet, and flipping a bit with ^= is sure to change the byte, which
        // writing a fixed value is not.
        if (c.damagedByte != 0) {
            HRESULT hr = 0;
            OpenedIndex probe(bytes, &hr);
            ASSERT_EQ(hr, 0);
            bytes[probe.Info()->ItemPacket() + c.damagedByte] ^= 0x40;
        }
        HRESULT hr = 0;
        OpenedIndex fromFile(bytes, &hr);
        ASSERT_EQ(hr, 0);
        OpenedIndex fromMemory(bytes, &hr);
        ASSERT_EQ(hr, 0);
        ItemRecordsCache cache;
        auto records = cache.Get(*fromMemory.Info(), &hr);
        ASSERT_EQ(hr, 0);
        ASSERT_TRUE(records);
        EXPECT_EQ(records->Items().Length(), fromMemory.Info()->ItemPacketLength());
        // Only the case of 1500 documents has to reach past two blocks. It is the one in which
        // records run across a block boundary.
        if (c.documents > 7) {
            EXPECT_GT(records->Items().Length(), 2u * records->Items().BlockSize());
        }
        // The records are attached before the lists are set up from this information. fromFile
        // gets none, so its lists remain the reference.
        fromMemory.Info()->SetRecords(records);
        ItemList fileItems, keptItems;
        GroupList fileGroups, keptGroups;
        ASSERT_EQ(fileItems.Init(fromFile.Info()), 0);
        ASSERT_EQ(keptItems.Init(fromMemory.Info()), 0);
        ASSERT_EQ(fileGroups.Init(fromFile.Info()), 0);
        ASSERT_EQ(keptGroups.Init(fromMemory.Info()), 0);
        // The bound is inclusive to reach the first offset past the packet. Most offsets fall
        // inside a record, where the bytes make no sensible record, and even there both ways must
        // return the same code.
        for (std::uint32_t at = 0; at <= fromFile.Info()->ItemPacketLength(); ++at) {
            SCOPED_TRACE(at);
            // Index 0 holds the answer from the file and index 1 the answer from the kept records.
            std::uint32_t group[2] = {}, number[2] = {};
            __tagVARLENDATA id[2] = {}, info[2] = {};
            const HRESULT file = fileItems.GetItemListInfo(at, &group[0], &number[0], &id[0], &info[0]);
            ASSERT_EQ(keptItems.GetItemListInfo(at, &group[1], &number[1], &id[1], &info[1]), file);
            // After a failure only the codes are compared; the output values carry no meaning
            // then.
            if (FAILED(file)) continue;
            EXPECT_EQ(group[1], group[0]);
            EXPECT_EQ(number[1], number[0]);
            EXPECT_EQ(text(id[1]), text(id[0]));
            EXPECT_EQ(text(info[1]), text(info[0]));
        }
        for (std::uint32_t at = 0; at <= fromFile.Info()->GroupPacketLength(); ++at) {
            SCOPED_TRACE(at);
            __tagVARLENDATA id[2] = {}, info[2] = {};
            const HRESULT file = fileGroups.GetGroupListInfo(at, &id[0], &info[0]);
            ASSERT_EQ(keptGroups.GetGroupListInfo(at, &id[1], &info[1]), file);
            if (FAILED(file)) continue;
            EXPECT_EQ(text(id[1]), text(id[0]));
            EXPECT_EQ(text(info[1]), text(info[0]));
        }
    }
}

TEST(KsIndexInfo, DeletionListBitOrder)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> own;  // deleted documents
    };
    const Case cases[] = {
        {"none", {}},
        {"document 1", {1}},
        {"document 9", {9}},
        {"1, 8, 9 and 12", {1, 8, 9, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakerOptions options;
        options.ownDeleted = c.own;
        const Bytes index = DocumentIndex(12, {}, options);
        HRESULT hr = 0;
        OpenedIndex opened(index, &hr);
        ASSERT_EQ(hr, 0);
        if (!c.own.empty()) {
            // Twelve documents need two bytes at one bit each. The raw bytes are checked as well
            // as the answers, because a writer and a reader that both had the order reversed would
            // agree.
            const Bytes own(index.begin() + opened.Info()->OwnDeletionListPosition(),
                            index.begin() + opened.Info()->OwnDeletionListPosition() + 2);
            // Document 1 is the top bit of the first byte.
            if (c.own == std::vector<std::uint32_t>{1}) {
                EXPECT_EQ(own[0] & 0x80, 0x80);
            }
            // Document 9 starts the second byte: (9 - 1) / 8 is 1 and (9 - 1) % 8 is 0, which is
            // the top bit again.
            if (c.own == std::vector<std::uint32_t>{9}) {
                EXPECT_EQ(own[1] & 0x80, 0x80);
            }
        }
        DeleteList list;
        ASSERT_EQ(list.Init(opened.Info()), 0);
        for (std::uint32_t doc = 1; doc <= 12; ++doc) {
            DocumentHit hit{doc, doc, 0};
            const bool deleted = std::find(c.own.begin(), c.own.end(), doc) != c.own.end();
            // IsDeleted answers like a status code: 0 means deleted and 1 means not deleted. Using
            // it as a truth value would turn the meaning round.
            EXPECT_EQ(list.IsDeleted(&hit), deleted ? 0 : 1) << doc;
        }
    }
}

// When a second index is present, its list for the main index replaces the main index's own.
// Documents 1 to 3 are deleted only in the main file and must count as present, while 4 and 10 are
// deleted.
TEST(KsIndexInfo, SecondIndexGivesItsMainDeletionList)
{
    MakerOptions mainOptions;
    mainOptions.ownDeleted = {1, 2, 3};
    const Bytes main = DocumentIndex(10, {}, mainOptions);
    MakerOptions secondOptions;
    secondOptions.mainDeleted = {4, 10};
    // The second index states how many items the main one has, here the same 10 the main index is
    // built with.
    secondOptions.mainItems = 10;
    const Bytes second = DocumentIndex(2, {}, secondOptions);
    HRESULT hr = 0;
    OpenedIndex opened(main, &hr, second);
    ASSERT_EQ(hr, 0);
    DeleteList list;
    ASSERT_EQ(list.Init(opened.Info()), 0);
    for (std::uint32_t doc = 1; doc <= 10; ++doc) {
        DocumentHit hit{doc, doc, 0};
        EXPECT_EQ(list.IsDeleted(&hit), doc == 4 || doc == 10 ? 0 : 1) << doc;
    }
}

TEST(KsIndexInfo, RefusesOldAndDamagedFiles)
{
    const Bytes good = DocumentIndex(4, {1});
    // A result of 0 does not mean success here. It means that any failure will do, and the loop
    // below then only asks for a negative code.
    struct Case {
        const char* name;
        void (*damage)(Bytes&);
        HRESULT result;
    };
    const Case cases[] = {
        {"format level 3", [](Bytes& b) { b[10] = 3; }, KS_E_IDX_OLD_VERSION},
        {"record size 12 with a table too short",
         [](Bytes& b) { PutU32(b.data() + kInfoPacketOffset + 4 * INFO_GRANULE_RECORD_SIZE, 12); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copy, so the cases do not add up.
        Bytes bytes = good;
        c.damage(bytes);
        HRESULT hr = 0;
        OpenedIndex opened(bytes, &hr);
        if (c.result != 0)
            EXPECT_EQ(hr, c.result);
        else
            EXPECT_LT(hr, 0);
    }
}

// Damaged bytes anywhere in an index: opening, the deletion list and every lookup answer with a
// code or a value, never read outside the file (ASan watches).
TEST(KsIndexInfo, DamagedFilesOpenSafely)
{
    MakerOptions options;
    options.ownDeleted = {2};
    const Bytes good = DocumentIndex(12, {1, 5, 7}, options);
    std::mt19937 random(21);
    int opened = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes bytes = good;
        // One to four bytes are replaced in each round. The bytes before the info packet stay
        // whole, so the damage falls on the contents and not on the start of the file.
        for (int k = 0; k < 1 + round % 4; ++k)
            bytes[kInfoPacketOffset + random() % (bytes.size() - kInfoPacketOffset)] =
                static_cast<std::uint8_t>(random());
        HRESULT hr = 0;
        OpenedIndex index(bytes, &hr);
        // A refusal is a proper answer to damage, so it only ends the round.
        if (FAILED(hr)) continue;
        ++opened;
        IndexInfo* info = index.Info();
        DeleteList deletions;
        DGranuleHitToItem table;
        ItemList items;
        GroupList groups;
        if (FAILED(deletions.Init(info)) || FAILED(table.Init(info)) || FAILED(items.Init(info)) ||
            FAILED(groups.Init(info)))
            continue;
        // The item count may itself be damaged, hence the fixed limit of 4096 on the loop. The one
        // document past the count tests the upper edge.
        for (std::uint32_t document = 1; document <= info->ItemCount() + 1 && document < 4096; ++document) {
            DocumentHit hit{0, document, 0};
            deletions.IsDeleted(&hit);
            std::uint32_t value = 0, item = 0, group = 0, number = 0;
            if (FAILED(table.GetItemData(document, &value, &item, nullptr, nullptr))) continue;
            __tagVARLENDATA id{}, itemInfo{};
            if (FAILED(items.GetItemListInfo(item, &group, &number, &id, &itemInfo))) continue;
            // The offsets handed from one lookup to the next may be damaged but plausible. The
            // results are not compared, since what matters is that each call returns.
            groups.GetGroupListInfo(group, &id, &itemInfo);
        }
    }
    // If all 300 files were refused, the lookups above would not have run and the test would prove
    // nothing.
    EXPECT_GT(opened, 0);
}
