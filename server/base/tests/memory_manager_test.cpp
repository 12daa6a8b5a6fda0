/*
 * Tests the memory manager in its real model and in its test model, which surrounds each block
 * with a header and a trailer and reports misuse. The model, its options and the report handler
 * are shared by the whole process, so tests put back what they change. Misuse tests capture
 * standard error around a bad call and search the report, while the last group receives reports as
 * numbers through a handler. Damage done on purpose is repaired before the block is used again or
 * freed.
 */
#include "server/base/memory_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/base/memory_internal.h"
#include "server/base/result_codes.h"
#include "server/base/tests/test_env.h"

namespace {

using qptest::SetEnv;

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    // Steps on by one character, so overlapping finds count too: "aa" is found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

using MemoryTestModel = qptest::MemoryTestModelTest;

TEST(MemoryModel, ChosenFromTheEnvironment)
{
    struct Case {
        const char* rel;
        const char* tst;
        int testModel;
    };
    // ENG_MEMTST_REL decides when it is set, so "off" there wins over "on" in ENG_MEMTST. Letter
    // case does not matter, but the whole word must match: "onx" does not switch the test model
    // on.
    const Case cases[] = {
        {nullptr, "ON", 1},  {"off", "on", 0},      {"on", nullptr, 1},
        {nullptr, "off", 0}, {nullptr, nullptr, 0}, {nullptr, "onx", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rel ? c.rel : "-") + "/" + (c.tst ? c.tst : "-"));
        SetEnv("ENG_MEMTST_REL", c.rel);
        SetEnv("ENG_MEMTST", c.tst);
        // The variables are read here, so they must be set first. Each round then closes the test
        // model and returns to the real one, so that no round starts from the choice of the one
        // before.
        ASSERT_EQ(KtrmmTestUInit(__FILE__, __LINE__), 0);
        EXPECT_EQ(KtrmmTestIsTestModel(), c.testModel);
        KtrmmTestUCleanup(__FILE__, __LINE__);
        KtrmmTestSetRealModel();
    }
    SetEnv("ENG_MEMTST_REL", nullptr);
    SetEnv("ENG_MEMTST", nullptr);
}

TEST(MemoryRealModel, BlocksAndSizes)
{
    EXPECT_EQ(KtrmmAlloc(0), nullptr);
    // The size is 4 short of 2 to the power 32. Adding the manager's own bytes in 32 bits would
    // wrap to a small number, so the request has to fail instead.
    EXPECT_EQ(_KtrmmUAlloc(0, 0xFFFFFFFC, 0), nullptr);

    MM_VOID h = KtrmmAlloc(10, true);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KtrmmLock(h), h);  // the handle is the data address
    EXPECT_EQ(KtrmmSize(h), 10u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % alignof(std::max_align_t), 0u);
    // Ten bytes are the nine letters and their terminator, which the text comparisons below rely
    // on.
    std::memcpy(h, "abcdefghi", 10);

    // A successful reallocation may move the block, so only the new handle is used from here on.
    MM_VOID grown = KtrmmRealloc(h, 1000);
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(static_cast<char*>(grown), "abcdefghi");
    MM_VOID copy = KtrmmDup(grown);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(KtrmmSize(copy), 1000u);
    EXPECT_STREQ(static_cast<char*>(copy), "abcdefghi");
    EXPECT_EQ(KtrmmFree(grown), 0);
    EXPECT_EQ(KtrmmFree(copy), 0);
    EXPECT_EQ(KtrmmFree(nullptr), 0);
    EXPECT_EQ(KtrmmTestCheckMem(nullptr), 1);
}

