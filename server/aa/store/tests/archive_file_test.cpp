// The archive file byte for byte: header, segments, flags, ordering, verify and repair, a full disk, and
// damaged or cut files that must give clear codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "server/aa/store/archive_codes.h"
#include "server/aa/store/archive_file.h"
#include "server/aa/store/archive_index.h"
#include "server/aa/store/tests/store_test_folder.h"
#include "server/base/result_codes.h"

namespace {

// Drives one archive file and its index in a fresh folder through the ArcFile calls and compares
// the bytes on disk with expected ones. Keys and payloads are derived from a time and a tag, so a
// later read can rebuild what an append stored. The fixture creates the archive before a test body
// runs; its helpers append, read and reopen through the shared handle. Tests that plant damage
// close the handle first, rewrite the data file or the index as raw bytes, and open again. Their
// offsets follow from a 276-byte header and 56 bytes around each segment's data.
ArchiveKey Key(uint32_t time, uint32_t tag)
{
    ArchiveKey key{};
    key.part1 = time;
    key.part2 = tag;
    key.part3 = 0x01020304;
    key.part4 = static_cast<uint16_t>(tag);
    key.part5 = 7;
    return key;
}

// Repeats a cycle of 26 letters whose start depends on the tag. The step of 7 shares no factor
// with 26, so 26 bytes in a row all differ and a shift of a few bytes shows up. Tags that differ
// by a multiple of 26 give the same text.
std::string Payload(uint32_t tag, size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7 + tag) % 26);
    return data;
}

class ArchiveFileTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        path_ = folder_.Path("5F3A0C12.maf");
        ASSERT_EQ(ArcFileCreate(path_.c_str(), &file_), 0);
    }
    void TearDown() override
    {
        // ArcFileDelete leaves the lock null, and a test whose archive is gone has nothing to
        // close here.
        if (file_.lock) ArcFileClose(&file_);
    }
    void Append(uint32_t time, uint32_t tag, size_t size)
    {
        std::string data = Payload(tag, size);
        ASSERT_EQ(ArcFileAppendSegment(&file_, Key(time, tag), data.data(), static_cast<uint32_t>(size)), 0);
    }
    // Returns the archive's own code and fills `out` only when data came with it, which includes
    // the not-indexed warning. On other codes `out` keeps its old text, so a caller can preset it
    // to see that nothing was delivered.
    RESULT Read(uint32_t time, uint32_t tag, std::string* out, uint32_t capacity = 1 << 20)
    {
        std::vector<char> buffer(capacity + 1);
        uint32_t n = 0;
        RESULT rc = ArcFileReadSegment(&file_, Key(time, tag), buffer.data(), capacity, &n);
        if (rc == 0 || rc == ARC_WARN_NOT_INDEXED) out->assign(buffer.data(), n);
        return rc;
    }
    // Makes later reads start from what is on disk, not from state held in the open handle.
    void Reopen()
    {
        ASSERT_EQ(ArcFileClose(&file_), 0);
        ASSERT_EQ(ArcFileOpen(path_.c_str(), &file_), 0);
    }

    StoreTestFolder folder_;
    std::string path_;
    ArchiveFile file_;
};

TEST_F(ArchiveFileTest, VersionsAndDelete)
{
    uint8_t version = 0;
    EXPECT_EQ(ArcFileGetVersion(&file_, &version), 0);
    EXPECT_EQ(version, 1);
    // Cleared so that the 1 below has to come from the index call.
    version = 0;
    EXPECT_EQ(ArcIndexGetVersion(&file_, &version), 0);
    EXPECT_EQ(version, 1);
    Append(100, 1, 8);
    ArchiveIndexControl control{};
    EXPECT_EQ(ArcFileGetIndexControl(&file_, &control), 0);
    EXPECT_EQ(control.count, 1u);
    EXPECT_EQ(control.last, 100u);

    EXPECT_EQ(ArcFileDelete(&file_), 0);
    EXPECT_EQ(file_.lock, nullptr);
    // KtrioExist gives 0 for a file that is there, so nonzero twice means that data file and index
    // are both gone.
    EXPECT_NE(KtrioExist(path_.c_str()), 0);
    EXPECT_NE(KtrioExist(ArcIndexPath(path_).c_str()), 0);
    // Gone already: not found.
    ArchiveFile other;
    const std::string second = folder_.Path("00000001.maf");
    ASSERT_EQ(ArcFileCreate(second.c_str(), &other), 0);
    // Removes the data file while the handle is still open, so the delete that follows meets a
    // missing file.
    ASSERT_EQ(KtrioDelete(second.c_str()), 0);
    EXPECT_EQ(ArcFileDelete(&other), ARC_ERR_NOT_FOUND);
}

