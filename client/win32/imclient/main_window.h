// CMainWnd: the client's one top-level window ("QPMain"). It hosts what the user sees outside
// conversations: while logged out the log-in link, the reconnect link and the reconnect status window;
// while logged in the panes of the later windows (they join as they land). It receives every provider
// event as a WM_QP_* message, the menu commands, and the facade's requests; it logs in, logs out,
// reconnects with growing delays after a lost connection, and keeps the user's own presence, turning it
// idle and back through the activity hook. The close box only hides it; the Exit command ends the run.
// Main thread.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/actions_pane.h"
#include "client/win32/imclient/avail_button.h"
#include "client/win32/imclient/browser_window.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/link_button.h"
#include "client/win32/imclient/main_messages.h"
#include "client/win32/imclient/notify_popup.h"
#include "client/win32/imclient/plugin_list.h"
#include "client/win32/imclient/reconnect_windows.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/tab_strip.h"
#include "client/win32/imclient/tray_icon.h"
#include "client/win32/imclient/worker_thread.h"
#include "platform/com/com_ptr.h"
#include "platform/com/window.h"

namespace qpcl {

class CLoginDlg;
class CConversationWnd;
struct CPostedEvent;

// Opens "mailto:" with `address` through the shell.
void ComposeEmail(const std::wstring& address);

// The main window's timers.
constexpr UINT_PTR kTrayClickTimer = 550;
constexpr UINT_PTR kReconnectTimer = 551;
constexpr UINT_PTR kKeepAliveTimer = 552;

class CMainWnd : public qpcom::WindowImpl {
  public:
    CMainWnd();
    ~CMainWnd() override;

    // The start options, before the window exists.
    void SetStartOptions(bool startHidden, bool multi, bool askForLogin, bool labMode,
                         bool startedByAutomation);
    // A command text to run after the first successful log-in.
    void SetStartCommand(const std::wstring& text) { pendingCommand_ = text; }
    // Creates the window (no parent, menu 288, default place); null on failure.
    HWND CreateMainWindow();
    // Builds the actions pane's rows after the plug-ins are loaded, then lays out.
    void InitActionsPane();

    // Display state.
    IQPUser* User() const { return user_.Get(); }
    bool SessionEstablished() const { return sessionEstablished_; }
    bool Reconnecting() const { return reconnectWorker_.Running(); }
    // The running reconnect worker's thread, or null (for the tests, which duplicate it).
    HANDLE ReconnectWorker() const { return reconnectWorker_.Handle(); }
    int NextRetryDelay() const { return retryDelay_; }
    CReconnectLink& ReconnectLink() { return reconnectLink_; }
    CReconnectWnd& ReconnectWindow() { return reconnectWnd_; }
    CLinkButton& LogInLink() { return logInLink_; }
    QPPresenceState OwnPresence() const { return ownState_; }
    CContactListWnd& ContactList() { return contactList_; }

    // Log-in, log-out, reconnect and presence.
    void LogIn(bool showConnecting, bool ask);
    void LogOut(IQPUser* user);
    void Reconnect(bool manual);
    // 1 when the user's presence was set, else 0.
    int SetAvailability(QPPresenceState state, const wchar_t* status, const wchar_t* autoReply);
    void SetActivityHook(bool install, bool startIdle);
    bool ActivityHookInstalled() const { return activityLibrary_ != nullptr; }

    // Hides the window (the close box, Alt+F4, command 32781); the program keeps running.
    void HideToTray();
    void ShowMainWindow();
    void Layout();
    void RepaintAll();

    // The presence button, the notification-area icon and the notification popup.
    CAvailButton& AvailButton() { return availButton_; }
    CTrayIcon& TrayIcon() { return tray_; }
    CNotifyPopup& NotifyPopup() { return popup_; }
    // The icon shows the own presence and status text while logged in, else offline with string 179.
    void UpdateTrayIcon();

