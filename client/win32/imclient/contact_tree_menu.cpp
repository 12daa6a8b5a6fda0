// The contact tree's context menu (menu 298): its items shown, greyed or removed by the kind of list,
// the selection and the user's rights, the plug-in actions for contacts or folders added, and shown with
// the pane as the owner of its commands.
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/contact_tree.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"

namespace qpcl {

namespace {

bool g_menuOpen = false;  // one context menu of any tree at a time

}  // namespace

// Lets the hover timer hold back the row tip while a menu is up.
bool CContactTreeWnd::ContextMenuOpen()
{
    return g_menuOpen;
}

// Builds a fresh popup for the current selection. The caller owns the result and must destroy it;
// null means that the menu is turned off, nothing is selected or the resource could not be loaded.
HMENU CContactTreeWnd::CreateContextMenu()
{
    const auto selected = SelectedRows();
    if (!contextMenu_ || selected.empty()) return nullptr;
    HMENU menu = LoadMenuW(State().languageLibrary, MAKEINTRESOURCEW(IDM_CONTACT_CONTEXT));
    if (menu == nullptr) return nullptr;
    HMENU popup = GetSubMenu(menu, 0);
    // Detaches the popup from its menu bar first, because DestroyMenu also destroys the submenus
    // still attached.
    if (popup != nullptr) RemoveMenu(menu, 0, MF_BYPOSITION);
    DestroyMenu(menu);
    if (popup == nullptr) return nullptr;

    // Greying or deleting an id that is no longer in the menu does nothing, so the rules below may
    // overlap freely.
    const auto grey = [&](std::initializer_list<UINT> ids) {
        for (UINT id : ids) EnableMenuItem(popup, id, MF_BYCOMMAND | MF_GRAYED);
    };
    const auto drop = [&](std::initializer_list<UINT> ids) {
        for (UINT id : ids) DeleteMenu(popup, id, MF_BYCOMMAND);
    };
    // One folder in a mixed selection is enough to treat the whole selection as folders, which
    // drops the contact commands further down.
    const bool folder =
        std::any_of(selected.begin(), selected.end(), [](const CContactTreeItem* row) { return row->IsFolder(); });

    const bool one = selected.size() == 1;
    IQPUser* user = CClientSession::Global().GetUser();
    const bool placeholder =
        std::any_of(selected.begin(), selected.end(), [](const CContactTreeItem* row) { return row->placeholder; });

    if (!mainList_) grey({ID_DELETE_SELECTION, ID_RENAME_SELECTION});
    if (participants_) {
        if (one) SetMenuDefaultItem(popup, ID_CONTACT_PROPERTIES, FALSE);
        // In a participants list CountContactRows ignores its argument and counts every contact
        // row, so a conversation needs at least two participants.
        if (CountContactRows(nullptr) < 2) grey({ID_START_CONVERSATION});
        drop({ID_RENAME_SELECTION});
    } else {
        if (one) SetMenuDefaultItem(popup, ID_START_CONVERSATION, FALSE);
        drop({ID_ADD_TO_CONTACT_LIST});
    }
    if (user == nullptr || wrap::CanModifyContactList(user) == 0 || placeholder)
        grey({ID_ADD_CONTACT, ID_DELETE_SELECTION, ID_RENAME_SELECTION, ID_CONTACT_PROPERTIES, ID_ADD_TO_CONTACT_LIST});
    if (folder) drop({ID_CONTACT_PROPERTIES, ID_START_CONVERSATION, ID_COMPOSE_EMAIL});
    else drop({ID_ADD_CONTACT});
    if (!one) grey({ID_ADD_CONTACT, ID_RENAME_SELECTION, ID_CONTACT_PROPERTIES});
    if (user == nullptr || placeholder) grey({ID_ADD_CONTACT, ID_COMPOSE_EMAIL, ID_START_CONVERSATION, ID_CONTACT_PROPERTIES});
    FillPluginMenu(
        popup, pluginMenu_, [folder](const CPluginInfo& record) { return folder ? record.folderContext : record.contactContext; },
        kPluginContextMenuLimit);
    return popup;
}

void CContactTreeWnd::ShowContextMenu(POINT position)
{
    // TrackPopupMenu runs its own message loop, so another request can arrive while a menu is
    // open; it is ignored.
    if (g_menuOpen || !IsWindow()) return;
    HMENU popup = CreateContextMenu();
    if (popup == nullptr) return;
    // The position (-1, -1) marks a keyboard request and puts the menu by the first selected row.
    // A menu was built, so the selection is not empty. An off-screen row leaves the rectangle
    // empty, and the menu then opens from (8, 8).
    if (position.x == -1 && position.y == -1) {
        RECT rect{};
        GetRowRect(SelectedRows().front(), false, &rect);
        position = POINT{rect.left + 8, rect.top + 8};
    }
    ClientToScreen(hwnd_, &position);
    HideTip();
    g_menuOpen = true;
    // Returns only after the menu has closed, so the flag covers the whole time it is up and the
    // popup can be destroyed afterwards.
    TrackPopupMenu(popup, TPM_LEFTBUTTON, position.x + 1, position.y + 1, 0, GetParent(hwnd_), nullptr);
    g_menuOpen = false;
    DestroyMenu(popup);
}

}  // namespace qpcl
