/*
 * Exercises an allocator that runs in one of two modes, normal or checked, picked from the
 * MEMORYTEST variable when MemoryInit runs. Tests allocate, resize and free through the Mem..._t
 * calls, then compare the results with the captured report text, the counters or a dump of the
 * live blocks. The mode, the counters and the environment are shared by the whole process, so the
 * variable has to be set before MemoryInit, and a live checked block holds back a switch to normal
 * mode. Several expected reports contain the exact source line of a call.
 */
#include "server/base/field_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/base/result_codes.h"
#include "server/base/tests/field_test_util.h"

using field_test::CapturedReports;
using field_test::CheckedFieldAllocator;
using field_test::SetEnv;

namespace {

// Normal mode unless a test switches.
class NormalFieldAllocator : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // MemoryInit reads the variable, so it must be set first. The check on the mode afterwards
        // stops the test if checked mode is still on.
        SetEnv("MEMORYTEST", "off");
        ASSERT_EQ(MemoryInit(), 0);
        ASSERT_EQ(MemTestIsChecked(), 0);
    }
    void TearDown() override { SetEnv("MEMORYTEST", nullptr); }
};

// The allocator's contract on bad arguments is the same in both modes.
void ExpectArgumentHandling()
{
    // Allocating with nowhere to store the pointer is an error, while freeing nothing succeeds,
    // whether the address or the pointer behind it is null.
    EXPECT_EQ(MemAlloc_t(10, static_cast<void**>(nullptr)), FLD_ERR_NULL_POINTER);
    EXPECT_EQ(MemCalloc_t(10, static_cast<void**>(nullptr)), FLD_ERR_NULL_POINTER);
    EXPECT_EQ(MemRealloc_t(static_cast<void**>(nullptr), 10), FLD_ERR_NULL_POINTER);
    EXPECT_EQ(MemFree_t(static_cast<void**>(nullptr)), QP_OK);
    char* none = nullptr;
    EXPECT_EQ(MemFree_t(&none), QP_OK);

    // Starting from a non-null value proves that the failed allocation itself stores null.
    char* block = reinterpret_cast<char*>(1);
    EXPECT_EQ(MemAlloc_t(0, &block), FLD_ERR_NO_MEMORY);
    EXPECT_EQ(block, nullptr);

    ASSERT_EQ(MemCalloc_t(8, &block), QP_OK);
    EXPECT_EQ(std::memcmp(block, "\0\0\0\0\0\0\0\0", 8), 0);
    // Eight bytes include the terminating NUL, which the string comparison after the move to 4000
    // bytes relies on.
    std::memcpy(block, "abcdefg", 8);
    char* const before = block;
    EXPECT_EQ(MemRealloc_t(&block, 0), FLD_ERR_NO_MEMORY);
    EXPECT_EQ(block, before) << "a refused reallocation keeps the old block";
    ASSERT_EQ(MemRealloc_t(&block, 4000), QP_OK);
    EXPECT_STREQ(block, "abcdefg");
    EXPECT_EQ(MemFree_t(&block), QP_OK);
    EXPECT_EQ(block, nullptr);

    char* grown = nullptr;
    ASSERT_EQ(MemRealloc_t(&grown, 5), QP_OK) << "a null pointer allocates";
    MemFree_t(&grown);
}

TEST_F(NormalFieldAllocator, ArgumentsAndResults)
{
    ExpectArgumentHandling();
}

TEST_F(CheckedFieldAllocator, ArgumentsAndResults)
{
    ExpectArgumentHandling();
    // In checked mode the refused arguments above must also produce no report and leave no block
    // behind.
    EXPECT_EQ(CapturedReports::Take(), "");
    EXPECT_EQ(MemTestGetCounters().liveBlocks, 0u);
}

TEST(FieldAllocatorMode, ChosenByMemoryTest)
{
    CapturedReports reports;
    struct Case {
        const char* value;
        int checked;
    };
    // Each value acts on the mode the previous one left.
    const Case cases[] = {
        {"ON", 1}, {"maybe", 1}, {nullptr, 1}, {"Off", 0}, {"onx", 0}, {"on", 1}, {"off", 0},
    };
    // "maybe" and the unset variable keep the checked mode that "ON" started. "onx" comes after
    // "Off" and must leave 0, which shows that the whole word is compared and not just its
    // beginning.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        SetEnv("MEMORYTEST", c.value);
        EXPECT_EQ(MemoryInit(), 0);
        EXPECT_EQ(MemTestIsChecked(), c.checked);
    }
    SetEnv("MEMORYTEST", nullptr);
}

