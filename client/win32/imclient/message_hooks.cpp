// The accelerator hook and the modeless-dialog hook: WH_GETMESSAGE hooks that handle keyboard messages as
// they are taken from the queue and turn the ones they used into null messages.
#include "client/win32/imclient/message_hooks.h"

#include <set>

#include "client/win32/imclient/client_state.h"

namespace qpcl {
namespace {

struct AcceleratorHook {
    HHOOK hook = nullptr;
    HACCEL table = nullptr;
    HWND target = nullptr;
};

struct DialogHook {
    HHOOK hook = nullptr;
    std::set<HWND> dialogs;  // ascending handle values
};

AcceleratorHook& Accelerators()
{
    static AcceleratorHook state;
    return state;
}

DialogHook& Dialogs()
{
    static DialogHook state;
    return state;
}

// A keyboard message being taken from the queue.
bool IsKeyTaken(int code, WPARAM removal, const MSG* msg)
{
    return code >= 0 && removal == PM_REMOVE && msg != nullptr && msg->message >= WM_KEYFIRST &&
           msg->message <= WM_KEYLAST;
}

// Nobody else handles a message that a hook used.
void MakeNull(MSG* msg)
{
    msg->hwnd = nullptr;
    msg->message = WM_NULL;
    msg->wParam = 0;
    msg->lParam = 0;
}

LRESULT CALLBACK AcceleratorProc(int code, WPARAM removal, LPARAM lParam)
{
    auto* msg = reinterpret_cast<MSG*>(lParam);
    const AcceleratorHook& state = Accelerators();
    if (IsKeyTaken(code, removal, msg) && state.table != nullptr && IsWindow(state.target) &&
        TranslateAcceleratorW(state.target, state.table, msg))
        MakeNull(msg);
    return CallNextHookEx(state.hook, code, removal, lParam);
}

LRESULT CALLBACK DialogProc(int code, WPARAM removal, LPARAM lParam)
{
    auto* msg = reinterpret_cast<MSG*>(lParam);
    const DialogHook& state = Dialogs();
    if (IsKeyTaken(code, removal, msg)) {
        for (HWND dialog : state.dialogs) {
            if (IsWindow(dialog) && IsDialogMessageW(dialog, msg)) {
                MakeNull(msg);
                break;
            }
        }
    }
    return CallNextHookEx(state.hook, code, removal, lParam);
}

}  // namespace

bool TranslateTopLevelAccelerator(HACCEL table, MSG* msg)
{
    if (table == nullptr || msg == nullptr || msg->hwnd == nullptr) return false;
    // GetParent would climb from a popup to its owner; the root stops at the top-level window.
    HWND top = GetAncestor(msg->hwnd, GA_ROOT);
    return top != nullptr && TranslateAcceleratorW(top, table, msg) != 0;
}

void InstallAcceleratorHook(HWND target, UINT accelId)
{
    AcceleratorHook& state = Accelerators();
    RemoveAcceleratorHook();
    state.hook = SetWindowsHookExW(WH_GETMESSAGE, AcceleratorProc, nullptr, GetCurrentThreadId());
    if (state.hook == nullptr) return;
    state.table = LoadAcceleratorsW(State().languageLibrary, MAKEINTRESOURCEW(accelId));
    state.target = target;
}

void RemoveAcceleratorHook()
{
    AcceleratorHook& state = Accelerators();
    if (state.hook != nullptr) UnhookWindowsHookEx(state.hook);
    // Tables loaded from a module's resources are freed with the module.
    state = AcceleratorHook{};
}

bool AcceleratorHookInstalled() { return Accelerators().hook != nullptr; }

HRESULT AddDialogToMessageHook(HWND dialog)
{
    DialogHook& state = Dialogs();
    if (state.hook == nullptr) {
        state.hook = SetWindowsHookExW(WH_GETMESSAGE, DialogProc, nullptr, GetCurrentThreadId());
        if (state.hook == nullptr) return E_UNEXPECTED;
    }
    state.dialogs.insert(dialog);
    return S_OK;
}

HRESULT RemoveDialogFromMessageHook(HWND dialog)
{
    DialogHook& state = Dialogs();
    if (state.dialogs.erase(dialog) == 0) return E_INVALIDARG;
    if (!state.dialogs.empty() || state.hook == nullptr) return S_OK;
    const BOOL removed = UnhookWindowsHookEx(state.hook);
    const DWORD error = GetLastError();
    state.hook = nullptr;
    return removed ? S_OK : HRESULT_FROM_WIN32(error);
}

bool DialogHookInstalled() { return Dialogs().hook != nullptr; }

}  // namespace qpcl
