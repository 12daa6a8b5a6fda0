// The activity hook library QPCH32 under Wine: registration, notices, the hook procedures driven by real
// input and posted system commands, and the idle minute across processes.
#include "client/win32/actihook/qpch32.h"
#include "client/win32/tests/window_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The test hands this number to install and RecorderProc compares against it. The idle minute test
// also passes it on the child's command line in decimal, where wcstoul reads it back with base 10,
// so both processes agree on one message.
constexpr UINT kNotice = WM_APP + 77;

// The members are initialised in the order they are declared, so module has to stay first: the
// four lookups below it use the handle. The tests declare a Library before their windows; locals
// die in reverse order, so the windows are gone before FreeLibrary runs.
struct Library {
    HMODULE module = LoadLibraryW(L"QPCH32.dll");
    InstallHookFn install = reinterpret_cast<InstallHookFn>(reinterpret_cast<void*>(GetProcAddress(module, "InstallHook")));
    UninstallHookFn uninstall = reinterpret_cast<UninstallHookFn>(reinterpret_cast<void*>(GetProcAddress(module, "UninstallHook")));
    void (*unlock)() = reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "OnStationUnlock")));
    void (*lock)() = reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "OnStationLock")));
    ~Library() { FreeLibrary(module); }
};

// Windows of this thread that record the notices they get.
struct Recorder {
    std::vector<LPARAM> notices;
};

// Finds its Recorder through the window's user data, which is zero until the Window constructor
// has stored the address. A notice arriving before that would be swallowed without being recorded.
// The recorded lParam is 0 for an active notice and 1 for an idle one.
LRESULT CALLBACK RecorderProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == kNotice) {
        if (auto* r = reinterpret_cast<Recorder*>(GetWindowLongPtrW(w, GWLP_USERDATA))) {
            EXPECT_EQ(wp, 0u);
            r->notices.push_back(lp);
        }
        return 0;
    }
    if (m == WM_SYSCOMMAND) return 0;  // never start a real screen saver or power change
    return DefWindowProcW(w, m, wp, lp);
}

// The native window holds the address of the recorder member, so a Window must stay at one place
// in memory for as long as its handle lives. That is why the test with many windows keeps them
// behind unique_ptr: a growing vector then moves only the pointers.
struct Window {
    HWND handle = nullptr;
    Recorder recorder;
    explicit Window(bool visible = false)
    {
        // Registering the same class name a second time in a process fails, so the static runs the
        // registration at the first Window and keeps its result for later ones.
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = RecorderProc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"QpHookRecorder";
            return RegisterClassW(&wc) != 0;
        }();
        EXPECT_TRUE(registered);
        handle = CreateWindowExW(0, L"QpHookRecorder", L"hook test", WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0),
                                 0, 0, 300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&recorder));
    }
    ~Window() { Destroy(); }
    // Clearing the handle makes a second call do nothing. The destructor relies on this when a
    // test has already destroyed the window itself.
    void Destroy()
    {
        if (handle) DestroyWindow(handle);
        handle = nullptr;
    }
};

using wintest::PumpFor;
using wintest::PumpUntil;

// Injected keys go to the window with the focus, hence the two calls before SendInput. Shift goes
// down and up again, so no key stays pressed for later tests; although these are two input events,
// the caller expects a single active notice.
void PressKey(HWND target)
{
    SetForegroundWindow(target);
    SetFocus(target);
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = VK_SHIFT;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
}

// install returns 0 for a refused period just as it does for an accepted one, so the return value
// proves nothing here. The proof is that the unlock, which sends a notice to registered windows,
// leaves the recorder empty.
TEST(ActivityHook, ZeroMinutesRegistersNothing)
{
    Library lib;
    ASSERT_NE(lib.install, nullptr);
    Window w;
    EXPECT_EQ(lib.install(w.handle, kNotice, 0, 1), 0);
    EXPECT_EQ(lib.install(w.handle, kNotice, -5, 1), 0);
    lib.unlock();  // activity with nobody registered
    PumpFor(100);
    EXPECT_TRUE(w.recorder.notices.empty());
    lib.uninstall(w.handle);
}

