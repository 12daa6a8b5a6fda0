// Helper process of the activity hook tests. Modes:
//   null PARENTPID      a top-level window that counts posted WM_NULL messages; sets the event
//                       "QpNullSeen<PARENTPID>" at each; exits with the count when closed.
//   idle PARENTPID MSG  registers a window with QPCH32 for one idle minute; sets "QpIdleSeen<PARENTPID>"
//                       at (MSG, 0, 1); exits 10 when (MSG, 0, 0) follows, 20 for an active notice first,
//                       99 when nothing comes in 150 seconds.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

using InstallHookFn = LONG(WINAPI*)(HWND, UINT, LONG, LONG);
using UninstallHookFn = LONG(WINAPI*)(HWND);

HANDLE g_event = nullptr;
UINT g_notice = 0;
int g_nullCount = 0;
bool g_idleSeen = false;

LRESULT CALLBACK ChildProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_NULL) {
        ++g_nullCount;
        if (g_event) SetEvent(g_event);
        return 0;
    }
    if (g_notice && m == g_notice) {
        if (lp == 1) {
            g_idleSeen = true;
            SetEvent(g_event);
        } else {
            PostQuitMessage(g_idleSeen ? 10 : 20);
        }
        return 0;
    }
    if (m == WM_TIMER) {
        PostQuitMessage(99);
        return 0;
    }
    if (m == WM_CLOSE) {
        PostQuitMessage(g_nullCount);
        return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

int Pump()
{
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return static_cast<int>(msg.wParam);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) return 2;
    const std::wstring mode = argv[1];
    const std::wstring parent = argv[2];
    const std::wstring className = L"QpHookChild" + mode + parent;

    WNDCLASSW wc{};
    wc.lpfnWndProc = ChildProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = className.c_str();
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, className.c_str(), L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    if (!window) return 3;

    if (mode == L"null") {
        g_event = CreateEventW(nullptr, FALSE, FALSE, (L"QpNullSeen" + parent).c_str());
        return Pump();
    }
    if (mode == L"idle" && argc >= 4) {
        g_event = CreateEventW(nullptr, FALSE, FALSE, (L"QpIdleSeen" + parent).c_str());
        g_notice = static_cast<UINT>(std::wcstoul(argv[3], nullptr, 10));
        HMODULE hooks = LoadLibraryW(L"QPCH32.dll");
        if (!hooks) return 4;
        auto install = reinterpret_cast<InstallHookFn>(reinterpret_cast<void*>(GetProcAddress(hooks, "InstallHook")));
        auto uninstall = reinterpret_cast<UninstallHookFn>(reinterpret_cast<void*>(GetProcAddress(hooks, "UninstallHook")));
        SetTimer(window, 1, 150000, nullptr);
        install(window, g_notice, 1, 0);
        const int rc = Pump();
        uninstall(window);
        return rc;
    }
    return 2;
}
