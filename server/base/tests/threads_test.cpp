/*
 * Exercises a thread layer in which an owner drives a thread through its record: command bits go
 * in, status bits come back, and the record is destroyed once the ended bit is set. A test takes a
 * Probe from the fixture, starts a thread function with the probe's address as first argument, and
 * meets the thread through the semaphores `reached` and `go`. Threads that a test leaves behind
 * are stopped and destroyed at teardown, so a failed ASSERT may return early. A derived fixture
 * runs the same steps under the memory manager's test model and demands that frees match
 * allocations.
 */
#include "server/base/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/tests/test_env.h"

namespace {

using qptest::SetEnv;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Every wait of these tests is bounded, so that a failure never hangs the run.
constexpr uint32_t kBoundMs = 10000;
// A thread function that was never told to stop still ends after this long.
constexpr milliseconds kThreadLifeCap(30000);

// What a test's thread reports back. Semaphores order the thread's plain writes before the test reads them.
struct Probe {
    VHB_MSEM reached = nullptr;  // posted by the thread at its checkpoint
    VHB_MSEM go = nullptr;       // posted by the test to let the thread go on
    bool holdAtStop = false;     // Cooperative: wait for `go` after reporting status 4

    // Stored after hookRecord, so whoever reads true here also sees the record.
    std::atomic<bool> hookRan{false};
    VHB_THREAD* hookRecord = nullptr;
    bool hookBeforeFunction = false;
    MM_VOID handle = nullptr;
    uintptr_t arg2 = 0;
    uintptr_t arg3 = 0;
    VHB_THREAD_ID id = 0;
    uint32_t statusSeen = 0;
    std::atomic<int> runs{0};
    size_t stackSize = 0;
    // Stays false where the system's name cannot be read; on Windows the name check is then
    // skipped.
    bool osNameKnown = false;
    char osName[32] = {};

    Probe()
    {
        VhbMSemCreateEx(&reached, 0);
        VhbMSemCreateEx(&go, 0);
    }
    // The thread must have ended before this runs, because it may still use both semaphores. The
    // fixture releases the probe without destroying it when a thread hangs.
    ~Probe()
    {
        VhbMSemDestroy(&reached);
        VhbMSemDestroy(&go);
    }
};

// The hook and the thread functions here take arg1 to be a Probe's address, which Start puts
// there. Starting one of them with anything else in arg1 would make them write through a wild
// pointer.
Probe* ProbeOf(uintptr_t arg)
{
    return reinterpret_cast<Probe*>(arg);
}

void Hook(VHB_THREAD* record)
{
    // The probe is reached through the record itself, so the arguments must already be stored in
    // the record when the hook is called.
    Probe* p = ProbeOf(record->arg1);
    p->hookRecord = record;
    p->hookRan = true;
}

// Reports what it sees, posts `reached` and waits for `go`.
uint32_t Holding(MM_VOID thread, uintptr_t arg1, uintptr_t arg2, uintptr_t arg3)
{
    Probe* p = ProbeOf(arg1);
    // Read before anything else, so that it tells whether the hook had finished when the function
    // began.
    p->hookBeforeFunction = p->hookRan.load();
    p->handle = thread;
    p->arg2 = arg2;
    p->arg3 = arg3;
    p->id = VhbThrdId();
#if defined(_WIN32)
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // The function is looked up at run time because older Windows versions do not export it; a
    // direct import would keep the whole test program from starting there.
    const auto getDescription = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetThreadDescription")));
    PWSTR description = nullptr;
    if (getDescription != nullptr && SUCCEEDED(getDescription(GetCurrentThread(), &description))) {
        p->osNameKnown = WideCharToMultiByte(CP_UTF8, 0, description, -1, p->osName, sizeof p->osName,
                                             nullptr, nullptr) != 0;
        // The system allocates the description, and the caller has to release it with LocalFree.
        LocalFree(description);
    }
#else
    p->osNameKnown = pthread_getname_np(pthread_self(), p->osName, sizeof p->osName) == 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &p->stackSize);
        pthread_attr_destroy(&attr);
    }
#endif
    // The fields above must be filled in before this post, since the test reads them as soon as
    // its wait returns.
    VhbMSemSignal(&p->reached);
    // Keeps the thread alive while the test examines its record. Commands are not read here, so a
    // stop command alone does not end this function: it takes a post of `go` or the time-out.
    VhbMSemWait(&p->go, kBoundMs);
    return 0;
}

