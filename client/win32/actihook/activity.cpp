// Activity rules and hook procedures of QPCH32. They run on the input threads of every process with a
// user interface; notices are always posted, never sent, so no hook waits on another window.
#include "client/win32/actihook/activity.h"

#include "client/win32/actihook/shared_state.h"

namespace qpch {

namespace {

// Runs on the thread that set the timer, while it dispatches messages. SetTimer repeats, so
// killing the timer here makes it fire once per idle period. Recording the cursor lets
// MouseHookProc ignore later mouse messages at the same spot.
void CALLBACK IdleTimerProc(HWND, UINT, UINT_PTR timer, DWORD)
{
    SharedState& s = Shared();
    if (timer != s.idleTimer) return;  // a stale timer of an earlier start
    KillIdleTimer();
    s.idle = 1;
    PostNotice(1);
    RecordCursor();
}

bool ScreenSaverConfigured()
{
    wchar_t value[500] = {};  // 1000 bytes
    // Leaves the last wchar_t out of the 1000 bytes, so at most 998 are written and the text stays
    // terminated. A missing or longer value makes the call fail and counts as no screen saver.
    DWORD size = sizeof(value) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"SCRNSAVE.EXE", RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS)
        return false;
    return value[0] != L'\0';
}

void RemoveHook(HHOOK& hook)
{
    if (hook) UnhookWindowsHookEx(hook);
    hook = nullptr;
}

}  // namespace

void PruneWindows()
{
    for (HWND& w : Shared().windows)
        if (w && !IsWindow(w)) w = nullptr;
}

void PostNotice(LPARAM state)
{
    PruneWindows();
    SharedState& s = Shared();
    for (HWND w : s.windows)
        if (w) PostMessageW(w, s.message, 0, state);
}

void RecordCursor()
{
    POINT p{};
    GetCursorPos(&p);
    Shared().lastCursorX = p.x;
    Shared().lastCursorY = p.y;
}

void StartIdleTimer()
{
    // With a null window SetTimer makes a new timer on each call, so the old one has to be killed
    // first. The new one belongs to the calling thread, which must pump messages for it to fire.
    KillIdleTimer();
    Shared().idleTimer = SetTimer(nullptr, 0, Shared().idleTimeoutMs, IdleTimerProc);
}

void KillIdleTimer()
{
    SharedState& s = Shared();
    if (s.idleTimer) KillTimer(nullptr, s.idleTimer);  // fails for another thread's timer: ignored
    s.idleTimer = 0;
}

void OnActivity()
{
    KillIdleTimer();
    SharedState& s = Shared();
    if (s.idle) {
        PostNotice(0);
        s.idle = 0;
    }
    StartIdleTimer();
}

// Unlike GetMessageHookProc it does not test the idle flag, so a lock during an idle period posts
// the notice again.
void GoIdleByEvent()
{
    Shared().idle = 1;
    PostNotice(1);
    KillIdleTimer();
    RecordCursor();
}

void InstallProcessHooks()
{
    ProcessHooks& h = Hooks();
    if (h.mouse) RemoveProcessHooks();
    // Thread id 0 hooks all threads of the desktop, which requires the procedures to live in a
    // library, hence h.module. A failed call leaves a null handle, which RemoveHook skips.
    h.keyboard = SetWindowsHookExW(WH_KEYBOARD, KeyboardHookProc, h.module, 0);
    h.mouse = SetWindowsHookExW(WH_MOUSE, MouseHookProc, h.module, 0);
    h.getMessage = SetWindowsHookExW(WH_GETMESSAGE, GetMessageHookProc, h.module, 0);
}

void RemoveProcessHooks()
{
    ProcessHooks& h = Hooks();
    RemoveHook(h.keyboard);
    RemoveHook(h.mouse);
    RemoveHook(h.getMessage);
}

LRESULT CALLBACK KeyboardHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    // A negative code must be passed on unprocessed, by the rule for hook procedures.
    if (code >= 0) {
        OnActivity();
        RecordCursor();
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK MouseHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code >= 0) {
        POINT p{};
        GetCursorPos(&p);
        const SharedState& s = Shared();
        const bool press = wParam == WM_LBUTTONDOWN || wParam == WM_RBUTTONDOWN || wParam == WM_MOUSEWHEEL;
        // Mouse messages also arrive without movement. With the last cursor at (100, 200), a
        // WM_MOUSEMOVE there is ignored, while a WM_LBUTTONDOWN there counts as activity.
        if (press || p.x != s.lastCursorX || p.y != s.lastCursorY) OnActivity();
        RecordCursor();
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK GetMessageHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code >= 0) {
        const MSG* msg = reinterpret_cast<const MSG*>(lParam);
        if (msg->message == WM_SYSCOMMAND) {
            // The system uses the low four bits itself: 0xF142 & 0xFFF0 gives 0xF140,
            // SC_SCREENSAVE.
            const WPARAM command = msg->wParam & 0xFFF0;
            const bool saver = command == SC_SCREENSAVE && ScreenSaverConfigured();
            // For SC_MONITORPOWER, 1 is low power and 2 is off; -1 turns the display on and must
            // not count as idle.
            const bool powerDown = command == SC_MONITORPOWER && static_cast<LONG>(msg->lParam) > 0;
            SharedState& s = Shared();
            // The flag keeps a message that is seen again, for example through a peek that leaves
            // it queued, from posting a second notice.
            if ((saver || powerDown) && !s.idle) {
                s.idle = 1;
                PostNotice(1);
                KillIdleTimer();
                RecordCursor();
            }
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace qpch
