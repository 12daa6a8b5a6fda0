// The store folder: scan at open, the file cache, and when a conversation starts a new archive file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "server/aa/store/archive_codes.h"
#include "server/aa/store/archive_store.h"
#include "server/aa/store/tests/store_test_folder.h"

namespace {

// The caller's time goes into part1 and a tag of its own into part2, so two conversations stored
// in the same second still have different keys. The braces zero whatever else the key holds.
ArchiveKey Key(uint32_t time, uint32_t tag)
{
    ArchiveKey key{};
    key.part1 = time;
    key.part2 = tag;
    return key;
}

// Member order matters here: root_ is built from folder_, so folder_ must be declared first.
// TearDown closes the store before the members are destroyed, so the folder is not removed under
// an open store.
class ArchiveStoreTest : public ::testing::Test {
  protected:
    void TearDown() override
    {
        if (store_) ArcStoreClose(store_);
    }
    // Closes the store a test already has before opening again, so a second call runs the open
    // scan over the files written so far.
    void Open()
    {
        if (store_) ArcStoreClose(store_);
        store_ = nullptr;
        ASSERT_EQ(ArcStoreOpen(&store_, root_.c_str(), nullptr, &owner_), 0);
    }
    // Acquire and release are paired, so the helper leaves the cache's use count as it found it,
    // even when the test itself holds the same file. The append is an EXPECT, not an ASSERT,
    // because a failure must still reach the release.
    void Store(const std::string& path, uint32_t time, uint32_t tag, uint32_t n = 8)
    {
        ArchiveFile* file = nullptr;
        ASSERT_EQ(ArcStoreAcquireFile(store_, path.c_str(), &file), 0);
        std::string data(n, 'd');
        EXPECT_EQ(ArcFileAppendSegment(file, Key(time, tag), data.data(), n), 0);
        EXPECT_EQ(ArcStoreReleaseFile(store_, file), 0);
    }

