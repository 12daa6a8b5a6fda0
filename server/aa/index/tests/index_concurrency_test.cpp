// Concurrency of the index layer: the threads of the agent on one month at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/aa/index/tests/index_admin_fixture.h"

namespace {

using idxtest::IndexManagerTest;
using idxtest::Stored;

// The archive worker stores, the maintenance thread updates and compresses, a search thread counts: all at
// once on one month, and at the end every stored conversation is found.
TEST_F(IndexManagerTest, StoringUpdatingAndSearchingRunTogether)
{
    constexpr uint32_t kConversations = 24;
    std::vector<Stored> stored;
    for (uint32_t i = 0; i < kConversations; ++i)
        stored.push_back(archive_.Store(idxtest::MonthTime(200612, 3600 + i), "together"));
    std::atomic<bool> storing{true};
    std::thread worker([&] {
        for (const Stored& s : stored)
            EXPECT_EQ(Add(s), 0);
        storing = false;
    });
    std::thread maintenance([&] {
        for (int pass = 0; storing || pass < 2; ++pass) {
            EXPECT_EQ(admin_->UpdateIndexes(), 0);
            if (pass % 3 == 2) {
                EXPECT_EQ(admin_->CompressIndexes(), 0);
            }
        }
    });
    std::thread search([&] {
        uint32_t last = 0;
        while (storing) {
            const uint32_t n = Count(200612, "together");
            EXPECT_GE(n, last);  // a conversation once found stays found
            last = n;
        }
    });
    worker.join();
    maintenance.join();
    search.join();
    ASSERT_EQ(admin_->UpdateIndexes(), 0);
    EXPECT_EQ(Count(200612, "together"), kConversations);
}

// An update runs months side by side: conversations of eight months queued at once are all found in their
// own month afterwards, while a search thread counts them meanwhile.
TEST_F(IndexManagerTest, MonthsOfOneUpdateRunSideBySide)
{
    constexpr int32_t kMonths[] = {200601, 200602, 200603, 200604, 200605, 200606, 200607, 200608};
    constexpr uint32_t kEach = 3;
    for (int32_t month : kMonths)
        for (uint32_t i = 0; i < kEach; ++i)
            ASSERT_EQ(Add(archive_.Store(idxtest::MonthTime(month, 3600 + i), "side by side")), 0);
    std::atomic<bool> updating{true};
    std::thread search([&] {
        while (updating)
            for (int32_t month : kMonths)
                EXPECT_LE(Count(month, "side"), kEach);
    });
    EXPECT_EQ(admin_->UpdateIndexes(), 0);
    updating = false;
    search.join();
    for (int32_t month : kMonths) {
        SCOPED_TRACE(month);
        EXPECT_EQ(Count(month, "side"), kEach);
    }
}

}  // namespace
