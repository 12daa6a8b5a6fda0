// The archive index file byte for byte: empty file, appends, the search through runs of one second, and
// damaged control blocks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "server/aa/store/archive_codes.h"
#include "server/aa/store/archive_index.h"
#include "server/aa/store/tests/store_test_folder.h"

namespace {

// Checks the index of an archive on its own: the fixture sets a path ending in .maf and creates
// the .mai file beside it, with no archive file behind it. Keys are built from a time and a tag,
// and the offsets handed in are plain numbers that the index stores and gives back. Results are
// compared both as raw bytes and through the find, entry and control calls. The damage cases close
// the index, rewrite it and open it again.
ArchiveKey Key(uint32_t time, uint32_t tag)
{
    ArchiveKey key{};
    key.part1 = time;
    key.part2 = tag;
    key.part3 = ~tag;
    key.part4 = static_cast<uint16_t>(tag);
    key.part5 = 0xBEEF;
    return key;
}

class ArchiveIndexTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        file_.path = folder_.Path("5F3A0C12.maf");
        ASSERT_EQ(ArcIndexCreate(&file_), 0);
    }
    void TearDown() override { ArcIndexClose(&file_); }
    std::string Bytes() const { return ReadWhole(folder_.Path("5F3A0C12.mai")); }

    StoreTestFolder folder_;
    ArchiveFile file_;
};

