// Indexes written by the test-side maker read back as written; the readers take older versions
// from small hand-made files, and refuse, without crashing, every truncated or damaged index.
#include "search/tests/index_maker.h"
#include "search/index/delete_lists.h"
#include "search/index/index_io.h"
#include "search/index/index_reader.h"
#include "search/index/index_stream.h"
#include "search/index/index_writer.h"
#include "search/tests/index_test_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace kstest;
using namespace ksift::index;

namespace {

// Four items in three groups, picked for their edge cases: mail/alice returns after another group,
// some infos are empty, one word goes beyond ASCII, one hit list jumps from position 42 to 1000,
// and msg-4 has no words. Both mail/alice rows must carry the same group info, because the maker
// takes it from the group's first item and the tests compare the read-back table field by field.
std::vector<MakerItem> SmallTable()
{
    return {
        {"mail/alice", "g-info", "msg-1", "i-info-1", {{u"hello", {1, 3}}, {u"world", {2}}}},
        {"mail/bob", "", "msg-2", "", {{u"hello", {1}}, {u"zebra", {4, 5, 6, 7, 8, 9, 10}}}},
        {"mail/alice", "g-info", "msg-3", "i-info-3", {{u"w\u00F6rld", {1, 40, 41, 42, 1000}}}},
        {"mail/carol", "c", "msg-4", "x", {}},
    };
}

// Enough distinct words for several word-list index records (over 2048 bytes of records each).
std::vector<MakerItem> LargeTable()
{
    std::vector<MakerItem> items;
    // The three items share all 400 words, so each word has hits in three items, and the groups
    // appear as group-0, group-1, group-0.
    for (int k = 0; k < 3; ++k) {
        MakerItem item{"group-" + std::to_string(k % 2), "info", "item-" + std::to_string(k), "", {}};
        for (int w = 0; w < 400; ++w) {
            std::u16string word;
            // Digits are appended lowest first, so 12 gives "21" and 100 gives "001", while 0 adds
            // nothing and leaves the bare tail. No two values of w give the same text, which the
            // map needs to keep 400 separate words.
            for (int d = w; d > 0; d /= 10)
                word += static_cast<char16_t>(u'0' + d % 10);
            word += u"-longer-word-tail";
            // The first position lies between 1 and 7 and the second is at least 20, so the list
            // ascends as WordHits requires. For w = 12 and k = 1 it is {7, 32}.
            item.words[word] = {static_cast<std::uint32_t>(1 + (w + k) % 7),
                                static_cast<std::uint32_t>(20 + w)};
        }
        items.push_back(item);
    }
    return items;
}

// A failed write is reported with EXPECT because gtest's ASSERT macros need a function returning
// void. The calling test therefore goes on with whatever bytes the maker left.
Bytes Make(const std::vector<MakerItem>& items, const MakerOptions& options = {})
{
    Bytes bytes;
    EXPECT_EQ(MakeIndex(items, options, &bytes), KS_INDEX_OK);
    return bytes;
}

// Passes the reader's result out through `result` instead of checking it, so that the tests of
// damaged files can expect a failure. The stream is local to this call; callers use only plain
// values of the returned record, such as its numbers and version.
std::unique_ptr<Idx_Information> FileInfo(const Bytes& bytes, HRESULT* result)
{
    TestStreams streams;
    auto info = std::make_unique<Idx_Information>();
    *result = GetIdxFileInfo(streams.Add(bytes), info.get());
    return info;
}

}  // namespace

