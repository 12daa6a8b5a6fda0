// The main window's log-in, log-out, lost connection, reconnect with growing delays, and the user's own
// presence with the activity hook.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "client/win32/actihook/qpch32.h"
#include "client/win32/imclient/archive_search_entry.h"
#include "client/win32/imclient/automation_client.h"
#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/conversation_list.h"
#include "client/win32/imclient/invitation_list.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/login_dialog.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/posted_event.h"
#include "client/win32/imclient/provider_error.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/reconnect_schedule.h"
#include "client/win32/imclient/startup_options.h"
#include "client/win32/imclient/update_check.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

LRESULT CMainWnd::OnLogInCommand(WORD, WORD, HWND, BOOL&)
{
    if (user_) {
        SetForegroundWindow(hwnd_);
        return 0;
    }
    // LogIn keeps the window disabled while its dialog runs, so a second command then only brings
    // the client forward instead of starting another log-in.
    if (!IsWindowEnabled(hwnd_)) {
        SetForegroundWindow(hwnd_);
        if (IsIconic(hwnd_) || !IsWindowVisible(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
        return 0;
    }
    bool showConnecting = true;
    bool ask = false;
    // The start-up options count for the first log-in only. Later ones clear the user and server
    // given at start-up, so these no longer override what the user chooses.
    if (firstLogIn_) {
        firstLogIn_ = false;
        showConnecting = !startHidden_;
        ask = askForLogin_;
    } else {
        CommandLineValues& given = StartupValues();
        given.userId.clear();
        given.serverAddress.clear();
        given.serverPort = 0;
    }
    // With no user, an established session means that the connection was lost, so the session is
    // resumed rather than a new log-in begun.
    if (sessionEstablished_) Reconnect(true);
    else LogIn(showConnecting, ask);
    return 0;
}

LRESULT CMainWnd::OnReconnectCommand(WORD, WORD, HWND, BOOL&)
{
    if (sessionEstablished_) Reconnect(true);
    else LogIn(true, false);
    return 0;
}

LRESULT CMainWnd::OnLogInAsCommand(WORD, WORD, HWND, BOOL&)
{
    LogIn(true, true);
    return 0;
}

LRESULT CMainWnd::OnCancelCommand(WORD, WORD, HWND, BOOL&)
{
    // Only a flag is set here. Reconnect clears it before each attempt, and OnReconnectFailed
    // reads it to leave out the error message.
    if (reconnectWorker_.Running()) State().loginCancel = true;
    return 0;
}

// Runs the log-in dialog with the main window disabled, then either takes over the user it returns
// or releases what the session still holds. Does nothing when a user is already logged in.
void CMainWnd::LogIn(bool showConnecting, bool ask)
{
    if (user_) return;
    EnableWindow(hwnd_, FALSE);
    IQPUser* user = nullptr;
    {
        CLoginDlg dialog;
        loginDialog_ = &dialog;
        user = dialog.Run(hwnd_, showConnecting, ask);
        // The dialog lives on this stack frame, so the pointer to it must be cleared before the
        // block ends.
        loginDialog_ = nullptr;
    }
    // The window is enabled before OnLoggedIn, which activates it and gives it the focus; a
    // disabled window cannot take input.
    EnableWindow(hwnd_, TRUE);
    if (user != nullptr) {
        user_ = qpcom::ComPtr<IQPUser>::Adopt(user);
        OnLoggedIn();
        // Cleared only after OnLoggedIn, which reads it to decide whether the window is shown.
        startHidden_ = false;
        askForLogin_ = false;
    } else {
        CClientSession::Global().ReleaseUser();
        // Until the notification-area icon has its menu, a hidden window would leave the user only a
        // double click on the icon to come back to a client that is not logged in.
        if (!IsWindowVisible(hwnd_) && !State().shuttingDown) ShowWindow(hwnd_, SW_SHOWNORMAL);
    }
}

void CMainWnd::OnLoggedIn()
{
    sessionEstablished_ = true;
    Layout();
    InvalidateRect(hwnd_, nullptr, FALSE);
    if (!startHidden_) {
        ShowWindow(hwnd_, SW_SHOWNORMAL);
        SetForegroundWindow(hwnd_);
        SetActiveWindow(hwnd_);
        UpdateWindow(hwnd_);
    }
    WaitCursor wait;
    SetAvailability(QPPrsAvailable, L"", L"");
    AfterConnect();
    archiveSearchRight_ = wrap::CanSearchArchive(user_.Get());
    // The exchange empties the pending command before it runs, so it cannot run a second time if
    // it leads back here.
    if (!pendingCommand_.empty()) RunCommandText(std::exchange(pendingCommand_, std::wstring()));
    KillTimer(hwnd_, kKeepAliveTimer);
    const int minutes = StartupValues().keepAliveMinutes;
    // Minutes become milliseconds: 5 gives 300000. With zero or less the timer stays off, the old
    // one having been killed above.
    if (minutes > 0) SetTimer(hwnd_, kKeepAliveTimer, static_cast<UINT>(minutes) * 60000u, nullptr);
    CClientObjectList::FireLoggedIn();
}

// The part common to a fresh log-in and a reconnect. Both call it after SetAvailability, so
// ownState_ is current when the hook is told whether to start idle.
void CMainWnd::AfterConnect()
{
    reconnectLink_.SetUserText(GetContactDisplayName(user_.Get()).Text());
    LoadAllContactLists();
    SetFocus(hwnd_);
    SetActivityHook(true, ownState_ == QPPrsIdle);
}

LRESULT CMainWnd::OnLogOutCommand(WORD, WORD, HWND, BOOL&)
{
    // A result of 0 from closing the conversations calls the log-out off, before any invitation is
    // destroyed.
    if (CConversationList::Global().CloseAll() == 0) return 0;
    CInvitationList::Global().DestroyAll();
    if (user_) LogOut(nullptr);
    else CClientSession::Global().ReleaseUser();
    return 0;
}

void CMainWnd::CloseOwnedPopups()
{
    for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); w != nullptr;) {
        // The next sibling is fetched first, because a destroyed window can no longer lead to it.
        HWND next = GetWindow(w, GW_HWNDNEXT);
        const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
        constexpr LONG_PTR kPopup = WS_POPUP | WS_BORDER | WS_SYSMENU;
        // All three style bits must be present, so an owned popup without a system menu, for
        // example, is left alone.
        if (GetWindow(w, GW_OWNER) == hwnd_ && (style & kPopup) == kPopup) DestroyWindow(w);
        w = next;
    }
    // A modal dialog disables its owner, and destroying it from outside may leave the owner so.
    EnableWindow(hwnd_, TRUE);
}