TEST_F(ArchiveIndexTest, NewFileIsSignatureAndEmptyControl)
{
    // A signature of 16 bytes, then an empty control block of 16: count, first time and last time
    // are 0 and the check word is 0x9999.
    const std::string expected("Varden IMAI\x01\0\0\0\0" "\0\0\0\0\0\0\0\0\0\0\0\0\x99\x99\0\0", 32);
    EXPECT_EQ(Bytes(), expected);
    struct stat st{};
    ASSERT_EQ(stat(folder_.Path("5F3A0C12.mai").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ArchiveFile again;
    again.path = file_.path;
    EXPECT_EQ(ArcIndexCreate(&again), ARC_ERR_ACCESS);  // never over an existing index
}

TEST_F(ArchiveIndexTest, AppendsKeepControlBlockLast)
{
    ASSERT_EQ(ArcIndexAppend(&file_, Key(100, 1), 276), 0);
    ASSERT_EQ(ArcIndexAppend(&file_, Key(100, 2), 340), 0);
    ASSERT_EQ(ArcIndexAppend(&file_, Key(105, 3), 404), 0);
    std::string bytes = Bytes();
    // 16 + 3 * 20 + 16 = 92, so the control block begins at 76. A new entry goes where the control
    // block stood, and the block moves behind it.
    ASSERT_EQ(bytes.size(), 92u);
    EXPECT_EQ(bytes.substr(76), std::string("\x03\0\0\0\x64\0\0\0\x69\0\0\0\x99\x99\0\0", 16));
    // Entry 1 at 36: its key in five little-endian parts, then the offset.
    EXPECT_EQ(bytes.substr(36, 20),
              std::string("\x64\0\0\0\x02\0\0\0\xFD\xFF\xFF\xFF\x02\0\xEF\xBE\x54\x01\0\0", 20));
    ArchiveIndexControl control{};
    ASSERT_EQ(ArcIndexReadControl(&file_, &control), 0);
    EXPECT_EQ(control.count, 3u);
    EXPECT_EQ(control.first, 100u);
    EXPECT_EQ(control.last, 105u);
    ArchiveKey key{};
    uint32_t offset = 0;
    EXPECT_EQ(ArcIndexGetEntry(&file_, 2, &key, &offset), 0);
    EXPECT_EQ(key.part2, 3u);
    EXPECT_EQ(offset, 404u);
}

TEST_F(ArchiveIndexTest, FindsEveryKeyOfOneSecond)
{
    // Long runs of the same second on both sides of the middle, so the search lands inside a run.
    std::vector<ArchiveKey> keys;
    // Entries 0 to 2 have time 50, 3 to 19 time 60 and 20 to 22 time 70, so the middle entry, 11,
    // lies well inside the run of 17.
    for (uint32_t i = 0; i < 23; ++i) keys.push_back(Key(i < 3 ? 50 : i < 20 ? 60 : 70, i));
    for (uint32_t i = 0; i < keys.size(); ++i) ASSERT_EQ(ArcIndexAppend(&file_, keys[i], 1000 + i), 0);
    for (uint32_t i = 0; i < keys.size(); ++i) {
        uint32_t offset = 0;
        EXPECT_EQ(ArcIndexFind(&file_, keys[i], &offset), 0) << i;
        EXPECT_EQ(offset, 1000 + i);
    }
    struct Case { ArchiveKey key; };
    // Tag 99 does not exist at all. The other four tags do, but under another time: tag 19, for
    // one, is the last entry of time 60 and sits right before the run of 70.
    const Case absent[] = {{Key(60, 99)}, {Key(55, 1)}, {Key(10, 0)}, {Key(80, 21)}, {Key(70, 19)}};
    for (const auto& c : absent) {
        uint32_t offset = 0;
        EXPECT_EQ(ArcIndexFind(&file_, c.key, &offset), ARC_ERR_KEY_NOT_INDEXED);
    }
}

TEST_F(ArchiveIndexTest, EmptyIndexFindsNothing)
{
    uint32_t offset = 0;
    EXPECT_EQ(ArcIndexFind(&file_, Key(1, 1), &offset), ARC_ERR_KEY_NOT_INDEXED);
    // With no entry to read, the call must fail before it touches its null outputs.
    EXPECT_EQ(ArcIndexGetEntry(&file_, 0, nullptr, nullptr), ARC_ERR_READ);
}

TEST_F(ArchiveIndexTest, DamagedControlBlockIsReported)
{
    ASSERT_EQ(ArcIndexAppend(&file_, Key(100, 1), 276), 0);
    ASSERT_EQ(ArcIndexClose(&file_), 0);
    const std::string good = Bytes();
    struct Case { const char* what; std::string bytes; };
    std::string badCheck = good;
    badCheck[good.size() - 4] = 0x11;
    std::string countOff = good;
    countOff[good.size() - 16] = 7;
    // The good file has 16 + 20 + 16 = 52 bytes, which a count of 7 does not match. The torn
    // append makes 72, the right size for two entries, but its last 16 bytes are no control block.
    const Case cases[] = {
        {"cut inside the control block", good.substr(0, good.size() - 5)},
        {"cut to a few bytes", good.substr(0, 10)},
        {"empty", ""},
        {"wrong check word", badCheck},
        {"count disagrees with size", countOff},
        {"torn append", good + std::string(20, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWhole(folder_.Path("5F3A0C12.mai"), c.bytes);
        // Opening succeeds even on an empty file; the damage is reported by the calls that need
        // the control block.
        ASSERT_EQ(ArcIndexOpen(&file_), 0);
        ArchiveIndexControl control{};
        uint32_t offset = 0;
        EXPECT_EQ(ArcIndexReadControl(&file_, &control), ARC_ERR_INDEX_DAMAGED);
        EXPECT_EQ(ArcIndexFind(&file_, Key(100, 1), &offset), ARC_ERR_INDEX_DAMAGED);
        EXPECT_EQ(ArcIndexAppend(&file_, Key(101, 2), 340), ARC_ERR_INDEX_DAMAGED);
        ASSERT_EQ(ArcIndexClose(&file_), 0);
    }
}

TEST_F(ArchiveIndexTest, MissingIndexIsNotFound)
{
    ArchiveFile other;
    other.path = folder_.Path("00000001.maf");
    // Opening does not create a missing index; that is left to ArcIndexCreate.
    EXPECT_EQ(ArcIndexOpen(&other), ARC_ERR_NOT_FOUND);
}

}  // namespace
