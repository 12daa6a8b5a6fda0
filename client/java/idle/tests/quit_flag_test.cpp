// Watchers retired while they start, end on their own or run: each frees its own quit flag exactly once
// and no flag is written after it is freed (the sanitizers see both).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "client/java/idle/watcher_control.h"

namespace idle {
namespace {

std::atomic<int> g_ended;

void EndsOnItsOwn(QuitFlag* quit)
{
    ReleaseQuitFlag(quit);
    ++g_ended;
}

void RunsUntilTold(QuitFlag* quit)
{
    while (quit->load() == 0) std::this_thread::yield();
    ReleaseQuitFlag(quit);
    ++g_ended;
}

TEST(QuitFlagTest, EveryWatcherFreesItsFlagWhetherToldOrNot)
{
    constexpr int kWatchers = 200;
    // Each start retires the watcher before it, which may be ending on its own at that moment.
    for (int i = 0; i < kWatchers; ++i) ASSERT_EQ(IdleStart(1, [] { return 0; }, i % 2 ? EndsOnItsOwn : RunsUntilTold), 0);
    RetireWatcher();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_ended < kWatchers && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(g_ended, kWatchers);
    EXPECT_EQ(g_pbQuitThread.load(), nullptr);
}

}  // namespace
}  // namespace idle
