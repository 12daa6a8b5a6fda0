// Reports of the memory-test mode: the text, the Abort/Retry/Ignore box, the ".ert" file in the temporary
// folder and the test sink.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/memory/memory_state.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qpenv {
namespace {

// Turns each problem found by the memory test into text and delivers it. HandleReport is the
// handler given to the test layer, and ReportProblem feeds it the problems found by the exported
// calls. Both end in FormatReport, which works from its arguments alone, after the file name and
// any recorded stack have been fetched. The text then goes to the sink if one is set and, on
// Windows, to the error file and the message box. The tables below are indexed by the report's
// function and problem numbers.
const char* const kFunctionNames[] = {
    "KtrmmAlloc", "KtrmmAllocLocked", "KtrmmRealloc", "KtrmmFree",    "KtrmmFreeLocked",
    "KtrmmLock",  "KtrmmSize",        "KtrmmUnlock",  "KtrmmClose",   "KtrmmFarMalloc",
    "KtrmmFarFree", "KtrmmDup",       "TKAssert",
};

// The position is the problem number, which other code uses as a plain constant, so a new text
// belongs at the end.
const char* const kProblems[] = {
    "The handle array is full!",
    "A handle with a value of MM_NULL_HANDLE was passed!",
    "Failed malloc/realloc.  The system reports that it is out of memory!",
    "A bad memory header (HDR_MEM_TEST_HDR) was detected!",
    "A bad check sum of the header values was detected!",
    "A bad memory trailer (TLR_MEM_TEST_TLR) was detected!",
    "Cannot lock given handle!",
    "The passed handle is still locked.  It may not be freed!",
    "The passed handle has already been freed!",
    "The passed handle's lock count is 0.  May not be unlocked again!",
    "WARNING - This handle has an abnormaly high number of locks!",
    "Closing check:  The number of mallocs exceed the number of frees!",
    "Closing check:  A non-freed handle was found!",
    "Closing check:  A non-freed handle was found that is corrupted!",
    "Memory was changed while the handle was unlocked!",
    "Internal Lock error - cannot temporarily lock handle!",
    "Requested memory size is too large, ask for less!",
    "Requested memory size of 0!",
    "Handle had multiple lock count!",
    "Referencing a NULL pointer!",
    "Referencing an expired struct!",
    "Referencing an invalid struct!",
    "Invalid boolean value!",
    "Accessing null memory handle!",
    "Integer out of range!",
    "Invalid condition!",
    "...the memory was (re-)allocated at: ",
    "...the most recent lock-sequence originated at: ",
    "Handle to be set to NULL is within the data block! \r\n (Likely a Self Referencing Structure)",
};
constexpr int kProblemCount = sizeof kProblems / sizeof kProblems[0];
constexpr int kAllocatedAt = 26;
constexpr int kClose = 8;
// Stands for "no allocation number"; the "Malloc#" part is then left out.
constexpr uint32_t kNoSerial = 0xFFFF;
constexpr size_t kMaxFileName = 127;
constexpr size_t kMaxLeakReport = 3071;

std::string Printf(const char* format, auto... args)
{
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    // snprintf returns the length the full text would have had, so it is capped: a text of 600
    // characters gives the 511 that fit. A negative result gives an empty text.
    return std::string(buffer, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

// The caller's file-name text, read only where the memory is readable: a bad pointer must not turn a
// report into a crash.
std::string ReadFileName(const char* file)
{
    if (!file) return {};
#if defined(_WIN32)
    std::string out;
    const char* p = file;
    // Each round checks one memory region and reads to its end, so a name that crosses into the
    // next region is read on only after that one is checked too.
    while (out.size() < kMaxFileName) {
        MEMORY_BASIC_INFORMATION info{};
        // Stops at memory that isn't committed, is closed to reading or is a guard page. What was
        // read up to there is still returned.
        if (VirtualQuery(p, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT ||
            (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0 ||
            (info.Protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                             PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) == 0)
            break;
        const char* end = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        for (; p < end && out.size() < kMaxFileName; ++p) {
            if (*p == '\0') return out;
            out.push_back(*p);
        }
    }
    return out;
#else
    return std::string(file, strnlen(file, kMaxFileName));
#endif
}

#if defined(_WIN32)
std::string ProgramBaseName()
{
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A result of MAX_PATH means that the path was cut, so its last part can't be relied on.
    if (n == 0 || n >= MAX_PATH) return "unknown";
    std::string name(path, n);
    if (const size_t slash = name.find_last_of("\\/"); slash != std::string::npos) name.erase(0, slash + 1);
    // A leading dot is kept, since cutting there would leave no name. "C:\tools\Editor.exe" gives
    // "Editor".
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
    if (name.empty()) return "unknown";
    return name.substr(0, 12);
}

void WriteErrorFile(const std::string& text)
{
    // Opened at the first report and kept open. If that fails, the null pointer stays, and later
    // reports skip the file without another try.
    static FILE* file = [] {
        char folder[MAX_PATH] = {};
        const DWORD n = GetTempPathA(MAX_PATH, folder);
        if (n == 0 || n >= MAX_PATH) return static_cast<FILE*>(nullptr);
        const std::string path = std::string(folder) + ProgramBaseName() + ".ert";
        // Appends, so reports of earlier runs stay, and in binary mode, because the texts already
        // carry "\r\n".
        return std::fopen(path.c_str(), "ab");
    }();
    if (!file) return;
    SYSTEMTIME t{};
    GetLocalTime(&t);
    const std::string stamp = Printf("\r\n%02d-%02d-%02d %02d:%02d:%02d\r\n", t.wMonth, t.wDay, t.wYear % 100,
                                     t.wHour, t.wMinute, t.wSecond);
    std::fwrite(stamp.data(), 1, stamp.size(), file);
    std::fwrite(text.data(), 1, text.size(), file);
    // Flushed after each report, so the text is out of the program's buffer if it crashes next.
    std::fflush(file);
}

void ShowBox(MemoryTestState& s, int problem, const std::string& text)
{
    // After Ignore the box still comes up for problem 0, the full handle array, and problem 2, out
    // of memory.
    if (!s.boxes && problem != 0 && problem != 2) return;
    const std::string body = text + "\r\nAbort==Debug, Retry==Continue, Ignore==Don't Show Any More";
    const std::string title = "Win32 MemTst -  Process: " + ProgramBaseName();
    const int answer = MessageBoxA(nullptr, body.c_str(), title.c_str(),
                                   MB_ABORTRETRYIGNORE | MB_ICONINFORMATION | MB_TASKMODAL | MB_DEFBUTTON2);
    if (answer == IDIGNORE) s.boxes = false;
    // Breaking without a debugger would end the program: Abort then only goes on.
    if (answer == IDABORT && IsDebuggerPresent()) DebugBreak();
}
#endif

}  // namespace

std::string FormatReport(const KtrmmReportInfo& r, const std::string& fileName, const std::string& allocFileName,
                         const std::string& stackText)
{
    // Numbers outside the tables give an empty name, so an unknown report is still written.
    const char* function = r.function >= 0 && r.function <= 12 ? kFunctionNames[r.function] : "";
    const char* problem = r.problem >= 0 && r.problem < kProblemCount ? kProblems[r.problem] : "";
    std::string text;
    // Needs the block's data as well; a report without them takes the short form further down.
    if (r.problem == kAllocatedAt && r.function == kClose && r.data) {
        // A leak found at close: the block, its first bytes, where it was made and how.
        if (r.serial != kNoSerial) text += Printf("Malloc#: %d, ", static_cast<int>(r.serial));
        text += Printf("Handle: %p, Size: %d bytes\r\n", r.handle, static_cast<int>(r.blockSize));
        const auto* bytes = static_cast<const unsigned char*>(r.data);
        // Shows 16 bytes at most, and fewer when the report holds fewer.
        const size_t n = std::min<uint32_t>(r.size, 16);
        std::string hex, plain;
        for (size_t i = 0; i < n; ++i) {
            hex += Printf("%02X ", bytes[i]);
            // Characters outside the printable ASCII range become dots, so the bytes 41 00 42 read
            // "A.B".
            plain.push_back(bytes[i] >= ' ' && bytes[i] <= '~' ? static_cast<char>(bytes[i]) : '.');
        }
        text += hex + "  " + plain + " \r\n";
        text += Printf("Function: %s, Problem: %s", function, problem);
        if (!allocFileName.empty())
            text += Printf("\r\nSource -->  File: %s\t\tLine: %d", allocFileName.c_str(), r.line);
        text += "\r\n" + stackText;
        // Cuts from the end, so a long stack loses its last lines while the block's own details
        // stay.
        if (text.size() > kMaxLeakReport) text.resize(kMaxLeakReport);
        return text;
    }
    if (r.problem == 11) {
        // This report is about the totals and not about one block, so it shows the difference in
        // place of a handle.
        text += Printf("Mallocs - Frees: %d\r\n", static_cast<int>(r.difference));
    } else if (r.serial != kNoSerial) {
        text += Printf("Malloc#: %d, Handle: %p\r\n", static_cast<int>(r.serial), r.handle);
    }
    text += Printf("Function: %s, Problem: %s\r\n", function, problem);
    if (!fileName.empty()) text += Printf("Source -->  File: %s\t\tLine: %d\r\n", fileName.c_str(), r.line);
    return text;
}

void HandleReport(const KtrmmReportInfo& r)
{
    MemoryTestState& s = TestState();
    std::string stack;
    if (r.problem == kAllocatedAt && r.function == kClose && r.data) {
        // The frames are copied under the lock and named after it is released, because StackText
        // may load a library and read symbols while other threads want to allocate.
        std::vector<void*> frames;
        {
            std::lock_guard lock(s.stackLock);
            if (auto it = s.stacks.find(const_cast<void*>(r.handle)); it != s.stacks.end()) frames = it->second;
        }
        stack = StackText(frames);
    }
    const std::string name = ReadFileName(r.file);
    // Given as both names: FormatReport uses the second for a leak and the first for other
    // problems.
    const std::string text = FormatReport(r, name, name, stack);
    if (s.sink) s.sink(r.problem, text.c_str());
#if defined(_WIN32)
    if (s.errorFile) WriteErrorFile(text);
    // A sink takes the place of the box, so a run with a sink doesn't stop for an answer. The
    // error file is written in both cases.
    if (!s.sink) ShowBox(s, r.problem, text);
#endif
}

void ReportProblem(int problem, int function, const char* file, int line)
{
    // Has no block to show, so the text comes down to the function, the problem and the source
    // line.
    HandleReport(KtrmmReportInfo{problem, function, nullptr, kNoSerial, 0, file, line, nullptr, 0, 0});
}

}  // namespace qpenv
