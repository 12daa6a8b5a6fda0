// The main window's presence pieces: the presence button and its status commands, the
// notification-area icon (and its return after the shell restarts), and the notification popup.
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/resource_text.h"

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

// The custom status dialog comes with the options windows; until then the command does nothing.
LRESULT CMainWnd::OnCustomStatusesCommand(WORD, WORD, HWND, BOOL&)
{
    return 0;
}

// The tray menu comes with the main window's placement and view options; a double click shows the
// window.
LRESULT CMainWnd::OnTrayNotify(UINT, WPARAM, LPARAM mouse, BOOL&)
{
    if (mouse == WM_LBUTTONDBLCLK) ShowMainWindow();
    return 0;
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
