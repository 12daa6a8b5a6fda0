// The main window's commands on its contact list (add, new folder, properties, delete, rename, select
// all, context menu, organize) and on the list's view (filter, sort), the plug-in actions of its menu,
// and the state of their menu items when a popup of the menu bar opens.
#include <initializer_list>

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/organize_contacts_dialog.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

void SetItems(HMENU menu, std::initializer_list<UINT> ids, bool enabled)
{
    for (UINT id : ids) EnableMenuItem(menu, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

}  // namespace

LRESULT CMainWnd::OnListCommand(WORD, WORD id, HWND, BOOL&)
{
    if (!contactList_.IsWindow() || !user_) return 0;
    const bool mayModify = wrap::CanModifyContactList(user_.Get()) != 0;
    switch (id) {
    case ID_ADD_CONTACT:
        if (IsWindowEnabled(hwnd_)) contactList_.AddContactWizard();
        break;
    case ID_NEW_FOLDER:
        if (mayModify) contactList_.CreateFolder(LoadResString(IDS_NEW_FOLDER).c_str(), true);
        break;
    case ID_CONTACT_PROPERTIES: contactList_.ShowProperties(); break;
    case ID_DELETE_SELECTION: contactList_.DeleteSelection(); break;
    case ID_DELETE_KEY:
        if (mayModify) contactList_.DeleteSelection();
        break;
    case ID_RENAME_SELECTION:
    case ID_RENAME_KEY:
        if (mayModify) contactList_.BeginRename();
        else ShowMessageByIdEx(IDS_LIST_LOCKED, MB_ICONWARNING);
        break;
    case ID_SELECT_ALL_CONTACTS: contactList_.SelectAll(); break;
    case ID_CONTACT_MENU_KEY: contactList_.ShowContextMenu(); break;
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
    case ID_FILTER_ALL: contactList_.SetFilterMode(0); break;
    case ID_FILTER_ONLINE: contactList_.SetFilterMode(1); break;
    case ID_TOGGLE_SORT: contactList_.SetSortMode(contactList_.GetSortMode() != 0 ? 0 : 1); break;
    default: break;
    }
    return 0;
}

LRESULT CMainWnd::OnInitMenuPopup(UINT, WPARAM wParam, LPARAM, BOOL& handled)
{
    handled = FALSE;
    HMENU menu = reinterpret_cast<HMENU>(wParam);
    if (menu == nullptr || !contactList_.IsWindow()) return 0;
    const int filter = contactList_.GetFilterMode();
    // Filter 0, 1 and 2 check 32777, 32779 and 32780.
    const UINT checked = filter == 1 ? ID_FILTER_ONLINE : filter == 2 ? ID_FILTER_ALL + 3 : ID_FILTER_ALL;
    CheckMenuRadioItem(menu, ID_FILTER_ALL, ID_FILTER_ALL + 3, checked, MF_BYCOMMAND);
    CheckMenuItem(menu, ID_TOGGLE_SORT, MF_BYCOMMAND | (contactList_.GetSortMode() != 0 ? MF_CHECKED : MF_UNCHECKED));
    const bool loggedIn = static_cast<bool>(user_);
    SetItems(menu,
             {ID_LOG_OUT, ID_CUSTOM_STATUSES, ID_FILTER_ALL, ID_FILTER_ONLINE, ID_START_CONVERSATION, ID_TOGGLE_SORT,
              ID_ORGANIZE_CONTACTS, ID_ADD_CONTACT, ID_RENAME_SELECTION, ID_DELETE_SELECTION, ID_MOVE_CONTACT,
              ID_CONTACT_PROPERTIES, ID_NEW_FOLDER},
             loggedIn);
    if (loggedIn) UpdateContactMenu(menu);
    // The main window's plug-in actions follow the contact commands.
    if (GetMenuState(menu, ID_CONTACT_PROPERTIES, MF_BYCOMMAND) != static_cast<UINT>(-1))
        FillPluginMenu(menu, pluginMenu_, [](const CPluginInfo& record) { return record.main && record.menu; });
    return 0;
}

LRESULT CMainWnd::OnPluginCommand(WORD, WORD id, HWND, BOOL&)
{
    pluginMenu_.RunAction(static_cast<int>(id - kPluginCommandFirst), hwnd_);
    return 0;
}

void CMainWnd::UpdateContactMenu(HMENU menu)
{
    const bool mayModify = wrap::CanModifyContactList(user_.Get()) != 0;
    const int selected = contactList_.GetSelectedCount();
    SetItems(menu, {ID_ORGANIZE_CONTACTS}, mayModify);
    if (!mayModify || selected == 0) {
        SetItems(menu, {ID_RENAME_SELECTION, ID_DELETE_SELECTION, ID_CONTACT_PROPERTIES, ID_ADD_TO_CONTACT_LIST, ID_MOVE_CONTACT},
                 false);
    } else if (contactList_.IsFolderSelected()) {
        SetItems(menu, {ID_RENAME_SELECTION}, selected == 1);
        SetItems(menu, {ID_DELETE_SELECTION}, true);
        SetItems(menu, {ID_CONTACT_PROPERTIES, ID_ADD_TO_CONTACT_LIST, ID_MOVE_CONTACT}, false);
    } else {
        SetItems(menu, {ID_RENAME_SELECTION, ID_CONTACT_PROPERTIES}, selected == 1);
        SetItems(menu, {ID_DELETE_SELECTION, ID_ADD_TO_CONTACT_LIST}, true);
        SetItems(menu, {ID_MOVE_CONTACT}, contactList_.CountFolders() >= 1);
    }
}

}  // namespace qpcl
