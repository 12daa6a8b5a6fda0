// The Windows base services the engine uses, with the engine's file-open flags.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

#include "engine/base/engine_files.h"
#include "server/base/dates.h"
#include "server/base/double_byte_text.h"
#include "server/base/paths.h"
#include "server/base/result_codes.h"
#include "server/base/threads.h"

namespace {

// Checks file opening, error mapping, dates, paths, double-byte characters and thread records,
// each in a test that needs nothing from the others. Expected values are written out as numbers,
// so the tests pin the exact codes that callers see. The file test works below a folder in the
// user's temporary directory whose name carries the process id, which keeps parallel runs apart.
// The thread test starts a real thread and learns of its end only by polling the record's status.
std::string TempFolder(const char* name)
{
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + name + "-" + std::to_string(GetCurrentProcessId());
}

TEST(EngineBaseServices, OpenWithMakeFoldersAndShortRead)
{
    const std::string root = TempFolder("qpenv-open");
    const std::string path = root + "\\a\\b\\file.bin";
    KTRIO_HANDLE file{};
    // Creating a file does not create missing parent folders; only the extra flag in the next call
    // does.
    EXPECT_EQ(qpenv::EngineOpen(path.c_str(), qpenv::QPIO_CREATE, &file, 0), KTRIO_ERR_NOT_FOUND);
    ASSERT_EQ(qpenv::EngineOpen(path.c_str(), qpenv::QPIO_CREATE | qpenv::QPIO_MAKE_FOLDERS, &file, 0), 0);
    char data[60];
    std::memset(data, 'x', sizeof data);
    ASSERT_EQ(KtrioWrite(&file, KTRIO_SEEK_SET, 0, sizeof data, data, nullptr), 0);
    ASSERT_EQ(KtrioClose(&file), 0);

    EXPECT_EQ(qpenv::EngineOpen(path.c_str(), qpenv::QPIO_READ_ONLY, &file, 0), KTRIO_ERR_ACCESS);
    ASSERT_EQ(qpenv::EngineOpen(path.c_str(), qpenv::QPIO_READ_ONLY | 0x20, &file, 1), 0);
    char buffer[100];
    uint16_t read = 0;
    // Asking for 100 bytes of a 60-byte file returns a code other than 0 and still delivers the 60
    // bytes, so a caller must look at the count before treating this as a failure. Windows error
    // 38, end of file, maps to the same code.
    EXPECT_EQ(KtrioRead(&file, 0, sizeof buffer, buffer, &read), 0x8205);
    EXPECT_EQ(read, 60);
    EXPECT_EQ(KtrioClose(&file), 0);
    // The file exists by now, so asking for a new one is refused and there is no handle to close.
    EXPECT_EQ(qpenv::EngineOpen(path.c_str(), qpenv::QPIO_CREATE | qpenv::QPIO_NEW_ONLY, &file, 0),
              KTRIO_ERR_ACCESS);
    // Done last, after every successful open has been closed, because Windows does not normally
    // delete a file that is still open.
    KtrioDirRemoveAll(root.c_str(), 0);
}

TEST(EngineBaseServices, WindowsErrorsToResultCodes)
{
    struct Case {
        unsigned long error;
        RESULT result;
    };
    // Many errors share one result, so the original cannot be recovered from it: access denied
    // (5), sharing violation (32) and file exists (80) all give 0x8201. Success stays 0.
    const Case cases[] = {
        {0, 0},        {2, 0x8209},   {3, 0x8209},   {15, 0x8209},  {53, 0x8209},  {67, 0x8209},
        {123, 0x8209}, {161, 0x8209}, {267, 0x8209}, {1203, 0x8209}, {4, 0x820A},  {5, 0x8201},
        {32, 0x8201},  {80, 0x8201},  {183, 0x8201}, {6, 0x8202},   {114, 0x8202}, {130, 0x8202},
        {16, 0x8208},  {145, 0x8208}, {18, 0x820C},  {113, 0x820C}, {25, 0x8207},  {131, 0x8207},
        {132, 0x8207}, {33, 0x820E},  {167, 0x820E}, {38, 0x8205},  {39, 0x8204},  {112, 0x8204},
        {82, 0x8210},  {110, 0x8206}, {111, 0x820B}, {206, 0x820B}, {87, 0x8200},  {1, 0x8200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KtrioMapWinError(c.error), c.result) << c.error;
}

TEST(EngineBaseServices, DatesToSeconds)
{
    struct Case {
        DATIM date;
        uint32_t seconds;
    };
    // Months count from 0 and the fourth value is the weekday: 2000, 1, 29, 2, 12 is Tuesday 29
    // February 2000 at 12:00. The cap lies 70095 seconds below the largest 32-bit number.
    const Case cases[] = {
        {{1970, 0, 1, 4, 0, 0, 0, 0}, 0},
        {{2000, 1, 29, 2, 12, 0, 0, 0}, 951825600},
        {{2106, 1, 6, 6, 11, 0, 0, 0}, 4294897200u},
        {{2107, 0, 1, 6, 0, 0, 0, 0}, 4294897200u},  // later dates convert as 6 February 2106 11:00:00
    };
    for (const Case& c : cases) {
        // Starting from 1 proves that the 0 expected for 1970 was really written.
        uint32_t seconds = 1;
        EXPECT_EQ(KtrdateDate2Secs(&c.date, &seconds), 0);
        EXPECT_EQ(seconds, c.seconds) << c.date.wYear;
    }
}

TEST(EngineBaseServices, PathsAndRoots)
{
    struct Case {
        const char* path;
        const char* parent;
        const char* name;
    };
    // A drive or a share is a root and cannot be split: it comes back whole as the name, with an
    // empty parent.
    const Case cases[] = {
        {"C:", "", "C:"},
        {"\\\\srv\\share", "", "\\\\srv\\share"},
        {"\\\\srv\\share\\dir", "\\\\srv\\share", "dir"},
        {"C:\\a\\b", "C:\\a", "b"},
    };
    for (const Case& c : cases) {
        // The filler shows that an empty parent is written and not just left alone.
        char parent[240] = "junk";
        char name[240] = "junk";
        EXPECT_EQ(KtrioPathReduce(c.path, parent, name), 0) << c.path;
        EXPECT_STREQ(parent, c.parent) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
    }
    char out[240];
    // A separator is added only where one is missing, and a bare drive gets one too.
    EXPECT_EQ(KtrioPathBuild("x\\", "a", nullptr, nullptr, out), 0);
    EXPECT_STREQ(out, "x\\a");
    EXPECT_EQ(KtrioPathBuild("C:", "a", nullptr, nullptr, out), 0);
    EXPECT_STREQ(out, "C:\\a");
    // 239 characters and a terminator fill the 240 bytes exactly. Adding a separator and "q" would
    // make 241 characters, which is refused.
    std::string longPart(239, 'p');
    EXPECT_EQ(KtrioPathBuild(longPart.c_str(), nullptr, nullptr, nullptr, out), 0);
    EXPECT_EQ(KtrioPathBuild(longPart.c_str(), "q", nullptr, nullptr, out), 0x820B);
}

TEST(EngineBaseServices, JapaneseLeadBytes)
{
    // Whether a byte starts a two-byte character depends on the second argument: 0x95 does under
    // 25 but not under 26. The functions that walk a path therefore need the same number.
    EXPECT_EQ(_KtrioIsDBCSLead(0x95, 25), 1);
    EXPECT_EQ(_KtrioIsDBCSLead(0x95, 26), 0);
    EXPECT_EQ(_KtrioIsDBCSLead(0xA1, 26), 1);
    EXPECT_EQ(_KtrioIsDBCSLead(0x81, 42), 1);
    EXPECT_EQ(_KtrioIsDBCSLead(0x81, 12), 0);
    // 0x95 0x5C is one character in Japanese: its trail byte is no separator.
    const char path[] = "\x95\x5C\x5C\x78";
    EXPECT_EQ(_KtrioFindFileNameStart(path, 0, 25), path + 3);
    // Stepping back from offset 2 skips two bytes under 25 but one under 12, where 0x95 and 0x5C
    // are separate characters.
    EXPECT_EQ(_KtrioGetPrevChar(path, path + 2, 25), path);
    EXPECT_EQ(_KtrioGetPrevChar(path, path + 2, 12), path + 1);
}

// The engine's listener threads are the base library's thread records.
TEST(EngineThreads, RecordHookArgumentsAndEnd)
{
    struct Seen {
        std::atomic<bool> hooked{false};
        std::atomic<uintptr_t> sum{0};
    };
    // Static, so that the lambdas below can use it without a capture and still convert to plain
    // function pointers. The members are atomic because they are shared between threads.
    static Seen seen;
    MM_VOID thread = nullptr;
    auto hook = [](VHB_THREAD* record) { seen.hooked = std::memcmp(record->marker, "bctn", 4) == 0; };
    auto body = [](MM_VOID self, uintptr_t a, uintptr_t b, uintptr_t c) -> uint32_t {
        seen.sum = a + b + c;
        VhbThrdSetStatus(self, 2);
        return 0;
    };
    // The last argument does not fit in 32 bits, so any narrowing on the way to the thread would
    // show in the sum.
    ASSERT_EQ(VhbThrdCreate(&thread, VHB_THREAD_STATUS_OR, "QP-TCP-LISTENER-Thread-and-more", body, hook, 0x2000,
                            1, 20, uintptr_t{300} << 40),
              0);
    char name[VHB_THREAD_NAME_SIZE];
    ASSERT_EQ(VhbThrdGetName(thread, name), 0);
    // The name is cut to 23 characters without an error.
    EXPECT_STREQ(name, "QP-TCP-LISTENER-Thread-");
    uint32_t status = 0;
    // Waits in steps of 5 ms, about ten seconds at most, so a thread that never ends fails the
    // test instead of hanging it. The record can still be asked after the thread has ended, until
    // it is destroyed.
    for (int i = 0; i < 2000 && !(status & VHB_THREAD_STATUS_ENDED); ++i) {
        ASSERT_EQ(VhbThrdGetStatus(thread, &status), 0);
        if (!(status & VHB_THREAD_STATUS_ENDED)) KtrioTimeDelay(5);
    }
    // The bit set by the body must still be there beside the ended bit.
    EXPECT_EQ(status & (VHB_THREAD_STATUS_ENDED | 2), VHB_THREAD_STATUS_ENDED | 2u);
    EXPECT_TRUE(seen.hooked);
    EXPECT_EQ(seen.sum, 21 + (uintptr_t{300} << 40));  // pointer-width arguments
    EXPECT_EQ(VhbThrdDestroy(&thread), 0);
    // Destroying also clears the caller's handle, so the refused creation below starts from null
    // and must leave it null.
    EXPECT_EQ(thread, nullptr);
    EXPECT_NE(VhbThrdCreate(&thread, 0, "none", nullptr, nullptr, 0, 0, 0, 0), 0);  // no function: refused
    EXPECT_EQ(thread, nullptr);
}

}  // namespace
