// The crash reporter (64-bit): the report's pieces, the debug-help library loaded at run time, the
// module list and the stack walk.
#include "client/win32/imclient/crash_report.h"

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <dbghelp.h>

#include "client/win32/imclient/file_handle.h"
#include "client/win32/imclient/text_codepage.h"

namespace qpcl {

namespace {

// Measured in bytes. TrimReportFile checks it before a new report is added, so the file can end up
// larger than this until the next crash trims it.
constexpr size_t kReportLimit = 100000;
// Besides opening each report, this text is the marker TrimmedReportBytes searches for to find
// where a report starts. If it changes, reports already on disk under the old text are no longer
// recognised, and the next trim drops them.
constexpr char kBanner[] =
    "------------------------------------------------------------------\r\n"
    "-                                                                -\r\n"
    "-             Varden Quillpost Unhandled Exception Report        -\r\n";
// Upper bound on the stack walk, so a damaged or endlessly recursive stack still gives a report of
// limited length.
constexpr int kMaxFrames = 256;
// Room, in characters, that WriteFrame reserves behind the symbol structure for a name.
constexpr DWORD kMaxSymbolName = 1024;

struct ExceptionName {
    DWORD code;
    const wchar_t* name;
};
// Searched from the top by GetExceptionDescription. A code that isn't listed falls through to the
// system's own message text.
constexpr ExceptionName kExceptionNames[] = {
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

// The debug-help functions the report uses, looked up by name in this order; the report names frames
// only when all are there (line numbers need the optional SymGetLineFromAddr64 as well).
using SymInitializeFn = BOOL(WINAPI*)(HANDLE, PCSTR, BOOL);
using SymGetSearchPathFn = BOOL(WINAPI*)(HANDLE, PSTR, DWORD);
using SymSetSearchPathFn = BOOL(WINAPI*)(HANDLE, PCSTR);
using SymCleanupFn = BOOL(WINAPI*)(HANDLE);
using StackWalk64Fn = BOOL(WINAPI*)(DWORD, HANDLE, HANDLE, LPSTACKFRAME64, PVOID, PREAD_PROCESS_MEMORY_ROUTINE64,
                                    PFUNCTION_TABLE_ACCESS_ROUTINE64, PGET_MODULE_BASE_ROUTINE64,
                                    PTRANSLATE_ADDRESS_ROUTINE64);
using SymFunctionTableAccess64Fn = PVOID(WINAPI*)(HANDLE, DWORD64);
using SymGetModuleBase64Fn = DWORD64(WINAPI*)(HANDLE, DWORD64);
using SymGetSymFromAddr64Fn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PIMAGEHLP_SYMBOL64);
using SymGetModuleInfo64Fn = BOOL(WINAPI*)(HANDLE, DWORD64, PIMAGEHLP_MODULE64);
using SymEnumerateModules64Fn = BOOL(WINAPI*)(HANDLE, PSYM_ENUMMODULES_CALLBACK64, PVOID);
using SymSetOptionsFn = DWORD(WINAPI*)(DWORD);
using SymGetOptionsFn = DWORD(WINAPI*)();
using SymGetLineFromAddr64Fn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINE64);
using GetTimestampForLoadedLibraryFn = DWORD(WINAPI*)(HMODULE);

// Gives null when the library doesn't export `name`. Nothing checks F against the real function,
// so each alias above must match the export's signature and calling convention exactly.
template <class F>
F Proc(HMODULE library, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Owns both the loaded library and the symbol session opened in it. `loaded` becomes true only
// after Resolve and `initialize` have succeeded, so it also guarantees that the required pointers
// are set. Copying is disabled because two copies would each end the session and free the library.
struct SymbolEngine {
    HMODULE library = nullptr;
    bool loaded = false;
    SymInitializeFn initialize = nullptr;
    SymGetSearchPathFn getSearchPath = nullptr;
    SymSetSearchPathFn setSearchPath = nullptr;
    SymCleanupFn cleanup = nullptr;
    StackWalk64Fn stackWalk = nullptr;
    SymFunctionTableAccess64Fn functionTableAccess = nullptr;
    SymGetModuleBase64Fn getModuleBase = nullptr;
    SymGetSymFromAddr64Fn getSymFromAddr = nullptr;
    SymGetModuleInfo64Fn getModuleInfo = nullptr;
    SymEnumerateModules64Fn enumerateModules = nullptr;
    SymSetOptionsFn setOptions = nullptr;
    SymGetOptionsFn getOptions = nullptr;
    SymGetLineFromAddr64Fn getLineFromAddr = nullptr;
    GetTimestampForLoadedLibraryFn getTimestamp = nullptr;

    SymbolEngine() = default;
    SymbolEngine(const SymbolEngine&) = delete;
    SymbolEngine& operator=(const SymbolEngine&) = delete;
    ~SymbolEngine()
    {
        // The session must end before the library is freed, because `cleanup` points into that
        // library.
        if (loaded) cleanup(GetCurrentProcess());
        if (library != nullptr) FreeLibrary(library);
    }

    // Needs `library` to be loaded. The chain stops at the first missing name and leaves the later
    // pointers null, so after a false result none of them should be used. The two optional
    // functions are looked up in Start instead.
    bool Resolve()
    {
        return (initialize = Proc<SymInitializeFn>(library, "SymInitialize")) &&
               (getSearchPath = Proc<SymGetSearchPathFn>(library, "SymGetSearchPath")) &&
               (setSearchPath = Proc<SymSetSearchPathFn>(library, "SymSetSearchPath")) &&
               (cleanup = Proc<SymCleanupFn>(library, "SymCleanup")) &&
               (stackWalk = Proc<StackWalk64Fn>(library, "StackWalk64")) &&
               (functionTableAccess = Proc<SymFunctionTableAccess64Fn>(library, "SymFunctionTableAccess64")) &&
               (getModuleBase = Proc<SymGetModuleBase64Fn>(library, "SymGetModuleBase64")) &&
               (getSymFromAddr = Proc<SymGetSymFromAddr64Fn>(library, "SymGetSymFromAddr64")) &&
               (getModuleInfo = Proc<SymGetModuleInfo64Fn>(library, "SymGetModuleInfo64")) &&
               (enumerateModules = Proc<SymEnumerateModules64Fn>(library, "SymEnumerateModules64")) &&
               (setOptions = Proc<SymSetOptionsFn>(library, "SymSetOptions")) &&
               (getOptions = Proc<SymGetOptionsFn>(library, "SymGetOptions"));
    }

    // Loads DBGHELP.DLL (else IMAGEHLP.DLL, only when the first cannot be loaded at all) and starts it
    // for this process; false when it cannot.
    bool Start()
    {
        library = LoadLibraryW(L"DBGHELP.DLL");
        if (library == nullptr) library = LoadLibraryW(L"IMAGEHLP.DLL");
        if (library == nullptr) return false;
        // A library that loads but lacks a required function ends the attempt. The handle is
        // cleared so that the destructor doesn't free it a second time.
        if (!Resolve()) {
            FreeLibrary(library);
            library = nullptr;
            return false;
        }
        getLineFromAddr = Proc<SymGetLineFromAddr64Fn>(library, "SymGetLineFromAddr64");
        getTimestamp = Proc<GetTimestampForLoadedLibraryFn>(library, "GetTimestampForLoadedLibrary");
        // SymSetOptions replaces the whole option mask, so the new flags are added to the current
        // ones.
        DWORD options = getOptions();
        if (getLineFromAddr != nullptr) options |= SYMOPT_LOAD_LINES | SYMOPT_OMAP_FIND_NEAREST;
        // The options must be set before `initialize`, which already registers the process's
        // modules. With deferred loading, a module's symbols are read only when first needed,
        // which leaves time for SetSearchPath to take effect.
        setOptions(options | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
        // TRUE makes the library register every module already loaded in the process. The module
        // list and the name lookups depend on that.
        loaded = initialize(GetCurrentProcess(), nullptr, TRUE) != FALSE;
        return loaded;
    }

    // The module information of `address`; false when the library has none.
    bool ModuleInfo(DWORD64 address, IMAGEHLP_MODULE64* info) const
    {
        *info = IMAGEHLP_MODULE64{};
        // The library uses this size to tell which version of the structure it was given, so it
        // has to be filled in before the call.
        info->SizeOfStruct = sizeof *info;
        if (!getModuleInfo(GetCurrentProcess(), address, info)) return false;
        // When the symbol information carries no time stamp, it is taken from the loaded image
        // itself, provided the optional function was found.
        if (info->TimeDateStamp == 0 && getTimestamp != nullptr)
            info->TimeDateStamp = getTimestamp(reinterpret_cast<HMODULE>(info->BaseOfImage));
        return true;
    }
};

// The engine of the report being written, for the stack walk's module-base callback.
SymbolEngine* g_engine = nullptr;

// The stack walk passes its callbacks no context pointer, so the engine is reached through
// g_engine, which must stay set for the whole walk. The library's own base lookup is asked only
// when ModuleInfo has no answer.
DWORD64 CALLBACK ModuleBaseOf(HANDLE process, DWORD64 address)
{
    IMAGEHLP_MODULE64 info;
    if (g_engine->ModuleInfo(address, &info)) return info.BaseOfImage;
    return g_engine->getModuleBase(process, address);
}

// `number` is the module's 1-based position in the order the library listed it, not its place in
// the printed table.
struct ModuleEntry {
    int number;
    std::string name;
    DWORD64 base;
};

struct ModuleCollection {
    std::vector<ModuleEntry> entries;
};

// Runs once for each module the library enumerates, with `context` pointing to the
// ModuleCollection from WriteModules. The number is taken before the entry is added, so the first
// module gets 0 + 1 = 1. Returning TRUE keeps the enumeration going.
BOOL CALLBACK CollectModule(PCSTR name, DWORD64 base, PVOID context)
{
    auto* modules = static_cast<ModuleCollection*>(context);
    modules->entries.push_back(
        ModuleEntry{static_cast<int>(modules->entries.size()) + 1, name != nullptr ? name : "", base});
    return TRUE;
}

// Where an address lies: its module's path and the 1-based section and offset in it (0, 0 and an empty
// path outside every module and section).
struct LogicalAddress {
    std::wstring module;
    DWORD section = 0;
    DWORD64 offset = 0;
};

LogicalAddress GetLogicalAddress(DWORD64 address)
{
    LogicalAddress where;
    MEMORY_BASIC_INFORMATION memory{};
    // For an address inside a loaded image, the allocation base is where the image starts, and
    // that value is also its module handle.
    if (VirtualQuery(reinterpret_cast<void*>(address), &memory, sizeof memory) == 0 || memory.AllocationBase == nullptr)
        return where;
    const auto base = reinterpret_cast<const BYTE*>(memory.AllocationBase);
    wchar_t path[MAX_PATH] = {};
    // This fails for memory that isn't a module, such as heap or stack, so the headers below are
    // read only from a real image.
    if (GetModuleFileNameW(reinterpret_cast<HMODULE>(memory.AllocationBase), path, MAX_PATH) == 0) return where;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return where;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    // Section headers hold offsets from the image base, so the address is made relative first.
    // With base 0x140000000, address 0x140001234 becomes 0x1234; in a first section starting at
    // 0x1000 that gives section 1, offset 0x234, which the header prints as 01:00000234.
    const DWORD64 rva = address - reinterpret_cast<DWORD64>(base);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        const DWORD start = section->VirtualAddress;
        // Either size can be the larger one: the file size is rounded up to the file alignment,
        // while the memory size also counts zero-filled data that isn't stored in the file.
        const DWORD length = std::max(section->SizeOfRawData, section->Misc.VirtualSize);
        if (rva >= start && rva <= static_cast<DWORD64>(start) + length) {
            where.module = path;
            where.section = i + 1u;
            where.offset = rva - start;
            return where;
        }
    }
    return where;
}

// The fixed version of a file's version resource as "a.b.c.d"; empty when it has none.
std::wstring FileVersionText(const wchar_t* path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) return {};
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(path, 0, size, data.data())) return {};
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The backslash asks for the root block, which holds the fixed version numbers. `fixed` points
    // into `data`, so it can be used only while that buffer exists.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
        fixed->dwSignature != 0xFEEF04BD)
        return {};
    wchar_t text[64] = {};
    swprintf(text, 64, L"%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
             HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    return text;
}