TEST(KsIndexMaker, ReadsBackAsWritten)
{
    struct Case {
        const char* name;
        std::vector<MakerItem> items;
        MakerOptions options;
    };
    MakerOptions scrambled;
    scrambled.scramble = true;
    scrambled.title = "Monthly archive";
    scrambled.identifier = "index-2026-12";
    MakerOptions deletes;
    deletes.firstAlone = true;
    deletes.ownDeleted = {2, 4};
    // The main numbers are eight apart, so each falls into a different byte of the bitmap, and all
    // stay within the 20 items it covers. The own numbers above stay within the four items of
    // SmallTable.
    deletes.mainDeleted = {1, 9, 17};
    deletes.mainItems = 20;
    const Case cases[] = {
        {"plain", SmallTable(), {}},
        {"scrambled with title and identifier", SmallTable(), scrambled},
        {"first alone and delete lists", SmallTable(), deletes},
        {"many words", LargeTable(), {}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = Make(c.items, c.options);
        IndexContent content;
        ASSERT_EQ(ReadIndex(bytes, &content), KS_INDEX_OK);
        // The comparison covers order as well as content: items must come back in item-number
        // order, which is their order in the table, and each must have regained its group text,
        // infos, words and positions.
        EXPECT_EQ(content.items, c.items);
        EXPECT_EQ(content.title, c.options.title);
        EXPECT_EQ(content.identifier, c.options.identifier);
        EXPECT_EQ(content.ownDeleted, c.options.ownDeleted);
        EXPECT_EQ(content.mainDeleted, c.options.mainDeleted);
        HRESULT hr = 0;
        const auto info = FileInfo(bytes, &hr);
        // GetIdxFileInfo reports success as 0, whereas MakeIndex and ReadIndex report KS_INDEX_OK
        // (0x00040000), so the two results are compared with different constants.
        ASSERT_EQ(hr, 0);
        // The number of word-index records that the reader walked must equal the number the writer
        // put into the info packet, which ties the two sides together without fixing a value here.
        EXPECT_EQ(content.wordIndexRecords, info->numbers[INFO_WORD_INDEX_RECORDS]);
        EXPECT_EQ(info->numbers[INFO_SCRAMBLED], c.options.scramble ? 1u : 0u);
        EXPECT_EQ(info->version, 5u);
    }
    IndexContent many;
    ASSERT_EQ(ReadIndex(Make(LargeTable()), &many), KS_INDEX_OK);
    // The loop above would also pass with a single record, so this makes sure the large table
    // really spans several and the step from one record to the next is exercised.
    EXPECT_GE(many.wordIndexRecords, 3u);
}

TEST(KsIndexMaker, ScrambledIndexKeepsNoPlainText)
{
    MakerOptions scrambled;
    scrambled.scramble = true;
    scrambled.title = "Monthly archive";
    const Bytes plain = Make(SmallTable());
    const Bytes hidden = Make(SmallTable(), scrambled);
    // A byte-wise search over the whole file, so it finds a text wherever a packet holds it
    // unchanged.
    auto contains = [](const Bytes& b, const std::string& text) {
        return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
    };
    // The plain index must contain the item name first; without that, not finding it in the
    // scrambled index would prove nothing about scrambling.
    EXPECT_TRUE(contains(plain, "msg-1"));
    EXPECT_FALSE(contains(hidden, "msg-1"));
    EXPECT_FALSE(contains(hidden, "Monthly"));
}

TEST(KsIndexMaker, ReaderEdgeCases)
{
    const Bytes bytes = Make(SmallTable());
    HRESULT hr = 0;

    Bytes longer = bytes;
    longer.push_back(0);
    FileInfo(longer, &hr);
    // Together with EveryTruncationIsRefused this pins the size from both sides: the file has to
    // end exactly where its last packet ends.
    EXPECT_EQ(hr, IDX_E_FORMAT);  // one byte after the last packet

    // A version-4 file reads its scramble flag as 0 and its lists as stored.
    MakerOptions scrambled;
    scrambled.scramble = true;
    Bytes v4 = Make(SmallTable());
    // Byte 10 of the file is its version, which the writer sets to 5.
    v4[10] = 4;
    // The lists stay plain while the stored flag now says scrambled. A reader that believed the
    // flag in a version-4 file would unscramble plain bytes, and the comparison of the items below
    // would fail.
    PutU32(v4.data() + kInfoPacketOffset + 4 * INFO_SCRAMBLED, 1);
    const auto info = FileInfo(v4, &hr);
    ASSERT_EQ(hr, 0);
    EXPECT_EQ(info->numbers[INFO_SCRAMBLED], 0u);
    IndexContent content;
    ASSERT_EQ(ReadIndex(v4, &content), KS_INDEX_OK);
    EXPECT_EQ(content.items, SmallTable());

    const std::uint16_t types[16] = {0, 1, 2, 3};
    // Type 3 sits at index 3 of the array. The type 40 on the next line is not in it and gives 0,
    // so 0 serves as the answer for "not found".
    EXPECT_EQ(findpacket(types, 3, 1), 3);
    EXPECT_EQ(findpacket(types, 40, 15), 0);

    TestStreams streams;
    // The pointer starts as a non-null dummy that is never followed, so the null seen below must
    // have been written by GetIdxID itself. A missing identifier counts as success, not as an
    // error.
    IStream* id = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(GetIdxID(streams.Add(bytes), &id), KS_INDEX_OK);
    EXPECT_EQ(id, nullptr);  // no identifier packet

    KS_IDX_IR* scratch = nullptr;
    ASSERT_EQ(InitIdxIR(&scratch), KS_INDEX_OK);
    tag_INDEX_ATTRIBUTES a{};
    // Without a file the call succeeds and fills in the default attributes, which the next lines
    // pin one by one.
    EXPECT_EQ(GetIdxAttrib(scratch, nullptr, &a), KS_INDEX_OK);
    EXPECT_EQ(a.wordOptions, 15);
    EXPECT_EQ(a.wordFlags, 512);
    EXPECT_EQ(a.indexFlags, 3u);
    EXPECT_EQ(a.builderParam, 5);
    EXPECT_EQ(a.wordChunk, 4);
    EXPECT_EQ(a.title, nullptr);
    // The same structure is used again on purpose: wordFlags goes from the default 512 to the
    // file's 0, which shows that the file's values replace those left by the earlier call.
    EXPECT_EQ(GetIdxAttrib(scratch, streams.Add(bytes), &a), KS_INDEX_OK);
    EXPECT_EQ(a.wordFlags, 0);
    // `info` was read from the version-4 copy, which differs from `bytes` only in its version byte
    // and scramble flag, so its granule count holds for both.
    EXPECT_EQ(a.baseCount, info->numbers[INFO_GRANULES]);
    // The three failures are told apart by their codes: no place for the result, a version below
    // 4, and a file too short to have a valid header.
    EXPECT_EQ(GetIdxAttrib(scratch, streams.Add(v4), nullptr), KS_E_IDX_NULL);
    Bytes v3 = bytes;
    v3[10] = 3;
    EXPECT_EQ(GetIdxAttrib(scratch, streams.Add(v3), &a), KS_E_IDX_OLD_VERSION);
    EXPECT_EQ(GetIdxAttrib(scratch, streams.Add(Bytes(10, 0)), &a), KS_E_IDX_FILE_INFO);
    CleanupIdxIR(scratch);

    // No packet 20 and 100 items: a clear main-index bitmap of 13 bytes.
    auto hundred = std::make_unique<Idx_Information>();
    // Only the item count is set; the rest of the record is zero, so it names no packet 20. Twelve
    // bytes hold 96 bits, too few for 100 items, hence the 13 expected below.
    hundred->numbers[INFO_ITEMS] = 100;
    _DEL_LISTS lists{};
    ASSERT_EQ(LoadDeleteLists(streams.Add(bytes), hundred.get(), &lists), 0);
    EXPECT_EQ(lists.mainLength, 13u);
    // Starts as 1 so that the 0 expected below proves TestBit stored its answer; its return value
    // only tells that the call succeeded.
    KS_BOOL set = 1;
    EXPECT_EQ(lists.main->TestBit(5, &set), 0);
    EXPECT_EQ(set, 0);
    CleanupDelLists(&lists);
}

TEST(KsIndexMaker, RefusesInconsistentFiles)
{
    // The lambda is called on the spot to build the options. The own-delete list and the
    // identifier give the file two more packets, and packet 20 stays absent, so a length of 1 for
    // it is a mismatch.
    const Bytes bytes = Make(SmallTable(), [] {
        MakerOptions o;
        o.ownDeleted = {1};
        o.identifier = "id";
        return o;
    }());
    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        int width;
    };
    const std::size_t info = kInfoPacketOffset;
    // Slots count from 1. Within a descriptor the type is at byte 0, the length at byte 2 and the
    // offset at byte 6, so descriptor(4, 2) is the place of the fourth packet's length.
    auto descriptor = [](int slot, int field) { return kPrefixSize + kDescriptorSize * (slot - 1) + field; };
    const Case cases[] = {
        {"16 descriptors", 18, 16, 1},
        {"a table of 160 bytes", 20, 160, 2},
        {"a title of 201 bytes", info + 4 * INFO_TITLE_LENGTH, 201, 4},
        {"granule record size 12", info + 4 * INFO_GRANULE_RECORD_SIZE, 12, 4},
        {"granule record size 32", info + 4 * INFO_GRANULE_RECORD_SIZE, 32, 4},
        {"one granule more", info + 4 * INFO_GRANULES, 0, 4},
        {"number 32 off its packet", info + 4 * INFO_OWN_DELETES_LENGTH, 7, 4},
        {"number 31 off its packet", info + 4 * INFO_MAIN_DELETES_LENGTH, 1, 4},
        {"packets overlap", descriptor(4, 2), 0, 4},
        {"a packet past the end", descriptor(15, 6), 0xFFFFFFF0u, 4},
        {"an offset wrapping 32 bits", descriptor(6, 2), 0xFFFFFFFFu, 4},
        {"a packet inside the table", descriptor(3, 6), 30, 4},
        {"no info packet", descriptor(1, 2), 0, 4},
        {"bad magic", 0, 0xFE, 1},
        {"file type", 9, 0x0C, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = bytes;
        std::uint32_t value = c.value;
        // Two cases need a value relative to what the writer stored, so the 0 in their rows is not
        // used and the value is computed here. They are picked by name: renaming a row without
        // changing these lines would write that 0 instead.
        if (std::string(c.name) == "one granule more") value = GetU32(bytes.data() + c.at) + 1;
        if (std::string(c.name) == "packets overlap") value = GetU32(bytes.data() + c.at) + 4;
        if (c.width == 1) damaged[c.at] = static_cast<std::uint8_t>(value);
        if (c.width == 2) PutU16(damaged.data() + c.at, static_cast<std::uint16_t>(value));
        if (c.width == 4) PutU32(damaged.data() + c.at, value);
        HRESULT hr = 0;
        FileInfo(damaged, &hr);
        // The same damage has two codes: the low-level reader says IDX_E_FORMAT, and ReadIndex,
        // which begins with that reader, reports it as KS_E_IDX_FILE_INFO.
        EXPECT_EQ(hr, IDX_E_FORMAT);
        IndexContent content;
        EXPECT_EQ(ReadIndex(damaged, &content), KS_E_IDX_FILE_INFO);
    }
}

TEST(KsIndexMaker, EveryTruncationIsRefused)
{
    MakerOptions options;
    options.identifier = "id-1";
    options.ownDeleted = {2};
    const Bytes bytes = Make(SmallTable(), options);
    // Starts with an empty file and ends one byte short of the whole. Which error comes back
    // depends on where the cut falls, so the test asks only for a failure.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE(size);
        IndexContent content;
        EXPECT_TRUE(FAILED(
            ReadIndex(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)), &content)));
    }
}

