// The main window's menus as they open: the items WM_INITMENU adds or removes by the user's rights
// (archive search, change password), and the state WM_INITMENUPOPUP gives each popup of the menu bar and
// of the notification-area menu: the status items, check marks, plug-in items, and the session, contact
// and tab rules.
#include <initializer_list>
#include <string>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

void SetItems(HMENU menu, std::initializer_list<UINT> ids, bool enabled)
{
    for (UINT id : ids) EnableMenuItem(menu, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

void Check(HMENU menu, UINT id, bool on)
{
    CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

// Item `id` with its text, string `id`, inserted before item `before` when the menu lacks it but holds
// `before`; removed when not `wanted`.
void KeepRightItem(HMENU menu, UINT id, UINT before, bool wanted)
{
    if (!wanted) {
        DeleteMenu(menu, id, MF_BYCOMMAND);
    } else if (!MenuHasItem(menu, id) && MenuHasItem(menu, before)) {
        InsertMenuW(menu, before, MF_BYCOMMAND | MF_STRING, id, LoadResString(id).c_str());
    }
}

}  // namespace

LRESULT CMainWnd::OnInitMenu(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    HMENU menu = reinterpret_cast<HMENU>(wParam);
    if (menu == nullptr) return 0;
    KeepRightItem(menu, ID_ARCHIVE_SEARCH, ID_HIDE, archiveSearchRight_ != 0);
    KeepRightItem(menu, ID_CHANGE_PASSWORD, ID_ORGANIZE_CONTACTS, user_ && wrap::CanModifyPassword(user_.Get()) != 0);
    return 0;
}

LRESULT CMainWnd::OnInitMenuPopup(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    HMENU menu = reinterpret_cast<HMENU>(wParam);
    if (menu == nullptr || HIWORD(lParam) != 0) {  // the system menu keeps its own state
        handled = FALSE;
        return 0;
    }
    if (HMENU status = GetSubMenu(menu, 0)) availButton_.BuildStatusMenu(status);
    if (contactList_.IsWindow()) {
        // Filter 0, 1 and 2 check 32777, 32779 and 32780.
        const int filter = contactList_.GetFilterMode();
        const UINT checked = filter == 1 ? ID_FILTER_ONLINE : filter == 2 ? ID_FILTER_THIRD : ID_FILTER_ALL;
        CheckMenuRadioItem(menu, ID_FILTER_ALL, ID_FILTER_THIRD, checked, MF_BYCOMMAND);
        Check(menu, ID_TOGGLE_SORT, contactList_.GetSortMode() != 0);
    }
    if (MenuHasItem(menu, ID_CONTACT_PROPERTIES)) AddPluginMenuItems(menu);
    Check(menu, ID_ALWAYS_ON_TOP, alwaysOnTop_);
    Check(menu, ID_SHOW_ACTIONS, showActions_);
    Check(menu, ID_WINDOWS_COLORS, State().useWindowsColors);
    FixAboutMenuItem(menu);
    UpdateSessionMenu(menu);
    if (PluginList().empty()) SetItems(menu, {ID_PLUGINS}, false);
    if (!IsWindowEnabled(hwnd_))
        SetItems(menu, {ID_LOG_IN, ID_LOG_IN_AS, ID_CUSTOM_STATUSES, ID_START_CONVERSATION, ID_OPTIONS}, false);
    if (user_ && contactList_.IsWindow()) UpdateContactMenu(menu);
    if (TabShown())
        SetItems(menu, {ID_NEW_FOLDER, ID_RENAME_SELECTION, ID_DELETE_SELECTION, ID_MOVE_CONTACT, ID_CONTACT_PROPERTIES},
                 false);
    return 0;
}

// The main window's plug-in actions (those for the main window and its menu) follow the contact commands.
void CMainWnd::AddPluginMenuItems(HMENU menu)
{
    FillPluginMenu(menu, pluginMenu_, [](const CPluginInfo& record) { return record.main && record.menu; });
}

void CMainWnd::UpdateSessionMenu(HMENU menu)
{
    const bool loggedIn = static_cast<bool>(user_);
    if (GetMenuItemID(menu, 1) == ID_LOG_IN)
        EnableMenuItem(menu, 0, MF_BYPOSITION | (loggedIn ? MF_ENABLED : MF_GRAYED));
    SetItems(menu,
             {ID_LOG_OUT, ID_CUSTOM_STATUSES, ID_IMPORT_CONTACTS, ID_EXPORT_CONTACTS, ID_ARCHIVE_SEARCH, ID_SHOW_ACTIONS,
              ID_FILTER_ALL, ID_FILTER_ONLINE, ID_START_CONVERSATION, ID_START_CONVERSATION_MENU, ID_COMPOSE_EMAIL,
              ID_TOGGLE_SORT, ID_ORGANIZE_CONTACTS, ID_CHECK_VERSION, ID_ADD_CONTACT, ID_RENAME_SELECTION,
              ID_DELETE_SELECTION, ID_MOVE_CONTACT, ID_CONTACT_PROPERTIES, ID_NEW_FOLDER, ID_NO_EFFECT},
             loggedIn);
    SetItems(menu, {ID_LOG_IN_AS}, !loggedIn && !sessionEstablished_);
    if (!MenuHasItem(menu, ID_LOG_IN)) return;
    // While disconnected the item reconnects; otherwise it logs in with the saved password.
    std::wstring text;
    bool enabled;
    if (!loggedIn && sessionEstablished_) {
        text = LoadResString(IDS_RECONNECT_MENU);
        enabled = true;
    } else {
        const CLoginRecord& saved = CClientSession::Global().GetCachedLogin(false);
        const std::wstring userId = saved.savePassword ? saved.userId : std::wstring();
        text = FormatText(LoadResString(IDS_LOG_IN_AS_FORMAT), 1024, userId.c_str());
        enabled = !loggedIn && saved.savePassword;
    }
    ModifyMenuW(menu, ID_LOG_IN, MF_BYCOMMAND | MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), ID_LOG_IN, text.c_str());
}

void CMainWnd::UpdateContactMenu(HMENU menu)
{
    const bool mayModify = wrap::CanModifyContactList(user_.Get()) != 0;
    const int selected = contactList_.GetSelectedCount();
    auto settings = qpcom::ComPtr<IQPUserSettings>::Adopt(wrap::GetUserSettings(user_.Get()));
    SetItems(menu, {ID_CUSTOM_STATUSES}, settings && wrap::CanModifySavedStatusList(settings.Get()) != 0);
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