// For the narrow strings that come from the debug-help library; null is turned into an empty
// string.
std::wstring Wide(const char* text)
{
    return CodePageToWide(text != nullptr ? text : "", CP_ACP);
}

// One report being written to its open file.
class ReportWriter {
  public:
    explicit ReportWriter(const CFileHandle& file) : file_(file) {}

    // Formats (wide, at most 2048 characters), converts to the system code page and writes.
    void Print(const wchar_t* format, ...) const
    {
        wchar_t buffer[2048];
        va_list args;
        va_start(args, format);
        const int n = vswprintf(buffer, 2048, format, args);
        va_end(args);
        // A piece longer than the buffer is written cut, not dropped.
        buffer[2047] = 0;
        // A negative count means the text didn't fit. The length is then measured up to the
        // terminator set above, so at most 2047 characters are written.
        const size_t length = n >= 0 ? static_cast<size_t>(n) : wcslen(buffer);
        if (length > 0) file_.Write(WideToCodePage(std::wstring_view(buffer, length), CP_ACP));
    }

    // The header and system sections don't need the debug-help library, so they come first and are
    // in the report even when it can't be started. In that case an error line takes the place of
    // everything after them.
    void Write(EXCEPTION_POINTERS* pointers) const
    {
        WriteHeader(pointers);
        WriteSystemSections();
        SymbolEngine engine;
        if (!engine.Start()) {
            Print(L"Error: %ls", L"Unable to load imagehlp.dll\r\n");
            return;
        }
        // Has to be set before WriteCallStack, whose module-base callback reads it. It is cleared
        // again before `engine` goes out of scope, so it never points to a destroyed engine.
        g_engine = &engine;
        SetSearchPath(engine);
        WriteModules(engine);
        WriteRegisters(*pointers->ContextRecord);
        // The raw stack stays out of the report: it can hold message text or a password being typed.
        Print(L"\r\n");
        WriteCallStack(engine, *pointers->ContextRecord);
        g_engine = nullptr;
    }