TEST(KsIndexMaker, DamagedHeaderTableAndInfoNeverCrash)
{
    MakerOptions options;
    options.identifier = "id-1";
    options.title = "title";
    options.ownDeleted = {2};
    const Bytes bytes = Make(SmallTable(), options);
    IndexContent original;
    ASSERT_EQ(ReadIndex(bytes, &original), KS_INDEX_OK);
    // The masks flip all bits, the lowest bit and the highest bit of a byte in turn, so a small
    // number becomes a slightly wrong one with 0x01 and a far too large one with 0x80 in its top
    // byte.
    const std::uint8_t changes[] = {0xFF, 0x01, 0x80};
    int accepted = 0;
    for (std::size_t at = 0; at < kFirstDataOffset; ++at) {
        for (const std::uint8_t change : changes) {
            SCOPED_TRACE(testing::Message() << "byte " << at << " ^ " << int(change));
            Bytes damaged = bytes;
            damaged[at] ^= change;
            IndexContent content;
            const HRESULT hr = ReadIndex(damaged, &content);
            // A refusal is a good outcome here. What the loop guards against is a crash, or a file
            // that is accepted but yields another number of items.
            if (FAILED(hr)) continue;
            ++accepted;
            // Accepted damage can only touch what no reader checks: the items still read back.
            EXPECT_EQ(content.items.size(), original.items.size());
        }
    }
    // Shows that the check on accepted files ran at least once. Byte 10 is one such place: 5 ^
    // 0x01 is 4, an older version that the readers still take.
    EXPECT_GT(accepted, 0);
}

