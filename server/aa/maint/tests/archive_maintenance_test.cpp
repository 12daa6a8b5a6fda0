// The maintenance thread over a running module and its month indexes: a requested update makes a stored
// conversation searchable, the timetable's update does it at its hour, and the thread stops promptly.
#include "server/aa/maint/archive_maintenance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "server/aa/maint/tests/maint_test_env.h"

namespace {

using namespace mainttest;

constexpr int32_t kMonth = 202009;
const uint32_t kTime = TimeOf(2020, 9, 7, 10);

class MaintenanceThreadTest : public MaintTest {
protected:
    void SetUp() override
    {
        MaintTest::SetUp();
        Start();
        hour_ = 9;
    }
    void TearDown() override
    {
        ArcMaintenanceStop(&maintenance_);
        MaintTest::TearDown();
    }
    void StartThread()
    {
        ArcMaintenanceSettings settings;
        settings.clock = [this] { return date_test::Ymd(2026, 12, 17, hour_.load(), 30); };
        settings.passMs = 20;
        ASSERT_EQ(ArcMaintenanceStart(&maintenance_, module_, settings), 0);
    }
    // Waits (at most 20 s) until month N finds `word`.
    bool Searchable(const std::string& word)
    {
        for (int i = 0; i < 400; ++i) {
            if (Count(kMonth, word) == 1) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::atomic<int> hour_{9};
    ArcMaintenance* maintenance_ = nullptr;
};

TEST_F(MaintenanceThreadTest, ARequestedUpdateMakesAStoredConversationSearchable)
{
    StartThread();
    Store(Record(kTime, 1, "pelican"));
    // Nothing is due before 13:00: the conversation waits in its update list.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Count(kMonth, "pelican"), 0u);
    ASSERT_EQ(QPArcRequestIndexUpdate(module_), 0);
    EXPECT_TRUE(Searchable("pelican"));
    EXPECT_EQ(module_->requestUpdate.load(), 0u);
}

TEST_F(MaintenanceThreadTest, TheScheduledUpdateRunsAtItsHour)
{
    StartThread();
    Store(Record(kTime, 1, "cormorant"));
    hour_ = 13;  // start hour 9 + the update interval 4
    EXPECT_TRUE(Searchable("cormorant"));
    ArcMaintenanceStop(&maintenance_);
    EXPECT_EQ(module_->nextUpdateHour, 17);
}

// With AM_KSUpdateSeconds the conversations that arrive are updated in batches between the timetable's
// hours: each one stored becomes searchable without a request, and a pass with nothing waiting updates
// nothing.
TEST_F(MaintenanceThreadTest, UpdatesOnArrivalMakeEachBatchSearchable)
{
    module_->updateSeconds = 1;
    StartThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const size_t idle = Events().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Events().size(), idle);  // nothing waited: no update ran
    Store(Record(kTime, 1, "shearwater"));
    EXPECT_TRUE(Searchable("shearwater"));
    Store(Record(kTime + 60, 2, "petrel"));
    EXPECT_TRUE(Searchable("petrel"));
    EXPECT_EQ(module_->requestUpdate.load(), 0u);
    EXPECT_EQ(module_->nextUpdateHour, 13);  // the timetable is untouched
}

TEST_F(MaintenanceThreadTest, RequestsRunInOrderAndTheThreadStops)
{
    StartThread();
    Store(Record(kTime, 1, "gannet"));
    QPArcRequestVerifyRepair(module_);
    QPArcRequestIndexRebuild(module_);
    EXPECT_TRUE(Searchable("gannet"));
    ArcMaintenanceStop(&maintenance_);
    EXPECT_EQ(maintenance_, nullptr);
    const std::vector<uint32_t> events = Events();
    const auto verified = std::find(events.begin(), events.end(), 1002u);
    const auto rebuilt = std::find(events.begin(), events.end(), uint32_t{ksadmin::kRebuildComplete});
    ASSERT_NE(verified, events.end());
    ASSERT_NE(rebuilt, events.end());
    EXPECT_LT(verified, rebuilt);
}

}  // namespace