  private:
    void WriteHeader(EXCEPTION_POINTERS* pointers) const
    {
        file_.Write(kBanner);
        std::string generated = "-              Generated on                                      -\r\n";
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_s(&local, &now);
        char date[64];
        const int n = std::snprintf(date, sizeof date, "%d/%d/%d at %d:%d:%d", local.tm_mon + 1, local.tm_mday,
                                    local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
        // Overwrites as many blanks as the date has characters, which keeps the closing dash in
        // its column. "3/7/2024 at 9:5:2" is 17 characters and fills positions 28 to 44. The
        // longest form, such as "12/31/2024 at 23:59:59", has 22 and still fits inside the frame.
        generated.replace(28, static_cast<size_t>(n), date, static_cast<size_t>(n));
        file_.Write(generated);
        file_.Write("-                                                                -\r\n"
                    "------------------------------------------------------------------\r\n");
        const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
        Print(L" Exception code: %08X %ls\r\n", static_cast<unsigned>(record.ExceptionCode),
              GetExceptionDescription(record.ExceptionCode).c_str());
        const auto address = reinterpret_cast<DWORD64>(record.ExceptionAddress);
        // An address outside every module gives section 0, offset 0 and an empty file name, and
        // the lines below are still printed with those values.
        const LogicalAddress where = GetLogicalAddress(address);
        Print(L"  Fault Address: %016llX %02X:%08llX\r\n", static_cast<unsigned long long>(address), where.section,
              static_cast<unsigned long long>(where.offset));
        Print(L"           File: %ls\r\n", where.module.c_str());
        const CFileHandle module(where.module.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
        FILETIME written{}, local_time{};
        SYSTEMTIME t{};
        // The file's last write time is stored in UTC, so it is converted to local time before it
        // is split into fields. If the module can't be opened or a conversion fails, the time
        // stamp line is left out.
        if (module.Valid() && GetFileTime(module.Get(), nullptr, nullptr, &written) &&
            FileTimeToLocalFileTime(&written, &local_time) && FileTimeToSystemTime(&local_time, &t)) {
            int year = t.wYear;
            while (year > 100) year -= 100;
            Print(L" File TimeStamp: %02d/%02d/%02d %02d:%02d:%02d\r\n", t.wMonth, t.wDay, year, t.wHour, t.wMinute,
                  t.wSecond);
        }
    }

    void WriteSystemSections() const
    {
        // The buffers start zeroed, so a name that can't be read prints as empty.
        wchar_t computer[256] = {}, user[256] = {};
        DWORD computerSize = 256, userSize = 256;
        GetComputerNameW(computer, &computerSize);
        GetUserNameW(user, &userSize);
        SYSTEM_INFO system{};
        GetSystemInfo(&system);
        wchar_t processor[256] = {};
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ,
                          &key) == ERROR_SUCCESS) {
            // The size is in bytes and holds back one character. The last element of the zeroed
            // buffer therefore stays 0 and ends the text even if the registry value is stored
            // without a terminator.
            DWORD type = 0, size = sizeof processor - sizeof(wchar_t);
            // A failed read may leave part of a value in the buffer. Clearing it makes the
            // "Processor Type" line below disappear instead of showing that remainder.
            if (RegQueryValueExW(key, L"Identifier", nullptr, &type, reinterpret_cast<BYTE*>(processor), &size) !=
                    ERROR_SUCCESS ||
                type != REG_SZ)
                processor[0] = 0;
            RegCloseKey(key);
        }
        OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        GetVersionExW(&version);
#pragma GCC diagnostic pop
        Print(L"\r\n--------------Network----------------------\r\n\r\n");
        Print(L"         Computer Name: %ls\r\n             User Name: %ls\r\n", computer, user);
        Print(L"\r\n--------------Hardware---------------------\r\n\r\n");
        Print(L"  Number of Processors: %d\n", static_cast<int>(system.dwNumberOfProcessors));
        if (processor[0] != 0) Print(L"        Processor Type: %ls\r\n", processor);
        const wchar_t* platform = L"";
        if (version.dwPlatformId == VER_PLATFORM_WIN32_NT)
            platform = L"Windows NT";
        else if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && version.dwMinorVersion == 0)
            platform = L"Windows 95";
        else if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && version.dwMinorVersion == 10)
            platform = L"Windows 98";
        Print(L"\r\n--------------Operating System-------------\r\n\r\n");
        Print(L"              Platform: %ls\r\n", platform);
        Print(L"               Version: %d.%d\r\n", static_cast<int>(version.dwMajorVersion),
              static_cast<int>(version.dwMinorVersion));
        // Windows 95 and 98 keep the version in the high word of the build number, so only the low
        // word is printed. 0x040A07CE gives 0x07CE, which is 1998.
        Print(L"          Build Number: %d\r\n", static_cast<int>(version.dwBuildNumber & 0xFFFF));
        if (version.szCSDVersion[0] != 0) Print(L"     Other Information: %ls\r\n", version.szCSDVersion);
        Print(L"\r\n");
    }

    // The program's own folder, the system folder and the Windows folder's "symbols".
    static void SetSearchPath(const SymbolEngine& engine)
    {
        char program[MAX_PATH] = {}, system[MAX_PATH] = {}, windows[MAX_PATH] = {};
        // If the program's path can't be read, the library keeps the search path it already has.
        if (GetModuleFileNameA(nullptr, program, MAX_PATH) == 0) return;
        if (char* slash = std::strrchr(program, '\\')) *slash = 0;
        GetSystemDirectoryA(system, MAX_PATH);
        GetWindowsDirectoryA(windows, MAX_PATH);
        // For C:\App\client.exe on a usual Windows setup this gives
        // "C:\App;C:\Windows\system32;C:\Windows\symbols".
        const std::string path = std::string(program) + ";" + system + ";" + windows + "\\symbols";
        engine.setSearchPath(GetCurrentProcess(), path.c_str());
    }

    // A stamp of 0 stands for "unknown" and gives an all-zero result instead of a date in 1970.
    static void LocalStamp(DWORD stamp, std::tm* out)
    {
        *out = std::tm{};
        if (stamp == 0) return;
        const std::time_t seconds = stamp;
        if (localtime_s(out, &seconds) != 0) *out = std::tm{};
    }

    void WriteModules(const SymbolEngine& engine) const
    {
        Print(L"\r\n--------------Process Modules--------------\r\n\r\n");
        Print(L"    Name      Address Range                        Timestamp                     File Version    "
              L"Module Path - Image Path\r\n");
        Print(L"--- --------  -----------------------------------  ----------------------------  --------------  "
              L"-------------------------------\r\n");
        ModuleCollection modules;
        engine.enumerateModules(GetCurrentProcess(), &CollectModule, &modules);
        // Rows are printed by load address, but each keeps the number from its enumeration, so the
        // first column can be out of sequence.
        std::stable_sort(modules.entries.begin(), modules.entries.end(),
                         [](const ModuleEntry& a, const ModuleEntry& b) { return a.base < b.base; });
        for (const ModuleEntry& entry : modules.entries) {
            IMAGEHLP_MODULE64 info;
            // A module the library can't describe is left out of the table, which leaves a gap in
            // the numbers.
            if (!engine.ModuleInfo(entry.base, &info)) continue;
            std::tm stamp;
            LocalStamp(info.TimeDateStamp, &stamp);
            // A zeroed tm would otherwise print as month 1 of 1900. With these checks, an unknown
            // stamp shows as 00/00/0 00:00:00.
            const int year = info.TimeDateStamp != 0 ? stamp.tm_year + 1900 : 0;
            const int month = info.TimeDateStamp != 0 ? stamp.tm_mon + 1 : 0;
            std::wstring path = Wide(info.ImageName);
            wchar_t loaded[MAX_PATH] = {};
            // Replaces the image name with the full path of the loaded module, so that
            // FileVersionText opens the file actually in use. GetModuleHandleW adds no reference,
            // so there is nothing to release. If no such module is found, the name stays as the
            // library gave it.
            if (HMODULE handle = GetModuleHandleW(path.c_str()); handle != nullptr &&
                                                                 GetModuleFileNameW(handle, loaded, MAX_PATH) != 0)
                path = loaded;
            // The second address is the base plus the image size, one past the module's last byte.
            // The temporary strings behind the c_str() calls live until Print returns.
            Print(L"%3d %-8ls  %016llx - %016llx %08X  %02d/%02d/%d %02d:%02d:%02d  %-14ls  %ls - %ls\r\n", entry.number,
                  Wide(entry.name.c_str()).c_str(), static_cast<unsigned long long>(entry.base),
                  static_cast<unsigned long long>(entry.base + info.ImageSize),
                  static_cast<unsigned>(info.TimeDateStamp), month, stamp.tm_mday, year, stamp.tm_hour, stamp.tm_min,
                  stamp.tm_sec, FileVersionText(path.c_str()).c_str(), path.c_str(),
                  Wide(info.LoadedImageName).c_str());
        }
        Print(L"\r\n");
    }

    // Prints the registers as they were at the exception, not those of the running filter. The
    // member names exist only in the x64 CONTEXT.
    void WriteRegisters(const CONTEXT& c) const
    {
        Print(L"\nRegisters:\r\n");
        Print(L"RAX:%016llX\nRBX:%016llX\nRCX:%016llX\nRDX:%016llX\nRSI:%016llX\nRDI:%016llX\r\n", c.Rax, c.Rbx,
              c.Rcx, c.Rdx, c.Rsi, c.Rdi);
        Print(L"R8:%016llX\nR9:%016llX\nR10:%016llX\nR11:%016llX\nR12:%016llX\nR13:%016llX\nR14:%016llX\n"
              L"R15:%016llX\r\n",
              c.R8, c.R9, c.R10, c.R11, c.R12, c.R13, c.R14, c.R15);
        Print(L"CS:RIP:%04X:%016llX\r\n", c.SegCs, c.Rip);
        Print(L"SS:RSP:%04X:%016llX  RBP:%016llX\n", c.SegSs, c.Rsp, c.Rbp);
        Print(L"DS:%04X  ES:%04X  FS:%04X  GS:%04X\r\n", c.SegDs, c.SegEs, c.SegFs, c.SegGs);
        Print(L"Flags:%08X\r\n", static_cast<unsigned>(c.EFlags));
    }

    void WriteCallStack(const SymbolEngine& engine, const CONTEXT& faulting) const
    {
        Print(L"-----------------Call Stack----------------------\r\n\r\n");
        Print(L"Address          Frame            Param#1          Param#2          Param#3          Param#4\r\n");
        Print(L"---------------- ---------------- ---------------- ---------------- ---------------- "
              L"----------------\r\n");
        // The walk changes the context as it unwinds, so it works on a copy and the recorded one
        // stays as it was.
        CONTEXT context = faulting;
        STACKFRAME64 frame{};
        // The walk needs a starting point: the instruction, stack and frame pointers of the fault,
        // all as flat addresses. Its first step returns the faulting function itself, and later
        // steps return the callers.
        frame.AddrPC.Offset = context.Rip;
        frame.AddrPC.Mode = AddrModeFlat;
        frame.AddrStack.Offset = context.Rsp;
        frame.AddrStack.Mode = AddrModeFlat;
        frame.AddrFrame.Offset = context.Rbp;
        frame.AddrFrame.Mode = AddrModeFlat;
        const HANDLE process = GetCurrentProcess();
        for (int n = 0; n < kMaxFrames; ++n) {
            // The walk ends when the library can't unwind further or returns a frame address of 0.
            // GetCurrentThread is the right thread because Windows runs the filter on the thread
            // that faulted. The null read routine selects the library's default way of reading
            // memory.
            if (!engine.stackWalk(IMAGE_FILE_MACHINE_AMD64, process, GetCurrentThread(), &frame, &context, nullptr,
                                  engine.functionTableAccess, &ModuleBaseOf, nullptr) ||
                frame.AddrFrame.Offset == 0)
                break;
            WriteFrame(engine, frame);
        }
        Print(L"\r\n");
    }

    // The addresses are printed without a line end, and each path out of this method then finishes
    // the row with its own. A new early return must do the same, or the next frame runs on in the
    // same line.
    void WriteFrame(const SymbolEngine& engine, const STACKFRAME64& frame) const
    {
        const DWORD64 pc = frame.AddrPC.Offset;
        Print(L"%016llX %016llX %016llX %016llX %016llX %016llX", pc, frame.AddrFrame.Offset, frame.Params[0],
              frame.Params[1], frame.Params[2], frame.Params[3]);
        IMAGEHLP_MODULE64 module;
        if (!engine.ModuleInfo(pc, &module)) {
            Print(L", <No Symbols> %04X:%08X %ls\r\n", 0u, 0u, L"");
            return;
        }
        // The symbol's name is written past the end of the structure, so the buffer adds room for
        // it, and MaxNameLength tells the library how much there is. The alignment is needed
        // because the bytes are used as the structure.
        alignas(IMAGEHLP_SYMBOL64) BYTE buffer[sizeof(IMAGEHLP_SYMBOL64) + kMaxSymbolName] = {};
        auto* symbol = reinterpret_cast<IMAGEHLP_SYMBOL64*>(buffer);
        symbol->SizeOfStruct = sizeof(IMAGEHLP_SYMBOL64);
        symbol->MaxNameLength = kMaxSymbolName;
        DWORD64 displacement = 0;
        // Without a symbol, the row still gives section, offset and module path, which can be
        // matched against a map file later.
        if (!engine.getSymFromAddr(GetCurrentProcess(), pc, &displacement, symbol)) {
            const LogicalAddress where = GetLogicalAddress(pc);
            Print(L", <No Symbols> %04X:%08llX %ls\r\n", where.section, static_cast<unsigned long long>(where.offset),
                  where.module.c_str());
            return;
        }
        // The displacement is the distance in bytes from the start of the symbol to the address.
        Print(L", %ls, %ls+%d byte(s)", Wide(module.ModuleName).c_str(), Wide(symbol->Name).c_str(),
              static_cast<int>(displacement));
        IMAGEHLP_LINE64 line{};
        line.SizeOfStruct = sizeof line;
        DWORD lineDisplacement = 0;
        bool found = false;
        // An address may have no line record of its own, so the search steps back one byte at a
        // time, from `pc` to at most `pc` - 99. A first hit at `pc` - 3 is reported as "+3
        // byte(s)", while a hit at `pc` itself keeps the library's displacement. Without the
        // optional line function the loop doesn't run and the row ends in "<No Lines>".
        for (DWORD below = 0; engine.getLineFromAddr != nullptr && below < 100 && !found; ++below) {
            found = engine.getLineFromAddr(GetCurrentProcess(), pc - below, &lineDisplacement, &line) != FALSE;
            if (found && below > 0) lineDisplacement = below;
        }
        if (found)
            Print(L", %ls, line %d+%d byte(s)\r\n", Wide(line.FileName).c_str(), static_cast<int>(line.LineNumber),
                  static_cast<int>(lineDisplacement));
        else
            Print(L", <No Lines>\r\n");
    }

    // Borrowed, not owned: the file must outlive the writer.
    const CFileHandle& file_;
};

