// The login threads on their own: logins beyond the threads wait for one, a login that waited too long is
// told so (run = false), logins beyond the waiting places are refused, and a stop hands every login not
// begun back unrun.
#include "server/ma/login_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A gate the running logins wait at until the test opens it.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    void Wait()
    {
        std::unique_lock guard(lock);
        opened.wait(guard, [this] { return open; });
    }
    void Open()
    {
        {
            std::lock_guard guard(lock);
            open = true;
        }
        opened.notify_all();
    }
};

TEST(LoginThreads, LoginsWaitForAThreadAndThoseThatWaitedTooLongAreNotRun)
{
    qpma::LoginThreads threads(100ms);
    threads.Start(1);
    Gate gate;
    std::atomic<int> ran{0};
    std::atomic<int> notRun{0};
    std::atomic<int> ended{0};
    auto job = [&](bool run) {
        if (run) {
            gate.Wait();
            ++ran;
        } else {
            ++notRun;
        }
        ++ended;
    };
    // One running and four waiting places for the one thread; the sixth is refused.
    for (size_t i = 0; i < 1 + qpma::LoginThreads::kWaitingPerThread; ++i)
        EXPECT_TRUE(threads.Submit(job)) << i;
    EXPECT_FALSE(threads.Submit(job));
    std::this_thread::sleep_for(300ms);  // the waiting ones wait longer than allowed
    gate.Open();
    for (int i = 0; i < 500 && ended.load() < 5; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(notRun.load(), 4);
    // Places are free again, and a login that finds a thread at once runs.
    EXPECT_TRUE(threads.Submit(job));
    for (int i = 0; i < 500 && ended.load() < 6; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ran.load(), 2);
    threads.Stop();
}

TEST(LoginThreads, AStopHandsTheLoginsNotBegunBackUnrun)
{
    qpma::LoginThreads threads(10s);
    threads.Start(1);
    Gate gate;
    std::atomic<int> ran{0};
    std::atomic<int> notRun{0};
    auto job = [&](bool run) {
        if (!run) {
            ++notRun;
            return;
        }
        gate.Wait();
        ++ran;
    };
    ASSERT_TRUE(threads.Submit(job));
    ASSERT_TRUE(threads.Submit(job));
    ASSERT_TRUE(threads.Submit(job));
    std::this_thread::sleep_for(50ms);  // the first has begun
    std::thread stopper([&] { threads.Stop(); });
    std::this_thread::sleep_for(50ms);
    gate.Open();  // the running one ends; the stop waited for it
    stopper.join();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(notRun.load(), 2);
    EXPECT_FALSE(threads.Submit(job));  // stopped
}

}  // namespace
