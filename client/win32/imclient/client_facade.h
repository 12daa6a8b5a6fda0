// CClientFacade: the one narrow way for code outside the main window (automation, command texts, the
// settings, later windows) to ask the main window for something: requests that open user interface
// are posted as commands or WM_QP_* messages and run later on the main thread; reads are direct calls.
// One per run, created by the main run once the main window exists and reachable process-wide until
// the message loop ends. Later windows add the rows they answer. Main thread.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/gdi_handle.h"

namespace qpcl {

struct CPluginInfo;

class CClientFacade {
  public:
    explicit CClientFacade(HWND mainWindow);
    ~CClientFacade();
    CClientFacade(const CClientFacade&) = delete;
    CClientFacade& operator=(const CClientFacade&) = delete;

    // The run's facade, or null outside the main run.
    static CClientFacade* Current();

    // The main window while it is a live window, else null.
    HWND GetMainHwnd() const;
    // Posts command 557: log in with the default settings.
    void LogIn() const;
    // Posts command 32775: closes every conversation and the main window.
    void Exit() const;
    // Posts WM_QP_OPTIONS with the options page.
    void ShowOptions(int page) const;
    // Removes the main window's activity hook and, with `install`, installs it again.
    void ResetActivityHook(bool install) const;
    // The system's answer whether a network is connected; 1 when its library or entry is missing.
    static int IsNetworkAlive();

    // Post WM_QP_ACCEPT_INVITATION / WM_QP_REJECT_INVITATION with `conference`, which the caller keeps
    // alive until the main window has handled it (the invitation list does).
    void JoinConversation(IQPConference* conference) const;
    void RejectConversation(IQPConference* conference) const;

    // The main window's contact list pane, or null.
    static class CContactListWnd* GetContactList();
    // Stores the main window's five view options ("Sort", "Filter", "ShowActions", "CollapseActions",
    // "OnTop").
    void SaveViewOptions() const;

    // For the contact-list import. CreateFolder: the main contact list creates folder `name` (message 815
    // when the user may not change the list); 1 on success, 0 without a list or on failure. ExpandFolder:
    // `expand` non-zero expands folder `name` of the main contact list, else collapses it.
    // RedrawContactLists: every contact list rereads its rows and repaints.
    int CreateFolder(const wchar_t* name) const;
    void ExpandFolder(const wchar_t* name, long expand) const;
    void RedrawContactLists() const;
    // The main contact list's selection and additions, and starting or joining conversations through
    // the main window. The objects answered are the list rows' own (no reference added for the caller).
    // The number of selected rows; 0 without a main list.
    static int GetSelectedContactCount();
    // The n-th selected contact; null for a folder row, past the end or without a main list.
    static IQPContact* GetSelectedContact(int n);
    // The folder of the n-th selected row, or null.
    static IQPFolder* GetSelectedFolder(int n);
    // A non-empty user ID goes to the main list's AddContactByUserID (its result); an empty one posts
    // WM_QP_ADD_CONTACT to the main window and answers 1. 0 without a main list.
    static int AddContactByUserID(const wchar_t* userId, const wchar_t* folderName);
    // The main list's AddContact and its result; 0 without a main list.
    static int AddContact(IQPContact* contact, const wchar_t* folderName);
    // The main window's start of a conversation with `contact`: the conversation window, or null.
    static class CConversationWnd* StartConversationWithContact(IQPContact* contact, const std::wstring& text,
                                                                bool forceNew);
    // Posts WM_QP_INVITE: the invite sheet for `window` (null: a new conversation).
    void InviteDlg(class CConversationWnd* window) const;

    // The main window's plug-in tabs. GetActiveTab: the position of the shown tab among the plug-in tab
    // records (1, 2 ...), 0 for the contact list. SetActiveTab: position 0 shows the contact list, n the
    // n-th tab record; another position does nothing. SelectTab: shows `tab` (null: the contact list).
    static int GetActiveTab();
    static void SetActiveTab(int position);
    static void SelectTab(const CPluginInfo* tab);
    // The command texts' requests. StartConversationWithDraft: with a user ID starts or brings up the
    // conversation with that user (as the main window's start by user ID) and puts `draft` into its
    // compose box unsent, after any text the user has typed there; the window or null. An empty user ID
    // opens the invite sheet (null). ImportDlg posts command 32894 (the import dialog); ImportFile has the
    // main window import that contact-list file (its result, 0 without a main window). Close hides the
    // main window as its close box does; Open shows and activates it; SearchArchive posts command 32901.
    class CConversationWnd* StartConversationWithDraft(const std::wstring& userId, const std::wstring& draft) const;
    void ImportDlg() const;
    int ImportFile(const wchar_t* path) const;
    void Close() const;
    void Open() const;
    void SearchArchive() const;