// The reporter's state: the filter it replaced, whether a report was taken, and the open file while
// the report is written.
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;
// Never set back, so a process writes at most one report, even if several threads fault at once.
std::atomic<bool> g_started{false};
// Points to a local variable of CrashFilter, so it must be cleared before that file object is
// destroyed.
std::atomic<const CFileHandle*> g_open{nullptr};

// Appends at the end, or keeps only what TrimmedReportBytes keeps; false when the file cannot be read.
bool TrimReportFile(const CFileHandle& file)
{
    LARGE_INTEGER size{}, zero{};
    if (!GetFileSizeEx(file.Get(), &size)) return false;
    // A file of exactly the limit still counts as small enough, the same comparison
    // TrimmedReportBytes makes.
    if (static_cast<ULONGLONG>(size.QuadPart) <= kReportLimit) return SetFilePointerEx(file.Get(), zero, nullptr, FILE_END);
    std::string bytes;
    // The whole content has to be in memory before the file is cut to nothing below.
    if (!SetFilePointerEx(file.Get(), zero, nullptr, FILE_BEGIN) || !file.ReadAll(&bytes)) return false;
    const std::string kept(TrimmedReportBytes(bytes));
    // SetEndOfFile cuts at the current position, so moving to the start first empties the file.
    // Writing `kept` then leaves the position at the end, where the new report follows.
    SetFilePointerEx(file.Get(), zero, nullptr, FILE_BEGIN);
    SetEndOfFile(file.Get());
    return file.Write(kept);
}

}  // namespace

