// The month indexes joined to a running module: stored conversations reach their month's index through
// conversation storage's hand-off, a rebuild reads them back with the conversation parser, the manager's
// events come out as the module's, and indexes sealed under another passphrase ask for a rebuild.
#include "server/aa/archive/archive_indexing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/aa/archive/conversation_storage.h"
#include "server/aa/archive/tests/archive_test_env.h"

namespace {

using namespace arctest;

std::vector<ArcEventRecord> g_events;

void Collect(uint32_t, const ArcEventRecord* record) { g_events.push_back(*record); }

class IndexingTest : public IndexedModuleTest {
protected:
    void SetUp() override
    {
        IndexedModuleTest::SetUp();
        g_events.clear();
    }
    void Start(const std::string& passphrase) { IndexedModuleTest::Start(passphrase, &Collect); }
};

// Records are dated 0x5F5E1000: September 2020.
constexpr int32_t kMonth = 202009;

TEST_F(IndexingTest, StoredConversationsAreFoundAlsoAfterARebuild)
{
    const std::string other = "[00112233-44556677-8899AABB-CCDD-EEF0]";
    for (const char* passphrase : {"", "index words"}) {
        SCOPED_TRACE(passphrase);
        Stop();
        std::filesystem::remove_all(store_);
        Start(passphrase);
        StoreRecord(Record({"zebrafish swims"}));
        StoreRecord(Record({"zebrafish sleeps"}, other));
        ASSERT_EQ(indexing_->Admin()->UpdateIndexes(), 0);
        EXPECT_EQ(Count(kMonth, "zebrafish"), 2u);
        EXPECT_EQ(Count(kMonth, "sleeps"), 1u);

        // The rebuild reads every record back through the conversation parser.
        g_events.clear();
        ASSERT_EQ(indexing_->Admin()->RebuildIndexes(), 0);
        EXPECT_EQ(Count(kMonth, "zebrafish"), 2u);
        EXPECT_EQ(Count(kMonth, "swims"), 1u);
        // The manager's events reach the module's callback.
        bool rebuilt = false;
        for (const ArcEventRecord& e : g_events) rebuilt |= e.event == ksadmin::kRebuildComplete;
        EXPECT_TRUE(rebuilt);
    }
}

TEST_F(IndexingTest, ParserReadsTheSidAndRefusesARecordWithout)
{
    const KSConversationParser parser = ArcConversationParser();
    const std::string record = Record({"x"});
    std::string sid;
    ASSERT_EQ(parser.readSid(reinterpret_cast<const uint8_t*>(record.data()), uint32_t(record.size()), &sid), 0);
    EXPECT_EQ(sid, kSid);
    const std::string bare = "<?xml?><conv time=\"1\"><part></part></conv>";
    EXPECT_NE(parser.readSid(reinterpret_cast<const uint8_t*>(bare.data()), uint32_t(bare.size()), &sid), 0);
}

TEST_F(IndexingTest, IndexesOfAnotherPassphraseAskForARebuild)
{
    Start("first words");
    StoreRecord(Record({"walrus"}));
    ASSERT_EQ(indexing_->Admin()->UpdateIndexes(), 0);
    EXPECT_EQ(module_->requestRebuild.load(), 0u);
    Stop();
    Start("first words");
    EXPECT_EQ(module_->requestRebuild.load(), 0u);
    Stop();
    Start("second words");
    EXPECT_EQ(module_->requestRebuild.load(), 1u);
}

}  // namespace
