/*
 * Runs the engine's memory calls in memory-test mode and compares the problem numbers and texts
 * they report with the expected ones. The fixtures differ in the option text they switch the mode
 * on with: plain, stack, checksum, shuffle or a leak range. Reports gather in a shared sink, and a
 * test has to take the ones it provokes, because teardown fails on leftovers. Teardown also closes
 * test mode, which reports blocks still allocated, so a test either frees its blocks or calls
 * Close itself and takes the leak reports.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "engine/tests/memory_test_sink.h"

namespace {

using qpenvtest::MemoryTestModeTest;
using qpenvtest::Problems;

constexpr RESULT kMemoryError = 0x8101;

using EngineMemoryTestMode = MemoryTestModeTest;

TEST_F(EngineMemoryTestMode, FaultsAreReportedAndRefused)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*run)();
        std::vector<int> problems;
    };
    const Case cases[] = {
        {"size of the data",
         [] {
             MM_VOID h = KtrmmTestAlloc(100, 0, __FILE__, __LINE__);
             EXPECT_EQ(KtrmmTestSize(h, __FILE__, __LINE__), 100);
             EXPECT_EQ(KtrmmTestFree(h, __FILE__, __LINE__), 0);
         },
         {}},
        {"request of 0 bytes",
         [] { EXPECT_EQ(KtrmmTestAlloc(0, 0, __FILE__, __LINE__), nullptr); },
         {17}},
        {"unlock of an unlocked handle",
         [] {
             MM_VOID h = KtrmmTestAlloc(8, 0, __FILE__, __LINE__);
             // The refusal leaves the block intact, so the free after it succeeds. Problem 26
             // follows 9 as a second report, the one that tells where the block was allocated.
             EXPECT_EQ(KtrmmTestUnlock(h, __FILE__, __LINE__), kMemoryError);
             EXPECT_EQ(KtrmmTestFree(h, __FILE__, __LINE__), 0);
         },
         {9, 26}},
        {"second free",
         [] {
             MM_VOID h = KtrmmTestAlloc(8, 0, __FILE__, __LINE__);
             // Read beforehand to show that the refused second free is not counted: two calls
             // raise the counter by one.
             const uint32_t frees = KtrmmTestGetFreeCount();
             EXPECT_EQ(KtrmmTestFree(h, __FILE__, __LINE__), 0);
             EXPECT_EQ(KtrmmTestFree(h, __FILE__, __LINE__), kMemoryError);
             EXPECT_EQ(KtrmmTestGetFreeCount(), frees + 1);
         },
         {8}},
        {"one byte past the data",
         [] {
             MM_VOID h = KtrmmTestAlloc(8, 0, __FILE__, __LINE__);
             auto* p = static_cast<unsigned char*>(KtrmmTestLock(h, __FILE__, __LINE__));
             // The byte right behind the 8 data bytes is a guard that must hold 'T', and the
             // unlock checks it. A refused unlock keeps the block locked, which is why the second
             // unlock below can succeed.
             p[8] = 0;
             EXPECT_EQ(KtrmmTestUnlock(h, __FILE__, __LINE__), kMemoryError);
             p[8] = 'T';  // mended: the block is sound again
             EXPECT_EQ(KtrmmTestUnlock(h, __FILE__, __LINE__), 0);
             EXPECT_EQ(KtrmmTestFree(h, __FILE__, __LINE__), 0);
         },
         {5}},
        {"free of a locked handle",
         [] {
             MM_VOID h = KtrmmTestAlloc(8, 0, __FILE__, __LINE__);
             KtrmmTestLock(h, __FILE__, __LINE__);
             // The plain free refuses a locked block and leaves it allocated; KtrmmTestFreeLocked
             // then releases it.
             EXPECT_EQ(KtrmmTestFree(h, __FILE__, __LINE__), kMemoryError);
             EXPECT_EQ(KtrmmTestFreeLocked(h, __FILE__, __LINE__), 0);
         },
         {7, 26, 27}},
        {"handle variable inside its own block",
         [] {
             MM_VOID h = nullptr;
             auto* p = static_cast<MM_VOID*>(KtrmmTestAllocLocked(32, &h, 1, __FILE__, __LINE__));
             // KtrmemTestFreeLocked sets the caller's handle variable to null, and here that
             // variable lies in the very block being freed. The call reports this as problem 28
             // but still releases the block and returns 0.
             p[1] = h;
             EXPECT_EQ(KtrmemTestFreeLocked(&p[1], __FILE__, __LINE__), 0);
         },
         {28}},
        {"handle never allocated",
         [] {
             // Pointing into the middle leaves 64 readable bytes on either side, so a look at the
             // memory around the made-up handle stays inside this buffer.
             alignas(16) static unsigned char stray[128] = {};
             EXPECT_EQ(KtrmmTestLock(stray + 64, __FILE__, __LINE__), nullptr);
         },
         {8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        // Taking the reports empties the sink, so one case's reports cannot be counted for the
        // next. The order of the numbers matters too.
        EXPECT_EQ(Problems(TakeReports()), c.problems);
    }
}

TEST_F(EngineMemoryTestMode, ReportNamesFunctionProblemAndSource)
{
    MM_VOID h = KtrmmTestAlloc(8, 0, "caller.cpp", 42);
    KtrmmTestFree(h, "caller.cpp", 43);
    KtrmmTestFree(h, "caller.cpp", 44);
    const auto reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].text.find("Function: KtrmmFree, Problem: The passed handle has already been freed!\r\n"),
              std::string::npos)
        << reports[0].text;
    EXPECT_NE(reports[0].text.find("Source -->  File: caller.cpp\t\tLine: 44\r\n"), std::string::npos);
}

TEST_F(EngineMemoryTestMode, UnreadableFileNameIsLeftOut)
{
    MM_VOID h = KtrmmTestAlloc(8, 0, __FILE__, __LINE__);
    KtrmmTestFree(h, __FILE__, __LINE__);
    // Windows keeps the lowest addresses unmapped, so reading this file name would fault. The
    // report must still be made, just without its source line.
    const auto* bad = reinterpret_cast<const char*>(uintptr_t{0x10});
    EXPECT_EQ(KtrmmTestFree(h, bad, 3), kMemoryError);
    const auto reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text.find("Source -->"), std::string::npos) << reports[0].text;
}

TEST_F(EngineMemoryTestMode, MemCallsReportThroughResultCodes)
{
    MM_VOID h = nullptr;
    void* p = nullptr;
    ASSERT_EQ(KtrmemTestAllocLocked(100, &h, &p, 1, __FILE__, __LINE__), 0);
    EXPECT_EQ(static_cast<unsigned char*>(p)[99], 0);
    // Gives back the lock taken by KtrmemTestAllocLocked, so the resize works on an unlocked
    // block.
    EXPECT_EQ(KtrmmTestUnlock(h, __FILE__, __LINE__), 0);
    EXPECT_EQ(KtrmemTestRealloc(200, &h, __FILE__, __LINE__), 0);
    uint32_t size = 0;
    EXPECT_EQ(KtrmemTestSize(h, &size, __FILE__, __LINE__), 0);
    EXPECT_EQ(size, 200u);
    MM_VOID copy = nullptr;
    EXPECT_EQ(KtrmemTestDup(h, &copy, __FILE__, __LINE__), 0);
    EXPECT_EQ(KtrmemTestLock(copy, &p, __FILE__, __LINE__), 0);
    EXPECT_EQ(KtrmemTestFreeLocked(&copy, __FILE__, __LINE__), 0);
    EXPECT_EQ(copy, nullptr);
    // h has not been locked since the unlock above, so this also shows that KtrmemTestFreeLocked
    // accepts an unlocked block.
    EXPECT_EQ(KtrmemTestFreeLocked(&h, __FILE__, __LINE__), 0);
    // A missing handle variable is refused through the result code alone. A report would make
    // teardown fail, since none is taken here.
    EXPECT_EQ(KtrmemTestAlloc(10, nullptr, 0, __FILE__, __LINE__), kMemoryError);
    // Resizing and duplicating keep the two counters in step, and the refused allocation adds to
    // neither.
    EXPECT_EQ(KtrmmTestGetAllocCount(), KtrmmTestGetFreeCount());
}

// One call of the debug callback. The last two fields are the numbers given when the callback was
// set, handed back unchanged.
struct Event {
    int code;
    MM_VOID block;
    uint32_t size;
    uintptr_t value;
    uintptr_t context;
};
std::vector<Event>& Events()
{
    // The callback is a plain function without captures, so what it records must live in static
    // storage.
    static std::vector<Event> events;
    return events;
}

TEST_F(EngineMemoryTestMode, DebugCallbackSeesAllocationsAndReleases)
{
    // GetModuleHandleA adds no reference to the already loaded DLL, so there must be no matching
    // FreeLibrary.
    HMODULE dll = GetModuleHandleA("qpenv1.dll");
    using SetCallback = void (*)(KtrmemDebugCallback, uintptr_t, uintptr_t);
    auto set = reinterpret_cast<SetCallback>(reinterpret_cast<void*>(GetProcAddress(dll, "KtrmemSetDebugCallback")));
    ASSERT_NE(set, nullptr);
    set([](int code, MM_VOID block, uint32_t size, uintptr_t v, uintptr_t c) { Events().push_back({code, block, size, v, c}); },
        5, uintptr_t{1} << 40);
    MM_VOID h = KtrmmTestAlloc(12, 0, __FILE__, __LINE__);
    MM_VOID h2 = KtrmmTestRealloc(h, 20, __FILE__, __LINE__);
    KtrmmTestFree(h2, __FILE__, __LINE__);
    set(nullptr, 0, 0);
    ASSERT_EQ(Events().size(), 4u);
    // Code 1 is an allocation, 2 a release. The resize from 12 to 20 bytes appears as a release of
    // 12 followed by an allocation of 20, between the first allocation and the last free. The
    // sizes are those asked for, without test mode's own bytes.
    const int codes[] = {1, 2, 1, 2};
    const uint32_t sizes[] = {12, 12, 20, 20};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Events()[i].code, codes[i]);
        EXPECT_EQ(Events()[i].size, sizes[i]);
        EXPECT_EQ(Events()[i].value, 5u);
        // 1 << 40 does not fit in 32 bits, so a context cut on its way through the DLL would
        // arrive as 0.
        EXPECT_EQ(Events()[i].context, uintptr_t{1} << 40);
    }
    EXPECT_EQ(Events()[0].block, h);
}

TEST_F(EngineMemoryTestMode, LevelSharedViewAndCallStack)
{
    // The call returns the level that was in force before it, here the starting level 3. Level 0
    // silences reports while the checks go on.
    EXPECT_EQ(KtrmmTestLevel(0), 3);
    MM_VOID h = KtrmmTestAlloc(8, 0, __FILE__, __LINE__);
    KtrmmTestFree(h, __FILE__, __LINE__);
    EXPECT_EQ(KtrmmTestFree(h, __FILE__, __LINE__), kMemoryError);  // refused, not reported at level 0
    EXPECT_EQ(KtrmmTestLevel(9), 0);
    // The level of 9 set just before comes back as 3, so larger values are capped at 3.
    EXPECT_EQ(KtrmmTestLevel(3), 3);
    EXPECT_TRUE(TakeReports().empty());

    void* mapping = nullptr;
    void* view = nullptr;
    ASSERT_EQ(KtrmmTestGetMappedMemory(&mapping, &view), 0);
    bool registered = false;
    // Reads the view as ten entries of 20 bytes, each starting with a process id. This process may
    // be in any of them, so the loop looks at all ten.
    for (int i = 0; i < 10; ++i) {
        uint32_t pid = 0;
        std::memcpy(&pid, static_cast<char*>(view) + i * 20, 4);
        registered = registered || pid == GetCurrentProcessId();
    }
    EXPECT_TRUE(registered);
    EXPECT_EQ(KtrmmTestReleaseMappedMemory(mapping, view), 0);
    EXPECT_NE(KtrmmTestGetMMMutex(), nullptr);

    // The stack text comes as an ordinary handle: the caller locks it to read it and must free it,
    // or closing would report it as a leak.
    MM_VOID stack = KtrmmTestGetCallStack();
    ASSERT_NE(stack, nullptr);
    const auto* text = static_cast<const char*>(KtrmmTestLock(stack, __FILE__, __LINE__));
    EXPECT_NE(std::string(text).find("LevelSharedViewAndCallStack"), std::string::npos) << text;
    KtrmmTestUnlock(stack, __FILE__, __LINE__);
    KtrmmTestFree(stack, __FILE__, __LINE__);
}

class EngineMemoryLeaks : public MemoryTestModeTest {
  protected:
    // Adds stack recording, so that a leak report can name the function that allocated the block.
    EngineMemoryLeaks() : MemoryTestModeTest("on,stack") {}
};

// Kept out of line so that the function has a stack frame of its own, whose name the leak report
// must contain.
__attribute__((noinline)) MM_VOID MakeFirstLeak()
{
    MM_VOID h = KtrmmTestAlloc(100, 1, "leaks.cpp", 7);
    // Keeps work after the call, so that the compiler cannot turn the call into a jump that would
    // drop this frame from the recorded stack.
    asm volatile("");
    return h;
}

__attribute__((noinline)) MM_VOID MakeSecondLeak()
{
    MM_VOID h = nullptr;
    auto* p = static_cast<char*>(KtrmmTestAllocLocked(30, &h, 0, "leaks.cpp", 8));
    // Copies 11 letters and the byte 01 but no terminating zero. The bytes behind them keep the
    // fill 42 ('B') of a block that was not asked to be zeroed, and the dump shows 01 as a dot.
    std::memcpy(p, "Leaked text\x01", 12);
    KtrmmTestUnlock(h, "leaks.cpp", 9);
    asm volatile("");
    return h;
}

TEST_F(EngineMemoryLeaks, ClosingReportsEachLeakWithItsStack)
{
    ASSERT_NE(MakeFirstLeak(), nullptr);
    ASSERT_NE(MakeSecondLeak(), nullptr);
    // Leaks are reported when test mode ends, so this has to come before TakeReports.
    Close();
    const auto reports = TakeReports();
    // Problem 11 is the summary with the count of unfreed blocks; one report 26 follows for each
    // block.
    ASSERT_EQ(Problems(reports), (std::vector<int>{11, 26, 26}));
    EXPECT_NE(reports[0].text.find("Mallocs - Frees: 2"), std::string::npos);
    // The order of the two leaks is not relied on: the source line tells which report belongs to
    // the first.
    const std::string& first = reports[1].text.find("leaks.cpp\t\tLine: 7") != std::string::npos
                                   ? reports[1].text
                                   : reports[2].text;
    const std::string& second = &first == &reports[1].text ? reports[2].text : reports[1].text;
    // The size includes 80 bytes that test mode adds: 100 + 80 = 180 here and 30 + 80 = 110 for
    // the second block.
    EXPECT_NE(first.find("Size: 180 bytes"), std::string::npos) << first;
    EXPECT_NE(first.find("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00   ................ \r\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("Function: KtrmmClose, Problem: ...the memory was (re-)allocated at: "),
              std::string::npos);
    EXPECT_NE(first.find("MakeFirstLeak"), std::string::npos) << first;
    EXPECT_NE(second.find("Size: 110 bytes"), std::string::npos) << second;
    EXPECT_NE(second.find("4C 65 61 6B 65 64 20 74 65 78 74 01 42 42 42 42   Leaked text.BBBB \r\n"),
              std::string::npos)
        << second;
    EXPECT_NE(second.find("MakeSecondLeak"), std::string::npos) << second;
}

class EngineMemoryChecksum : public MemoryTestModeTest {
  protected:
    EngineMemoryChecksum() : MemoryTestModeTest("on,checksum") {}
};

// The unlock records a checksum of the data and the next lock compares it. A write through a kept
// pointer in between is thus noticed, though it stays within the block and touches no guard byte.
TEST_F(EngineMemoryChecksum, StaleWriteIsFoundAtTheNextLock)
{
    MM_VOID h = KtrmmTestAlloc(40, 1, __FILE__, __LINE__);
    auto* stale = static_cast<unsigned char*>(KtrmmTestLock(h, __FILE__, __LINE__));
    stale[3] = 7;
    ASSERT_EQ(KtrmmTestUnlock(h, __FILE__, __LINE__), 0);
    ASSERT_NE(KtrmmTestLock(h, __FILE__, __LINE__), nullptr);  // unchanged since the unlock
    ASSERT_EQ(KtrmmTestUnlock(h, __FILE__, __LINE__), 0);
    EXPECT_TRUE(TakeReports().empty());
    stale[3] = 8;
    EXPECT_EQ(KtrmmTestLock(h, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(Problems(TakeReports()), std::vector<int>{14});
    // Restoring the old value makes the checksum match again, so the free passes. The failed lock
    // left the block unlocked, so a plain free is enough.
    stale[3] = 7;
    EXPECT_EQ(KtrmmTestFree(h, __FILE__, __LINE__), 0);
}

class EngineMemoryGap : public MemoryTestModeTest {
  protected:
    EngineMemoryGap() : MemoryTestModeTest("on,shuffle") {}
};

// With shuffle on, the block has a gap of 23 bytes filled with 0A. While locked, the data starts
// at p[0] and the gap at p[100]; while unlocked, the gap comes first and the data starts at p[23].
// The data moves at each lock and unlock, so a kept pointer no longer meets it.
TEST_F(EngineMemoryGap, DataMovesWithTheLocks)
{
    MM_VOID h = KtrmmTestAlloc(100, 1, "gap.cpp", 1);
    EXPECT_EQ(KtrmmTestSize(h, __FILE__, __LINE__), 100);
    auto* p = static_cast<unsigned char*>(KtrmmTestLock(h, __FILE__, __LINE__));
    ASSERT_EQ(static_cast<void*>(p), h);
    p[0] = 'A';
    EXPECT_EQ(p[100], 0x0A);  // the gap follows the locked data
    ASSERT_EQ(KtrmmTestUnlock(h, __FILE__, __LINE__), 0);
    EXPECT_EQ(p[0], 0x0A);  // a stale pointer sees the gap
    EXPECT_EQ(p[23], 'A');
    p = static_cast<unsigned char*>(KtrmmTestLock(h, __FILE__, __LINE__));
    EXPECT_EQ(p[0], 'A');
    p[100] = 1;  // an overrun of locked data lands in the gap
    EXPECT_EQ(KtrmmTestUnlock(h, __FILE__, __LINE__), kMemoryError);
    EXPECT_EQ(Problems(TakeReports()), std::vector<int>{5});
    // The gap must be whole again before the unlock is accepted; the refused one left the block
    // locked.
    p[100] = 0x0A;
    ASSERT_EQ(KtrmmTestUnlock(h, __FILE__, __LINE__), 0);
    p[0] = 1;  // a stale write into the gap behind the header
    EXPECT_EQ(KtrmmTestLock(h, __FILE__, __LINE__), nullptr);
    // Damage to the gap in front of the data has its own number, 3, whereas the overrun behind the
    // data gave 5.
    EXPECT_EQ(Problems(TakeReports()), std::vector<int>{3});
    p[0] = 0x0A;
    MM_VOID copy = KtrmmTestDup(h, __FILE__, __LINE__);
    auto* c = static_cast<unsigned char*>(KtrmmTestLock(copy, __FILE__, __LINE__));
    // The copy was made while h was unlocked and its data stood behind the gap, yet it holds the
    // data and not the gap bytes.
    EXPECT_EQ(c[0], 'A');
    EXPECT_EQ(KtrmmTestFreeLocked(copy, __FILE__, __LINE__), 0);
    Close();  // h is left for the leak report
    const auto reports = TakeReports();
    ASSERT_EQ(Problems(reports), (std::vector<int>{11, 26}));
    // 100 data bytes + 80 bytes of test mode + 23 bytes of gap = 203.
    EXPECT_NE(reports[1].text.find("Size: 203 bytes"), std::string::npos) << reports[1].text;
    EXPECT_NE(reports[1].text.find("41 00 00 00"), std::string::npos) << reports[1].text;
}

class EngineMemoryLeakTest : public MemoryTestModeTest {
  protected:
    // First, last and step are all 1, so just the free of allocation number 1 is skipped.
    EngineMemoryLeakTest() : MemoryTestModeTest("on leak=1:1:1") {}
};

TEST_F(EngineMemoryLeakTest, NamedFreesAreSkipped)
{
    MM_VOID blocks[3];
    for (MM_VOID& b : blocks)
        b = KtrmmTestAlloc(16, 0, "leak.cpp", 1);
    // The skipped free returns 0 like the others; it shows only in the counters and in the leak
    // report at closing.
    for (MM_VOID b : blocks)
        EXPECT_EQ(KtrmmTestFree(b, "leak.cpp", 2), 0);
    EXPECT_EQ(KtrmmTestGetAllocCount() - KtrmmTestGetFreeCount(), 1u);
    Close();
    const auto reports = TakeReports();
    ASSERT_EQ(Problems(reports), (std::vector<int>{11, 26}));
    EXPECT_NE(reports[0].text.find("Mallocs - Frees: 1"), std::string::npos);
    EXPECT_NE(reports[1].text.find("Malloc#: 1, "), std::string::npos) << reports[1].text;
}

}  // namespace