TEST(MemoryRealModel, FillByteIsADecimalNumberModulo256)
{
    struct Case {
        const char* text;
        uint8_t value;
    };
    // 300 less 256 is 44, which is 0x2C, and 256 itself wraps to 0.
    const Case cases[] = {{"170", 0xAA}, {"300", 0x2C}, {"0", 0}, {"255", 0xFF}, {"256", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ktrmm::ParseFillByte(c.text), c.value) << c.text;
}

// The fill byte is read once per process, so its effect is seen in a fresh process.
TEST(MemoryRealModel, FillByteFillsNewMemory)
{
    // The "threadsafe" style starts the test program again for the child, so the byte is read
    // there for the first time. A plain fork would inherit a value this process had already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SetEnv("MM_UNIX_MEMINIT", "170");
    auto probe = [] {
        auto* bytes = static_cast<uint8_t*>(KtrmmAlloc(64));
        bool filled = bytes && bytes[0] == 0xAA && bytes[63] == 0xAA;
        // Asking for zeroed memory wins over the fill byte.
        auto* zeroed = static_cast<uint8_t*>(KtrmmAlloc(64, true));
        filled = filled && zeroed && zeroed[0] == 0;
        auto* grown = static_cast<uint8_t*>(KtrmmRealloc(zeroed, 128));
        // Growing from 64 to 128 bytes keeps the old zeros, and only the added part gets the fill
        // byte.
        filled = filled && grown && grown[0] == 0 && grown[100] == 0xAA;
        KtrmmFree(bytes);
        KtrmmFree(grown);
        // The exit status carries the result to the parent process, which cannot see the child's
        // variables.
        std::exit(filled ? 0 : 1);
    };
    EXPECT_EXIT(probe(), ::testing::ExitedWithCode(0), "");
    SetEnv("MM_UNIX_MEMINIT", nullptr);
}

TEST_F(MemoryTestModel, SoundBlocksPassEveryCheck)
{
    MM_VOID h = KtrmmAlloc(0);
    ASSERT_NE(h, nullptr) << "the test model gives a valid empty block";
    EXPECT_EQ(KtrmmSize(h), 0u);
    EXPECT_EQ(KtrmmFree(h), 0);

    MM_VOID locked = nullptr;
    // The block comes back locked once, so one unlock balances it. That must happen before the
    // reallocation, which refuses a locked block.
    void* data = KtrmmAllocLocked(32, &locked, true);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data, locked);
    std::memset(data, 0x5A, 32);
    EXPECT_EQ(KtrmmUnlock(locked), 0);
    EXPECT_EQ(KtrmmSize(locked), 32u);

    MM_VOID grown = KtrmmRealloc(locked, 64);
    ASSERT_NE(grown, nullptr);
    // Byte 31 is the last of the old 32, so it shows that the whole content was carried over.
    EXPECT_EQ(static_cast<uint8_t*>(grown)[31], 0x5A);
    MM_VOID copy = KtrmmDup(grown);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, grown, 64), 0);

    testing::internal::CaptureStdout();
    EXPECT_EQ(KtrmmTestCheckMem("sound"), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("sound"), std::string::npos);

    EXPECT_EQ(KtrmmFree(grown), 0);
    EXPECT_EQ(KtrmmFree(copy), 0);
    // The closing writes its leak report to standard error, so the capture has to start before it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(KtrmmTestUCleanup(__FILE__, __LINE__), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no leak, no report";
}

TEST_F(MemoryTestModel, FreeingALockedBlockIsRefusedAndReported)
{
    MM_VOID h = KtrmmAlloc(8);
    ASSERT_NE(KtrmmLock(h), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(KtrmmFree(h), KTRMM_ERR_MEMORY);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("The passed handle is still locked.  It may not be freed!"), std::string::npos);
    EXPECT_NE(report.find("...the memory was (re-)allocated at: "), std::string::npos);
    EXPECT_NE(report.find("...the most recent lock-sequence originated at: "), std::string::npos);
    EXPECT_NE(report.find("Function: KtrmmFree"), std::string::npos);
    // The refused free leaves the block registered and sound. KtrmmFreeLocked then gives it back
    // despite the lock.
    EXPECT_EQ(KtrmmTestCheckMem("still registered"), 1);
    EXPECT_EQ(KtrmmFreeLocked(h), 0);
}