// Builds the path from the local application data folder and the program's name: client.exe gives
// client.RPT there. Only the last extension is removed, so client.x64.exe gives client.x64.RPT. An
// empty result means no usable path, either because a call failed or because the path would reach
// MAX_PATH characters, and CrashFilter then writes no report.
std::wstring CrashReportPath()
{
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return {};
    wchar_t program[MAX_PATH] = {};
    if (GetModuleFileNameW(nullptr, program, MAX_PATH) == 0) return {};
    std::wstring name = program;
    if (const size_t slash = name.find_last_of(L"\\/"); slash != std::wstring::npos) name.erase(0, slash + 1);
    if (const size_t dot = name.rfind(L'.'); dot != std::wstring::npos) name.erase(dot);
    const std::wstring path = std::wstring(folder) + L"\\" + name + L".RPT";
    return path.size() < MAX_PATH ? path : std::wstring();
}

// Codes missing from the table are looked up in NTDLL's message table. A code unknown there too
// gives an empty string.
std::wstring GetExceptionDescription(DWORD code)
{
    for (const ExceptionName& known : kExceptionNames)
        if (known.code == code) return known.name;
    wchar_t text[256] = {};
    // No arguments are passed for the placeholders a message may contain, so they must be left
    // unexpanded.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   GetModuleHandleW(L"NTDLL.DLL"), code, 0, text, 256, nullptr);
    return std::wstring(text, n);
}

