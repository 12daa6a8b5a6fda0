/*
 * Exercises the semaphore calls through handles passed by address: creation and first count,
 * signals, refused arguments, timed and endless waits, and the scoped guard. Most tests hold the
 * handle in a Sem, which destroys it when the test ends. Where a wait might hang, a helper thread
 * makes it and raises an atomic flag, which the test polls with WaitFor before joining, so a lost
 * signal becomes a failure instead of a blocked run. A wait with timeout 0 is a try that returns
 * at once.
 */
#include "server/base/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include "server/base/result_codes.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Polls `done` until it is true or `limit` passes; true when it became true.
bool WaitFor(const std::atomic<bool>& done, milliseconds limit = milliseconds(10000))
{
    // The steady clock keeps changes of the system time from shortening or stretching the limit.
    const auto end = Clock::now() + limit;
    while (!done.load()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// A semaphore destroyed at the end of the test (unless a hung helper still needs it: then it is leaked).
struct Sem {
    VHB_MSEM h = nullptr;
    bool leak = false;
    ~Sem()
    {
        if (h != nullptr && !leak) VhbMSemDestroy(&h);
    }
};

TEST(Semaphore, CreateGivesAFreeSemaphoreAndDestroyClearsTheHandle)
{
    VHB_MSEM sem = nullptr;
    ASSERT_EQ(VhbMSemCreate(&sem), QP_OK);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(VhbMSemWait(&sem, 0), QP_OK);
    EXPECT_EQ(VhbMSemWait(&sem, 0), VHB_ERR_SEM_NOT_OBTAINED);  // count 1: a second try is busy
    EXPECT_EQ(VhbMSemSignal(&sem), QP_OK);
    EXPECT_EQ(VhbMSemDestroy(&sem), QP_OK);
    EXPECT_EQ(sem, nullptr);
}

TEST(Semaphore, CreateExIsBornTakenUnlessAskedNotTo)
{
    struct Case { int doNotTake; RESULT firstTry; };
    // Born taken means count 0, so the first try is busy; with a nonzero argument the try takes
    // the single count. Both cases then stand at 0, which is why the same signal and wait follow.
    const Case cases[] = {{0, VHB_ERR_SEM_NOT_OBTAINED}, {1, QP_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doNotTake);
        Sem s;
        ASSERT_EQ(VhbMSemCreateEx(&s.h, c.doNotTake), QP_OK);
        EXPECT_EQ(VhbMSemWait(&s.h, 0), c.firstTry);
        EXPECT_EQ(VhbMSemSignal(&s.h), QP_OK);
        EXPECT_EQ(VhbMSemWait(&s.h, 0), QP_OK);
    }
}

TEST(Semaphore, CountsEverySignal)
{
    Sem s;
    ASSERT_EQ(VhbMSemCreate(&s.h), QP_OK);
    EXPECT_EQ(VhbMSemSignal(&s.h), QP_OK);
    EXPECT_EQ(VhbMSemSignal(&s.h), QP_OK);
    // Create gives 1 and two signals make 3, so three tries succeed and the fourth is busy.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(VhbMSemWait(&s.h, 0), QP_OK) << i;
    EXPECT_EQ(VhbMSemWait(&s.h, 0), VHB_ERR_SEM_NOT_OBTAINED);
}

TEST(Semaphore, NullReferencesAndHandlesAreRefused)
{
    VHB_MSEM none = nullptr;
    struct Case { const char* what; RESULT rc; RESULT expected; };
    // The calls run while the table is filled, top to bottom, and the loop only compares what they
    // returned. A null reference and a reference to a null handle get different codes.
    const Case cases[] = {
        {"create null ref", VhbMSemCreate(nullptr), KTRMM_ERR_MEMORY},
        {"createEx null ref", VhbMSemCreateEx(nullptr, 1), KTRMM_ERR_MEMORY},
        {"destroy null ref", VhbMSemDestroy(nullptr), KTRMM_ERR_MEMORY},
        {"wait null ref", VhbMSemWait(nullptr, 0), KTRMM_ERR_MEMORY},
        {"signal null ref", VhbMSemSignal(nullptr), KTRMM_ERR_MEMORY},
        {"destroy null handle", VhbMSemDestroy(&none), VHB_ERR_SEM_NOT_SEM},
        {"wait null handle", VhbMSemWait(&none, 0), VHB_ERR_SEM_NOT_SEM},
        {"signal null handle", VhbMSemSignal(&none), VHB_ERR_SEM_NOT_SEM},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rc, c.expected) << c.what;
    EXPECT_EQ(none, nullptr);
}

TEST(Semaphore, SomethingElseIsNotASemaphore)
{
    alignas(16) char notASemaphore[64] = "misw and more";
    // The handle type takes a char pointer without a cast, so the compiler does not catch a wrong
    // pointer and the calls have to check at run time.
    VHB_MSEM h = notASemaphore;
    EXPECT_EQ(VhbMSemWait(&h, 0), VHB_ERR_SEM_NOT_SEM);
    EXPECT_EQ(VhbMSemWait(&h, 500), VHB_ERR_SEM_NOT_SEM);
    EXPECT_EQ(VhbMSemSignal(&h), VHB_ERR_SEM_NOT_SEM);
    EXPECT_EQ(h, static_cast<VHB_MSEM>(notASemaphore));
    EXPECT_EQ(VhbMSemDestroy(&h), VHB_ERR_SEM_NOT_SEM);
    EXPECT_EQ(h, nullptr);  // cleared in every case
}

TEST(Semaphore, TryOnATakenSemaphoreFails)
{
    Sem s;
    ASSERT_EQ(VhbMSemCreateEx(&s.h, 0), QP_OK);
    EXPECT_EQ(VhbMSemWait(&s.h, 0), VHB_ERR_SEM_NOT_OBTAINED);
}

// Timed waits on a taken semaphore give up with 0x8605, and only after waiting (lower bounds only: a slow
// machine may take longer). 1 and 999 ms carry the deadline's nanoseconds into the seconds.
TEST(Semaphore, TimedWaitOnATakenSemaphoreTimesOut)
{
    Sem s;
    ASSERT_EQ(VhbMSemCreateEx(&s.h, 0), QP_OK);
    struct Case { uint32_t timeoutMs; long long atLeastMs; };
    // The bounds sit below the timeouts to leave some slack; for 1 ms the bound is 0, so only the
    // return code counts. A timed-out wait takes nothing, so one semaphore serves all three cases.
    const Case cases[] = {{1, 0}, {500, 400}, {999, 850}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        const auto start = Clock::now();
        EXPECT_EQ(VhbMSemWait(&s.h, c.timeoutMs), VHB_ERR_SEM_NOT_OBTAINED);
        EXPECT_GE(MsSince(start), c.atLeastMs);
    }
}

TEST(Semaphore, TimedWaitSucceedsWhenSignalledInTime)
{
    Sem s;
    ASSERT_EQ(VhbMSemCreateEx(&s.h, 0), QP_OK);
    // The delay lets the wait usually begin first. Should the signal win, the count keeps it and
    // the wait still succeeds.
    std::thread poster([&] {
        std::this_thread::sleep_for(milliseconds(50));
        VhbMSemSignal(&s.h);
    });
    EXPECT_EQ(VhbMSemWait(&s.h, 20000), QP_OK);
    poster.join();
}

// A wait without limit returns only once another thread signals.
TEST(Semaphore, WaitForeverReturnsWhenSignalled)
{
    Sem s;
    ASSERT_EQ(VhbMSemCreateEx(&s.h, 0), QP_OK);
    std::atomic<bool> done{false};
    std::atomic<RESULT> rc{0xFFFF};
    std::thread waiter([&] {
        // The result is stored before the flag, so a test that sees `done` true also reads the
        // final `rc`.
        rc = VhbMSemWait(&s.h, VHB_WAIT_FOREVER);
        done = true;
    });
    // Gives the waiter time to reach its wait. A slow start cannot fail the next check, since
    // `done` is then false as well.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_FALSE(done.load()) << "returned before the signal";
    EXPECT_EQ(VhbMSemSignal(&s.h), QP_OK);
    if (!WaitFor(done)) {
        ADD_FAILURE() << "the waiter never returned";
        s.leak = true;
        waiter.detach();
        return;
    }
    waiter.join();
    EXPECT_EQ(rc.load(), QP_OK);
}

// As a mutex (count 1) it keeps several threads' read-modify-write cycles apart.
TEST(Semaphore, ServesAsAMutex)
{
    Sem s;
    ASSERT_EQ(VhbMSemCreate(&s.h), QP_OK);
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    long counter = 0;  // guarded by s
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                VhbMSemGuard guard(&s.h);
                // A thread that fails to get the semaphore stops early, which leaves the total
                // short of 8 * 2000 = 16000.
                if (!guard.owns()) return;
                const long seen = counter;
                // Every 64th round yields between the read and the write, so that without
                // exclusion another thread could step in and an increment would be lost.
                if ((i & 63) == 0) std::this_thread::yield();
                counter = seen + 1;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(Semaphore, GuardReleasesOnlyWhatItTook)
{
    Sem s;
    ASSERT_EQ(VhbMSemCreate(&s.h), QP_OK);
    {
        VhbMSemGuard held(&s.h);
        EXPECT_TRUE(held.owns());
        // The guards end in reverse order: `busy` has nothing to give back, then `held` signals
        // once and the count is 1. Had `busy` signalled too, the count would be 2 and the second
        // try below would succeed.
        VhbMSemGuard busy(&s.h, 0);
        EXPECT_FALSE(busy.owns());
        EXPECT_EQ(busy.result(), VHB_ERR_SEM_NOT_OBTAINED);
    }
    EXPECT_EQ(VhbMSemWait(&s.h, 0), QP_OK);  // free again, and counted once
    EXPECT_EQ(VhbMSemWait(&s.h, 0), VHB_ERR_SEM_NOT_OBTAINED);
}

#if !defined(_WIN32)
// An empty handler is needed because SIGUSR1 ends the process by default, and an ignored signal
// would not interrupt the wait.
void IgnoreSignal(int) {}

// A signal that interrupts a wait does not end it: timed waits still run to their deadline, and waits
// without limit still wait for the post.
TEST(Semaphore, WaitsAreRepeatedWhenASignalInterrupts)
{
    struct sigaction action{};
    struct sigaction previous{};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the system wait returns EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    struct Case { uint32_t timeoutMs; bool post; RESULT expected; long long atLeastMs; };
    // Signals arrive at about 100, 200 and 300 ms. A wait ended by the first would last near 100
    // ms, below both bounds; the endless one is posted only after the third, hence 250.
    const Case cases[] = {{600, false, VHB_ERR_SEM_NOT_OBTAINED, 500}, {VHB_WAIT_FOREVER, true, QP_OK, 250}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        Sem s;
        ASSERT_EQ(VhbMSemCreateEx(&s.h, 0), QP_OK);
        std::atomic<bool> done{false};
        std::atomic<RESULT> rc{0xFFFF};
        std::atomic<long long> waitedMs{0};
        std::thread waiter([&] {
            const auto start = Clock::now();
            rc = VhbMSemWait(&s.h, c.timeoutMs);
            waitedMs = MsSince(start);
            done = true;
        });
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(milliseconds(100));
            // Aimed at the waiting thread; a signal sent to the whole process could be handled by
            // another thread.
            pthread_kill(waiter.native_handle(), SIGUSR1);
        }
        if (c.post) {
            EXPECT_FALSE(done.load());
            VhbMSemSignal(&s.h);
        }
        if (!WaitFor(done)) {
            ADD_FAILURE() << "the waiter never returned";
            s.leak = true;
            waiter.detach();
            continue;
        }
        waiter.join();
        EXPECT_EQ(rc.load(), c.expected);
        EXPECT_GE(waitedMs.load(), c.atLeastMs);
    }
    // Puts back the earlier action, which the whole process shares.
    sigaction(SIGUSR1, &previous, nullptr);
}
#endif

}  // namespace
