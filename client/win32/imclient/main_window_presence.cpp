// The main window's presence pieces: the presence button and its status commands, the
// notification-area icon with its clicks and menu (and its return after the shell restarts), and the
// notification popup.
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/custom_status_dialog.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/sounds.h"

namespace qpcl {

void CMainWnd::CreatePresenceWindows()
{
    tray_.Init(hwnd_, WM_QP_TRAY_NOTIFY);
    tray_.Update(QPPrsOffline, LoadResString(IDS_OFFLINE_TIP));
    availButton_.Create(hwnd_, RECT{0, 0, 10, 10});
    ShowWindow(availButton_.Handle(), SW_HIDE);
}

void CMainWnd::ShowOwnPresence()
{
    if (availButton_.IsWindow()) availButton_.Invalidate(true);
    UpdateTrayIcon();
}

void CMainWnd::UpdateTrayIcon()
{
    if (user_)
        tray_.Update(ownState_, ownStatus_);
    else
        tray_.Update(QPPrsOffline, LoadResString(IDS_OFFLINE_TIP));
}

LRESULT CMainWnd::OnStatusCommand(WORD, WORD id, HWND, BOOL&)
{
    QPPresenceState state = QPPrsInvalid;
    std::wstring status, autoReply;
    const long index = id - ID_STATUS_FIRST;
    if (index >= static_cast<long>(CClientSettings::Global().Statuses().size())) return 0;
    CClientSettings::Global().GetSavedStatus(index, &state, &status, &autoReply);
    SetAvailability(state, status.c_str(), autoReply.c_str());
    return 0;
}

LRESULT CMainWnd::OnCustomStatusesCommand(WORD, WORD, HWND, BOOL&)
{
    if (user_) ShowCustomStatusDialog(hwnd_);
    return 0;
}

// A single click opens the menu once the double-click time has passed without a second click; a double
// click shows the window instead; a right click opens the menu at once.
LRESULT CMainWnd::OnTrayNotify(UINT, WPARAM, LPARAM mouse, BOOL&)
{
    switch (static_cast<UINT>(mouse)) {
    case WM_LBUTTONUP:
        if (GetTickCount() - lastTrayDoubleClick_ > GetDoubleClickTime()) {
            GetCursorPos(&trayPoint_);
            SetTimer(hwnd_, kTrayClickTimer, GetDoubleClickTime(), nullptr);
        }
        break;
    case WM_LBUTTONDBLCLK:
        KillTimer(hwnd_, kTrayClickTimer);
        lastTrayDoubleClick_ = GetTickCount();
        ShowMainWindow();
        break;
    case WM_RBUTTONUP:
        GetCursorPos(&trayPoint_);
        ShowTrayMenu(trayPoint_, true);
        break;
    default: break;
    }
    return 0;
}

void CMainWnd::ShowTrayMenu(POINT point, bool rightButton)
{
    UpdateTrayIcon();
    HMENU loaded = LoadMenuW(State().languageLibrary, MAKEINTRESOURCEW(IDM_TRAY));
    if (loaded == nullptr) return;
    HMENU menu = GetSubMenu(loaded, 0);
    if (HMENU status = GetSubMenu(menu, 0)) availButton_.BuildStatusMenu(status);
    CheckMenuItem(menu, ID_MUTE_SOUNDS, MF_BYCOMMAND | (IsSoundMuted() ? MF_CHECKED : MF_UNCHECKED));
    // The menu closes on a click elsewhere only when a window of this process is in the foreground.
    HWND anchor = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, GetDesktopWindow(), nullptr, nullptr, nullptr);
    if (anchor != nullptr) SetForegroundWindow(anchor);
    SetMenuDefaultItem(menu, ID_SHOW_MAIN_WINDOW, FALSE);
    TrackPopupMenu(menu, TPM_BOTTOMALIGN | TPM_RIGHTALIGN | (rightButton ? TPM_RIGHTBUTTON : 0), point.x, point.y, 0,
                   hwnd_, nullptr);
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    DestroyMenu(loaded);
    if (anchor != nullptr) DestroyWindow(anchor);
}

LRESULT CMainWnd::OnRegisteredMessage(UINT message, WPARAM, LPARAM, BOOL& handled)
{
    if (message != taskbarCreated_) {
        handled = FALSE;
        return 0;
    }
    UpdateTrayIcon();
    return 0;
}

}  // namespace qpcl