// Logs out the main window's user or, when it has none, the given one, as OnReconnectDone needs
// for a user not yet stored in user_. The caller must hold its own reference to `given`, since the
// session's is released before it is used.
void CMainWnd::LogOut(IQPUser* given)
{
    qpcom::ComPtr<IQPUser> user;
    if (user_) {
        CloseArchiveSearch();
        CloseOwnedPopups();
        popup_.Hide();
        // Emptying user_ first makes the layout and tray updates below see a logged-out window,
        // while the local pointer keeps the user alive for the log-out call.
        user = std::move(user_);
    } else {
        CClientSession::Global().ReleaseUser();
        if (given == nullptr) return;
        user = given;
    }
    {
        WaitCursor wait;
        ClearAllContactLists();
        wrap::Logout(user.Get());
        user.Reset();
        CClientSession::Global().ReleaseUser();
        sessionEstablished_ = false;
        reconnectLink_.SetMode(CReconnectLink::kLogIn);
        SetLogInLinkText();
        Layout();
        InvalidateRect(hwnd_, nullptr, FALSE);
        UpdateTrayIcon();
        SetActivityHook(false, false);
    }
    CClientObjectList::FireLoggedOut();
}

// A disconnect for one of the two reasons tested below ends the session for good. After others, a
// window that had a user keeps sessionEstablished_ set, drops the user and starts the retry timer,
// so that Reconnect can resume the session.
LRESULT CMainWnd::OnUserDisconnected(UINT, WPARAM reason, LPARAM lParam, BOOL&)
{
    // The posted record is taken before the first return, so that no path leaves it unclaimed.
    TakePostedEvent(lParam);
    if (State().shuttingDown) return 0;
    CConversationList::Global().SetAllDisconnected(true);
    CloseOwnedPopups();
    if (reason == QPDiscStation || reason == QPDiscAdmin) {
        CConversationList::Global().DestroyAll(false);
        CInvitationList::Global().DestroyAll();
        LogOut(nullptr);
        ShowMessageByIdEx(IDS_LOGGED_IN_ELSEWHERE, MB_ICONINFORMATION);
        return 0;
    }
    if (!user_) {
        CClientSession::Global().ReleaseUser();
        return 0;
    }
    // The session is gone on the server: the user is dropped without a log-out.
    ClearAllContactLists();
    popup_.Hide();
    user_.Reset();
    CClientSession::Global().ReleaseUser();
    reconnectLink_.SetMode(CReconnectLink::kReconnect);
    Layout();
    InvalidateRect(hwnd_, nullptr, FALSE);
    UpdateTrayIcon();
    SetActivityHook(false, false);
    retryDelay_ = FirstRetryDelay(rand());
    StartReconnectTimer();
    return 0;
}