TEST(KsIndexStreams, WrappersReadThroughTheirOwnHandles)
{
    HostState host;
    const Bytes bytes = Make(SmallTable());
    MemoryStream* stream = MakeStream(host, bytes);
    {
        IOBufR reader;
        ASSERT_EQ(reader.Init(stream, 0), 0);
        IOBuf writer;
        // The clone works on the same stream through a handle of its own, which the rest of the
        // test shows by moving one wrapper and watching the other.
        ASSERT_EQ(writer.Clone(&reader, 512), 0);
        EXPECT_EQ(reader.GetStreamSize(), bytes.size());
        EXPECT_EQ(reader.GetKSStream(), stream);
        ASSERT_EQ(writer.Seek(kInfoPacketOffset, 0, nullptr), 0);
        // The writer was moved to the info packet just before, yet the reader still returns byte 0
        // of the file, the 0xFF that opens the magic.
        EXPECT_EQ(reader.GetByte(), 0xFF);  // each wrapper keeps its own position
        EXPECT_EQ(writer.GetAbsPos(), kInfoPacketOffset);
        std::uint8_t four[4];
        ULONG got = 0;
        ASSERT_EQ(writer.Read(four, 4, &got), 0);
        EXPECT_EQ(GetU32(four), GetU32(bytes.data() + kInfoPacketOffset));
        // Four bytes were read through the writer, but the reader stands at 1, just past the
        // single byte it took itself.
        EXPECT_EQ(reader.GetAbsPos(), 1u);
        EXPECT_EQ(writer.Cleanup(0), 0);
        EXPECT_EQ(writer.GetByte(), -1);  // no handle any more
    }
    // The inner scope has ended both wrappers by now, so the test holds the last reference. A
    // count other than 0 would mean that a wrapper, or GetKSStream, left a reference behind.
    EXPECT_EQ(stream->Release(), 0u);
}

