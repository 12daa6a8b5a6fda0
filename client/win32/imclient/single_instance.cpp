// The single instance and the command hand-off between client processes.
#include "client/win32/imclient/single_instance.h"

#include <cwchar>
#include <memory>
#include <vector>

#include "client/win32/imclient/main_messages.h"

namespace qpcl {

namespace {

// CreateFileMappingW and OpenFileMappingW report failure as null, and unique_ptr does not call its
// deleter for null, so a failed open needs no extra care.
struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;
struct ViewUnmapper {
    void operator()(void* view) const { UnmapViewOfFile(view); }
};
using UniqueView = std::unique_ptr<void, ViewUnmapper>;

// "VardenQuillpostMap" as this process holds it from the start to the tear-down.
struct InstanceMap {
    // Declared before the view so that, members being destroyed in reverse order, the view is
    // unmapped before the handle closes.
    UniqueHandle mapping;
    UniqueView view;
};
InstanceMap& HeldInstanceMap()
{
    static InstanceMap held;
    return held;
}

// The views of "URLCommandMap" that this process made: they keep each handed-over text alive until
// the process ends.
std::vector<UniqueView>& HandedOverViews()
{
    // A mapped view keeps its section alive after the mapping's handle is closed, so storing the
    // views alone is enough.
    static std::vector<UniqueView> views;
    return views;
}

}  // namespace

DWORD ReadInstanceProcessId(const void* view)
{
    // One element more than the 10 characters of the mapping: it stays zero and ends the text when
    // a 10-digit id fills all 20 bytes.
    wchar_t text[kInstanceMapBytes / sizeof(wchar_t) + 1] = {};
    memcpy(text, view, kInstanceMapBytes);
    unsigned id = 0;
    // A mapping that is still all zero reads as an empty text, so no number is converted and the
    // result is 0.
    return swscanf(text, L"%u", &id) == 1 ? id : 0;
}

bool CheckSingleInstance(bool multi, bool command, bool startHidden, const std::wstring& commandText)
{
    UniqueHandle mapping(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kInstanceMapBytes, kInstanceMapName));
    if (!mapping) return false;
    // Read at once, before another API call can replace the error value; the call succeeds with a
    // handle in both cases, and only this code tells a new mapping from an existing one.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kInstanceMapBytes));
    if (!view) return false;
    InstanceMap& held = HeldInstanceMap();
    // Held whether the mapping is new or was found: its name exists until the last process holding
    // it lets go.
    held.mapping = std::move(mapping);
    held.view = std::move(view);
    if (!existed) {
        // The characters only: a text of 10 digits fills the 20 bytes without a terminator.
        wchar_t text[16] = {};
        // An id of 4321 gives length 4, so 8 bytes are copied; the other 12 stay zero, as a new
        // mapping's memory starts zeroed.
        const int length = swprintf(text, 16, L"%u", static_cast<unsigned>(GetCurrentProcessId()));
        memcpy(held.view.get(), text, static_cast<size_t>(length) * sizeof(wchar_t));
        return false;
    }
    const DWORD running = ReadInstanceProcessId(held.view.get());
    return !multi && HandOffToRunningInstance(running, command, startHidden, commandText);
}

bool HandOffToRunningInstance(DWORD processId, bool command, bool startHidden, const std::wstring& commandText)
{
    if (processId == GetCurrentProcessId()) return true;
    HWND window = FindMainWindowOfProcess(processId);
    // Four more searches after waits of 250 ms, one second in all, give a client that has written
    // its id but not yet made its window time to do so.
    for (int retry = 0; window == nullptr && retry < 4; ++retry) {
        Sleep(250);
        window = FindMainWindowOfProcess(processId);
    }
    if (window == nullptr) return false;
    if (!startHidden) {
        SetForegroundWindow(window);
        // Restored only when minimised or hidden, because SW_RESTORE would also take a maximised
        // window back to its normal size.
        if (IsIconic(window) || !IsWindowVisible(window)) ShowWindow(window, SW_RESTORE);
    }
    // Independent of `startHidden`: a hidden start still delivers its command.
    if (command) SendCommandToInstance(window, commandText);
    return true;
}

HWND FindMainWindowOfProcess(DWORD processId)
{
    HWND last = nullptr;
    // Each search continues behind the window found last. A window of the wanted process ends the
    // walk at once; the others are only remembered as the fallback.
    for (HWND window = FindWindowExW(nullptr, nullptr, L"QPMain", nullptr); window != nullptr;
         window = FindWindowExW(nullptr, window, L"QPMain", nullptr)) {
        if (!IsWindow(window)) continue;
        last = window;
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == processId) return window;
    }
    return last;
}

void SendCommandToInstance(HWND window, const std::wstring& text)
{
    // Counts the terminator, so "abc" takes (3 + 1) x 2 = 8 bytes. The 64-bit value supplies the
    // high and low halves of the mapping's size.
    const unsigned long long bytes = (static_cast<unsigned long long>(text.size()) + 1) * sizeof(wchar_t);
    UniqueHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                            static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes),
                                            kCommandMapName));
    if (!mapping) return;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!view) return;
    // Another start's hand-off may still hold the mapping, made for its own, shorter text.
    MEMORY_BASIC_INFORMATION region{};
    // An existing mapping keeps the size it was made with, and the region size, in whole pages,
    // shows the room. With one page of 4096 bytes, a text of 3000 characters needs 6002 bytes and
    // is not sent.
    if (existed && (VirtualQuery(view.get(), &region, sizeof region) == 0 || region.RegionSize < bytes)) return;
    memcpy(view.get(), text.c_str(), static_cast<size_t>(bytes));
    // Sent, not posted: the call returns only after the window has handled the message, so the
    // text is in place while it is read.
    SendMessageW(window, WM_QP_URL_COMMAND, 0, 0);
    HandedOverViews().push_back(std::move(view));
}

std::optional<std::wstring> ReadHandedOverCommand()
{
    const UniqueHandle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, kCommandMapName));
    if (!mapping) return std::nullopt;
    const UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
    if (!view) return std::nullopt;
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(view.get(), &region, sizeof region) == 0) return std::nullopt;
    const auto* text = static_cast<const wchar_t*>(view.get());
    // The region counts whole pages, so one page of 4096 bytes allows 2048 characters. The search
    // for the terminator must not run past that, or it would read unmapped memory.
    const size_t limit = region.RegionSize / sizeof(wchar_t);
    const size_t length = wcsnlen(text, limit);
    if (length == limit) return std::nullopt;  // no terminator within the mapping
    return std::wstring(text, length);
}

void CloseSingleInstance()
{
    InstanceMap& held = HeldInstanceMap();
    // The view goes before its mapping. Resetting an empty pointer does nothing, so a call without
    // a held mapping, or a second call, has no effect.
    held.view.reset();
    held.mapping.reset();
}

}  // namespace qpcl