// The system's stop protocol, as every thread of the server programs follows it.
uint32_t Cooperative(MM_VOID thread, uintptr_t arg1, uintptr_t, uintptr_t)
{
    Probe* p = ProbeOf(arg1);
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    const auto end = Clock::now() + kThreadLifeCap;
    while (Clock::now() < end) {
        uint32_t command = 0;
        // The bit is tested rather than the whole value, because other bits can arrive in the same
        // read, such as the initial command 1. Reading also clears the bits, so a stop is seen
        // once and must be acted on here.
        if (VhbThrdGetCommand(thread, &command) == QP_OK && (command & VHB_THREAD_CMD_STOP)) {
            VhbThrdSetStatus(thread, VHB_THREAD_STATUS_STOPPING);
            // Without this hold the end of the thread could replace status 4 with 8 between two
            // polls of the test, which would then never see 4.
            if (p->holdAtStop) VhbMSemWait(&p->go, kBoundMs);
            return 0;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return 1;
}

// Reports status 1 then 4, reads the status back and ends.
uint32_t ReportTwice(MM_VOID thread, uintptr_t arg1, uintptr_t, uintptr_t)
{
    Probe* p = ProbeOf(arg1);
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_STOPPING);
    // Read inside the thread, before its end changes the status once more, so the value shows only
    // the effect of the two writes.
    VhbThrdGetStatus(thread, &p->statusSeen);
    VhbMSemSignal(&p->reached);
    return 0;
}

// Counts its runs and ends at once.
uint32_t CountRun(MM_VOID thread, uintptr_t arg1, uintptr_t arg2, uintptr_t arg3)
{
    Probe* p = ProbeOf(arg1);
    p->arg2 = arg2;
    p->arg3 = arg3;
    p->runs++;
    VhbMSemSignal(&p->reached);
    return 0;
}

// Polls the status until every bit of `bits` is set (or `exact` matches, when given); false on time-out.
bool WaitStatus(MM_VOID thread, uint32_t bits, std::optional<uint32_t> exact = std::nullopt)
{
    const auto end = Clock::now() + milliseconds(kBoundMs);
    for (;;) {
        uint32_t status = 0;
        if (VhbThrdGetStatus(thread, &status) != QP_OK) return false;
        // With status 13, bits 8 matches (13 & 8 = 8) but exact 8 does not. Callers that pass bits
        // 0 also pass an exact value; without one, 0 would match at once.
        if (exact ? status == *exact : (status & bits) == bits) return true;
        // The deadline is checked after the status, so at least one reading is made however late
        // the thread runs.
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
}

uint32_t StatusOf(MM_VOID thread)
{
    // If the call wrote nothing, this value would come back and fail the comparisons; its bit 8 is
    // set too, so it does not pass for a thread that is still running.
    uint32_t status = 0xDEADBEEF;
    EXPECT_EQ(VhbThrdGetStatus(thread, &status), QP_OK);
    return status;
}

// Creates and owns the probes and threads of one test. A thread that does not end in time is reported and
// left alone with its probe and record (leaked), so that it never runs on freed memory.
class ThreadsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(KtrmmTestUInit(__FILE__, __LINE__), QP_OK); }
    void TearDown() override
    {
        // Handles that a test has already destroyed are null here and are skipped.
        for (MM_VOID& h : threads_)
            StopAndDestroy(h);
        // This comes after the loop, which is what finds a hung thread. The flag does not say
        // which probe belongs to it, so all of them are given up.
        if (hung_) {
            for (auto& p : probes_)
                (void)p.release();
        }
    }

    Probe* NewProbe()
    {
        // The vector may move its pointers as it grows, but each probe keeps its address, which
        // its thread holds as arg1.
        probes_.push_back(std::make_unique<Probe>());
        return probes_.back().get();
    }

    // Starts a thread whose record the fixture stops and destroys at the end unless the test does.
    MM_VOID& Start(uint32_t flags, const char* name, VHB_THREAD_FUNC func, Probe* p, uint32_t stack = 0,
                   uintptr_t arg2 = 0, uintptr_t arg3 = 0, VHB_THREAD_HOOK hook = nullptr)
    {
        // The slot exists before the creation, so the handle is written straight into the
        // fixture's list. If it stays null, teardown passes over it. A test that destroys through
        // the returned reference clears this same slot.
        threads_.push_back(nullptr);
        MM_VOID& h = threads_.back();
        EXPECT_EQ(
            VhbThrdCreate(&h, flags, name, func, hook, stack, reinterpret_cast<uintptr_t>(p), arg2, arg3),
            QP_OK);
        EXPECT_NE(h, nullptr);
        return h;
    }

    // Lets a held thread go, waits for its end (status bit 8) and destroys its record.
    void Finish(MM_VOID& h, Probe* p)
    {
        // The post comes first because Holding waits for `go` and does not look at the stop
        // command.
        VhbMSemSignal(&p->go);
        StopAndDestroy(h);
    }

    void StopAndDestroy(MM_VOID& h)
    {
        if (h == nullptr) return;
        VhbThrdSetCommand(h, VHB_THREAD_CMD_STOP);
        // The record may be destroyed only after the ended bit is set, since the thread reads and
        // writes it until then.
        if (!WaitStatus(h, VHB_THREAD_STATUS_ENDED)) {
            ADD_FAILURE() << "a thread did not end in time";
            hung_ = true;
            // Clearing the slot keeps teardown from waiting for the same thread again; the record
            // itself stays allocated for it.
            h = nullptr;
            return;
        }
        EXPECT_EQ(VhbThrdDestroy(&h), QP_OK);
        EXPECT_EQ(h, nullptr);
    }

    // Each success uses up one post, so after a restart a second call waits for the second run.
    bool Reached(Probe* p) { return VhbMSemWait(&p->reached, kBoundMs) == QP_OK; }

    std::vector<std::unique_ptr<Probe>> probes_;
    std::deque<MM_VOID> threads_;  // stable addresses: tests keep references
    bool hung_ = false;
};