TEST_F(MemoryTestModel, UnlockingTwiceAfterOneLockFails)
{
    MM_VOID h = KtrmmAlloc(8);
    KtrmmLock(h);
    EXPECT_EQ(KtrmmUnlock(h), 0);
    testing::internal::CaptureStderr();
    // The single lock has been given back, so another unlock would take the count below 0.
    EXPECT_EQ(KtrmmUnlock(h), KTRMM_ERR_MEMORY);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("lock count is 0"), std::string::npos);
    testing::internal::CaptureStderr();
    EXPECT_EQ(KtrmmUnlock(nullptr), KTRMM_ERR_MEMORY);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("MM_NULL_HANDLE"), std::string::npos);
    EXPECT_EQ(KtrmmFree(h), 0);
}

TEST_F(MemoryTestModel, TooManyLocksWarnButStillLock)
{
    MM_VOID h = KtrmmAlloc(8);
    // 126 locks pass without a warning. The 127th is reported but still succeeds, and one
    // KtrmmFreeLocked is enough to free the block with all its locks.
    for (int i = 0; i < 126; ++i)
        ASSERT_EQ(KtrmmLock(h), h);
    testing::internal::CaptureStderr();
    EXPECT_EQ(KtrmmLock(h), h);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("abnormally high number of locks"),
              std::string::npos);
    EXPECT_EQ(KtrmmFreeLocked(h), 0);
}

TEST_F(MemoryTestModel, OverwrittenTrailerIsCaught)
{
    MM_VOID h = KtrmmAlloc(16);
    // The block's own bytes are 0 to 15.
    static_cast<uint8_t*>(h)[16] = 'x';  // one byte past the end: the trailer's first byte
    testing::internal::CaptureStderr();
    EXPECT_EQ(KtrmmLock(h), nullptr);
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("A bad memory trailer (TLR_MEM_TEST_TLR) was detected!"),
        std::string::npos);
    // The check writes to both streams, and both are captured here only to keep the test's output
    // quiet.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(KtrmmTestCheckMem("after overwrite"), 0);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(KtrmmFree(h), KTRMM_ERR_MEMORY) << "a corrupted block is never freed";
    testing::internal::GetCapturedStderr();
    // Puts back the first letter of the trailer's tag. The block is sound again and can be freed,
    // so it does not remain as a leak.
    static_cast<uint8_t*>(h)[16] = 'T';
    EXPECT_EQ(KtrmmFree(h), 0);
}

TEST_F(MemoryTestModel, OverwrittenHeaderIsCaught)
{
    MM_VOID h = KtrmmAlloc(16);
    // Flipping all bits gives a wrong checksum whatever its value was, and flipping them again
    // restores it exactly.
    static_cast<uint8_t*>(h)[-1] ^= 0xFF;  // the checksum byte
    testing::internal::CaptureStderr();
    EXPECT_EQ(KtrmmSize(h), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("A bad check sum"), std::string::npos);
    static_cast<uint8_t*>(h)[-1] ^= 0xFF;
    // The header begins 64 bytes in front of the data with its tag, whose first letter is H.
    static_cast<uint8_t*>(h)[-64] = 'X';  // the tag
    testing::internal::CaptureStderr();
    EXPECT_EQ(KtrmmLock(h), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("HDR_MEM_TEST_HDR"), std::string::npos);
    static_cast<uint8_t*>(h)[-64] = 'H';
    EXPECT_EQ(KtrmmFree(h), 0);
}

TEST_F(MemoryTestModel, FreedHandleIsNeverTouchedAgain)
{
    MM_VOID h = KtrmmAlloc(16);
    ASSERT_EQ(KtrmmFree(h), 0);
    // The handle serves only as a value from here on. Both calls below must recognise it as freed,
    // which is why two reports are counted.
    testing::internal::CaptureStderr();
    EXPECT_EQ(KtrmmFree(h), KTRMM_ERR_MEMORY);
    EXPECT_EQ(KtrmmLock(h), nullptr);
    EXPECT_EQ(Count(testing::internal::GetCapturedStderr(), "The passed handle has already been freed!"), 2u);
}

