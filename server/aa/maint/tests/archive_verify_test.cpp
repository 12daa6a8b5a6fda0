// The verify-and-repair pass over real archive files: the passphrase fix-up of a header that holds an old
// passphrase, files whose sessions really are under another passphrase left alone, not-indexed segments
// handed to the month indexes again, and a damaged file repaired.
#include "server/aa/maint/archive_verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "server/aa/index/session_reader.h"
#include "server/aa/maint/tests/maint_test_env.h"
#include "server/aa/store/archive_cipher.h"

namespace {

using namespace mainttest;

const uint32_t kTime = TimeOf(2020, 9, 7, 10);
constexpr int32_t kMonth = 202009;

class VerifyTest : public MaintTest {
protected:
    std::vector<std::string> ArchiveFiles()
    {
        std::vector<std::string> paths = FolderEntries(module_->store->folder, ".maf");
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    std::vector<uint8_t> Block(const std::string& path)
    {
        ScopedArchiveFile file(module_->store);
        EXPECT_EQ(file.Acquire(path.c_str()), 0);
        std::vector<uint8_t> block(ARC_PASSPHRASE_SIZE);
        EXPECT_EQ(ArcFileGetPassphraseBlock(file.get(), block.data()), 0);
        return block;
    }
    static std::vector<uint8_t> Wrapped(const char* text)
    {
        uint8_t plain[ARC_PASSPHRASE_SIZE] = {};
        std::memcpy(plain, text, std::strlen(text));
        std::vector<uint8_t> block(ARC_PASSPHRASE_SIZE);
        EXPECT_EQ(ArcWrapPassphrase(plain, block.data()), 0);
        return block;
    }
};

TEST_F(VerifyTest, AHeaderWithAnOldPassphraseGetsTheCurrentOne)
{
    Start("current words");
    Store(Record(kTime, 1, "heron"));
    Store(Record(kTime, 2, "egret"));
    const std::string path = ArchiveFiles().at(0);
    const std::vector<uint8_t> current = Block(path);
    {
        // The sessions stay under the current passphrase; the header says an old one.
        ScopedArchiveFile file(module_->store);
        ASSERT_EQ(file.Acquire(path.c_str()), 0);
        ASSERT_EQ(ArcFileSetPassphraseBlock(file.get(), Wrapped("old words").data()), 0);
        PlainPassphrase old;
        std::strcpy(reinterpret_cast<char*>(old.bytes), "old words");
        EXPECT_FALSE(ArcPassphraseDecodes(file.get(), old.bytes));
    }
    ASSERT_EQ(ArcVerifyAndRepair(module_), 0);
    EXPECT_EQ(Block(path), current);
    const std::vector<uint32_t> events = Events();
    EXPECT_EQ(events.front(), 1001u);
    EXPECT_EQ(events.back(), 1002u);
    EXPECT_NE(std::find(events.begin(), events.end(), 1004u), events.end());
}

TEST_F(VerifyTest, FilesWhoseSessionsAreUnderAnotherPassphraseKeepTheirHeader)
{
    Start("old words");
    Store(Record(kTime, 1, "heron"));
    Stop();
    Start("new words");  // a new passphrase starts a new file
    Store(Record(kTime, 2, "egret"));
    const std::vector<std::string> files = ArchiveFiles();
    ASSERT_EQ(files.size(), 2u);
    const std::vector<uint8_t> before = Block(files[0]);
    ASSERT_EQ(ArcVerifyAndRepair(module_), 0);
    EXPECT_EQ(Block(files[0]), before);
    EXPECT_EQ(Block(files[0]), Wrapped("old words"));
    EXPECT_EQ(Block(files[1]), Wrapped("new words"));
}

TEST_F(VerifyTest, SegmentsFlaggedNotIndexedReachTheIndexAgain)
{
    for (const char* passphrase : {"", "some words"}) {
        SCOPED_TRACE(passphrase);
        Stop();
        std::filesystem::remove_all(store_);
        // Stored while no index took them: flagged, as conversation storage flags a refused one.
        Start(passphrase, false);
        Store(Record(kTime, 1, "kingfisher"));
        Store(Record(kTime, 2, "sparrow"));
        const std::string path = ArchiveFiles().at(0);
        {
            ScopedArchiveFile file(module_->store);
            ASSERT_EQ(file.Acquire(path.c_str()), 0);
            ArchiveKey key{};
            ASSERT_EQ(ArcFileGetEntry(file.get(), 0, &key), 0);
            ASSERT_EQ(ArcFileSetNotIndexed(file.get(), key, 1), 0);
        }
        StartIndexes();
        module_->requestUpdate.store(0);
        ASSERT_EQ(ArcVerifyAndRepair(module_), 0);
        EXPECT_EQ(module_->requestUpdate.load(), 1u);
        ASSERT_EQ(Admin()->UpdateIndexes(), 0);
        EXPECT_EQ(Count(kMonth, "kingfisher"), 1u);
        EXPECT_EQ(Count(kMonth, "sparrow"), 0u);  // never flagged: left alone
        // The flag is cleared: the next pass asks for nothing.
        module_->requestUpdate.store(0);
        ASSERT_EQ(ArcVerifyAndRepair(module_), 0);
        EXPECT_EQ(module_->requestUpdate.load(), 0u);
    }
}

TEST_F(VerifyTest, ADamagedFileIsRepaired)
{
    Start();
    Store(Record(kTime, 1, "heron"));
    Store(Record(kTime, 2, "egret"));
    const std::string path = ArchiveFiles().at(0);
    {
        // The second segment's end marker is overwritten in place.
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(-4, std::ios::end);
        file.write("XXXX", 4);
    }
    ASSERT_EQ(ArcVerifyAndRepair(module_), 0);
    const std::vector<uint32_t> events = Events();
    for (uint32_t e : {1005u, 1007u, 1008u})
        EXPECT_NE(std::find(events.begin(), events.end(), e), events.end()) << e;
    {
        ScopedArchiveFile file(module_->store);
        ASSERT_EQ(file.Acquire(path.c_str()), 0);
        EXPECT_EQ(ArcFileVerify(file.get()), 0);
    }
}

}  // namespace