TEST_F(ThreadsTest, CreateRunsTheHookThenTheFunctionWithItsArguments)
{
    Probe* p = NewProbe();
    // All bits but the lowest are set. On a 64-bit system a cut to 32 bits would turn
    // 0xFFFFFFFFFFFFFFFE into 0xFFFFFFFE and fail the comparison below.
    const uintptr_t big = ~uintptr_t{0} - 1;  // arguments are kept at pointer width
    MM_VOID& h = Start(0, "QP-Test", Holding, p, 0, big, 0x1234, Hook);
    ASSERT_NE(h, nullptr);
    // The id is known as soon as the creation returns.
    const VHB_THREAD_ID id = VhbThrdGetId(h);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, VhbThrdId());

    ASSERT_TRUE(Reached(p));
    EXPECT_EQ(p->id, id);
    EXPECT_EQ(p->handle, h);
    EXPECT_EQ(p->arg2, big);
    EXPECT_EQ(p->arg3, 0x1234u);
    EXPECT_TRUE(p->hookBeforeFunction);
    EXPECT_EQ(p->hookRecord, static_cast<VHB_THREAD*>(h));
    uint32_t command = 0;
    EXPECT_EQ(VhbThrdGetCommand(h, &command), QP_OK);
    // No owner has set a command yet: the record starts with this one pending.
    EXPECT_EQ(command, VHB_THREAD_CMD_INITIAL);
    EXPECT_EQ(StatusOf(h) & VHB_THREAD_STATUS_ENDED, 0u);

    VhbMSemSignal(&p->go);
    ASSERT_TRUE(WaitStatus(h, VHB_THREAD_STATUS_ENDED));
    EXPECT_EQ(StatusOf(h), VHB_THREAD_STATUS_ENDED);
    EXPECT_EQ(VhbThrdDestroy(&h), QP_OK);
    EXPECT_EQ(h, nullptr);
}

// Command 4 from the owner: the thread reports 4 and leaves; its end reports 8.
TEST_F(ThreadsTest, CooperativeStopRunsThroughStatusOneFourEight)
{
    Probe* p = NewProbe();
    p->holdAtStop = true;
    MM_VOID& h = Start(0, "QP-Coop", Cooperative, p);
    ASSERT_TRUE(WaitStatus(h, 0, VHB_THREAD_STATUS_RUNNING));
    ASSERT_EQ(VhbThrdSetCommand(h, VHB_THREAD_CMD_STOP), QP_OK);
    // Status 4 stays in place until `go` is posted, so this exact match cannot miss it.
    ASSERT_TRUE(WaitStatus(h, 0, VHB_THREAD_STATUS_STOPPING));
    VhbMSemSignal(&p->go);
    ASSERT_TRUE(WaitStatus(h, VHB_THREAD_STATUS_ENDED));
    EXPECT_EQ(StatusOf(h), VHB_THREAD_STATUS_ENDED);
    EXPECT_EQ(VhbThrdDestroy(&h), QP_OK);
}

