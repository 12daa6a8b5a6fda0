// The main window's command table: every WM_COMMAND of its menus, accelerators, links and automation
// requests is looked up here by the low word of wParam (the notification code is ignored), one row per
// command or range, and the commands without another home are handled below it. A command whose window
// lands later has the no-effect row until that window hooks in.
#include <windows.h>
#include <shellapi.h>

#include "client/win32/imclient/archive_search_entry.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/change_password_dialog.h"
#include "client/win32/imclient/contact_exporter.h"
#include "client/win32/imclient/invite_sheet.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/module_paths.h"
#include "client/win32/imclient/options_sheet.h"
#include "client/win32/imclient/find_user_wizard.h"
#include "client/win32/imclient/plugin_tabs.h"
#include "client/win32/imclient/plugins_dialog.h"
#include "client/win32/imclient/sounds.h"
#include "client/win32/imclient/update_check.h"

namespace qpcl {

// Turns a command ID into a call of one of this window's handlers. A static table pairs ID ranges
// with member functions, the search stops at the first row that holds the ID, and handled tells
// the caller whether a row was found. The handlers below it forward to dialogs, the contact list
// or the HTML view. Several of them do nothing while user_ is empty, because their work needs a
// logged-in user, and some also require the main window to be enabled.
LRESULT CMainWnd::OnCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    using Handler = LRESULT (CMainWnd::*)(WORD, WORD, HWND, BOOL&);
    // Both ends of the range count, so a single command has the same ID as first and last. The
    // shared signature of run lets one call serve the whole table.
    struct Row {
        UINT first, last;
        Handler run;
    };
    // Rows are tried from top to bottom and the first match wins, so ranges must not overlap: an
    // ID placed below a range that already holds it would not be reached.
    static const Row kRows[] = {
        // Session and program.
        {ID_LOG_IN, ID_LOG_IN, &CMainWnd::OnLogInCommand},
        {ID_LOG_IN_AS, ID_LOG_IN_AS, &CMainWnd::OnLogInAsCommand},
        {IDC_RECONNECT_LINK, IDC_RECONNECT_LINK, &CMainWnd::OnReconnectCommand},
        {ID_LOG_OUT, ID_LOG_OUT, &CMainWnd::OnLogOutCommand},
        {ID_CANCEL_RECONNECT, ID_CANCEL_RECONNECT, &CMainWnd::OnCancelCommand},
        {ID_EXIT, ID_EXIT, &CMainWnd::OnExitCommand},
        {ID_HIDE, ID_HIDE, &CMainWnd::OnHideCommand},
        {ID_SHOW_MAIN_WINDOW, ID_SHOW_MAIN_WINDOW, &CMainWnd::OnShowCommand},
        {ID_CHECK_VERSION, ID_CHECK_VERSION, &CMainWnd::OnCheckVersionCommand},
        {ID_HELP_TOPICS, ID_HELP_TOPICS, &CMainWnd::OnHelpCommand},
        {ID_HELP_ABOUT, ID_HELP_ABOUT, &CMainWnd::OnAboutCommand},
        {ID_OPTIONS, ID_OPTIONS, &CMainWnd::OnOptionsCommand},
        {ID_PLUGINS, ID_PLUGINS, &CMainWnd::OnPluginsCommand},
        {ID_NO_EFFECT, ID_NO_EFFECT, &CMainWnd::OnNoEffectCommand},
        {ID_MUTE_SOUNDS, ID_MUTE_SOUNDS, &CMainWnd::OnMuteCommand},
        {ID_EXPORT_CONTACTS, ID_EXPORT_CONTACTS, &CMainWnd::OnContactFileCommand},
        {ID_IMPORT_CONTACTS, ID_IMPORT_CONTACTS, &CMainWnd::OnContactFileCommand},
        {ID_CHANGE_PASSWORD, ID_CHANGE_PASSWORD, &CMainWnd::OnChangePasswordCommand},
        {ID_ARCHIVE_SEARCH, ID_ARCHIVE_SEARCH, &CMainWnd::OnArchiveSearchCommand},
        // Presence.
        {ID_STATUS_FIRST, ID_STATUS_LAST, &CMainWnd::OnStatusCommand},
        {ID_CUSTOM_STATUSES, ID_CUSTOM_STATUSES, &CMainWnd::OnCustomStatusesCommand},
        // Conversations.
        {ID_START_CONVERSATION, ID_START_CONVERSATION, &CMainWnd::OnStartConversationCommand},
        {ID_START_CONVERSATION_KEY, ID_START_CONVERSATION_KEY, &CMainWnd::OnStartConversationCommand},
        {ID_START_CONVERSATION_MENU, ID_START_CONVERSATION_MENU, &CMainWnd::OnStartConversationCommand},
        {ID_COMPOSE_EMAIL, ID_COMPOSE_EMAIL, &CMainWnd::OnEmailSheetCommand},
        {ID_SEND_MESSAGE, ID_SEND_MESSAGE, &CMainWnd::OnEnterCommand},
        // The contact list.
        {ID_ADD_CONTACT, ID_ADD_CONTACT, &CMainWnd::OnListCommand},
        {ID_NEW_FOLDER, ID_NEW_FOLDER, &CMainWnd::OnListCommand},
        {ID_CONTACT_PROPERTIES, ID_CONTACT_PROPERTIES, &CMainWnd::OnListCommand},
        {ID_DELETE_SELECTION, ID_DELETE_SELECTION, &CMainWnd::OnListCommand},
        {ID_DELETE_KEY, ID_DELETE_KEY, &CMainWnd::OnListCommand},
        {ID_RENAME_SELECTION, ID_RENAME_SELECTION, &CMainWnd::OnListCommand},
        {ID_RENAME_KEY, ID_RENAME_KEY, &CMainWnd::OnListCommand},
        {ID_SELECT_ALL_CONTACTS, ID_SELECT_ALL_CONTACTS, &CMainWnd::OnListCommand},
        {ID_CONTACT_MENU_KEY, ID_CONTACT_MENU_KEY, &CMainWnd::OnListCommand},
        {ID_ORGANIZE_CONTACTS, ID_ORGANIZE_CONTACTS, &CMainWnd::OnListCommand},
        {ID_MOVE_CONTACT, ID_MOVE_CONTACT, &CMainWnd::OnMoveContactCommand},
        // The view.
        {ID_FILTER_ALL, ID_FILTER_ALL, &CMainWnd::OnViewCommand},
        {ID_FILTER_ONLINE, ID_FILTER_ONLINE, &CMainWnd::OnViewCommand},
        {ID_TOGGLE_SORT, ID_TOGGLE_SORT, &CMainWnd::OnViewCommand},
        {ID_ALWAYS_ON_TOP, ID_ALWAYS_ON_TOP, &CMainWnd::OnToggleViewCommand},
        {ID_SHOW_ACTIONS, ID_SHOW_ACTIONS, &CMainWnd::OnToggleViewCommand},
        {ID_COLLAPSE_ACTIONS, ID_COLLAPSE_ACTIONS, &CMainWnd::OnToggleViewCommand},
        {ID_WINDOWS_COLORS, ID_WINDOWS_COLORS, &CMainWnd::OnToggleViewCommand},
        {ID_NEXT_TAB, ID_NEXT_TAB, &CMainWnd::OnTabCommand},
        {ID_PREVIOUS_TAB, ID_PREVIOUS_TAB, &CMainWnd::OnTabCommand},
        {ID_FOCUS_PREVIOUS_FIELD, ID_FOCUS_PREVIOUS_FIELD, &CMainWnd::OnTextFieldCommand},
        {ID_FOCUS_NEXT_FIELD, ID_FOCUS_NEXT_FIELD, &CMainWnd::OnTextFieldCommand},
        // Plug-in actions.
        {kPluginCommandFirst, kPluginCommandLast, &CMainWnd::OnPluginCommand},
    };
    const WORD id = LOWORD(wParam);
    for (const Row& row : kRows) {
        if (id < row.first || id > row.last) continue;
        // Set before the call and passed on by reference, so a handler can still set it back to
        // FALSE to let the message go on.
        handled = TRUE;
        return (this->*row.run)(HIWORD(wParam), id, reinterpret_cast<HWND>(lParam), handled);
    }
    // With no matching row the message is left to the caller for further processing.
    handled = FALSE;
    return 0;
}