TEST_F(CheckedFieldAllocator, LiveCheckedBlocksKeepTheModeChecked)
{
    char* block = nullptr;
    ASSERT_EQ(MemAlloc_t(4, &block), QP_OK);
    SetEnv("MEMORYTEST", "off");
    MemoryInit();
    EXPECT_EQ(MemTestIsChecked(), 1) << "the block could not be freed in normal mode";
    MemFree_t(&block);
    // The variable still says "off". The earlier call could not act on it while the block was
    // live, so a second MemoryInit after the free makes the switch.
    MemoryInit();
    EXPECT_EQ(MemTestIsChecked(), 0);
}

TEST_F(CheckedFieldAllocator, NewBlocksAreFilledWithX)
{
    char* block = nullptr;
    ASSERT_EQ(MemAlloc_t(10, &block), QP_OK);
    // The fill has no terminating NUL, so the length is given explicitly.
    EXPECT_EQ(std::string(block, 10), "XXXXXXXXXX");
    EXPECT_EQ(MemTestVerifyMemory(block, __FILE__, __LINE__), 1);
    MemFree_t(&block);
    EXPECT_EQ(CapturedReports::Take(), "");
}

TEST_F(CheckedFieldAllocator, OverrunIsReportedAndTheBlockKept)
{
    char* block = nullptr;
    // The report names the line of the allocating call, so that call must stay directly below this
    // one. The same holds for each __LINE__ + 1 in these tests.
    const int allocLine = __LINE__ + 1;
    ASSERT_EQ(MemAlloc_t(10, &block), QP_OK);
    block[10] = '!';  // one byte past the end: inside the trailer
    // A second copy of the address lets the test reach the block again whatever the refused free
    // leaves in the variable.
    char* const kept = block;
    const int freeLine = __LINE__ + 1;
    MemFree_t(&block);
    const std::string expected = "A Bad Memory Trailer has been detected. File " + std::string(__FILE__) +
                                 " line " + std::to_string(freeLine) +
                                 "\r\nThe memory was allocated at File " + __FILE__ + " line " +
                                 std::to_string(allocLine);
    EXPECT_EQ(CapturedReports::Take(), expected);
    EXPECT_EQ(MemTestGetCounters().liveBlocks, 1u) << "a block failing its check is not freed";

    kept[10] = 'K';  // repaired, it frees normally
    block = kept;
    MemFree_t(&block);
    EXPECT_EQ(CapturedReports::Take(), "");
    EXPECT_EQ(MemTestGetCounters().liveBlocks, 0u);
}

// Addresses that are not live checked blocks are refused without reading or freeing their memory.
TEST_F(CheckedFieldAllocator, ForeignAndFreedAddressesAreRefused)
{
    // The address used is 64 bytes into the array, so there is valid memory on both sides of it,
    // and it is as well aligned as a real block might be.
    alignas(16) static char notOurs[128];
    char* stale = nullptr;
    ASSERT_EQ(MemAlloc_t(16, &stale), QP_OK);
    // Freeing through a copy leaves the old address in stale for the second case.
    char* copy = stale;
    MemFree_t(&copy);
    ASSERT_EQ(CapturedReports::Take(), "");

    const char* bad[] = {notOurs + 64, stale};
    for (const char* address : bad) {
        void* block = const_cast<char*>(address);
        const int line = __LINE__ + 1;
        MemFree_t(&block);
        EXPECT_EQ(CapturedReports::Take(), "A Bad Memory Header has been detected. File " +
                                               std::string(__FILE__) + " line " + std::to_string(line) +
                                               "\n");
        block = const_cast<char*>(address);
        EXPECT_EQ(MemRealloc_t(&block, 64), FLD_ERR_NO_MEMORY);
        EXPECT_EQ(block, address);
        // Taking the text empties the capture, so this report does not run into the comparison in
        // the next round.
        CapturedReports::Take();
        EXPECT_EQ(MemTestVerifyMemory(address, __FILE__, __LINE__), 0);
        CapturedReports::Take();
    }
    // Only the first allocation and its proper free count. The refused frees and reallocations
    // change neither number.
    const MemTestCounters counters = MemTestGetCounters();
    EXPECT_EQ(counters.allocations, 1u);
    EXPECT_EQ(counters.frees, 1u);
}