// The last argument of 1 makes the window start out idle: the first key then counts as a change
// and brings notice 0. With 0, as in the system command test, the window starts active and the
// first change is to idle.
TEST(ActivityHook, StartIdlePostsNothingUntilTheFirstKey)
{
    Library lib;
    Window w(true);
    ASSERT_EQ(lib.install(w.handle, kNotice, 1, 1), 0);
    PumpFor(300);
    EXPECT_TRUE(w.recorder.notices.empty());
    PressKey(w.handle);
    EXPECT_TRUE(PumpUntil([&] { return !w.recorder.notices.empty(); }, 5000));
    EXPECT_EQ(w.recorder.notices, std::vector<LPARAM>{0});
    lib.uninstall(w.handle);
}

// The 21st window, index 20, also gets 0 from install, so only the missing notice shows that it
// found no slot.
TEST(ActivityHook, TwentyWindowsAtMostAndDestroyedSlotsAreReused)
{
    Library lib;
    std::vector<std::unique_ptr<Window>> windows;
    for (int i = 0; i < 21; ++i) {
        windows.push_back(std::make_unique<Window>());
        ASSERT_EQ(lib.install(windows.back()->handle, kNotice, 1, 1), 0);
    }
    lib.unlock();  // the active notice to everyone registered
    PumpFor(200);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(windows[i]->recorder.notices, std::vector<LPARAM>{0}) << i;
    EXPECT_TRUE(windows[20]->recorder.notices.empty());

    // The window goes away without an uninstall, so the next install has to notice the dead handle
    // by itself. Window 20 then records only the 1 from lock, because the unlock came before it
    // had a slot, while window 0 holds both, {0, 1}.
    windows[5]->Destroy();
    ASSERT_EQ(lib.install(windows[20]->handle, kNotice, 1, 1), 0);
    lib.lock();
    PumpFor(200);
    EXPECT_EQ(windows[20]->recorder.notices, std::vector<LPARAM>{1});
    EXPECT_EQ(windows[0]->recorder.notices, (std::vector<LPARAM>{0, 1}));
    for (auto& w : windows)
        if (w->handle) lib.uninstall(w->handle);
}

// Null removes the value and an empty string stores one that holds just the terminator, two
// different states for the cases below. The size is in bytes and includes the terminator:
// "saver.scr" gives (9 + 1) * 2 = 20.
void SetScreenSaver(const wchar_t* value)
{
    if (!value) {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"SCRNSAVE.EXE");
        return;
    }
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"SCRNSAVE.EXE", REG_SZ, value,
                    static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
}

TEST(ActivityHook, SystemCommandsThatMakeTheUserIdle)
{
    Library lib;
    Window w;
    ASSERT_EQ(lib.install(w.handle, kNotice, 1, 0), 0);
    struct Case { WPARAM command; LPARAM lParam; const wchar_t* saver; bool idle; };
    const Case cases[] = {
        {SC_SCREENSAVE, 0, nullptr, false},       // no screen saver configured
        {SC_SCREENSAVE, 0, L"", false},           // configured as empty
        {SC_MONITORPOWER, -1, nullptr, false},    // power on
        {SC_MONITORPOWER, 2, nullptr, true},      // off
        {SC_MONITORPOWER, 1, nullptr, true},      // low power
        {SC_SCREENSAVE, 0, L"saver.scr", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " " << c.lParam);
        SetScreenSaver(c.saver);
        w.recorder.notices.clear();
        PostMessageW(w.handle, WM_SYSCOMMAND, c.command, c.lParam);
        PumpFor(150);
        EXPECT_EQ(w.recorder.notices, c.idle ? std::vector<LPARAM>{1} : std::vector<LPARAM>{});
        if (c.idle) {
            lib.unlock();  // back to active for the next case
            // Takes in the 0 that the unlock causes, so that the clear at the start of the next
            // round removes it. Left in the queue it would turn an expected {1} into {0, 1}.
            PumpFor(100);
        }
    }
    SetScreenSaver(nullptr);
    lib.uninstall(w.handle);
}