// The delay is in milliseconds, the countdown in whole seconds: 12500 sets a timer of 12.5 seconds
// and shows 12.
void CMainWnd::StartReconnectTimer()
{
    SetTimer(hwnd_, kReconnectTimer, static_cast<UINT>(retryDelay_), nullptr);
    reconnectWnd_.SetCountdown(retryDelay_ / 1000);
}

// Starts one attempt on the worker, whose outcome comes back as WM_QP_RECONNECT_DONE. Refused when
// there is no session to resume or an attempt is still running.
void CMainWnd::Reconnect(bool manual)
{
    if (!sessionEstablished_ || reconnectWorker_.Running()) return;
    if (!manual && !CClientFacade::IsNetworkAlive()) return;  // the timer tries again
    // KillTimer succeeds only if the timer was set, so timerRetry_ records whether automatic
    // retries were under way; OnReconnectFailed resumes them only then.
    timerRetry_ = KillTimer(hwnd_, kReconnectTimer) != FALSE;
    manualReconnect_ = manual;
    reconnectWnd_.SetCountdown(0);
    if (reconnectWnd_.IsWindow()) UpdateWindow(reconnectWnd_.Handle());
    if (reconnectLink_.IsWindow()) ShowWindow(reconnectLink_.Handle(), SW_HIDE);
    State().loginCancel = false;
    // The worker gets a copy of the window handle and reports by a posted message, leaving the
    // changes to the main window's members to OnReconnectDone.
    HWND window = hwnd_;
    reconnectWorker_.Start([window] {
        IQPUser* user = nullptr;
        CClientSession& session = CClientSession::Global();
        const HRESULT hr = session.Reconnect(&user);
        const long error = FAILED(hr) ? session.GetLastError() : 0;
        // The session holds the user; the main window takes it from there.
        if (user != nullptr) user->Release();
        if (!State().shuttingDown) PostMessageW(window, WM_QP_RECONNECT_DONE, 0, error);
    });
}