TEST_F(ThreadsTest, StatusWritesReplaceOrWithFlagFourAddBits)
{
    struct Case {
        uint32_t flags;
        uint32_t afterOneThenFour;
        uint32_t atEnd;
    };
    // Without the flag each write replaces the last: 1, then 4, then 8 at the end. With it the
    // bits add up: 1 | 4 = 5, and 5 | 8 = 13.
    const Case cases[] = {
        {0, 4, 8},
        {VHB_THREAD_STATUS_OR, 5, 13},
        {VHB_THREAD_STATUS_OR | VHB_THREAD_NO_SEMAPHORE, 5, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        Probe* p = NewProbe();
        MM_VOID& h = Start(c.flags, "QP-Status", ReportTwice, p);
        ASSERT_TRUE(Reached(p));
        EXPECT_EQ(p->statusSeen, c.afterOneThenFour);
        ASSERT_TRUE(WaitStatus(h, VHB_THREAD_STATUS_ENDED));
        EXPECT_EQ(StatusOf(h), c.atEnd);
        EXPECT_EQ(VhbThrdDestroy(&h), QP_OK);
    }
}

TEST_F(ThreadsTest, GetCommandReturnsPendingBitsOnceAndClearsThem)
{
    for (uint32_t flags : {0u, VHB_THREAD_NO_SEMAPHORE}) {
        SCOPED_TRACE(flags);
        Probe* p = NewProbe();
        MM_VOID& h = Start(flags, "QP-Command", Holding, p);
        ASSERT_TRUE(Reached(p));
        {
            KtrmmLockGuard<VHB_THREAD> record(h);
            ASSERT_TRUE(record);
            // Only the flagged record lacks a semaphore; the steps below must give the same
            // results either way.
            EXPECT_EQ(record->semaphore == nullptr, flags == VHB_THREAD_NO_SEMAPHORE);
        }
        uint32_t command = 0xFF;
        struct Step {
            uint32_t set;
            uint32_t expected;
        };
        // A set value of 0 means read. The first read takes the initial 1 and the second finds
        // nothing. Then 4 and 1 are set without a read between them, so the next read gives 4 | 1
        // = 5 and clears both. The 0xFF entries are not compared.
        const Step steps[] = {{0, 1}, {0, 0}, {4, 0xFF}, {1, 0xFF}, {0, 5}, {0, 0}};
        for (const auto& s : steps) {
            if (s.set) {
                EXPECT_EQ(VhbThrdSetCommand(h, s.set), QP_OK);
            } else {
                EXPECT_EQ(VhbThrdGetCommand(h, &command), QP_OK);
                EXPECT_EQ(command, s.expected);
            }
        }
        Finish(h, p);
    }
}

TEST_F(ThreadsTest, CommandBitsFromManyOwnersAreEachSeenOnce)
{
    Probe* p = NewProbe();
    MM_VOID& h = Start(0, "QP-Owners", Holding, p);
    ASSERT_TRUE(Reached(p));
    uint32_t command = 0;
    // Taking the initial bit first leaves only the owners' bits. Holding reads no commands, so
    // this test is the only reader.
    ASSERT_EQ(VhbThrdGetCommand(h, &command), QP_OK);  // the initial 1
    std::vector<std::thread> owners;
    // Bits 1 to 16 together make 0x1FFFE; bit 0 is left out because the initial command uses it.
    for (int bit = 1; bit < 17; ++bit) {
        owners.emplace_back([h, bit] { VhbThrdSetCommand(h, 1u << bit); });
    }
    uint32_t seen = 0;
    for (int i = 0; i < 1000 && seen != 0x1FFFEu; ++i) {
        command = 0;
        EXPECT_EQ(VhbThrdGetCommand(h, &command), QP_OK);
        // If reading and clearing were separate steps, a bit set between them could be lost, and
        // one not yet cleared could be returned again.
        EXPECT_EQ(seen & command, 0u) << "a bit was seen twice";
        seen |= command;
        std::this_thread::yield();
    }
    for (auto& o : owners)
        o.join();
    // The loop may give up after 1000 reads while some owners have not run yet. After the joins
    // all bits are set, so one more read collects the rest.
    ASSERT_EQ(VhbThrdGetCommand(h, &command), QP_OK);
    seen |= command;
    EXPECT_EQ(seen, 0x1FFFEu);
    Finish(h, p);
}

TEST_F(ThreadsTest, NamesAreKeptUpToTwentyThreeCharacters)
{
    struct Case {
        const char* name;
        const char* kept;
    };
    const Case cases[] = {
        {"QPMA-Log", "QPMA-Log"},
        {"QPAA-Archive-Worker_012", "QPAA-Archive-Worker_012"},           // 23: whole
        {"QPAA-ModuleMaint-Thread-and-more", "QPAA-ModuleMaint-Thread"},  // cut to 23
        {"", ""},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        Probe* p = NewProbe();
        MM_VOID& h = Start(0, c.name, Holding, p);
        ASSERT_TRUE(Reached(p));
        char buffer[32];
        std::memset(buffer, 'x', sizeof buffer);
        ASSERT_EQ(VhbThrdGetName(h, buffer), QP_OK);
        EXPECT_STREQ(buffer, c.kept);
        // The rest of the 24 bytes must be zeros, not just one terminator: after the 8 characters
        // of "QPMA-Log", bytes 8 to 23 are checked.
        for (size_t i = std::strlen(c.kept); i < VHB_THREAD_NAME_SIZE; ++i)
            EXPECT_EQ(buffer[i], '\0') << i;
        EXPECT_EQ(buffer[VHB_THREAD_NAME_SIZE], 'x');  // nothing written past the 24 bytes
#if defined(_WIN32)
        if (p->osNameKnown) {
            EXPECT_EQ(std::string(p->osName), c.kept);
        }
#else
        EXPECT_TRUE(p->osNameKnown);
        // "QPAA-Archive-Worker_012" is seen by the system as "QPAA-Archive-Wo". A new Linux thread
        // inherits its creator's name, so the empty cases show that an empty name is set as well.
        EXPECT_EQ(std::string(p->osName), std::string(c.kept).substr(0, 15));  // the system keeps 15
#endif
        Finish(h, p);
    }
}

TEST_F(ThreadsTest, StacksHaveAtLeast256KB)
{
    struct Case {
        uint32_t asked;
        uint32_t used;
    };
    // Sizes below 0x40000 are raised to it, so 0x9000 (36 KB) becomes 256 KB, while 0x80000 (512
    // KB) is kept.
    const Case cases[] = {{0, 0x40000},      {0x4000, 0x40000},  {0x9000, 0x40000},
                          {0xD000, 0x40000}, {0x40000, 0x40000}, {0x80000, 0x80000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        Probe* p = NewProbe();
        MM_VOID& h = Start(0, "QP-Stack", Holding, p, c.asked);
        ASSERT_TRUE(Reached(p));
        {
            KtrmmLockGuard<VHB_THREAD> record(h);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->stackSize, c.used);
        }
#if !defined(_WIN32)
        EXPECT_GE(p->stackSize, c.used);  // what the system actually gave the thread
#endif
        Finish(h, p);
    }
}

TEST_F(ThreadsTest, TypeAndCreateFlagsReadBack)
{
    Probe* p = NewProbe();
    const uint32_t flags = VHB_THREAD_STATUS_OR | 0x100;  // the layer keeps any bits
    MM_VOID& h = Start(flags, "QP-Type", Holding, p);
    ASSERT_TRUE(Reached(p));
    uint32_t value = 0;
    EXPECT_EQ(VhbThrdGetThreadType(h, &value), QP_OK);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(VhbThrdSetThreadType(h, 3), QP_OK);
    EXPECT_EQ(VhbThrdGetThreadType(h, &value), QP_OK);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(VhbThrdGetCreateFlags(h, &value), QP_OK);
    EXPECT_EQ(value, flags);
    Finish(h, p);
}

TEST_F(ThreadsTest, RestartStartsTheSameThreadAgain)
{
    Probe* p = NewProbe();
    // The stack size lies above the minimum and the two arguments differ, so a restart that lost
    // any of them would show in the checks below.
    MM_VOID& h = Start(VHB_THREAD_STATUS_OR, "QP-Restart", CountRun, p, 0x80000, 7, 9);
    ASSERT_TRUE(Reached(p));
    ASSERT_TRUE(WaitStatus(h, VHB_THREAD_STATUS_ENDED));
    VhbThrdSetThreadType(h, 5);
    const VHB_THREAD_ID firstId = VhbThrdGetId(h);

    ASSERT_EQ(VhbThrdRestart(&h), QP_OK);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(Reached(p));
    ASSERT_TRUE(WaitStatus(h, VHB_THREAD_STATUS_ENDED));
    EXPECT_EQ(p->runs.load(), 2);
    EXPECT_EQ(p->arg2, 7u);
    EXPECT_EQ(p->arg3, 9u);
    EXPECT_NE(VhbThrdGetId(h), 0u);
    (void)firstId;  // the system may give the new thread the same id again
    char name[VHB_THREAD_NAME_SIZE];
    EXPECT_EQ(VhbThrdGetName(h, name), QP_OK);
    EXPECT_STREQ(name, "QP-Restart");
    uint32_t flags = 0;
    EXPECT_EQ(VhbThrdGetCreateFlags(h, &flags), QP_OK);
    EXPECT_EQ(flags, VHB_THREAD_STATUS_OR);
    // The guard is gone when the test body returns, before teardown stops and destroys the record.
    KtrmmLockGuard<VHB_THREAD> record(h);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->stackSize, 0x80000u);
    EXPECT_EQ(record->threadFunc, &CountRun);
}

