// The folder's group commit: names made while a sync runs share the next one, none returns before a sync
// that began after it, and a failed sync is reported to the thread that ran it while the others try again.
#include "server/aa/archive/folder_sync_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "server/aa/store/tests/store_test_folder.h"
#include "server/base/files.h"
#include "server/base/result_codes.h"

namespace {

// The first folder sync is held until released, so that the others arrive while it runs; it fails when
// asked to.
std::atomic<bool> g_hold{true};
std::atomic<bool> g_failFirst{false};
std::atomic<int> g_started{0};

RESULT HoldFirstSync(KtrioCall call)
{
    if (call != KtrioCall::SyncFolder) return 0;
    if (g_started++ != 0) return 0;
    while (g_hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return g_failFirst.load() ? KTRIO_ERR_DISK_FULL : 0;
}

TEST(FolderSyncGroup, NamesMadeDuringASyncShareTheNext)
{
    StoreTestFolder folder;
    for (const bool failFirst : {false, true}) {
        SCOPED_TRACE(failFirst);
        g_hold = true;
        g_failFirst = failFirst;
        g_started = 0;
        KtrioSetFaultHook(HoldFirstSync);
        FolderSyncGroup group(folder.Path(""));
        RESULT first = 1;
        std::thread leader([&] { first = group.Sync(); });
        while (g_started.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        constexpr int kOthers = 6;
        std::vector<RESULT> results(kOthers, 1);
        std::vector<std::thread> others;
        for (int i = 0; i < kOthers; ++i) others.emplace_back([&, i] { results[i] = group.Sync(); });
        while (group.Asked() < 1 + kOthers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_hold = false;
        leader.join();
        for (std::thread& t : others) t.join();
        KtrioSetFaultHook(nullptr);
        EXPECT_EQ(first, failFirst ? KTRIO_ERR_DISK_FULL : 0);
        for (RESULT rc : results) EXPECT_EQ(rc, 0);
        // The held sync, then one for the six that waited.
        EXPECT_EQ(group.Runs(), 2u);
    }
}

}  // namespace