LRESULT CMainWnd::OnReconnectDone(UINT, WPARAM, LPARAM error, BOOL&)
{
    reconnectWorker_.Close();
    // Held here: a log-out below lets the session's reference go.
    qpcom::ComPtr<IQPUser> user(CClientSession::Global().GetUser());
    // Success is judged by the session having a user; the error code matters only when it has
    // none.
    if (!user) {
        OnReconnectFailed(static_cast<long>(error));
        return 0;
    }
    reconnectWnd_.Stop();
    CloseOwnedPopups();
    bool available = false, accepted = false, mustLogOut = false;
    CheckForClientUpdate(false, &available, &accepted, &mustLogOut, hwnd_, nullptr);
    // Conversations are destroyed in either case. An accepted update whose updater starts closes
    // the client; failing that, a required log-out ends here, and otherwise the reconnect
    // continues.
    if (mustLogOut || available) {
        CConversationList::Global().DestroyAll(false);
        if (accepted && RunUpdater()) {
            SendMessageW(hwnd_, WM_CLOSE, 0, 0);
            return 0;
        }
        if (mustLogOut) {
            // user_ is still empty at this point, so the user has to be passed in.
            LogOut(user.Get());
            return 0;
        }
        // A newer client was offered and declined: the session goes on as after any reconnect.
    }
    user_ = user;
    // Copies are passed because SetAvailability overwrites or clears these members while its
    // arguments are in use.
    const QPPresenceState state = ownState_;
    const std::wstring status = ownStatus_;
    const std::wstring autoReply = ownAutoReply_;
    SetAvailability(state, status.c_str(), autoReply.c_str());
    Layout();
    InvalidateRect(hwnd_, nullptr, FALSE);
    AfterConnect();
    // A manual reconnect shows that the user is present, so a restored idle state is changed to
    // available.
    if (manualReconnect_ && wrap::GetAvailability(user_.Get()) == QPPrsIdle)
        SetAvailability(QPPrsAvailable, L"", L"");
    CConversationList::Global().SetAllDisconnected(false);
    if (reconnectLink_.IsWindow()) ShowWindow(reconnectLink_.Handle(), SW_HIDE);
    // Pending messages wait until the conversations are marked as connected again.
    DeliverPendingMessages();
    return 0;
}

void CMainWnd::OnReconnectFailed(long error)
{
    pendingMessages_.clear();
    if (timerRetry_) {
        reconnectWnd_.Stop();
        if (IsRetryableError(error)) {
            // The new delay is computed from the last one, which is how the waits grow from
            // failure to failure.
            retryDelay_ = qpcl::NextRetryDelay(retryDelay_, rand());
            StartReconnectTimer();
        } else {
            // An error not worth retrying leaves the timer off, and the reconnect link shown below
            // lets the user try by hand.
            timerRetry_ = false;
        }
    }
    // Once the log-in is refused, the password is forgotten and the session flag cleared, so the
    // next log-in command goes to LogIn instead of Reconnect.
    if (error == QPInvalidLogin) {
        sessionEstablished_ = false;
        CClientSession::Global().ForgetPassword();
        reconnectLink_.SetMode(CReconnectLink::kLogIn);
        SetLogInLinkText();
        Layout();
    }
    if (reconnectLink_.IsWindow()) ShowWindow(reconnectLink_.Handle(), SW_SHOWNA);
    // Automatic attempts fail silently; only a manual one that was not cancelled shows a message.
    if (manualReconnect_ && !State().loginCancel) ShowProviderError(QPErrNone);
}

// Returns 1 once the provider has accepted the state, else 0. The own-presence members take the
// new values only after that, since the tray icon and a later reconnect use them.
int CMainWnd::SetAvailability(QPPresenceState state, const wchar_t* status, const wchar_t* autoReply)
{
    if (!user_) return 0;
    if (state == QPPrsOffline && !ConfirmCloseGroupConversations()) return 0;
    HRESULT hr;
    {
        WaitCursor wait;
        hr = wrap::SetAvailability(user_.Get(), state, status, autoReply);
    }
    if (FAILED(hr)) {
        // After a failure, a recorded idle state becomes plain available, so a later reconnect,
        // which sends the recorded values, does not bring idle back.
        if (ownState_ == QPPrsIdle) {
            ownState_ = QPPrsAvailable;
            ownStatus_.clear();
            ownAutoReply_.clear();
        }
        return 0;
    }
    ownState_ = state;
    ownStatus_ = status != nullptr ? status : L"";
    ownAutoReply_ = autoReply != nullptr ? autoReply : L"";
    ShowOwnPresence();
    CConversationList::Global().RefreshAll();
    CClientObjectList::FirePresenceChanged();
    return 1;
}