// The order of the tests decides what the command means: log in, then finish a rename, then type
// into the shown tab, then toggle a folder, and only then start a conversation. Moving a test up
// would take the command away from the cases above which it is put.
LRESULT CMainWnd::OnEnterCommand(WORD, WORD, HWND, BOOL&)
{
    if (!user_) {
        // A session that was established before is taken up again; without one a login starts.
        if (sessionEstablished_) Reconnect(true);
        else LogIn(true, false);
        return 0;
    }
    if (!contactList_.IsWindow()) return 0;
    if (contactList_.IsRenaming()) {
        contactList_.EndRename();
    } else if (TabShown()) {
        // The key press arrived here as a command, so the page is given a carriage return
        // character in its place.
        browser_.PostChar(L'\r');
    } else if (contactList_.GetSelectedCount() == 1 && contactList_.IsFolderSelected()) {
        // Reached only for a single selected folder. A folder selected together with other entries
        // goes on to StartConversation.
        contactList_.ToggleSelectedFolder();
    } else {
        StartConversation();
    }
    return 0;
}

// Opens the invite sheet whatever is selected in the contact list. Starting from the selection is
// the work of StartConversation, which OnEnterCommand calls.
LRESULT CMainWnd::OnStartConversationCommand(WORD, WORD, HWND, BOOL&)
{
    ShowInviteSheet(nullptr);
    return 0;
}

LRESULT CMainWnd::OnEmailSheetCommand(WORD, WORD, HWND, BOOL&)
{
    // A modal dialog disables its owner, so a disabled main window means that one is already open
    // and the sheet must not be put on top of it.
    if (!user_ || !IsWindowEnabled(hwnd_)) return 0;
    // Cleared before and after the sheet, so that it neither starts with contacts found earlier
    // nor leaves its own behind.
    ClearFoundContacts();
    CInviteRequest request;
    request.mode = 1;
    RunInviteSheet(request, hwnd_, false);
    ClearFoundContacts();
    return 0;
}

