// The crash reporter: a faulting program's report in the local application-data folder (the exception's
// code and name, the modules, frames named from the program's debug information, no raw stack), the
// trimming of a long report file at a banner, the exception names, and a second fault of a process that
// writes nothing more.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "client/win32/imclient/crash_report.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/tests/registration_util.h"

namespace {

// The opening lines of a report, spelled byte for byte. The tests build fake reports from them and
// look for them in real output, so a change to the reporter's banner has to be repeated here.
const std::string kBanner =
    "------------------------------------------------------------------\r\n"
    "-                                                                -\r\n"
    "-             Varden Quillpost Unhandled Exception Report        -\r\n";

// A report of `size` bytes whose filler says `mark`.
std::string FakeReport(size_t size, char mark)
{
    std::string report = kBanner;
    // Pads up to `size` or cuts down to it, so the banner counts towards the size. A size smaller
    // than the banner leaves just its beginning: FakeReport(1, 'a') is a single dash with no
    // filler.
    report.resize(size, mark);
    return report;
}

// The path comes back without a trailing backslash, so callers add their own. CSIDL_FLAG_CREATE
// makes the folder if the profile doesn't have it yet.
std::wstring LocalAppData()
{
    wchar_t folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder);
    return folder;
}

// The limit is 100000 bytes. A longer file is cut at a banner from which fewer than 100000 bytes
// remain. The three reports start at 0, 50000 and 100000, leaving 150000, 100000 and 50000 bytes;
// only the last is under the limit, so 'c' alone survives. Without a banner there is nowhere to
// cut and nothing is kept.
TEST(CrashReportTest, ALongFileKeepsTheLastReportsBelowTheLimit)
{
    const std::string three = FakeReport(50000, 'a') + FakeReport(50000, 'b') + FakeReport(50000, 'c');
    const std::string small = FakeReport(99000, 'a');
    const std::string noBanner(150000, 'x');
    // The second banner, at offset 1000, leaves exactly 100000 bytes, which is already too much,
    // so the whole text goes.
    const std::string hugeLast = FakeReport(1000, 'a') + FakeReport(100000, 'b');
    struct Case {
        const char* what;
        const std::string* bytes;
        std::string kept;
    };
    const Case cases[] = {
        {"below the limit", &small, small},
        {"three reports", &three, FakeReport(50000, 'c')},
        {"no banner", &noBanner, ""},
        {"a last report above the limit", &hugeLast, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing inside EXPECT_TRUE keeps a failure message down to the case name; EXPECT_EQ
        // would print strings of up to 150000 bytes.
        EXPECT_TRUE(qpcl::TrimmedReportBytes(*c.bytes) == c.kept);
    }
    // Exactly at the limit stays; from a banner exactly the limit away is too much.
    const std::string atLimit = FakeReport(100000, 'a');
    EXPECT_EQ(qpcl::TrimmedReportBytes(atLimit).size(), 100000u);
    // One dash and then a report of 100000 bytes, 100001 in all. The extra dash shifts the banner,
    // so it matches at offset 1 and not at 0.
    const std::string twoAt = FakeReport(1, 'a').substr(0, 1) + FakeReport(100000, 'b');
    EXPECT_TRUE(qpcl::TrimmedReportBytes(twoAt).empty());
}

TEST(CrashReportTest, ExceptionsAreNamedByTheirWindowsNames)
{
    // The codes are written as numbers, so the table checks the mapping without relying on the
    // Windows constants of the same names.
    struct Case {
        DWORD code;
        const wchar_t* name;
    };
    const Case cases[] = {
        {0xC0000005, L"EXCEPTION_ACCESS_VIOLATION"},      {0x80000002, L"EXCEPTION_DATATYPE_MISALIGNMENT"},
        {0x80000003, L"EXCEPTION_BREAKPOINT"},            {0x80000004, L"EXCEPTION_SINGLE_STEP"},
        {0xC000008C, L"EXCEPTION_ARRAY_BOUNDS_EXCEEDED"}, {0xC000008D, L"EXCEPTION_FLT_DENORMAL_OPERAND"},
        {0xC000008E, L"EXCEPTION_FLT_DIVIDE_BY_ZERO"},    {0xC000008F, L"EXCEPTION_FLT_INEXACT_RESULT"},
        {0xC0000090, L"EXCEPTION_FLT_INVALID_OPERATION"}, {0xC0000091, L"EXCEPTION_FLT_OVERFLOW"},
        {0xC0000092, L"EXCEPTION_FLT_STACK_CHECK"},       {0xC0000093, L"EXCEPTION_FLT_UNDERFLOW"},
        {0xC0000094, L"EXCEPTION_INT_DIVIDE_BY_ZERO"},    {0xC0000095, L"EXCEPTION_INT_OVERFLOW"},
        {0xC0000096, L"EXCEPTION_PRIV_INSTRUCTION"},      {0xC0000006, L"EXCEPTION_IN_PAGE_ERROR"},
        {0xC000001D, L"EXCEPTION_ILLEGAL_INSTRUCTION"},   {0xC0000025, L"EXCEPTION_NONCONTINUABLE_EXCEPTION"},
        {0xC00000FD, L"EXCEPTION_STACK_OVERFLOW"},        {0xC0000026, L"EXCEPTION_INVALID_DISPOSITION"},
        {0x80000001, L"EXCEPTION_GUARD_PAGE"},            {0xC0000008, L"EXCEPTION_INVALID_HANDLE"},
    };
    for (const Case& c : cases) EXPECT_EQ(qpcl::GetExceptionDescription(c.code), c.name) << std::hex << c.code;
    // A code outside the table: only the length of its text is bounded here, so an empty text
    // would pass too.
    EXPECT_LE(qpcl::GetExceptionDescription(0xC0000135).size(), 256u);
}

// Runs the faulting program as a child process, once without a report file and once with 150000
// bytes of earlier reports. The second run shows that the reporter trims the old file first and
// then appends, so the new report follows the 50000 bytes of 'c'.
TEST(CrashReportTest, AFaultingProgramLeavesItsReportInTheApplicationDataFolder)
{
    const std::wstring report = LocalAppData() + L"\\qpcl_crash_fault.RPT";
    const std::string previous = FakeReport(50000, 'a') + FakeReport(50000, 'b') + FakeReport(50000, 'c');
    struct Case {
        const char* what;
        std::string before;  // the file's bytes before the fault; empty: no file
        std::string kept;
    };
    const Case cases[] = {
        {"no file yet", "", ""},
        {"three earlier reports", previous, FakeReport(50000, 'c')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from its own bytes; without this the second fault would add to the
        // first one's report.
        DeleteFileW(report.c_str());
        if (!c.before.empty()) qpcltest::WriteFileBytes(report, c.before);
        // The quotes keep a folder with spaces in one argument. CreateProcessW may write into the
        // command line, so it gets the string's own mutable buffer.
        std::wstring command = L"\"" + qpwintest::ExeFolder() + L"qpcl_crash_fault.exe\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process));
        // ADD_FAILURE does not leave the test, so the handles below are still closed after a
        // program that hangs has been ended.
        if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, 1);
            ADD_FAILURE() << "the program did not end";
        }
        DWORD exitCode = 0;
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EXPECT_EQ(exitCode, 77u) << "the filter installed before the reporter ends the program";

        const std::string bytes = qpcltest::FileBytes(report);
        // This must be an ASSERT: if the file were shorter than the kept part, the substr below
        // would throw. An empty `kept` compares no bytes and passes.
        ASSERT_EQ(bytes.compare(0, c.kept.size(), c.kept), 0);
        const std::string text = bytes.substr(c.kept.size());
        SCOPED_TRACE(text);
        // Searching backwards from position 0 can match only there, so this means "starts with the
        // banner".
        EXPECT_EQ(text.rfind(kBanner, 0), 0u);
        EXPECT_EQ(text.substr(kBanner.size(), 28), "-              Generated on ");
        EXPECT_NE(text.find("\r\n Exception code: C0000005 EXCEPTION_ACCESS_VIOLATION\r\n  Fault Address: "),
                  std::string::npos);
        EXPECT_NE(text.find("qpcl_crash_fault.exe\r\n"), std::string::npos);
        EXPECT_NE(text.find("\r\n--------------Process Modules--------------\r\n\r\n"), std::string::npos);
        EXPECT_NE(text.find("qpcl_crash_fault.exe - "), std::string::npos);
        EXPECT_NE(text.find("\nRegisters:\r\nRAX:"), std::string::npos);
        EXPECT_EQ(text.find("Raw Stack Dump"), std::string::npos);
        EXPECT_NE(text.find("-----------------Call Stack----------------------\r\n"), std::string::npos);
        // The fault program's functions are extern "C" and noinline, so each has an undecorated
        // name and a frame of its own. The asm statement after the call in CallsTheFault keeps
        // that call from becoming a jump, which would lose the caller's frame.
        EXPECT_NE(text.find(", FaultHere+"), std::string::npos);
        EXPECT_NE(text.find(", CallsTheFault+"), std::string::npos);
        EXPECT_NE(text.find("crash_fault.cpp, line "), std::string::npos);
        // The search starts at 1 to pass over the banner already found at 0: one fault adds
        // exactly one report.
        EXPECT_EQ(text.find(kBanner, 1), std::string::npos);
    }
    DeleteFileW(report.c_str());
}