TEST_F(ThreadsTest, ManyThreadsStartAndStopTogether)
{
    constexpr int kCount = 16;
    std::vector<MM_VOID*> handles;
    std::set<VHB_THREAD_ID> ids;
    for (int i = 0; i < kCount; ++i) {
        MM_VOID& h = Start(0, ("QP-Many_" + std::to_string(i)).c_str(), Cooperative, NewProbe());
        ASSERT_NE(h, nullptr);
        // Pointers into the deque stay valid while Start appends further slots.
        handles.push_back(&h);
        ids.insert(VhbThrdGetId(h));
    }
    // The ids can be compared because the threads run until they are told to stop; the system may
    // give the id of an ended thread to a new one.
    EXPECT_EQ(ids.size(), size_t{kCount});
    EXPECT_EQ(ids.count(0), 0u);
    // All stop commands are sent before the first wait, so the threads end side by side and not
    // one after another.
    for (MM_VOID* h : handles)
        EXPECT_EQ(VhbThrdSetCommand(*h, VHB_THREAD_CMD_STOP), QP_OK);
    for (MM_VOID* h : handles) {
        ASSERT_TRUE(WaitStatus(*h, VHB_THREAD_STATUS_ENDED));
        EXPECT_EQ(StatusOf(*h), VHB_THREAD_STATUS_ENDED);
        EXPECT_EQ(VhbThrdDestroy(h), QP_OK);
    }
}