// Unlike a conversation window's Help, a help file that does not open says nothing.
LRESULT CMainWnd::OnHelpCommand(WORD, WORD, HWND, BOOL&)
{
    ShellExecuteW(hwnd_, L"open", HelpFilePath().c_str(), nullptr, L".", SW_SHOWNORMAL);
    return 0;
}

LRESULT CMainWnd::OnPluginsCommand(WORD, WORD, HWND, BOOL&)
{
    // The dialog belongs to whichever window of this thread is active, so it opens over the window
    // the user is working in. GetActiveWindow gives null when the thread has no active window, and
    // then the main window is the owner.
    HWND owner = GetActiveWindow();
    CPluginsDlg dialog;
    dialog.DoModal(State().languageLibrary, IDD_PLUGINS, owner != nullptr ? owner : hwnd_);
    return 0;
}

LRESULT CMainWnd::OnMuteCommand(WORD, WORD, HWND, BOOL&)
{
    // The new state is the reverse of the one just read, so no copy of it is kept here that could
    // fall out of step.
    SetSoundMuted(!IsSoundMuted());
    return 0;
}

LRESULT CMainWnd::OnToggleViewCommand(WORD, WORD id, HWND, BOOL&)
{
    // Three of the cases pass the reverse of the present state; the collapse command leaves the
    // reversing to ToggleActionsCollapsed.
    switch (id) {
    case ID_ALWAYS_ON_TOP: SetAlwaysOnTop(!alwaysOnTop_); break;
    case ID_SHOW_ACTIONS: ShowActionsPane(!showActions_); break;
    case ID_COLLAPSE_ACTIONS: ToggleActionsCollapsed(); break;
    case ID_WINDOWS_COLORS: SetWindowsColors(!State().useWindowsColors); break;
    default: break;
    }
    return 0;
}

// The user's own update check: says so when nothing newer is offered; an accepted update that went
// ahead ends the client, so that the updater can replace it.
LRESULT CMainWnd::OnCheckVersionCommand(WORD, WORD, HWND, BOOL&)
{
    if (!user_) return 0;
    bool available = false, accepted = false, mustLogOut = false;
    // The three flags start as false, so an outcome the check does not report counts as a no.
    CheckForClientUpdate(true, &available, &accepted, &mustLogOut, hwnd_, nullptr);
    if (!available) {
        ShowMessageByIdEx(IDS_NO_UPDATE, MB_ICONINFORMATION);
    } else if (accepted && RunUpdater()) {
        // Posted, not called directly, so this handler returns before the exit command comes back
        // through OnCommand to OnExitCommand.
        PostMessageW(hwnd_, WM_COMMAND, ID_EXIT, 0);
    } else if (mustLogOut) {
        // Reached when an update is offered but was declined, or when RunUpdater reported failure,
        // and the check demands a logout.
        LogOut(nullptr);
    }
    return 0;
}

LRESULT CMainWnd::OnOptionsCommand(WORD, WORD, HWND, BOOL&)
{
    ShowOptionsSheet(hwnd_, 0);
    return 0;
}

// Unlike the menu command, which opens page 0, the sender of this message picks the page through
// wParam.
LRESULT CMainWnd::OnOptionsMessage(UINT, WPARAM page, LPARAM, BOOL&)
{
    ShowOptionsSheet(hwnd_, static_cast<int>(page));
    return 0;
}

LRESULT CMainWnd::OnChangePasswordCommand(WORD, WORD, HWND, BOOL&)
{
    if (user_) ShowChangePasswordDialog(hwnd_, user_.Get());
    return 0;
}

// The contact-list file commands ask for their file.
LRESULT CMainWnd::OnContactFileCommand(WORD, WORD id, HWND, BOOL&)
{
    // ImportContactFile repeats this test for its other callers; for the export it is made here.
    if (!user_ || !IsWindowEnabled(hwnd_)) return 0;
    if (id == ID_IMPORT_CONTACTS) ImportContactFile(nullptr);
    else CContactExporter(hwnd_).Export();
    return 0;
}

LRESULT CMainWnd::OnArchiveSearchCommand(WORD, WORD, HWND, BOOL&)
{
    if (user_) OpenArchiveSearch(hwnd_);
    return 0;
}

LRESULT CMainWnd::OnTabCommand(WORD, WORD id, HWND, BOOL&)
{
    // The table sends only the two tab commands here, so any ID other than the previous-tab one
    // means the next tab.
    SelectAdjacentTab(id == ID_PREVIOUS_TAB);
    return 0;
}

// The keys move the focus through the text fields of a tab's page; with the contact list shown they do
// nothing.
LRESULT CMainWnd::OnTextFieldCommand(WORD, WORD id, HWND, BOOL&)
{
    // The argument is the direction: true goes backwards, in spite of the method's name.
    if (TabShown()) browser_.FocusNextTextField(id == ID_FOCUS_PREVIOUS_FIELD);
    return 0;
}

}  // namespace qpcl
