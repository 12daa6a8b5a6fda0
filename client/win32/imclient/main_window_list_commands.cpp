// The main window's commands on its contact list (add, new folder, properties, delete, rename, select
// all, context menu, organize) and on the list's view (filter, sort), and the plug-in actions of its
// menu. While a plug-in tab is shown the list's keys leave the list alone.
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/organize_contacts_dialog.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

LRESULT CMainWnd::OnListCommand(WORD, WORD id, HWND, BOOL&)
{
    if (!contactList_.IsWindow() || !user_) return 0;
    const bool mayModify = wrap::CanModifyContactList(user_.Get()) != 0;
    const bool tabShown = TabShown();
    switch (id) {
    case ID_ADD_CONTACT:
        if (IsWindowEnabled(hwnd_)) contactList_.AddContactWizard();
        break;
    case ID_NEW_FOLDER:
        if (!mayModify) break;
        if (tabShown) MessageBeep(MB_OK);
        else contactList_.CreateFolder(LoadResString(IDS_NEW_FOLDER).c_str(), true);
        break;
    case ID_CONTACT_PROPERTIES: contactList_.ShowProperties(); break;
    case ID_DELETE_SELECTION: contactList_.DeleteSelection(); break;
    case ID_DELETE_KEY:
        // With a tab shown the key belongs to its page.
        if (tabShown) browser_.ExecDelete();
        else if (mayModify) contactList_.DeleteSelection();
        break;
    case ID_RENAME_SELECTION:
    case ID_RENAME_KEY:
        if (tabShown) break;
        if (mayModify) contactList_.BeginRename();
        else ShowMessageByIdEx(IDS_LIST_LOCKED, MB_ICONWARNING);
        break;
    case ID_SELECT_ALL_CONTACTS:
        if (!tabShown) contactList_.SelectAll();
        break;
    case ID_CONTACT_MENU_KEY:
        if (!tabShown) contactList_.ShowContextMenu();
        break;
    case ID_ORGANIZE_CONTACTS:
        contactList_.SaveFolderStates();
        COrganizeContactsDlg::Run(contactList_.GetSortMode());
        // Every list shows what the dialog changed.
        if (!State().shuttingDown) PostMessageW(hwnd_, WM_QP_CONTACTS_CHANGED, 0, 0);
        break;
    default: break;
    }
    return 0;
}

LRESULT CMainWnd::OnViewCommand(WORD, WORD id, HWND, BOOL&)
{
    if (!contactList_.IsWindow()) return 0;
    switch (id) {
    case ID_FILTER_ALL: SetFilterMode(0); break;
    case ID_FILTER_ONLINE: SetFilterMode(1); break;
    case ID_TOGGLE_SORT: SetSortMode(contactList_.GetSortMode() != 0 ? 0 : 1); break;
    default: break;
    }
    return 0;
}

LRESULT CMainWnd::OnPluginCommand(WORD, WORD id, HWND, BOOL&)
{
    pluginMenu_.RunAction(static_cast<int>(id - kPluginCommandFirst), hwnd_);
    return 0;
}

}  // namespace qpcl