TEST_F(ArchiveFileTest, NewFileIsHeaderOnly)
{
    std::string bytes = ReadWhole(path_);
    ASSERT_EQ(bytes.size(), 276u);
    // Eleven bytes of magic, version 1 at byte 11 and four zeros make 16; the next 256 are the
    // empty passphrase block. The last four hold 0x0114 with the low byte first, which is 276, the
    // offset where the first segment goes. The literals need explicit lengths because they contain
    // zero bytes.
    EXPECT_EQ(bytes.substr(0, 16), std::string("Varden IMAF\x01\0\0\0\0", 16));
    EXPECT_EQ(bytes.substr(16, 256), std::string(256, '\0'));
    EXPECT_EQ(bytes.substr(272), std::string("\x14\x01\0\0", 4));
    struct stat st{};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ArchiveFile twin;
    EXPECT_EQ(ArcFileCreate(path_.c_str(), &twin), ARC_ERR_ACCESS);  // never over an existing file
    EXPECT_EQ(twin.lock, nullptr);
    // Starts at 1 so that the expected 0 must have been written by the call.
    uint32_t first = 1;
    EXPECT_EQ(ArcFileGetFirstTime(&file_, &first), 0);
    EXPECT_EQ(first, 0u);
}

TEST_F(ArchiveFileTest, SegmentLayoutIsExact)
{
    // The four bytes of the time differ, so a wrong byte order would show: they must land as 44 33
    // 22 11.
    ASSERT_EQ(ArcFileAppendSegment(&file_, Key(0x11223344, 5), "ABCDEFGH", 8), 0);
    std::string bytes = ReadWhole(path_);
    ASSERT_EQ(bytes.size(), 276u + 64);
    const std::string key("\x44\x33\x22\x11\x05\0\0\0\x04\x03\x02\x01\x05\0\x07\0", 16);
    // Start marker, key, four zeros, length and data, then four zeros, the key again and the end
    // marker: 6 + 16 + 8 + 8 + 4 + 16 + 6 = 64. Without the 8 data bytes that leaves the 56 that
    // other tests count with.
    EXPECT_EQ(bytes.substr(276), "[^SS^]" + key + std::string("\0\0\0\0\x08\0\0\0", 8) + "ABCDEFGH" +
                                     std::string(4, '\0') + key + "[^SE^]");
    uint64_t size = 0;
    EXPECT_EQ(ArcFileGetSize(&file_, &size), 0);
    EXPECT_EQ(size, 340u);
}

TEST_F(ArchiveFileTest, ReadsBackLargeAndSameSecondSegments)
{
    // Covers an empty segment, sizes up to 65535, the largest 16-bit value, and one far past it.
    // All five share time 1000, so only the rest of the key tells them apart.
    const size_t sizes[] = {0, 1, 65534, 65535, 200001};
    for (uint32_t i = 0; i < 5; ++i) Append(1000, i, sizes[i]);
    Reopen();
    for (uint32_t i = 0; i < 5; ++i) {
        std::string out;
        EXPECT_EQ(Read(1000, i, &out, 300000), 0);
        EXPECT_EQ(out, Payload(i, sizes[i])) << i;
        uint32_t n = 0;
        EXPECT_EQ(ArcFileGetSegmentLength(&file_, Key(1000, i), &n), 0);
        EXPECT_EQ(n, sizes[i]);
    }
    ArchiveKey key{};
    // Entries count from 0, so 4 is the last of five and 5 is past the end.
    EXPECT_EQ(ArcFileGetEntry(&file_, 4, &key), 0);
    EXPECT_EQ(key.part2, 4u);
    EXPECT_EQ(ArcFileGetEntry(&file_, 5, &key), ARC_ERR_END_OF_ENTRIES);
    EXPECT_EQ(ArcFileVerify(&file_), 0);
}