    // Conversations (main_window_conversations.cpp). A received message goes to its conference's
    // window, else to the one-to-one window of its other party (re-bound to the conference), else to a
    // new window (after the notification popup when "ShowFirstMessageInAlert" is on).
    void DeliverMessage(IQPConference* conference, IQPReceiveInstantMessage* message);
    // A conversation with the selected contacts; 1 when one was started.
    int StartConversation();
    // The conversation window (reused or new), or null when none was opened.
    CConversationWnd* StartConversationWithContact(IQPContact* contact, const std::wstring& text, bool forceNew);
    CConversationWnd* StartConversationWithUserID(const std::wstring& userId, const std::wstring& text);
    // Make, register and show a new window for a conference, or for a new conference with a user ID or
    // a contact; null when that failed.
    CConversationWnd* OpenConversationWindow(IQPConference* conference, const wchar_t* userId,
                                             const std::wstring& text, bool forced);
    CConversationWnd* OpenConversationWindowForContact(IQPConference* conference, IQPContact* contact,
                                                       const std::wstring& text);
    // The user's conference of at most two participants with `userId`, with a reference for the caller,
    // or null.
    IQPConference* FindOneToOneConference(const wchar_t* userId);
    // Incoming invitations (main_window_invitations.cpp). An invitation from `inviter` into `conference`
    // gets a dialog in the invitation list: shown, or accepted at once when "AlwaysAccept" is on.
    void OpenInvitation(IQPConference* conference, IQPContact* inviter);
    // Declines the shown invitation dialog of `conference`, if any (its conference closed).
    void CloseInvitationDialog(IQPConference* conference);
    // The invite sheet for `window` (null: a new conversation with the people chosen); its result, 0
    // without a logged-in user or while the main window is disabled. The chosen people are released
    // afterwards.
    int ShowInviteSheet(CConversationWnd* window);
    // Command texts (main_window_command_text.cpp). RunCommandText: "/import" and a path imports that
    // contact-list file ("/import" alone asks for one); any other text is a command text (CUrlCommand).
    // ImportContactFile: only while a user is logged in and the window is enabled, imports `path` (null
    // or empty: asks for the file) with this window as owner; the importer's result, else 0.
    void RunCommandText(const std::wstring& text);
    int ImportContactFile(const wchar_t* path);
    // Messages that arrived while disconnected, kept for the reconnect.
    size_t PendingMessageCount() const { return pendingMessages_.size(); }

    // The panes (main_window_panes.cpp): the actions pane, the tab strip and the HTML view.
    // SelectTab: null shows the contact list (focus to its tree), a plug-in tab record shows the HTML
    // view navigated to the tab's address (focus to it); the choice is kept as State().activeTab and the
    // tab strip repaints. SelectAdjacentTab: the next tab (the contact list after the last), or with
    // `previous` the one before (the last tab before the contact list).
    void SelectTab(const CPluginInfo* tab);
    void SelectAdjacentTab(bool previous);
    bool TabShown() const { return State().activeTab != nullptr; }
    const CPluginInfo* SelectedTab() const { return State().activeTab; }
    // View options "ShowActions" (default on) and "CollapseActions" (default off); the setters lay the
    // window out again. ToggleActionsCollapsed is command 396, which the pane's caption sends.
    bool ActionsPaneShown() const { return showActions_; }
    void ShowActionsPane(bool on);
    bool ActionsPaneCollapsed() const { return actionsCollapsed_; }
    void SetActionsPaneCollapsed(bool on);
    void ToggleActionsCollapsed() { SetActionsPaneCollapsed(!actionsCollapsed_); }
    CActionsPane& ActionsPane() { return actionsPane_; }
    CTabStrip& TabStrip() { return tabStrip_; }
    CBrowserWnd& Browser() { return browser_; }