// Cuts only at the start of a report, so what remains is whole reports, the newest ones. With
// 150000 bytes and banners at 0, 40000 and 60000, the tail from 40000 is 110000 bytes and too
// long; the one from 60000 is 90000 and is kept. If even the last report is too long, or no banner
// is found, the result is empty. The result is a view into `bytes`, which must outlive it.
std::string_view TrimmedReportBytes(std::string_view bytes)
{
    if (bytes.size() <= kReportLimit) return bytes;
    const std::string_view banner(kBanner);
    for (size_t at = bytes.find(banner); at != std::string_view::npos; at = bytes.find(banner, at + 1))
        if (bytes.size() - at < kReportLimit) return bytes.substr(at);
    return {};
}

// Call this once. A second call would store CrashFilter itself as the previous filter, and it
// would then call itself without end.
void InstallCrashHandler()
{
    g_previous = SetUnhandledExceptionFilter(&CrashFilter);
}

// Puts back the filter that InstallCrashHandler replaced. A null g_previous restores the system's
// default handling.
void RemoveCrashHandler()
{
    SetUnhandledExceptionFilter(g_previous);
}

// The first exception to arrive takes g_started, trims the old file and writes the report. Every
// call, reporting or not, ends by passing the exception on to the filter that was there before.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers)
{
    if (!g_started.exchange(true)) {
        const std::wstring path = CrashReportPath();
        // Read access is needed for trimming. Sharing nothing keeps others from opening the file
        // while it is rewritten, and write-through sends each piece towards the disk at once, so a
        // report cut short by a second failure keeps what was already written.
        CFileHandle file(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH);
        if (!path.empty() && file.Valid() && TrimReportFile(file)) {
            g_open = &file;
            ReportWriter(file).Write(pointers);
            FlushFileBuffers(file.Get());
            g_open = nullptr;
        }
    } else if (const CFileHandle* open = g_open.load()) {
        // Reached when writing the report faults, or when another thread faults meanwhile. It adds
        // only this line to the open file, because starting a second report could fail in the same
        // way.
        open->Write("Error: The Unhandled Exception handler caused an Exception\r\n");
    }
    // The earlier filter decides what happens next. Without one, the exception goes on to the
    // system's normal handling, as if no report had been made.
    return g_previous != nullptr ? g_previous(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace qpcl