TEST_F(ThreadsTest, ThreadIdNamesTheCaller)
{
    const VHB_THREAD_ID mine = VhbThrdId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(VhbThrdId(), mine);
#if !defined(_WIN32)
    // On Linux the kernel's id of the main thread equals the process id.
    EXPECT_EQ(mine, static_cast<VHB_THREAD_ID>(getpid()));  // gtest runs tests on the main thread
#endif
    VHB_THREAD_ID other = 0;
    // The join makes the plain write to `other` visible here.
    std::thread([&] { other = VhbThrdId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

TEST_F(ThreadsTest, CreateRefusesNullArguments)
{
    EXPECT_EQ(VhbThrdCreate(nullptr, 0, "x", Holding, nullptr, 0, 0, 0, 0), KTRMM_ERR_MEMORY);
    // A non-null start value shows that a refused creation still clears the handle.
    MM_VOID h = reinterpret_cast<MM_VOID>(uintptr_t{0x5A5A});
    EXPECT_EQ(VhbThrdCreate(&h, 0, "x", nullptr, nullptr, 0, 0, 0, 0), KTRMM_ERR_MEMORY);
    EXPECT_EQ(h, nullptr);
}

// Every operation checks the record's marker; a block that is not a thread record is left untouched.
TEST_F(ThreadsTest, ARecordThatIsNotAThreadIsRefused)
{
    MM_VOID block = KtrmmAlloc(sizeof(VHB_THREAD), true);
    ASSERT_NE(block, nullptr);
    uint32_t value = 0;
    char name[VHB_THREAD_NAME_SIZE];
    struct Case {
        const char* what;
        RESULT rc;
    };
    // The calls run while this table is being built, in the order listed, so they can share
    // `value` and `name`.
    const Case cases[] = {
        {"GetStatus", VhbThrdGetStatus(block, &value)},
        {"SetStatus", VhbThrdSetStatus(block, 1)},
        {"SetCommand", VhbThrdSetCommand(block, 4)},
        {"GetCommand", VhbThrdGetCommand(block, &value)},
        {"GetCreateFlags", VhbThrdGetCreateFlags(block, &value)},
        {"GetName", VhbThrdGetName(block, name)},
        {"SetThreadType", VhbThrdSetThreadType(block, 1)},
        {"GetThreadType", VhbThrdGetThreadType(block, &value)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rc, VHB_ERR_THREAD_NOT_THREAD) << c.what;
    EXPECT_EQ(VhbThrdGetId(block), 0u);

    // A copy is passed because destroying clears the handle it is given, even when it refuses;
    // `block` is still needed for the comparison and the free.
    MM_VOID copy = block;
    EXPECT_EQ(VhbThrdRestart(&copy), VHB_ERR_THREAD_NOT_THREAD);
    EXPECT_EQ(copy, block);
    EXPECT_EQ(VhbThrdDestroy(&copy), VHB_ERR_THREAD_NOT_THREAD);
    EXPECT_EQ(copy, nullptr);  // cleared before the check
    const std::vector<char> zeros(sizeof(VHB_THREAD), 0);
    // The block began as zeros, so any byte written by a refused call would show here.
    EXPECT_EQ(std::memcmp(block, zeros.data(), zeros.size()), 0);
    EXPECT_EQ(KtrmmFree(block), QP_OK);
}

TEST_F(ThreadsTest, NullHandlesAndOutArgumentsAreRefused)
{
    uint32_t value = 0;
    char name[VHB_THREAD_NAME_SIZE];
    MM_VOID none = nullptr;
    struct Case {
        const char* what;
        RESULT rc;
    };
    const Case nullHandle[] = {
        {"GetStatus", VhbThrdGetStatus(nullptr, &value)},
        {"SetStatus", VhbThrdSetStatus(nullptr, 1)},
        {"SetCommand", VhbThrdSetCommand(nullptr, 4)},
        {"GetCommand", VhbThrdGetCommand(nullptr, &value)},
        {"GetCreateFlags", VhbThrdGetCreateFlags(nullptr, &value)},
        {"GetName", VhbThrdGetName(nullptr, name)},
        {"SetThreadType", VhbThrdSetThreadType(nullptr, 1)},
        {"GetThreadType", VhbThrdGetThreadType(nullptr, &value)},
        {"Destroy null ref", VhbThrdDestroy(nullptr)},
        {"Destroy null handle", VhbThrdDestroy(&none)},
        {"Restart null ref", VhbThrdRestart(nullptr)},
        {"Restart null handle", VhbThrdRestart(&none)},
    };
    for (const auto& c : nullHandle)
        EXPECT_EQ(c.rc, KTRMM_ERR_MEMORY) << c.what;
    EXPECT_EQ(VhbThrdGetId(nullptr), 0u);

    // A real thread is used, so the null out argument is the only reason left for a refusal.
    Probe* p = NewProbe();
    MM_VOID& h = Start(0, "QP-Null", Holding, p);
    ASSERT_TRUE(Reached(p));
    const Case nullOut[] = {
        {"GetStatus", VhbThrdGetStatus(h, nullptr)},           {"GetCommand", VhbThrdGetCommand(h, nullptr)},
        {"GetCreateFlags", VhbThrdGetCreateFlags(h, nullptr)}, {"GetName", VhbThrdGetName(h, nullptr)},
        {"GetThreadType", VhbThrdGetThreadType(h, nullptr)},
    };
    for (const auto& c : nullOut)
        EXPECT_EQ(c.rc, KTRMM_ERR_MEMORY) << c.what;
    Finish(h, p);
}

// ---- In the memory manager's test model: blocks are checked on every call and counted. ----

// Blocks allocated and freed while the test model is in force (reported by the manager's observer).
struct BlockLedger {
    std::mutex mutex;
    std::set<MM_VOID> live;
    int allocations = 0;
    int frees = 0;

    // `user` carries the ledger's address as given to the manager in SetUp. Code 1 adds a block
    // and code 2 removes one; other codes change nothing. The lock is needed because the threads
    // under test allocate and free too.
    static void Observe(int code, MM_VOID block, uint32_t, uintptr_t user, uintptr_t)
    {
        auto* ledger = reinterpret_cast<BlockLedger*>(user);
        std::lock_guard<std::mutex> lock(ledger->mutex);
        if (code == 1) {
            ledger->allocations++;
            ledger->live.insert(block);
        } else if (code == 2) {
            ledger->frees++;
            ledger->live.erase(block);
        }
    }
    // Only the address is compared, so a block that has already been freed can be asked about.
    bool IsLive(MM_VOID block)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return live.count(block) != 0;
    }
};

class ThreadsInTestModel : public ThreadsTest {
  protected:
    void SetUp() override
    {
        const char* previous = std::getenv("ENG_MEMTST_REL");
        // The text is copied because setting the variable may invalidate the pointer from getenv.
        // An empty optional means that the variable was not set.
        if (previous) previousRel_ = previous;
        SetEnv("ENG_MEMTST_REL", "on");
        testing::internal::CaptureStderr();
        // Teardown runs even when an ASSERT below fails, and this flag tells it that a capture has
        // to be ended.
        capturing_ = true;
        ASSERT_EQ(KtrmmTestUInit(__FILE__, __LINE__), QP_OK);
        ASSERT_EQ(KtrmmTestIsTestModel(), 1);
        KtrmemSetDebugCallback(&BlockLedger::Observe, reinterpret_cast<uintptr_t>(&ledger_), 0);
    }
    void TearDown() override
    {
        // The remaining records are freed first, while the observer still counts. It is removed
        // before the ledger is examined and before the ledger goes away with the fixture.
        ThreadsTest::TearDown();
        KtrmemSetDebugCallback(nullptr, 0, 0);
        // A hung thread still holds its record, so the counts could not balance and the manager
        // must stay usable for it.
        if (!hung_) {
            EXPECT_EQ(ledger_.allocations, ledger_.frees);
            EXPECT_TRUE(ledger_.live.empty());
            EXPECT_EQ(KtrmmTestUCleanup(__FILE__, __LINE__), QP_OK);
        }
        // The variable is restored before the manager is initialised again, because the new model
        // depends on it.
        SetEnv("ENG_MEMTST_REL", previousRel_ ? previousRel_->c_str() : nullptr);
        if (!hung_) KtrmmTestUInit(__FILE__, __LINE__);  // back to the model of the environment
        if (capturing_) {
            const std::string report = testing::internal::GetCapturedStderr();
            EXPECT_EQ(report.find("Memory Testing has detected an ERROR"), std::string::npos) << report;
        }
    }

    BlockLedger ledger_;
    std::optional<std::string> previousRel_;
    bool capturing_ = false;
};

TEST_F(ThreadsInTestModel, CooperativeStopLeavesNoBlockBehind)
{
    Probe* p = NewProbe();
    MM_VOID& h = Start(0, "QP-Coop", Cooperative, p);
    ASSERT_TRUE(WaitStatus(h, 0, VHB_THREAD_STATUS_RUNNING));
    EXPECT_TRUE(ledger_.IsLive(h));
    StopAndDestroy(h);
    EXPECT_EQ(KtrmmTestCheckMem("threads"), 1);
}

// A self-destroying thread frees its own record when its function returns; nobody waits for it.
TEST_F(ThreadsInTestModel, SelfDestroyingThreadFreesItsOwnRecord)
{
    for (uint32_t flags : {VHB_THREAD_SELF_DESTROY, VHB_THREAD_SELF_DESTROY | VHB_THREAD_NO_SEMAPHORE}) {
        SCOPED_TRACE(flags);
        Probe* p = NewProbe();
        // A local handle, not one of the fixture's: the record frees itself, and teardown must not
        // stop or destroy it a second time.
        MM_VOID h = nullptr;
        ASSERT_EQ(VhbThrdCreate(&h, flags, "HTTP Handler", CountRun, nullptr, 0x9000,
                                reinterpret_cast<uintptr_t>(p), 0, 0),
                  QP_OK);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(Reached(p));
        const auto end = Clock::now() + milliseconds(kBoundMs);
        // The thread posts `reached` before its function returns, so the record may still exist at
        // this point and its release has to be polled for.
        while (ledger_.IsLive(h) && Clock::now() < end)
            std::this_thread::sleep_for(milliseconds(2));
        if (ledger_.IsLive(h)) {
            ADD_FAILURE() << "the record was not freed";
            // The thread may still be running, so teardown must leave its probe alone.
            hung_ = true;
            return;
        }
        EXPECT_EQ(p->runs.load(), 1);
    }
}

}  // namespace