// Appearing offline ends the group conversations: the user is asked first, and each of their windows
// closes (one that stays open keeps the presence as it was).
bool CMainWnd::ConfirmCloseGroupConversations()
{
    CConversationList& list = CConversationList::Global();
    std::vector<CConversationWnd*> groups;
    const long count = wrap::GetConferenceCount(user_.Get());
    for (long i = 0; i < count; ++i) {
        qpcom::ComPtr<IQPConference> conference;
        if (FAILED(wrap::GetConference(user_.Get(), i, conference.Out())) || !conference) continue;
        CConversationWnd* window = list.FindByConference(conference.Get());
        // More than two participants make a group: three count, two do not. The search keeps a
        // window found through several conferences from being listed twice.
        if (window != nullptr && window->Participants().Count() > 2 &&
            std::find(groups.begin(), groups.end(), window) == groups.end())
            groups.push_back(window);
    }
    if (groups.empty()) return true;
    if (AskYesNoById(IDS_CLOSE_GROUP_CONVERSATIONS) != IDYES) return false;
    bool allClosed = true;
    for (CConversationWnd* window : groups) {
        // SendMessageW returns only after the window has handled the close, so the next line can
        // test the outcome.
        if (window->IsWindow()) SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
        if (window->IsWindow() && !window->Destroyed()) allClosed = false;
    }
    return allClosed;
}

// The library handle doubles as the installed flag, so a repeated install or uninstall does
// nothing. Installing also depends on the user's setting.
void CMainWnd::SetActivityHook(bool install, bool startIdle)
{
    if (install) {
        if (activityLibrary_ != nullptr || !CClientSettings::Global().GetSetAway()) return;
        activityLibrary_ = LoadLibraryW(L"QPCH32.DLL");
        if (activityLibrary_ == nullptr) return;
        const auto installHook = reinterpret_cast<InstallHookFn>(
            reinterpret_cast<void*>(GetProcAddress(activityLibrary_, "InstallHook")));
        if (installHook != nullptr)
            installHook(hwnd_, WM_QP_ACTIVITY, CClientSettings::Global().GetAwayMinutes(), startIdle ? 1 : 0);
        return;
    }
    if (activityLibrary_ == nullptr) return;
    const auto uninstallHook = reinterpret_cast<UninstallHookFn>(
        reinterpret_cast<void*>(GetProcAddress(activityLibrary_, "UninstallHook")));
    // The hook is removed before the library is freed, because its code must stay loaded while it
    // can still be called.
    if (uninstallHook != nullptr) uninstallHook(hwnd_);
    FreeLibrary(std::exchange(activityLibrary_, nullptr));
}

// A positive value turns available into idle, and zero turns idle back into available. Any other
// presence, such as one the user chose, stays as it is, and negative values are ignored.
LRESULT CMainWnd::OnActivity(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    if (!user_) return 0;
    const QPPresenceState presence = wrap::GetAvailability(user_.Get());
    const auto value = static_cast<long>(lParam);
    if (value > 0) {
        if (presence == QPPrsAvailable) SetAvailability(QPPrsIdle, L"", L"");
    } else if (value == 0 && presence == QPPrsIdle) {
        if (SetAvailability(QPPrsAvailable, L"", L"") == 0) {
            CClientSession::Global().GetLastError();
            // If the return from idle fails, the hook is installed afresh with the idle start
            // flag, to begin again from the idle state.
            SetActivityHook(false, false);
            SetActivityHook(true, true);
        }
    }
    return 0;
}

}  // namespace qpcl
