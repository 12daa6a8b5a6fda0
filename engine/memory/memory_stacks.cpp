// Call stacks of the memory-test mode: captured with the system's stack capture (frame pointers are not
// reliable on x86-64) and named with the debug-help library, loaded only when a stack is shown.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/memory/memory_state.h"

#include <windows.h>

#include <dbghelp.h>

namespace qpenv {
namespace {

// Captures return addresses cheaply at each allocation and turns them into names only when a
// report asks for them. StackText loads the debug-help library on first need, keeps it in one
// shared Symbols object and works under that object's lock. ReleaseSymbols undoes the load, and a
// later StackText starts afresh. Where names can't be had, a line falls back to the module and
// address, or to the address alone.
constexpr int kMaxFrames = 32;
constexpr size_t kMaxStackText = 3200;
constexpr size_t kMaxSymbolName = 255;

using SymInitializeFn = BOOL(WINAPI*)(HANDLE, PCSTR, BOOL);
using SymCleanupFn = BOOL(WINAPI*)(HANDLE);
using SymFromAddrFn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFO);
using SymGetLineFromAddr64Fn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINE64);
using SymSetOptionsFn = DWORD(WINAPI*)(DWORD);

// The lock guards the other members and the calls into the debug-help library, which isn't made
// for several threads at once.
struct Symbols {
    std::mutex lock;
    HMODULE library = nullptr;
    bool ready = false;
    SymCleanupFn cleanup = nullptr;
    SymFromAddrFn fromAddr = nullptr;
    SymGetLineFromAddr64Fn lineFromAddr = nullptr;
};

Symbols& TheSymbols()
{
    static Symbols symbols;
    return symbols;
}

// A function of the debug-help library by name (through void*: the types differ from FARPROC's).
template <class F>
F Proc(HMODULE library, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

std::string FolderOf(const char* path)
{
    std::string s(path);
    const size_t slash = s.find_last_of("\\/");
    // A path without a slash gives an empty folder, not the file name.
    return slash == std::string::npos ? std::string() : s.substr(0, slash);
}

// The search path: the program's folder, the system folder and the Windows folder's "\symbols".
std::string SearchPath()
{
    char program[MAX_PATH] = {}, system[MAX_PATH] = {}, windows[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    GetSystemDirectoryA(system, MAX_PATH);
    GetWindowsDirectoryA(windows, MAX_PATH);
    return FolderOf(program) + ";" + system + ";" + windows + "\\symbols";
}

// The caller must hold the lock. After a failure the library stays loaded, and the next call tries
// the rest again.
bool LoadSymbols(Symbols& s)
{
    if (s.ready) return true;
    if (!s.library) s.library = LoadLibraryA("DBGHELP.DLL");
    if (!s.library) s.library = LoadLibraryA("IMAGEHLP.DLL");
    if (!s.library) return false;
    auto init = Proc<SymInitializeFn>(s.library, "SymInitialize");
    auto options = Proc<SymSetOptionsFn>(s.library, "SymSetOptions");
    s.cleanup = Proc<SymCleanupFn>(s.library, "SymCleanup");
    s.fromAddr = Proc<SymFromAddrFn>(s.library, "SymFromAddr");
    s.lineFromAddr = Proc<SymGetLineFromAddr64Fn>(s.library, "SymGetLineFromAddr64");
    // Just these are required. Without SymSetOptions the default options stay, and without
    // SymGetLineFromAddr64 the lines lack file and line number.
    if (!init || !s.cleanup || !s.fromAddr) return false;
    // Set before the start below, which goes through the loaded modules: with deferred loads,
    // their symbols are read only when an address needs them.
    if (options) options(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    const std::string path = SearchPath();
    s.ready = init(GetCurrentProcess(), path.c_str(), TRUE) != FALSE;
    return s.ready;
}

std::string ModuleName(void* address)
{
    HMODULE module = nullptr;
    // Finds the module that holds the address. The reference count stays unchanged, so there is
    // nothing to free.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return {};
    char path[MAX_PATH] = {};
    if (GetModuleFileNameA(module, path, MAX_PATH) == 0) return {};
    std::string name(path);
    if (const size_t slash = name.find_last_of("\\/"); slash != std::string::npos) name.erase(0, slash + 1);
    // Cuts the extension: "C:\Windows\System32\kernel32.dll" ends up as "KERNEL32".
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

std::vector<void*> CaptureStack(int skip)
{
    void* frames[kMaxFrames] = {};
    // One more than asked for, to leave out this function's own frame. With a skip of 1 the
    // caller's frame goes too. At most 32 frames are kept.
    const USHORT n = RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), kMaxFrames, frames, nullptr);
    return std::vector<void*>(frames, frames + n);
}

std::string StackText(const std::vector<void*>& frames)
{
    // Returns before the library is loaded, so a report without a stack doesn't pay for it.
    if (frames.empty()) return {};
    Symbols& s = TheSymbols();
    std::lock_guard lock(s.lock);
    const bool named = LoadSymbols(s);
    std::string text;
    for (void* frame : frames) {
        const std::string module = ModuleName(frame);
        char line[600];
        if (module.empty()) {
            std::snprintf(line, sizeof line, "0X%016llX\r\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frame)));
        } else {
            // SYMBOL_INFO ends in the start of the name, so the buffer adds room for 255
            // characters and the end mark. The alignment makes the cast below valid.
            alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + kMaxSymbolName + 1] = {};
            auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
            symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
            symbol->MaxNameLen = kMaxSymbolName;
            DWORD64 offset = 0;
            const DWORD64 address = reinterpret_cast<uintptr_t>(frame);
            if (named && s.fromAddr(GetCurrentProcess(), address, &offset, symbol)) {
                IMAGEHLP_LINE64 source{};
                source.SizeOfStruct = sizeof source;
                DWORD lineOffset = 0;
                // The line lookup can fail while the name is known; the line then shows the offset
                // from the start of the function.
                if (s.lineFromAddr && s.lineFromAddr(GetCurrentProcess(), address, &lineOffset, &source))
                    std::snprintf(line, sizeof line, "%-8s %s line %lu + %lu bytes (%s)\r\n", module.c_str(),
                                  symbol->Name, source.LineNumber, lineOffset, source.FileName);
                else
                    std::snprintf(line, sizeof line, "%-8s %s + %llu bytes\r\n", module.c_str(), symbol->Name,
                                  static_cast<unsigned long long>(offset));
            } else {
                std::snprintf(line, sizeof line, "%-8s 0X%016llX\r\n", module.c_str(),
                              static_cast<unsigned long long>(address));
            }
        }
        // Stops before a line that wouldn't fit, so the text holds whole lines and the outermost
        // callers are the ones dropped.
        if (text.size() + std::strlen(line) > kMaxStackText) break;
        text += line;
    }
    return text;
}

void ReleaseSymbols()
{
    Symbols& s = TheSymbols();
    std::lock_guard lock(s.lock);
    // Comes before the library is freed, because the cleanup function lives in it. When ready is
    // set, LoadSymbols has made sure that the pointer isn't null.
    if (s.ready) s.cleanup(GetCurrentProcess());
    if (s.library) FreeLibrary(s.library);
    // Everything is reset, since the old pointers lead into an unloaded library; the next
    // LoadSymbols fetches them again.
    s.library = nullptr;
    s.ready = false;
    s.cleanup = nullptr;
    s.fromAddr = nullptr;
    s.lineFromAddr = nullptr;
}

}  // namespace qpenv
