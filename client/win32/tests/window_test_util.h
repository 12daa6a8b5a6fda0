// Helpers for the window tests under Wine: a message pump bounded in time, and the top-level host windows
// whose procedures record what the controls under test send them.
#pragma once

#include <windows.h>

namespace wintest {

// Dispatches this thread's messages for `ms` milliseconds (notices are posted, so they arrive here).
inline void PumpFor(DWORD ms)
{
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= end) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    }
}

// Pumps messages until done() holds or `limitMs` pass; done()'s last answer.
template <typename Done>
bool PumpUntil(Done done, DWORD limitMs = 2000)
{
    const ULONGLONG end = GetTickCount64() + limitMs;
    while (!done()) {
        if (GetTickCount64() >= end) return done();
        PumpFor(10);
    }
    return true;
}

// Pumps messages until done() has held for `steadyMs` without a break, or `limitMs` pass; whether it
// held that long. For window states the X server settles late: a focus change it reports after the
// program asked for another one moves the activation back.
template <typename Done>
bool PumpUntilSteady(Done done, DWORD steadyMs, DWORD limitMs = 5000)
{
    const ULONGLONG end = GetTickCount64() + limitMs;
    ULONGLONG since = 0;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (!done()) {
            since = 0;
        } else if (since == 0) {
            since = now;
        } else if (now - since >= steadyMs) {
            return true;
        }
        if (now >= end) return false;
        PumpFor(10);
    }
}

// The first window with control id `id` anywhere below `parent` (controls may sit in panes), or null.
inline HWND FindChildById(HWND parent, int id)
{
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            if (GetDlgCtrlID(child) != s->id) return TRUE;
            s->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Registers a window class of this module with procedure `proc` (again is harmless: the first stays).
inline void RegisterHostClass(const wchar_t* className, WNDPROC proc)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    RegisterClassW(&wc);
}

// A top-level host window of a registered class at the given place and size.
inline HWND CreateHost(const wchar_t* className, DWORD style, int x, int y, int width, int height)
{
    return CreateWindowExW(0, className, L"host", style, x, y, width, height, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

}  // namespace wintest