struct Child {
    PROCESS_INFORMATION pi{};
    explicit Child(const std::wstring& args)
    {
        wchar_t exe[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring path(exe);
        // Looks for the helper beside the test program. Without a separator find_last_of gives
        // npos, and npos + 1 wraps to 0, which leaves the bare file name.
        path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"qpch_test_child.exe";
        // The quotes keep a path with spaces together as argv[0]; otherwise the mode would no
        // longer be argv[1] in the child. CreateProcessW may write into the command line, so it
        // gets the string's own buffer through data().
        std::wstring line = L"\"" + path + L"\" " + args;
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        EXPECT_TRUE(CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    }
    // Waits for the exit while this thread keeps its messages flowing; -1 on time-out.
    int Wait(DWORD ms)
    {
        if (!PumpUntil([&] { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }, ms)) return -1;
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return static_cast<int>(code);
    }
    // A process that is still running, for instance after a failed ASSERT, is ended here. If it
    // never started, pi is still all zero and there is nothing to close.
    ~Child()
    {
        if (pi.hProcess) {
            if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
};

TEST(ActivityHook, OnlyTheLastUninstallBroadcasts)
{
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    HANDLE seen = CreateEventW(nullptr, FALSE, FALSE, (L"QpNullSeen" + pid).c_str());
    Child child(L"null " + pid);
    const std::wstring childClass = L"QpHookChildnull" + pid;
    HWND childWindow = nullptr;
    // The broadcast can reach only windows that exist, so the child's must be up before the
    // uninstalls. The child creates its event after its window, but a message posted in between
    // waits in its queue until Pump runs.
    ASSERT_TRUE(PumpUntil([&] { return (childWindow = FindWindowW(childClass.c_str(), nullptr)) != nullptr; }, 10000));

    Library lib;
    Window a, b;
    lib.install(a.handle, kNotice, 1, 1);
    lib.install(b.handle, kNotice, 1, 1);
    lib.uninstall(a.handle);
    lib.uninstall(b.handle);
    EXPECT_EQ(WaitForSingleObject(seen, 10000), WAIT_OBJECT_0);
    // Posted messages keep their order, so the close is handled after the WM_NULL and the exit
    // code includes it. A broadcast at each uninstall would make the count 2.
    PostMessageW(childWindow, WM_CLOSE, 0, 0);
    EXPECT_EQ(child.Wait(10000), 1);  // exactly one WM_NULL reached the other process
    CloseHandle(seen);
}

// Slow: waits a real idle minute. The registered window lives in another process; the mouse move that
// ends the idle time happens over a window of this process, whose hook copy reads the shared section.
TEST(ActivityHook, IdleMinuteThenMouseMoveAcrossProcesses)
{
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    HANDLE idle = CreateEventW(nullptr, FALSE, FALSE, (L"QpIdleSeen" + pid).c_str());
    Window here(true);
    Child child(L"idle " + pid + L" " + std::to_wstring(kNotice));
    // The limit of 100 seconds leaves room for the idle minute, yet ends before the child's own
    // timer of 150 seconds makes it exit with 99.
    ASSERT_TRUE(PumpUntil([&] { return WaitForSingleObject(idle, 0) == WAIT_OBJECT_0; }, 100000));

    SetForegroundWindow(here.handle);
    RECT r{};
    GetWindowRect(here.handle, &r);
    // The point (50, 60) is well inside the 300 x 200 window, so the small relative move that
    // follows still ends over a window of this process.
    SetCursorPos(r.left + 50, r.top + 60);
    PumpFor(100);
    INPUT move{};
    move.type = INPUT_MOUSE;
    move.mi.dx = 7;
    move.mi.dy = 5;
    move.mi.dwFlags = MOUSEEVENTF_MOVE;
    SendInput(1, &move, sizeof(INPUT));
    EXPECT_EQ(child.Wait(20000), 10);  // idle notice, then the active notice
    // The mouse hook ran in this process's own copy of the library, which read the shared section.
    EXPECT_NE(GetModuleHandleW(L"QPCH32.dll"), nullptr);
    CloseHandle(idle);
}

}  // namespace