    // Placement and view options (main_window_view.cpp). PlaceWindow opens the window where it was
    // saved (or on a free spot of another instance in "/MULTI" mode), kept on the screen; SavePlacement
    // writes "X", "Y", "Width" and "Height" unless the window is minimised. LoadViewOptions applies the
    // saved "Sort", "Filter", "ShowActions", "CollapseActions" and "OnTop"; SaveViewOptions writes all
    // five.
    void PlaceWindow();
    void SavePlacement();
    void LoadViewOptions();
    void SaveViewOptions();
    void SetAlwaysOnTop(bool on);
    bool AlwaysOnTop() const { return alwaysOnTop_; }
    // Filter 0 all contacts, 1 online only; sort mode as the contact list's.
    void SetFilterMode(int mode);
    void SetSortMode(int mode);
    // Paints with the system colours (on) or the client's own, at once.
    void SetWindowsColors(bool on);
    // The notification-area menu (menu 302) at the screen point, as a right- or left-button menu; the
    // chosen command comes back as WM_COMMAND. Returns once the menu has closed.
    void ShowTrayMenu(POINT point, bool rightButton);

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        QP_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        QP_MESSAGE_HANDLER(WM_CLOSE, OnCloseWindow)
        QP_MESSAGE_HANDLER(WM_SYSCOMMAND, OnSysCommand)
        QP_MESSAGE_HANDLER(WM_QUERYENDSESSION, OnQueryEndSession)
        QP_MESSAGE_HANDLER(WM_ENDSESSION, OnEndSession)
        QP_MESSAGE_HANDLER(WM_MOVE, OnMoveOrSize)
        QP_MESSAGE_HANDLER(WM_SIZE, OnMoveOrSize)
        QP_MESSAGE_HANDLER(WM_WINDOWPOSCHANGED, OnWindowPosChanged)
        QP_MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
        QP_MESSAGE_HANDLER(WM_PAINT, OnPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        QP_MESSAGE_HANDLER(WM_SYSCOLORCHANGE, OnSysColorChange)
        QP_MESSAGE_HANDLER(WM_TIMER, OnTimer)
        QP_MESSAGE_HANDLER(WM_POWERBROADCAST, OnPowerBroadcast)
        QP_MESSAGE_HANDLER(WM_QP_GET_BACKGROUND, OnGetBackground)
        QP_MESSAGE_HANDLER(WM_QP_USER_DISCONNECTED, OnUserDisconnected)
        QP_MESSAGE_HANDLER(WM_QP_RECONNECT_DONE, OnReconnectDone)
        QP_MESSAGE_HANDLER(WM_QP_ACTIVITY, OnActivity)
        // The contact list's events.
        QP_MESSAGE_HANDLER(WM_QP_PRESENCE_CHANGED, OnPresenceChanged)
        QP_MESSAGE_HANDLER(WM_QP_CONTACTS_CHANGED, OnContactsChanged)
        QP_MESSAGE_HANDLER(WM_QP_ERROR, OnError)
        QP_MESSAGE_HANDLER(WM_QP_PROPERTIES, OnPropertiesMessage)
        // Every command goes through the command table (main_window_commands.cpp); the menus' state is
        // main_window_menus.cpp.
        QP_MESSAGE_HANDLER(WM_COMMAND, OnCommand)
        QP_MESSAGE_HANDLER(WM_INITMENU, OnInitMenu)
        QP_MESSAGE_HANDLER(WM_INITMENUPOPUP, OnInitMenuPopup)
        // Conversations.
        QP_MESSAGE_HANDLER(WM_QP_MESSAGE_RECEIVED, OnMessageReceived)
        QP_MESSAGE_HANDLER(WM_QP_AUTO_REPLY, OnAutoReplyEvent)
        QP_MESSAGE_HANDLER(WM_QP_PARTICIPANT_LEFT, OnParticipantLeftEvent)
        QP_MESSAGE_HANDLER(WM_QP_PARTICIPANT_JOINED, OnParticipantJoinedEvent)
        QP_MESSAGE_HANDLER(WM_QP_INVITATION, OnInvitation)
        QP_MESSAGE_HANDLER(WM_QP_INVITATION_NOTIFY, OnInvitationNotifyEvent)
        QP_MESSAGE_HANDLER(WM_QP_INVITATION_REJECTED, OnInvitationRejectedEvent)
        QP_MESSAGE_HANDLER(WM_QP_UNDELIVERABLE, OnUndeliverableEvent)
        QP_MESSAGE_HANDLER(WM_QP_STARTED_TYPING, OnTypingEvent)
        QP_MESSAGE_HANDLER(WM_QP_STOPPED_TYPING, OnTypingEvent)
        QP_MESSAGE_HANDLER(WM_QP_FILE_RECEIVED, OnFileReceivedEvent)
        QP_MESSAGE_HANDLER(WM_QP_CONFERENCE_CLOSED, OnConferenceClosed)
        QP_MESSAGE_HANDLER(WM_QP_ACCEPT_INVITATION, OnAcceptInvitation)
        QP_MESSAGE_HANDLER(WM_QP_REJECT_INVITATION, OnRejectInvitation)
        QP_MESSAGE_HANDLER(WM_QP_START_CONVERSATION, OnStartConversationMessage)
        // The invite sheet and the find-user wizard (main_window_find.cpp).
        QP_MESSAGE_HANDLER(WM_QP_INVITE, OnInviteMessage)
        QP_MESSAGE_HANDLER(WM_QP_ADD_CONTACT, OnAddContactMessage)
        QP_MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
        QP_MESSAGE_HANDLER(WM_QP_TRAY_NOTIFY, OnTrayNotify)
        // Command texts (main_window_command_text.cpp).
        QP_MESSAGE_HANDLER(WM_QP_URL_COMMAND_TEXT, OnUrlCommandText)
        QP_MESSAGE_HANDLER(WM_QP_URL_COMMAND, OnUrlCommand)
        QP_MESSAGE_HANDLER(WM_QP_OPTIONS, OnOptionsMessage)
        QP_MESSAGE_RANGE_HANDLER(0xC000, 0xFFFF, OnRegisteredMessage)
        QP_MESSAGE_RANGE_HANDLER(WM_USER, WM_USER + 60, OnUnhandledRecord)
    QP_END_MSG_MAP()

  protected:
    qpcom::WindowClass& WindowClassInfo() override;
    void OnFinalMessage(HWND) override;

  private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCloseWindow(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSysCommand(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnQueryEndSession(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnWindowPosChanged(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEndSession(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMoveOrSize(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnSysColorChange(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPowerBroadcast(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnGetBackground(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnUserDisconnected(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnReconnectDone(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnActivity(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnUnhandledRecord(UINT, WPARAM, LPARAM, BOOL&);
    // The contact list's events and its pane (main_window_contacts.cpp).
    LRESULT OnPresenceChanged(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnContactsChanged(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnError(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPropertiesMessage(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMoveContactCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnInitMenu(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnInitMenuPopup(UINT, WPARAM, LPARAM, BOOL&);
    // The items of the session (log in, log out ...), greyed or enabled by the display state.
    void UpdateSessionMenu(HMENU menu);
    void AddPluginMenuItems(HMENU menu);
    // Commands of the table without another home (main_window_commands.cpp).
    LRESULT OnEnterCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnStartConversationCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnEmailSheetCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnHelpCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnPluginsCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnMuteCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnToggleViewCommand(WORD, WORD id, HWND, BOOL&);
    LRESULT OnTabCommand(WORD, WORD id, HWND, BOOL&);
    LRESULT OnContactFileCommand(WORD, WORD id, HWND, BOOL&);
    LRESULT OnOptionsCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnCheckVersionCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnOptionsMessage(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnChangePasswordCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnArchiveSearchCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnTextFieldCommand(WORD, WORD id, HWND, BOOL&);
    // Handled with no effect: 486, and the commands whose windows open elsewhere until they hook in.
    LRESULT OnNoEffectCommand(WORD, WORD, HWND, BOOL&) { return 0; }
    LRESULT OnListCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnViewCommand(WORD, WORD, HWND, BOOL&);
    // The contact commands' items greyed or enabled by the log-in, the user's right and the selection.
    void UpdateContactMenu(HMENU menu);
    LRESULT OnPluginCommand(WORD, WORD id, HWND, BOOL&);
    LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL&);
    void CreateContactList();
    LRESULT OnMessageReceived(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnAutoReplyEvent(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnParticipantLeftEvent(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnParticipantJoinedEvent(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnInvitation(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnInvitationNotifyEvent(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnInvitationRejectedEvent(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnUndeliverableEvent(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTypingEvent(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnFileReceivedEvent(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnConferenceClosed(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnAcceptInvitation(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnRejectInvitation(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnStartConversationMessage(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnInviteMessage(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnAddContactMessage(UINT, WPARAM, LPARAM, BOOL&);
    // A participant left (`left`) or declined: the notice only where the window still holds others.
    void ApplyDepartureRule(IQPConference* conference, IQPContact* contact, DATE time, bool left);
    CConversationWnd* ShowNewConversation(std::unique_ptr<CConversationWnd> window, const std::wstring& text,
                                          bool forced);
    void DeliverPendingMessages();
    bool ConfirmCloseGroupConversations();
    // Shows the contact list pane over `area`, or hides it.
    void PlaceContactList(const RECT& area, bool shown);
    // The panes (main_window_panes.cpp): made at creation, placed in the logged-in layout, hidden in
    // the logged-out one, repainted by RepaintAll.
    void CreatePanes();
    void PlacePanes(const RECT& client);
    void HidePanes();
    void RepaintPanes();
    LRESULT OnLogInCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnLogInAsCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnLogOutCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnReconnectCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnCancelCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnExitCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnHideCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnShowCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnAboutCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnStatusCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnCustomStatusesCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnTrayNotify(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnRegisteredMessage(UINT, WPARAM, LPARAM, BOOL&);
    void CreatePresenceWindows();
    void ShowOwnPresence();

    void OnLoggedIn();
    void AfterConnect();
    void OnReconnectFailed(long error);
    void CloseOwnedPopups();
    void SetLogInLinkText();
    void StartReconnectTimer();
    void PaintFrame(HDC dc, const RECT& client);
    LRESULT OnUrlCommandText(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnUrlCommand(UINT, WPARAM, LPARAM, BOOL&);

    std::wstring pendingCommand_;
    long archiveSearchRight_ = 0;
    CReconnectLink reconnectLink_;
    CReconnectWnd reconnectWnd_;
    CLinkButton logInLink_;
    WorkerThread reconnectWorker_;
    HMODULE richEdit_ = nullptr;
    HMODULE activityLibrary_ = nullptr;
    qpcom::ComPtr<IQPUser> user_;
    UINT taskbarCreated_ = 0xFFFF;
    bool startedByAutomation_ = false;
    bool startHidden_ = false;
    bool multi_ = false;
    bool askForLogin_ = false;
    bool manualReconnect_ = false;
    bool timerRetry_ = false;
    int retryDelay_ = 0;
    bool sessionEstablished_ = false;
    bool labMode_ = false;
    QPPresenceState ownState_ = QPPrsOffline;
    std::wstring ownStatus_;
    std::wstring ownAutoReply_;
    RECT paintedRect_{};
    CGdiHandle offscreen_;
    CLoginDlg* loginDialog_ = nullptr;
    bool firstLogIn_ = true;
    CContactListWnd contactList_;
    CPluginMenuMap pluginMenu_;  // the plug-in items of the menu that holds 32790
    bool alwaysOnTop_ = false;
    POINT trayPoint_{};            // where the notification-area menu opens
    DWORD lastTrayDoubleClick_ = 0;  // tick count of the last double click on the icon
    CAvailButton availButton_;
    CTrayIcon tray_;
    CNotifyPopup popup_;
    std::vector<std::unique_ptr<CPostedEvent>> pendingMessages_;
    CActionsPane actionsPane_;
    CTabStrip tabStrip_;
    CBrowserWnd browser_;
    bool showActions_ = true;
    bool actionsCollapsed_ = false;
};

// The main window of the running client, or null.
CMainWnd* MainWindowObject();

}  // namespace qpcl