struct Dumped {
    uint32_t serial;
    std::string file;
    int line;
    std::string reallocFile;
    int reallocLine;
    uint32_t size;
};

// Callback for the dump. The user value carries the address of the vector as an integer, and the
// return value says whether to go on: 1 after the first block, 0 after the second.
int Collect(uint32_t serial, const char* file, int line, const char* reallocFile, int reallocLine,
            uint32_t size, uintptr_t user)
{
    auto* seen = reinterpret_cast<std::vector<Dumped>*>(user);
    // A block that was never reallocated has a null file here, and a std::string must not be built
    // from null.
    seen->push_back({serial, file, line, reallocFile ? reallocFile : "", reallocLine, size});
    return seen->size() < 2 ? 1 : 0;  // stop after the second block
}

TEST_F(CheckedFieldAllocator, ReallocationKeepsContentAndRecordsItsPlace)
{
    char* a = nullptr;
    char* b = nullptr;
    // The third block is there so that the dump has something left to skip: three are live, yet
    // only two may be collected.
    char* c = nullptr;
    const int allocLine = __LINE__ + 1;
    ASSERT_EQ(MemAlloc_t(6, &a), QP_OK);
    std::memcpy(a, "hello", 6);
    ASSERT_EQ(MemAlloc_t(3, &b), QP_OK);
    ASSERT_EQ(MemAlloc_t(3, &c), QP_OK);
    const int reallocLine = __LINE__ + 1;
    ASSERT_EQ(MemRealloc_t(&a, 5000), QP_OK);
    EXPECT_STREQ(a, "hello");
    EXPECT_EQ(MemTestVerifyMemory(a, __FILE__, __LINE__), 1);
    // The size is 4294967280, so adding 16 bytes would already wrap a 32-bit number. The dump
    // below still shows 5000 bytes and the earlier line, so the refused call records nothing.
    EXPECT_EQ(MemRealloc_t(&a, 0xFFFFFFF0u), FLD_ERR_NO_MEMORY) << "beyond what a block can bracket";
    EXPECT_STREQ(a, "hello");

    std::vector<Dumped> seen;
    EXPECT_EQ(MemDumpMemory(&Collect, reinterpret_cast<uintptr_t>(&seen)), QP_OK);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].serial, 1u) << "a reallocation keeps the serial number";
    EXPECT_EQ(seen[0].line, allocLine);
    EXPECT_EQ(seen[0].reallocFile, __FILE__);
    EXPECT_EQ(seen[0].reallocLine, reallocLine);
    EXPECT_EQ(seen[0].size, 5000u);
    EXPECT_EQ(seen[1].serial, 2u);
    EXPECT_EQ(seen[1].reallocFile, "");
    EXPECT_EQ(MemDumpMemory(nullptr, 0), QP_OK);

    MemFree_t(&a);
    MemFree_t(&b);
    MemFree_t(&c);
    EXPECT_EQ(CapturedReports::Take(), "");
}

TEST_F(CheckedFieldAllocator, CleanupReportsAndFreesLeaks)
{
    char* leaked = nullptr;
    const int line = __LINE__ + 1;
    ASSERT_EQ(MemAlloc_t(20, &leaked), QP_OK);
    std::memcpy(leaked, "hello", 6);
    char* freed = nullptr;
    ASSERT_EQ(MemAlloc_t(4, &freed), QP_OK);
    MemFree_t(&freed);

    MemoryCleanup();
    // Only the first 16 of the 20 bytes are shown: "hello", a dot for the NUL, then ten fill
    // bytes. The block that was freed is neither counted nor listed.
    const std::string expected =
        "\nMemory testing has detected an error:\n1 Unfreed memory handles \nMalloc #1\nFile: " +
        std::string(__FILE__) + "     Line " + std::to_string(line) + "\nSize: 20\nString: hello.XXXXXXXXXX";
    EXPECT_EQ(CapturedReports::Take(), expected);

    // Afterwards nothing is allocated until checked mode is started again.
    char* late = nullptr;
    EXPECT_EQ(MemAlloc_t(4, &late), FLD_ERR_NO_MEMORY);
    ASSERT_EQ(MemoryInit(), 0);
    EXPECT_EQ(MemAlloc_t(4, &late), QP_OK);
    MemFree_t(&late);
    const MemTestCounters counters = MemTestGetCounters();
    EXPECT_EQ(counters.allocations, 1u) << "a restart begins with fresh counters";
    EXPECT_EQ(counters.liveBlocks, 0u);
}