TEST_F(MemoryTestModel, ReallocOfALockedBlockLeavesItIntact)
{
    MM_VOID h = KtrmmAlloc(4);
    std::memcpy(KtrmmLock(h), "abc", 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(KtrmmRealloc(h, 100), nullptr);
    testing::internal::GetCapturedStderr();
    // A refused reallocation returns null and the old handle stays valid, so the caller must still
    // unlock and free it.
    EXPECT_STREQ(static_cast<char*>(h), "abc");
    EXPECT_EQ(KtrmmUnlock(h), 0);
    EXPECT_EQ(KtrmmFree(h), 0);
}

TEST_F(MemoryTestModel, ClosingReportsEveryLeak)
{
    // The handles are dropped on purpose. Three allocations and one free leave the difference of 2
    // expected below.
    KtrmmAlloc(10);
    KtrmmAlloc(20);
    EXPECT_EQ(KtrmmFree(KtrmmAlloc(30)), 0);
    testing::internal::CaptureStderr();
    // The closing is given another file name, so this file's name appears in the report only for
    // the two leaked blocks.
    EXPECT_EQ(KtrmmTestUCleanup("closer.cpp", 7), 0);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("Mallocs - Frees: 2"), std::string::npos) << report;
    EXPECT_EQ(Count(report, "...the memory was (re-)allocated at: "), 2u) << report;
    EXPECT_EQ(Count(report, "memory_manager_test.cpp"), 2u) << "each leak names where it was allocated";
}

TEST_F(MemoryTestModel, MessageLevelFiltersReports)
{
    // The call returns the level in force before it. A level of 9 leaves 3 in force, as the next
    // call shows.
    EXPECT_EQ(KtrmmTestULevel(9), 3);
    EXPECT_EQ(KtrmmTestULevel(1), 3);
    MM_VOID h = KtrmmAlloc(8);
    for (int i = 0; i < 127; ++i)
        KtrmmLock(h);
    testing::internal::CaptureStderr();
    KtrmmLock(h);  // a level-2 warning, not shown at level 1
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    KtrmmTestULevel(3);
    EXPECT_EQ(KtrmmFreeLocked(h), 0);
}

TEST_F(MemoryTestModel, ObserverSeesAllocationsAndFrees)
{
    struct Event {
        int code;
        uint32_t size;
    };
    // Static, because a lambda passed as a plain function pointer cannot capture local variables.
    // It is cleared in case the test runs more than once in a process.
    static std::vector<Event> events;
    events.clear();
    KtrmemSetDebugCallback(
        [](int code, MM_VOID, uint32_t size, uintptr_t u1, uintptr_t) {
            // 77 is the value registered below, which the manager hands back with each event.
            if (u1 == 77) events.push_back({code, size});
        },
        77, 0);
    MM_VOID h = KtrmmAlloc(5);
    h = KtrmmRealloc(h, 9);
    KtrmmFree(h);
    KtrmemSetDebugCallback(nullptr, 0, 0);
    // Happens after the observer is removed, so it must add no event.
    KtrmmFree(KtrmmAlloc(3));
    ASSERT_EQ(events.size(), 4u);
    // Code 1 is an allocation and 2 a free. The reallocation from 5 to 9 bytes shows as the free
    // of the old block followed by the allocation of the new one.
    const Event expected[] = {{1, 5}, {2, 5}, {1, 9}, {2, 9}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].code, expected[i].code) << i;
        EXPECT_EQ(events[i].size, expected[i].size) << i;
    }
}

