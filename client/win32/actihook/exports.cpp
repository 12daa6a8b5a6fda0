// Exports of QPCH32: registering windows, the three event notices, the library entry point and the
// COM entry points (the library has no COM class).
#include "client/win32/actihook/activity.h"
#include "client/win32/actihook/qpch32.h"
#include "client/win32/actihook/shared_state.h"

using namespace qpch;

extern "C" {

// Takes the first free slot after pruning, so slots of destroyed windows are reused. The answer is
// 0 even when the minutes are refused or the table is full, so the caller cannot tell from it.
LONG WINAPI InstallHook(HWND window, UINT message, LONG minutes, LONG startIdle)
{
    if (minutes <= 0) return 0;
    PruneWindows();
    SharedState& s = Shared();
    int slot = -1;
    for (int i = 0; i < kMaxWindows; ++i) {
        if (!s.windows[i]) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return 0;
    s.windows[slot] = window;
    // Timeout and message go with slot 0; windows in other slots share them. 5 minutes give 300000
    // ms.
    if (slot == 0) {
        s.idleTimeoutMs = static_cast<DWORD>(minutes) * 60000u;
        s.message = message;
    }
    InstallProcessHooks();
    s.idle = startIdle;
    if (!startIdle) StartIdleTimer();
    RecordCursor();
    return 0;
}

LONG WINAPI UninstallHook(HWND window)
{
    PruneWindows();
    SharedState& s = Shared();
    int remaining = 0;
    for (HWND& w : s.windows) {
        // Cleared before the count, so a window registered twice loses both slots and is not
        // counted as remaining.
        if (w == window) w = nullptr;
        if (w) ++remaining;
    }
    RemoveProcessHooks();
    KillIdleTimer();
    s.lastCursorX = 0;
    s.lastCursorY = 0;
    if (remaining == 0) {
        DWORD recipients = BSM_APPLICATIONS;
        // Other processes let go of a hook library only once their threads handle a message again.
        // The posted WM_NULL wakes them without making this call wait.
        BroadcastSystemMessageW(BSF_POSTMESSAGE | BSF_IGNORECURRENTTASK, &recipients, WM_NULL, 0, 0);
    }
    return 0;
}

void WINAPI OnStationLock()
{
    MessageBeep(MB_OK);
    GoIdleByEvent();
}

void WINAPI OnStationUnlock()
{
    MessageBeep(MB_OK);
    OnActivity();
    // Keeps the next mouse message at an unchanged position from counting as movement.
    RecordCursor();
}

void WINAPI OnScreenSaver()
{
    MessageBeep(MB_OK);
    GoIdleByEvent();
}

HRESULT WINAPI DllRegisterServer()
{
    return S_OK;
}

HRESULT WINAPI DllUnregisterServer()
{
    return S_OK;
}

HRESULT WINAPI DllCanUnloadNow()
{
    return S_OK;
}

HRESULT WINAPI DllGetClassObject(REFCLSID, REFIID, LPVOID* object)
{
    if (object) *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // The count is shared by all processes that map the library, while Hooks() is separate in
        // each one; the module handle is needed by InstallProcessHooks.
        InterlockedIncrement(&Shared().attachCount);
        Hooks().module = instance;
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        // With three processes attached, the first two detaches leave 2 and 1 and clean up
        // nothing; the third reaches 0 and does.
        if (InterlockedDecrement(&Shared().attachCount) <= 0) {
            RemoveProcessHooks();
            KillIdleTimer();
        }
    }
    return TRUE;
}

}  // extern "C"