TEST_F(CheckedFieldAllocator, CleanupReportsAndFreesADamagedLeak)
{
    char* leaked = nullptr;
    ASSERT_EQ(MemAlloc_t(3, &leaked), QP_OK);
    std::memcpy(leaked, "abcd", 4);  // the NUL lands past the end
    MemoryCleanup();
    // Both the damage and the leak must be in the report. The string shown ends with the block's
    // three bytes and does not run on into the trailer.
    const std::string report = CapturedReports::Take();
    EXPECT_NE(report.find("A Bad Memory Trailer has been detected."), std::string::npos) << report;
    EXPECT_NE(report.find("\nSize: 3\nString: abc"), std::string::npos) << report;
    EXPECT_EQ(MemoryInit(), 0);
    EXPECT_EQ(MemTestGetCounters().liveBlocks, 0u);
}

TEST_F(CheckedFieldAllocator, DumpToFileShowsThirtyTwoBytes)
{
    namespace fs = std::filesystem;
    const fs::path home = fs::current_path();
    const fs::path folder =
        fs::temp_directory_path() /
        ("qp-memtest-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::create_directories(folder);
    // The dump takes no path and the log is read back by its bare name, so the test works inside
    // its own folder. It must return home before that folder is removed.
    fs::current_path(folder);

    char* block = nullptr;
    ASSERT_EQ(MemAlloc_t(40, &block), QP_OK);
    std::memcpy(block, "0123456789", 10);
    // Cleared first, so that a true value afterwards can only come from this dump.
    fMemoryWritten = false;
    DumpMemoryToFile();
    EXPECT_TRUE(fMemoryWritten);
    std::stringstream text;
    text << std::ifstream("memtest.log").rdbuf();  // a text file: CR LF line ends on Windows
    fs::current_path(home);
    fs::remove_all(folder);

    // Of the 40 bytes, 32 are shown: the ten digits and 22 fill bytes.
    EXPECT_NE(text.str().find("\nSize: 40\nString: 0123456789" + std::string(22, 'X')), std::string::npos)
        << text.str();
    EXPECT_EQ(MemTestGetCounters().liveBlocks, 1u) << "the dump frees nothing";
    MemFree_t(&block);
}

TEST_F(CheckedFieldAllocator, ThreadsShareTheTable)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            std::vector<char*> mine;
            for (int i = 0; i < kRounds; ++i) {
                char* block = nullptr;
                // Sizes run from 1 to 50, shifted by one for each thread so that the threads ask
                // for different sizes in the same round.
                if (MemAlloc_t(static_cast<uint32_t>(1 + (i + t) % 50), &block) == QP_OK)
                    mine.push_back(block);
                // Every third round enlarges the newest block and frees the oldest, 167 times in
                // 500 rounds, so each thread still has 333 blocks for the final loop.
                if (i % 3 == 0 && !mine.empty()) {
                    MemRealloc_t(&mine.back(), 80);
                    MemFree_t(&mine.front());
                    mine.erase(mine.begin());
                }
            }
            for (char*& block : mine)
                MemFree_t(&block);
        });
    }
    // The counters are read only after every thread has ended, when the totals can no longer
    // change.
    for (auto& thread : threads)
        thread.join();
    const MemTestCounters counters = MemTestGetCounters();
    // 4 threads times 500 rounds gives 2000. The 668 reallocations are not counted as allocations.
    EXPECT_EQ(counters.allocations, static_cast<uint32_t>(kThreads * kRounds));
    EXPECT_EQ(counters.frees, counters.allocations);
    EXPECT_EQ(counters.liveBlocks, 0u);
    EXPECT_EQ(counters.bytesInUse, 0u);
    EXPECT_EQ(CapturedReports::Take(), "");
}

#if !defined(_WIN32)
// The default report sink (standard output); the Windows build shows a message box instead.
TEST(FieldAllocatorReports, PrintErrorWritesTheTextUnchanged)
{
    // The text contains %s and %d to prove that it is printed as it stands and not used as a
    // format, which would look for arguments that were never passed.
    testing::internal::CaptureStdout();
    EXPECT_EQ(PrintError("100%s done %d\n", 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "100%s done %d\n");
}
#endif

}  // namespace