TEST(KsIndexWriter, RefusesWhatReadersRefuse)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. Each one spoils
        // a single field of an otherwise acceptable record.
        void (*change)(KS_MFI_InfoPacket&);
        HRESULT result;
    };
    const Case cases[] = {
        {"granule records of 32 bytes",
         [](KS_MFI_InfoPacket& i) { i.numbers28to34[INFO_GRANULE_RECORD_SIZE - 28] = 32; }, KS_E_IDX_DAMAGED},
        {"number 31 off packet 20",
         [](KS_MFI_InfoPacket& i) { i.numbers28to34[INFO_MAIN_DELETES_LENGTH - 28] = 3; }, KS_E_IDX_DAMAGED},
        {"a reserved packet with bytes", [](KS_MFI_InfoPacket& i) { i.reserved33Length = 4; },
         KS_E_IDX_DAMAGED},
        {"offsets past 4 GiB", [](KS_MFI_InfoPacket& i) { i.hits.length = 0xFFFFFF00u; },
         KSFailure(KS_COMP_INDEX, KS_CODE_OUT_OF_RANGE)},
        {"granule records past 4 GiB",
         [](KS_MFI_InfoPacket& i) { i.numbers0to21[INFO_GRANULES] = 0x10000000u; },
         KSFailure(KS_COMP_INDEX, KS_CODE_OUT_OF_RANGE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestStreams streams;
        BUFFIO_TAG* out = streams.Add();
        auto info = std::make_unique<KS_MFI_InfoPacket>();
        info->numbers28to34[INFO_GRANULE_RECORD_SIZE - 28] = kGranuleRecordSize;
        // A zeroed record needs nothing but the granule record size to be accepted. This baseline
        // proves that each refusal below comes from the one field that was changed.
        ASSERT_EQ(writefilepref(info.get(), out), KS_INDEX_OK);
        auto changed = std::make_unique<KS_MFI_InfoPacket>();
        changed->numbers28to34[INFO_GRANULE_RECORD_SIZE - 28] = kGranuleRecordSize;
        c.change(*changed);
        BUFFIO_TAG* refused = streams.Add();
        EXPECT_EQ(writefilepref(changed.get(), refused), c.result);
        // The checks must come before the first write, so a refused record leaves not even a
        // partial header in the stream.
        EXPECT_TRUE(streams.Data(refused).empty());
    }

    // Packet streams must have the sizes the info record gives.
    WriterInput input;
    input.words = {{u"word", 0}};
    input.granuleItems = {1};
    Bytes index;
    KS_MFI_InfoPacket info{};
    ASSERT_EQ(WriteTestIndex(input, kWriterComplete | kWriterWordLists, &index, &info), KS_INDEX_OK);
    EXPECT_EQ(info.finalSize, index.size());
    HRESULT hr = 0;
    FileInfo(index, &hr);
    EXPECT_EQ(hr, 0);
    RecordingSite site;
    TestStreams streams;
    KS_MFI_InfoPacket wrong = info;
    // The record now claims one byte more than the words stream below holds, since that stream is
    // built from the unchanged `info`.
    wrong.words.length += 1;
    BUFFIO_TAG* words = streams.Add(Bytes(info.words.length, 0));
    EXPECT_EQ(MakeFinalIndex(&wrong, kWriterWordLists, &site, nullptr, nullptr, nullptr, streams.Add(),
                             nullptr, words, nullptr, nullptr, nullptr),
              KS_E_IDX_DAMAGED);
    // The same mismatched input is used again, but the site's refusal is now what comes back, so
    // the site is asked before the packet sizes are found to disagree.
    site.failAt = 1;
    EXPECT_EQ(MakeFinalIndex(&wrong, kWriterWordLists, &site, nullptr, nullptr, nullptr, streams.Add(),
                             nullptr, words, nullptr, nullptr, nullptr),
              site.answer);
}

// The writer stops at every refusal of its site and every failure of the host, and reports it.
TEST(KsIndexWriter, StopsAtEveryFailure)
{
    WriterInput input;
    std::vector<std::u16string> words;
    // The two letters count in base 26, from "Aa" for 0 to "Ln" for 299, so the texts are distinct
    // and ascending.
    for (int w = 0; w < 300; ++w)
        input.words.emplace_back(u"word-" + std::u16string(1, static_cast<char16_t>(u'A' + w / 26)) +
                                     std::u16string(1, static_cast<char16_t>(u'a' + w % 26)) +
                                     u"-tail-of-the-word",
                                 0);
    input.granuleItems = std::vector<std::uint32_t>(900, 1);
    input.groups = Bytes(40, 1);
    input.items = Bytes(30, 2);
    input.identifier = std::string(20000, 'i');
    Bytes reference;
    KS_MFI_InfoPacket info{};
    // One run without faults gives the bytes that every later successful run has to match,
    // in-place runs included.
    ASSERT_EQ(WriteTestIndex(input, kWriterComplete | kWriterWordLists, &reference, &info), KS_INDEX_OK);

    for (int run = 0; run < 8; ++run) {
        // Runs 0 to 3 append and runs 4 to 7 write in place, each group going through site, read,
        // write and seek faults. Run 6, for example, is write faults in place.
        const int kind = run % 4;
        const bool inPlace = run >= 4;
        input.inPlace = inPlace;
        // Fails the first call, then the second, and so on. The first success means k has passed
        // the last call of that kind, so every earlier call has been made to fail once.
        for (int k = 1;; ++k) {
            SCOPED_TRACE(testing::Message() << (inPlace ? "in place, " : "") << "fault kind " << kind << " at " << k);
            WriterFaults faults;
            (kind == 0   ? faults.siteFailAt
             : kind == 1 ? faults.readAt
             : kind == 2 ? faults.writeAt
                         : faults.seekAt) = k;
            Bytes index;
            const HRESULT hr =
                WriteTestIndex(input, kWriterComplete | kWriterWordLists, &index, &info, faults);
            if (SUCCEEDED(hr)) {
                EXPECT_EQ(hr, KS_INDEX_OK);
                EXPECT_EQ(index, reference);
                break;
            }
            EXPECT_EQ(hr, kind == 0 ? MakeHResult(0x80040016u) : kHostFailure);
            // Ends the test if the writer never gets through, which would otherwise leave this
            // loop running forever.
            ASSERT_LT(k, 2000);
        }
    }
}

// Granule records and hit lists written straight into the index give the index MakeFinalIndex
// writes from the same packets, byte for byte; sizes that disagree with the info record are refused.
TEST(KsIndexWriter, InPlaceWritesTheSameIndex)
{
    struct Case {
        const char* name;
        WriterInput input;
    };
    WriterInput full;
    full.words = {{u"alpha", 0}, {u"beta", 1}, {u"gamma", 0}};
    full.granuleItems = {1, 1, 2};
    full.wordFlags = 1;
    full.title = "title";
    full.groups = Bytes(24, 3);
    full.items = Bytes(40, 4);
    full.identifier = "index-id";
    full.ownDeletes = Bytes(1, 0x40);
    WriterInput many;
    for (int w = 0; w < 600; ++w)
        many.words.emplace_back(u"w" + std::u16string(1, static_cast<char16_t>(0x100 + w)), 0);
    // 5000 granule records of 16 bytes make 80,000 bytes, and the group packet takes 70,000; both
    // are larger than 64 KiB.
    many.granuleItems = std::vector<std::uint32_t>(5000, 1);
    many.groups = Bytes(70000, 5);
    WriterInput plain;
    plain.words = {{u"only", 0}};
    const Case cases[] = {
        {"no granules", plain},
        {"every packet", full},
        {"packets past the buffers", many},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes appended, inPlace;
        KS_MFI_InfoPacket info{};
        ASSERT_EQ(WriteTestIndex(c.input, kWriterComplete | kWriterWordLists, &appended, &info), KS_INDEX_OK);
        WriterInput placed = c.input;
        placed.inPlace = true;
        ASSERT_EQ(WriteTestIndex(placed, kWriterComplete | kWriterWordLists, &inPlace, &info), KS_INDEX_OK);
        EXPECT_EQ(info.finalSize, inPlace.size());
        EXPECT_EQ(inPlace, appended);
    }

    struct Wrong {
        const char* name;
        void (*change)(KS_MFI_InfoPacket&);
    };
    const Wrong wrongs[] = {
        {"hit lists longer", [](KS_MFI_InfoPacket& i) { i.hits.length += 1; }},
        {"hit lists shorter", [](KS_MFI_InfoPacket& i) { i.hits.length -= 1; }},
        {"groups longer, hit lists shorter",
         [](KS_MFI_InfoPacket& i) {
             // The two changes cancel out, so the total file size is still right. Only a check of
             // where the single packets begin and end can notice this one.
             i.groups.length += 1;
             i.hits.length -= 1;
         }},
    };
    for (const Wrong& w : wrongs) {
        SCOPED_TRACE(w.name);
        TestStreams streams;
        RecordingSite site;
        BUFFIO_TAG* out = streams.Add();
        ULONG granulesAt = 0;
        ASSERT_EQ(BeginIndexInPlace(out, streams.Add(Bytes(8, 1)), nullptr, &site, &granulesAt), KS_OK);
        // Room for the header and tables is set aside first and the 8 bytes of groups follow, so
        // granule records begin at kFirstDataOffset + 8. The caller must keep this position for
        // FinishIndexInPlace.
        EXPECT_EQ(granulesAt, kFirstDataOffset + 8);
        const std::uint8_t record[16] = {1}, hits[2] = {0x01, 0x01};
        // The caller writes the records and then the hit lists itself, directly behind each other.
        // The stream now ends at kFirstDataOffset + 26: 8 bytes of groups, 16 of one record and 2
        // of hits.
        ASSERT_EQ(WriteExact(out, record, sizeof record), KS_OK);
        ASSERT_EQ(WriteExact(out, hits, sizeof hits), KS_OK);
        auto info = std::make_unique<KS_MFI_InfoPacket>();
        // This record matches what was written until w.change spoils it, so the refusal can only
        // come from that change.
        info->groups.length = 8;
        info->hits.length = 2;
        info->numbers0to21[INFO_GRANULES] = 1;
        info->numbers28to34[INFO_GRANULE_RECORD_SIZE - 28] = kGranuleRecordSize;
        w.change(*info);
        EXPECT_EQ(FinishIndexInPlace(info.get(), &site, out, granulesAt, nullptr, nullptr, nullptr, nullptr),
                  KS_E_IDX_DAMAGED);
    }
    TestStreams streams;
    RecordingSite site;
    ULONG granulesAt = 0;
    // An output that already holds bytes is refused, because the index is laid out from the start
    // of the stream. The next line shows that the site is required as well.
    EXPECT_EQ(BeginIndexInPlace(streams.Add(Bytes(1, 0)), nullptr, nullptr, &site, &granulesAt), KS_E_IDX_DAMAGED);
    EXPECT_EQ(BeginIndexInPlace(streams.Add(), nullptr, nullptr, nullptr, &granulesAt), KS_E_IDX_NULL);
}

// Records of one word text (the variants of a word) end with the smallest frequency class among
// them, through a word packet several times the writer's reading window.
TEST(KsIndexWriter, RepeatedTextsShareTheirSmallestClass)
{
    // The class is in bits 2 and 3 of the flags. The pairs put the smaller class second, second,
    // first and in both, with 4, 8, 4 and 8 as results, so the writer has to change the earlier
    // record in some pairs and the later one in others.
    const std::uint32_t classes[][2] = {{0x8, 0x4}, {0xC, 0x8}, {0x4, 0xC}, {0x8, 0x8}};
    WriterInput input;
    constexpr int kTexts = 12000;
    for (int w = 0; w < kTexts; ++w) {
        std::u16string text = u"repeated-text-";
        for (int d = w; d > 0; d /= 10) text += static_cast<char16_t>(u'0' + d % 10);
        for (const std::uint32_t flags : classes[w % 4]) input.words.emplace_back(text, flags);
    }
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "appended");
        input.inPlace = inPlace;
        Bytes index;
        KS_MFI_InfoPacket info{};
        ASSERT_EQ(WriteTestIndex(input, kWriterComplete | kWriterWordLists, &index, &info), KS_INDEX_OK);
        // Makes sure that the packet is longer than three times 64 KiB, so that the pairs run on
        // across several windows instead of fitting into one.
        ASSERT_GT(info.words.length, 3u << 16);
        TestStreams streams;
        BUFFIO_TAG* h = streams.Add(index);
        // The word reader takes records from the handle's current position, so the handle must
        // stand at the word packet before the first record is read.
        ASSERT_EQ(SeekAbsolute(h, info.words.offset), KS_OK);
        auto r = WordReader(h, info.words.length, info.hits.length);
        for (int w = 0; w < kTexts; ++w) {
            const std::uint32_t smallest = std::min(classes[w % 4][0], classes[w % 4][1]);
            // Both records of a pair must show the smaller class, not just the one that brought
            // it. For w = 0 the flags 0x8 and 0x4 both end as 0x4.
            for (int k = 0; k < 2; ++k) {
                ASSERT_EQ(KSGetWordRecord(r.get()), KS_INDEX_OK) << w;
                EXPECT_EQ(r->flags & 0xC, smallest) << w;
            }
        }
    }
}