// Calls the filter directly in the test process with a made-up exception. Because just the first
// call of a process writes, no other test in this process may call CrashFilter before this one, or
// the report expected below would not appear.
TEST(CrashReportTest, ASecondFaultOfTheProcessWritesNothing)
{
    const std::wstring report = qpcl::CrashReportPath();
    ASSERT_FALSE(report.empty());
    DeleteFileW(report.c_str());
    CONTEXT context{};
    // A captured context gives the filter real register values of this thread, and its Rip serves
    // as the fault address.
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = EXCEPTION_INT_DIVIDE_BY_ZERO;
    record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
    EXCEPTION_POINTERS pointers{&record, &context};
    EXPECT_EQ(qpcl::CrashFilter(&pointers), EXCEPTION_CONTINUE_SEARCH);
    const std::string first = qpcltest::FileBytes(report);
    EXPECT_NE(first.find(" Exception code: C0000094 EXCEPTION_INT_DIVIDE_BY_ZERO\r\n"), std::string::npos) << first;
    EXPECT_EQ(qpcl::CrashFilter(&pointers), EXCEPTION_CONTINUE_SEARCH);
    // The file must be unchanged byte for byte, so a second report or even a partial line would
    // fail.
    EXPECT_EQ(qpcltest::FileBytes(report), first);
    DeleteFileW(report.c_str());
}

}  // namespace