    // The automation rows. Posted: the about box (32813), the add-contact wizard (32788), the custom
    // statuses (32795), the export dialog (32895), the move (310) and organize (32789) dialogs, help
    // (32785) and WM_QP_PROPERTIES for the selected row.
    void AboutDlg() const;
    void AddContactDlg() const;
    void CustomStatusDlg() const;
    void ExportDlg() const;
    void MoveDlg() const;
    void OrganizeDlg() const;
    void ShowHelp() const;
    void PropertiesDlg() const;
    // Direct. AddFolder: with a logged-in user who may change the list, the main list makes the folder
    // (a beep while a tab is shown); else nothing. IsFolderExpanded: whether the main list shows folder
    // `name` open (0 without a list). SelectContact: selects that user's row in that folder.
    void AddFolder(const wchar_t* name) const;
    static int IsFolderExpanded(const wchar_t* name);
    static void SelectContact(const wchar_t* userId, const wchar_t* folderName);
    // The user's own presence: SetAvailability through the main window; GetAvailability 0 without a
    // logged-in user (outputs untouched), else 1 with the state and its text.
    void SetAvailability(QPPresenceState state, const wchar_t* status, const wchar_t* autoReply) const;
    static int GetAvailability(QPPresenceState* state, std::wstring* text);
    // Starts or brings up the conversation with `userId` and sends `text` when not empty; the window or
    // null. An empty user ID opens the invite sheet and answers null.
    CConversationWnd* StartConversation(const std::wstring& userId, const std::wstring& text) const;
    // "mailto:" for `address` through the shell; 1.
    static int ComposeEmail(const wchar_t* address);
    // The main window exports the contact list to `path`; its result, 0 without a main window.
    int ExportFile(const wchar_t* path) const;
    // Closes every conversation (0 when one stays open), the pending invitations, then logs out; 1.
    int LogOut() const;
    // View switches of the main window (written out with its view options).
    void AlwaysOnTop(long on) const;
    void ShowActionsPane(long on) const;
    void ShowOnlyOnlineContacts(long on) const;
    void SortContacts(long mode) const;
    // The logged-in user's shown name, directory name, and another user's address; empty when nobody is
    // logged in (or the user is not found).
    static std::wstring GetUserDisplayName();
    static std::wstring GetUserDN();
    static std::wstring GetIPAddress(const wchar_t* userId);
    // The language code of the language library in use ("EN", "ZHTW"); empty before one is loaded.
    static std::wstring GetLanguage();
    // Frame colour and background: SetFrameColor chooses the colour (Windows colours off),
    // ResetFrameColor the default 0x946300; SetBackgroundImage takes `bitmap` (null: bitmap 412); all
    // repaint the main window.
    void SetFrameColor(COLORREF color) const;
    void ResetFrameColor() const;
    void SetBackgroundImage(HBITMAP bitmap);
    // Shows caption and text in the notification popup with `bitmap` (kept until the next notification;
    // null: the popup's own) and `callback` (called with DISPID 17 on a click of the body; may be null).
    void Notify(const std::wstring& caption, const std::wstring& text, HBITMAP bitmap, IDispatch* callback);
    // The 23 named settings (names in any case): the value as text, nothing for another name; SetSetting
    // ignores another name.
    static std::optional<std::wstring> GetSetting(const std::wstring& name);
    static void SetSetting(const std::wstring& name, const std::wstring& value);

  private:
    void Post(UINT message, WPARAM wParam, LPARAM lParam) const;

    HWND main_;
    CGdiHandle background_;    // the main window's background picture
    CGdiHandle notifyBitmap_;  // the picture of the last automation notification
};

}  // namespace qpcl