    StoreTestFolder folder_;
    std::string root_ = folder_.Path("store");
    // Passed by address at every open. The passphrase test changes it while the store is open and
    // expects the next choice to follow, so it must live as long as the store.
    ArcStoreOwner owner_;
    ArchiveStore* store_ = nullptr;
};

TEST_F(ArchiveStoreTest, EmptyFolderStartsAFileNamedAfterNow)
{
    // Taken before the store opens, which makes it a lower bound for both the store's oldest time
    // and the time in the file name.
    auto before = static_cast<uint32_t>(std::time(nullptr));
    Open();
    struct stat st{};
    ASSERT_EQ(stat(root_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(store_->current.empty());
    // With no archive to take a time from, the oldest time starts at the present and not at 0.
    EXPECT_GE(store_->oldestTime, before);
    ArchiveStore* got = nullptr;
    EXPECT_EQ(ArcStoreGet(&got), 0);
    EXPECT_EQ(got, store_);

    std::string path;
    ASSERT_EQ(ArcStoreChooseFile(store_, 100, &path), 0);
    std::string name = std::filesystem::path(path).filename().string();
    // Eight hex digits and the four characters of the extension make 12.
    ASSERT_EQ(name.size(), 12u);
    EXPECT_EQ(name.substr(8), ".maf");
    uint32_t seconds = static_cast<uint32_t>(std::stoul(name.substr(0, 8), nullptr, 16));
    EXPECT_GE(seconds, before);
    // Printing the parsed number again and comparing the text pins the format: upper-case digits,
    // padded with zeros to eight.
    EXPECT_EQ(name.substr(0, 8), [&] { char t[9]; std::snprintf(t, 9, "%08X", seconds); return std::string(t); }());
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The first choice made the file current, and it is still nearly empty, so a second choice
    // must return it and not create another.
    std::string again;
    ASSERT_EQ(ArcStoreChooseFile(store_, 100, &again), 0);
    EXPECT_EQ(again, path);
}

TEST_F(ArchiveStoreTest, SizeLimitAndPassphraseChooseTheFile)
{
    Open();
    std::string path;
    ASSERT_EQ(ArcStoreChooseFile(store_, 8, &path), 0);
    // Stretches the file on disk instead of storing 10 MB. From 10,485,000 bytes, 760 more reach
    // 10,485,760 exactly and 761 pass it by one.
    std::filesystem::resize_file(path, 10485000);
    struct Case { const char* what; uint32_t n; uint8_t passphrase; bool newFile; };
    const Case cases[] = {
        {"fits exactly", 760, 0, false},   // 10,485,760 is not above the limit
        {"one byte over", 761, 0, true},
        {"passphrase set", 8, 0x41, true},
        {"same passphrase", 8, 0x41, false},
        {"passphrase changed", 8, 0x42, true},
        {"passphrase removed", 8, 0, true},
    };
    // The cases build on each other, so their order matters: each compares with the file the case
    // before it left current. "same passphrase" keeps its file just because "passphrase set" has
    // started one with 0x41.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One changed byte of the block is enough to count as another passphrase; all zeros is the
        // state without one.
        owner_.passphraseBlock[3] = c.passphrase;
        std::string chosen;
        ASSERT_EQ(ArcStoreChooseFile(store_, c.n, &chosen), 0);
        EXPECT_EQ(chosen != path, c.newFile);
        path = chosen;
    }
    // Two new files within one second never share a name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_), {}), 2 * 5);
}

// Two acquires of one path give the same object with two uses. The first release leaves it listed
// in the cache, the second takes it out.
TEST_F(ArchiveStoreTest, CacheSharesOneObjectUntilLastRelease)
{
    Open();
    std::string path;
    ASSERT_EQ(ArcStoreChooseFile(store_, 8, &path), 0);
    ArchiveFile *a = nullptr, *b = nullptr;
    ASSERT_EQ(ArcStoreAcquireFile(store_, path.c_str(), &a), 0);
    ASSERT_EQ(ArcStoreAcquireFile(store_, path.c_str(), &b), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(ArcStoreReleaseFile(store_, a), 0);
    EXPECT_EQ(store_->files.size(), 1u);
    EXPECT_EQ(ArcStoreReleaseFile(store_, b), 0);
    EXPECT_TRUE(store_->files.empty());
    ArchiveFile* missing = nullptr;
    // Acquiring does not create: a path without a file gives an error.
    EXPECT_EQ(ArcStoreAcquireFile(store_, (root_ + "/00000000.maf").c_str(), &missing), ARC_ERR_NOT_FOUND);
}

TEST_F(ArchiveStoreTest, ScanFindsOldestAndRepairsDamagedCurrent)
{
    std::filesystem::create_directories(root_);
    // At 1 GiB the size limit cannot start a new file here, so a changed current file could only
    // come from the scan or the repair.
    owner_.maxFileSize = 1ull << 30;
    Open();
    std::string older = root_ + "/00000100.maf", newer = root_ + "/00000200.maf";
    ASSERT_EQ(ArcStoreCreateFile(store_, older), 0);
    ASSERT_EQ(ArcStoreCreateFile(store_, newer), 0);
    Store(older, 300, 1);
    Store(newer, 500, 2);
    Store(newer, 501, 3);
    ArcStoreClose(store_);
    store_ = nullptr;
    // The test edits the index behind the store's back, so the store has to be closed first and
    // opened again afterwards to notice it.
    std::string index = ReadWhole(root_ + "/00000200.mai");
    WriteWhole(root_ + "/00000200.mai", index.substr(0, index.size() - 3));  // torn by a crash

    Open();
    // The names stand for 0x100 = 256 and 0x200 = 512, but the expected 300 is the time of the
    // first stored key. The oldest time therefore comes from the contents, not from the file name.
    EXPECT_EQ(store_->oldestTime, 300u);
    EXPECT_EQ(store_->current, newer);
    ArchiveFile* file = nullptr;
    ASSERT_EQ(ArcStoreAcquireFile(store_, newer.c_str(), &file), 0);
    EXPECT_EQ(ArcFileVerify(file), 0);
    char buffer[16];
    uint32_t n = 0;
    // This conversation was stored last before the index was cut, and it must be readable again
    // after the repair.
    EXPECT_EQ(ArcFileReadSegment(file, Key(501, 3), buffer, sizeof buffer, &n), 0);
    EXPECT_EQ(ArcStoreReleaseFile(store_, file), 0);
    std::string chosen;
    // A repaired file goes on taking conversations; the damage does not force a new one.
    ASSERT_EQ(ArcStoreChooseFile(store_, 8, &chosen), 0);
    EXPECT_EQ(chosen, newer);
}

// What the store reported while it opened.
std::vector<std::string> g_reports;
// The store takes a plain function pointer, which can carry no state of the test, so the reports
// go to a global. Each becomes one line of kind, source, event, text and code, which lets a test
// compare whole reports at once.
void Collect(uint32_t kind, const ArcEventRecord* r)
{
    g_reports.push_back(std::to_string(kind) + " " + std::to_string(r->source) + " " + std::to_string(r->event) +
                        " " + r->text + " " + std::to_string(r->code));
}

TEST_F(ArchiveStoreTest, ARepairAtOpenIsReportedWithItsFile)
{
    Open();
    const std::string path = root_ + "/00000200.maf";
    ASSERT_EQ(ArcStoreCreateFile(store_, path), 0);
    Store(path, 500, 2);
    ArcStoreClose(store_);
    std::string index = ReadWhole(root_ + "/00000200.mai");
    WriteWhole(root_ + "/00000200.mai", index.substr(0, index.size() - 3));
    // The global may hold reports from earlier, so it is emptied just before the open under test.
    g_reports.clear();
    ASSERT_EQ(ArcStoreOpen(&store_, root_.c_str(), &Collect, &owner_), 0);
    // Comparing the whole vector fixes the order, 1007 before 1008, and rules out any further
    // report during the open.
    EXPECT_EQ(g_reports, (std::vector<std::string>{"1002 1005 1007 " + path + " 0", "1002 1005 1008 " + path + " 0"}));
}

TEST_F(ArchiveStoreTest, AClockSteppedBackNeverRefusesTheNextConversation)
{
    Open();
    std::string path;
    ASSERT_EQ(ArcStoreChooseFile(store_, 8, &path), 0);
    const auto now = static_cast<uint32_t>(std::time(nullptr));
    ArchiveFile* file = nullptr;
    // Held for the whole test, so the stores below work on this same cached object and its last
    // time can be asked for in between.
    ASSERT_EQ(ArcStoreAcquireFile(store_, path.c_str(), &file), 0);
    // A few seconds behind: the keys keep the file's last time and the file stays current.
    Store(path, now + 5, 1);
    uint32_t at = 0;
    // The file's last key is now + 5, ahead of the clock, so the time handed out is that last time
    // and not the present.
    ASSERT_EQ(ArcFileStoreTime(file, &at), 0);
    EXPECT_EQ(at, now + 5);
    std::string data(8, 'x');
    // A second key with the same time is accepted, since the tag differs.
    EXPECT_EQ(ArcFileAppendSegment(file, Key(at, 2), data.data(), 8), 0);
    std::string chosen;
    ASSERT_EQ(ArcStoreChooseFile(store_, 8, &chosen), 0);
    EXPECT_EQ(chosen, path);
    // An hour behind: a new file, under a name no file has, whose keys follow the clock again.
    Store(path, now + 3600, 3);
    // The last time is now an hour ahead of the clock, too far to wait out, so the choice leaves
    // the file although it has plenty of room.
    ASSERT_EQ(ArcStoreChooseFile(store_, 8, &chosen), 0);
    EXPECT_NE(chosen, path);
    ArchiveFile* fresh = nullptr;
    ASSERT_EQ(ArcStoreAcquireFile(store_, chosen.c_str(), &fresh), 0);
    ASSERT_EQ(ArcFileStoreTime(fresh, &at), 0);
    EXPECT_LT(at, now + 3600);
    EXPECT_EQ(ArcStoreReleaseFile(store_, fresh), 0);
    EXPECT_EQ(ArcStoreReleaseFile(store_, file), 0);
}

// Uses no fixture, so no store is open at this point; it relies on the other tests having closed
// theirs.
TEST(ArchiveStoreNone, GetFailsWithoutStore)
{
    ArchiveStore* store = nullptr;
    EXPECT_EQ(ArcStoreGet(&store), 0x1102);
}

}  // namespace