// A group append writes the bytes that appends one by one would, with one sync of the data and one of the
// index for the whole group; a group out of order, or whose write fails, leaves the file as it was.
TEST_F(ArchiveFileTest, GroupAppendIsOneSyncOfEach)
{
    // Static, like the flag below, so that the hook can use them without a capture.
    static std::atomic<int> syncs{0};
    static std::atomic<bool> failWrites{false};
    const size_t sizes[] = {7, 0, 4000, 65537, 12};
    std::vector<std::string> payloads;
    std::vector<ArcSegmentToAppend> group;
    // Filled completely before the next loop takes data() pointers: a growing vector may move its
    // strings, and a short string can keep its bytes inside the object.
    for (uint32_t i = 0; i < 5; ++i) payloads.push_back(Payload(i, sizes[i]));
    // i / 2 yields the times 3000, 3000, 3001, 3001 and 3002, so the group holds equal times as
    // well as rising ones.
    for (uint32_t i = 0; i < 5; ++i)
        group.push_back({Key(3000 + i / 2, i), payloads[i].data(), static_cast<uint32_t>(sizes[i])});
    // Returning 0 lets the call go on; while failWrites is set, a write fails with a full disk
    // instead.
    KtrioSetFaultHook([](KtrioCall call) -> RESULT {
        if (call == KtrioCall::Sync) ++syncs;
        return call == KtrioCall::Write && failWrites.load() ? KTRIO_ERR_DISK_FULL : 0;
    });
    EXPECT_EQ(ArcFileAppendSegments(&file_, group), 0);
    EXPECT_EQ(syncs.load(), 2);
    const std::string data = ReadWhole(path_), index = ReadWhole(ArcIndexPath(path_));

    struct Case {
        const char* name;
        std::vector<ArcSegmentToAppend> group;
        bool failWrites;
        RESULT rc;
    };
    // The file ends at time 3002. In the second case 3005 would be fine alone, but 3004 after it
    // must refuse the whole group, so not even the first segment may stay in the file. In the
    // third the order is right and the write itself fails.
    const Case cases[] = {
        {"older than the file's last", {{Key(2999, 9), "x", 1}}, false, ARC_ERR_OUT_OF_ORDER},
        {"out of order within", {{Key(3005, 9), "x", 1}, {Key(3004, 8), "y", 1}}, false, ARC_ERR_OUT_OF_ORDER},
        {"full disk", {{Key(3005, 9), "x", 1}, {Key(3006, 8), "y", 1}}, true, ARC_ERR_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failWrites = c.failWrites;
        EXPECT_EQ(ArcFileAppendSegments(&file_, c.group), c.rc);
        failWrites = false;
        EXPECT_EQ(ReadWhole(path_), data);
        EXPECT_EQ(ReadWhole(ArcIndexPath(path_)), index);
    }
    KtrioSetFaultHook(nullptr);

    // The same segments appended one by one give the same bytes.
    ArcFileClose(&file_);
    const std::string single = folder_.Path("5F3A0C13.maf");
    ASSERT_EQ(ArcFileCreate(single.c_str(), &file_), 0);
    // Uses the keys, pointers and lengths of the group, so a difference in the bytes can only come
    // from the way they were appended.
    for (const ArcSegmentToAppend& s : group) ASSERT_EQ(ArcFileAppendSegment(&file_, s.key, s.data, s.n), 0);
    EXPECT_EQ(ReadWhole(single), data);
    EXPECT_EQ(ReadWhole(ArcIndexPath(single)), index);
    for (uint32_t i = 0; i < 5; ++i) {
        std::string out;
        EXPECT_EQ(Read(3000 + i / 2, i, &out, 70000), 0);
        EXPECT_EQ(out, payloads[i]);
    }
    EXPECT_EQ(ArcFileVerify(&file_), 0);
}

// A crash between a group's segments and their index entries leaves segments no index names (their queue
// files are still there, to be stored again): the next append writes over them, so neither the file nor
// a later repair holds them beside their second copy.
TEST_F(ArchiveFileTest, SegmentsThatNoIndexNamesAreWrittenOver)
{
    Append(3000, 1, 100);
    const std::string indexed = ReadWhole(path_), index = ReadWhole(ArcIndexPath(path_));
    Append(3001, 2, 200);
    Append(3001, 3, 300);
    ArcFileClose(&file_);
    WriteWhole(ArcIndexPath(path_), index);  // the index as the crash left it
    ASSERT_EQ(ArcFileOpen(path_.c_str(), &file_), 0);
    Append(3002, 4, 400);
    EXPECT_EQ(ReadWhole(path_).substr(0, indexed.size()), indexed);
    // The file held 432 + 256 + 356 = 1044 bytes before the index was put back. Now it must be 432
    // + 456 = 888, so the leftovers have to be cut off, not just partly overwritten.
    EXPECT_EQ(ReadWhole(path_).size(), indexed.size() + 400 + arcfmt::kSegmentOverhead);
    EXPECT_EQ(ArcFileVerify(&file_), 0);
    ASSERT_EQ(ArcFileRepair(&file_), 0);
    ArchiveIndexControl control{};
    ASSERT_EQ(ArcFileGetIndexControl(&file_, &control), 0);
    // Repair finds the segments of tags 1 and 4; a leftover of tag 2 or 3 would raise the count.
    EXPECT_EQ(control.count, 2u);
    std::string out;
    EXPECT_EQ(Read(3002, 4, &out), 0);
    EXPECT_EQ(out, Payload(4, 400));
    EXPECT_NE(Read(3001, 2, &out), 0);

    // With no segment named at all, the first one goes where the header says.
    ArcFileClose(&file_);
    const std::string fresh = folder_.Path("5F3A0C14.maf");
    ASSERT_EQ(ArcFileCreate(fresh.c_str(), &file_), 0);
    const std::string header = ReadWhole(fresh), emptyIndex = ReadWhole(ArcIndexPath(fresh));
    path_ = fresh;
    Append(3000, 5, 50);
    ArcFileClose(&file_);
    WriteWhole(ArcIndexPath(fresh), emptyIndex);
    ASSERT_EQ(ArcFileOpen(fresh.c_str(), &file_), 0);
    Append(3000, 6, 60);
    // Expects 276 + 60 + 56 = 392; an append behind the unnamed segment would give 498.
    EXPECT_EQ(ReadWhole(fresh).size(), header.size() + 60 + arcfmt::kSegmentOverhead);
    EXPECT_EQ(ArcFileVerify(&file_), 0);
}

TEST_F(ArchiveFileTest, ResultCodesOfReadsAndAppends)
{
    Append(2000, 1, 10);
    Append(2000, 2, 10);
    Append(2005, 3, 10);
    ASSERT_EQ(ArcFileMarkDeleted(&file_, Key(2000, 1)), 0);
    ASSERT_EQ(ArcFileSetNotIndexed(&file_, Key(2000, 2), 1), 0);
    // Taken after both flags are set, so the comparison below sees the refused append alone.
    std::string before = ReadWhole(path_);
    EXPECT_EQ(ArcFileAppendSegment(&file_, Key(2004, 9), "x", 1), ARC_ERR_OUT_OF_ORDER);
    EXPECT_EQ(ReadWhole(path_), before);  // nothing written

    struct Case { uint32_t time, tag, capacity; RESULT rc; bool data; };
    // A capacity of 9 is one short of the 10 bytes stored. The two missing keys differ in kind:
    // 2005 with tag 4 has a time that is present, while 1999 lies before the first entry.
    const Case cases[] = {
        {2000, 1, 100, ARC_ERR_DELETED, false},     {2000, 2, 100, ARC_WARN_NOT_INDEXED, true},
        {2005, 3, 100, 0, true},                    {2005, 3, 9, ARC_ERR_BUFFER_SMALL, false},
        {2005, 4, 100, ARC_ERR_KEY_NOT_INDEXED, false}, {1999, 1, 100, ARC_ERR_KEY_NOT_INDEXED, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        std::string out = "untouched";
        EXPECT_EQ(Read(c.time, c.tag, &out, c.capacity), c.rc);
        EXPECT_EQ(out, c.data ? Payload(c.tag, 10) : "untouched");
    }
    ASSERT_EQ(ArcFileSetNotIndexed(&file_, Key(2000, 2), 0), 0);
    std::string out;
    EXPECT_EQ(Read(2000, 2, &out), 0);
    uint32_t first = 0;
    // The segment marked deleted still counts: the first time remains 2000.
    EXPECT_EQ(ArcFileGetFirstTime(&file_, &first), 0);
    EXPECT_EQ(first, 2000u);
}

// Callers allocate by a segment's length: a damaged one is refused, whatever it says, and the segments
// around it still read.
TEST_F(ArchiveFileTest, DamagedLengthIsRefused)
{
    for (uint32_t i = 1; i <= 3; ++i) Append(7000, i, 40);
    ASSERT_EQ(ArcFileClose(&file_), 0);
    const std::string good = ReadWhole(path_);
    const size_t second = 276 + 96;  // a segment of 40 bytes takes 96
    struct Case {
        const char* what;
        uint32_t length;
    };
    // The real length is 40 and the file has 276 + 3 * 96 = 564 bytes. The second case gives 564 -
    // 372 - 56 + 1 = 137, which would end the segment at 565. The last two fit in the file, so a
    // check against its size alone would miss them.
    const Case cases[] = {
        {"all ones", 0xFFFFFFFFu},
        {"one byte past the file's end", static_cast<uint32_t>(good.size() - second - 56 + 1)},
        {"shorter", 32},
        {"longer, inside the file", 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        // Writes the length low byte first at byte 26 of the segment, behind 6 bytes of marker, 16
        // of key and 4 zeros.
        for (int b = 0; b < 4; ++b) bytes[second + 26 + b] = static_cast<char>(c.length >> (8 * b) & 0xFF);
        WriteWhole(path_, bytes);
        ASSERT_EQ(ArcFileOpen(path_.c_str(), &file_), 0);
        // Preset so that a refused call can be seen to leave the output alone.
        uint32_t n = 7;
        EXPECT_EQ(ArcFileGetSegmentLength(&file_, Key(7000, 2), &n), ARC_ERR_CORRUPT);
        EXPECT_EQ(n, 7u);
        std::string out = "untouched";
        EXPECT_EQ(Read(7000, 2, &out), ARC_ERR_CORRUPT);
        EXPECT_EQ(out, "untouched");
        // The untouched index still gives the offsets of both neighbours, so reaching them does
        // not depend on the damaged length.
        for (uint32_t i : {1u, 3u}) {
            EXPECT_EQ(Read(7000, i, &out), 0);
            EXPECT_EQ(out, Payload(i, 40));
            EXPECT_EQ(ArcFileGetSegmentLength(&file_, Key(7000, i), &n), 0);
            EXPECT_EQ(n, 40u);
        }
        ASSERT_EQ(ArcFileClose(&file_), 0);
    }
}

TEST_F(ArchiveFileTest, PassphraseBlock)
{
    int has = 1;
    EXPECT_EQ(ArcFileHasPassphrase(&file_, &has), 0);
    EXPECT_EQ(has, 0);
    uint8_t block[256] = {};
    // Sets the last byte alone, so a check that looked just at the start of the block would
    // wrongly report no passphrase.
    block[255] = 0x5A;
    ASSERT_EQ(ArcFileSetPassphraseBlock(&file_, block), 0);
    EXPECT_EQ(ArcFileHasPassphrase(&file_, &has), 0);
    EXPECT_EQ(has, 1);
    uint8_t back[256] = {};
    EXPECT_EQ(ArcFileGetPassphraseBlock(&file_, back), 0);
    EXPECT_EQ(back[255], 0x5A);
    // The block replaces bytes 16 to 271 of the header, so the file does not grow.
    EXPECT_EQ(ReadWhole(path_).size(), 276u);
}

TEST_F(ArchiveFileTest, OpenRefusesForeignOrCutHeaders)
{
    ASSERT_EQ(ArcFileClose(&file_), 0);
    const std::string good = ReadWhole(path_);
    std::string wrongMagic = good;
    wrongMagic[0] = 'v';
    std::string version2 = good;
    version2[11] = 2;
    struct Case { const char* what; std::string bytes; RESULT rc; };
    // Five bytes stop inside the magic. Eleven hold all of it but end just before the version
    // byte, which must give a read error and not a wrong version.
    const Case cases[] = {
        {"magic", wrongMagic, ARC_ERR_NOT_ARCHIVE}, {"version", version2, ARC_ERR_VERSION},
        {"cut magic", good.substr(0, 5), ARC_ERR_READ}, {"no version byte", good.substr(0, 11), ARC_ERR_READ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWhole(path_, c.bytes);
        ArchiveFile other;
        EXPECT_EQ(ArcFileOpen(path_.c_str(), &other), c.rc);
        ArcFileClose(&other);
    }
    ArchiveFile missing;
    EXPECT_EQ(ArcFileOpen(folder_.Path("00000000.maf").c_str(), &missing), ARC_ERR_NOT_FOUND);
    EXPECT_EQ(missing.lock, nullptr);
}

TEST_F(ArchiveFileTest, RepairKeepsIntactSegmentsAndFlags)
{
    Append(3000, 1, 40);
    Append(3001, 2, 70000);
    Append(3002, 3, 40);
    Append(3003, 4, 40);
    ASSERT_EQ(ArcFileMarkDeleted(&file_, Key(3000, 1)), 0);
    ASSERT_EQ(ArcFileSetNotIndexed(&file_, Key(3003, 4), 1), 0);
    ASSERT_EQ(ArcFileClose(&file_), 0);
    // Damage the middle segment's end marker.
    std::string bytes = ReadWhole(path_);
    // The header, the first segment of 96 bytes and the second of 70056 end at 70428. Three bytes
    // back is the E of the second segment's end marker.
    size_t secondEnd = 276 + (40 + 56) + (70000 + 56) - 3;
    bytes[secondEnd] = '#';
    WriteWhole(path_, bytes);
    ASSERT_EQ(ArcFileOpen(path_.c_str(), &file_), 0);
    EXPECT_EQ(ArcFileVerify(&file_), ARC_ERR_END_MARKER);

    ASSERT_EQ(ArcFileRepair(&file_), 0);
    EXPECT_EQ(ArcFileVerify(&file_), 0);
    std::string out;
    // Repair carries both flags over, so a deleted segment does not come back to life, and drops
    // the damaged segment alone.
    EXPECT_EQ(Read(3000, 1, &out), ARC_ERR_DELETED);
    EXPECT_EQ(Read(3001, 2, &out), ARC_ERR_KEY_NOT_INDEXED);
    EXPECT_EQ(Read(3002, 3, &out), 0);
    EXPECT_EQ(out, Payload(3, 40));
    EXPECT_EQ(Read(3003, 4, &out), ARC_WARN_NOT_INDEXED);
    EXPECT_EQ(out, Payload(4, 40));
    // The backup holds the damaged bytes as they were before the repair.
    EXPECT_EQ(ReadWhole(folder_.Path("5F3A0C12.ba1")), bytes);
    EXPECT_TRUE(std::filesystem::exists(folder_.Path("5F3A0C12.bi1")));

    ASSERT_EQ(ArcFileRepair(&file_), 0);  // the next repair takes the next free digit
    EXPECT_TRUE(std::filesystem::exists(folder_.Path("5F3A0C12.ba2")));
    EXPECT_TRUE(std::filesystem::exists(folder_.Path("5F3A0C12.bi2")));
    EXPECT_EQ(Read(3002, 3, &out), 0);
    // No temporary pair is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path("")))
        EXPECT_EQ(entry.path().string().find(".tp"), std::string::npos) << entry.path();
}

TEST_F(ArchiveFileTest, DamagedIndexAnswersUntilRepaired)
{
    Append(4000, 1, 20);
    Append(4001, 2, 20);
    ASSERT_EQ(ArcFileClose(&file_), 0);
    std::string index = ReadWhole(folder_.Path("5F3A0C12.mai"));
    index[index.size() - 4] = 0;  // check word gone
    WriteWhole(folder_.Path("5F3A0C12.mai"), index);
    ASSERT_EQ(ArcFileOpen(path_.c_str(), &file_), 0);
    std::string out;
    EXPECT_EQ(Read(4000, 1, &out), ARC_ERR_INDEX_DAMAGED);
    // Time 4002 would be in order, so the refusal comes from the state of the index.
    EXPECT_EQ(ArcFileAppendSegment(&file_, Key(4002, 3), "x", 1), ARC_ERR_INDEX_DAMAGED);
    EXPECT_EQ(ArcFileVerify(&file_), ARC_ERR_INDEX_DAMAGED);
    // The segments themselves are intact, so the index can be rebuilt from them.
    ASSERT_EQ(ArcFileRepair(&file_), 0);
    EXPECT_EQ(Read(4001, 2, &out), 0);
    EXPECT_EQ(out, Payload(2, 20));
    Append(4002, 3, 5);
    EXPECT_EQ(ArcFileVerify(&file_), 0);
}

// Fault hook that fails each write and lets other calls go on by returning 0.
RESULT FullDisk(KtrioCall call) { return call == KtrioCall::Write ? KTRIO_ERR_DISK_FULL : 0; }

TEST_F(ArchiveFileTest, FullDiskLosesNothingAndRecovers)
{
    Append(5000, 1, 100);
    KtrioSetFaultHook(FullDisk);
    EXPECT_EQ(ArcFileAppendSegment(&file_, Key(5001, 2), "data", 4), ARC_ERR_WRITE);
    KtrioSetFaultHook(nullptr);
    std::string out;
    EXPECT_EQ(Read(5000, 1, &out), 0);
    EXPECT_EQ(out, Payload(1, 100));
    EXPECT_EQ(ArcFileVerify(&file_), 0);
    // The key that failed before goes in once writes work, and the verify after it shows that no
    // part of the first try is in the way.
    Append(5001, 2, 4);
    EXPECT_EQ(ArcFileVerify(&file_), 0);
}

TEST_F(ArchiveFileTest, CutFilesNeverCrashVerifyOrRepair)
{
    Append(6000, 1, 30);
    Append(6001, 2, 30);
    ASSERT_EQ(ArcFileClose(&file_), 0);
    const std::string good = ReadWhole(path_);
    const std::string goodIndex = ReadWhole(folder_.Path("5F3A0C12.mai"));
    std::string hugeLength = good;
    // Byte 3 of the length is its highest, so 30 becomes 0x7F00001E.
    hugeLength[276 + 26 + 3] = '\x7f';  // first segment claims ~2 GB
    struct Case { const char* what; std::string bytes; RESULT verify; };
    // The good file has 276 + 2 * 86 = 448 bytes. Cutting 10 loses the end marker and part of the
    // second key; 290 leaves 14 bytes of the first segment, less than the 30 that stand before its
    // data.
    const Case cases[] = {
        {"cut in second segment", good.substr(0, good.size() - 10), ARC_ERR_READ},
        {"cut in first segment head", good.substr(0, 290), ARC_ERR_READ},
        {"huge length", hugeLength, ARC_ERR_READ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWhole(path_, c.bytes);
        // The repair of the round before replaced the index, so each round puts the good one back
        // beside the damaged data.
        WriteWhole(folder_.Path("5F3A0C12.mai"), goodIndex);
        ArchiveFile damaged;
        ASSERT_EQ(ArcFileOpen(path_.c_str(), &damaged), 0);
        EXPECT_EQ(ArcFileVerify(&damaged), c.verify);
        // Must succeed even when no segment can be saved, as with the cut at 290; what is left has
        // to verify.
        EXPECT_EQ(ArcFileRepair(&damaged), 0);
        EXPECT_EQ(ArcFileVerify(&damaged), 0);
        ArcFileClose(&damaged);
    }
}

}  // namespace