TEST(MemoryTestModelNotStarted, OperationsFailWithAReport)
{
    // The model is switched on without KtrmmTestUInit, so no handle can be registered and the
    // allocation fails with the report of a full array.
    KtrmmTestSetTestModel();
    testing::internal::CaptureStderr();
    EXPECT_EQ(KtrmmAlloc(8), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("The handle array is full!"), std::string::npos);
    KtrmmTestSetRealModel();
}

}  // namespace

namespace {

// The two lists grow together: equal indexes belong to the same report.
struct Caught {
    std::vector<int> problems;
    std::vector<uint32_t> blockSizes;
};
// The handler is a plain function without a context argument, so it reaches its results through
// this static object.
Caught& CaughtReports()
{
    static Caught caught;
    return caught;
}
void CatchReport(const KtrmmReportInfo& r)
{
    CaughtReports().problems.push_back(r.problem);
    CaughtReports().blockSizes.push_back(r.blockSize);
}

// The gap, the data checksum and the fills, with reports taken by a handler instead of standard error.
class MemoryTestModelOptions : public qptest::MemoryTestModelTest {
  protected:
    void SetUp() override
    {
        // The base class starts the test model first, and the options are then set on it. TearDown
        // resets them before the base class closes the model.
        MemoryTestModelTest::SetUp();
        CaughtReports() = {};
        KtrmmTestSetReportHandler(CatchReport);
        KtrmmTestUSetOptions(23, 1);
        KtrmmTestUSetBlockFills(1);
    }
    void TearDown() override
    {
        KtrmmTestUSetOptions(0, 0);
        KtrmmTestUSetBlockFills(0);
        KtrmmTestSetReportHandler(nullptr);
        MemoryTestModelTest::TearDown();
    }
};

TEST_F(MemoryTestModelOptions, GapMovesDataAndChecksumFindsStaleWrites)
{
    MM_VOID h = KtrmmAlloc(10);
    EXPECT_EQ(KtrmmSize(h), 10u);
    auto* p = static_cast<uint8_t*>(KtrmmLock(h));
    ASSERT_EQ(p, h);
    EXPECT_EQ(p[0], 0x42);   // new data
    // While locked, the ten data bytes are at 0 to 9 and the gap of 23 at 10 to 32. Unlocking
    // swaps them: the gap takes 0 to 22 and the data 23 to 32.
    EXPECT_EQ(p[10], 0x0A);  // the gap behind the locked data
    p[0] = 'a';
    ASSERT_EQ(KtrmmUnlock(h), 0);
    EXPECT_EQ(p[0], 0x0A);  // unlocked: the gap lies in front of the data
    EXPECT_EQ(p[23], 'a');
    // This is the second data byte in its unlocked place. It still holds the fill value 0x42,
    // which is put back below so that the checksum fits again and the lock succeeds.
    p[24] = 'b';  // a stale write into the unlocked data
    EXPECT_EQ(KtrmmLock(h), nullptr);
    EXPECT_EQ(CaughtReports().problems, std::vector<int>{14});
    p[24] = 0x42;
    ASSERT_NE(KtrmmLock(h), nullptr);
    EXPECT_EQ(p[0], 'a');
    ASSERT_EQ(KtrmmUnlock(h), 0);
    MM_VOID bigger = KtrmmRealloc(h, 40);
    ASSERT_NE(bigger, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(KtrmmLock(bigger))[0], 'a');
    ASSERT_EQ(KtrmmUnlock(bigger), 0);
    EXPECT_EQ(KtrmmSize(bigger), 40u);
    // Drops the report of the stale write, so that only those of the closing are compared.
    CaughtReports() = {};
    EXPECT_EQ(KtrmmTestUCleanup(__FILE__, __LINE__), 0);
    EXPECT_EQ(CaughtReports().problems, (std::vector<int>{11, 26}));
    // The block was never freed, so the closing reports it: 40 data bytes, 80 of the manager's own
    // and the gap of 23 make 143.
    EXPECT_EQ(CaughtReports().blockSizes.back(), 40u + 80u + 23u);
}

}  // namespace
