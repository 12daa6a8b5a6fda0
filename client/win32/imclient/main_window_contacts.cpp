// The main window's contact list: the pane it creates (its saved sort and filter are view options), its place in the
// logged-in layout, the provider events that change it (presence, contact list, error), and the
// dialogs it opens for the selection (information, move).
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/automation_client.h"
#include "client/win32/imclient/conversation_list.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/move_contact_dialog.h"
#include "client/win32/imclient/posted_event.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

void CMainWnd::CreateContactList()
{
    const std::wstring caption = LoadResString(IDS_CONTACTS_CAPTION);
    contactList_.Create(hwnd_, RECT{0, 0, 10, 10}, true, true, caption.c_str());
    ShowWindow(contactList_.Handle(), SW_HIDE);
}

void CMainWnd::PlaceContactList(const RECT& area, bool shown)
{
    if (!contactList_.IsWindow()) return;
    if (!shown) {
        ShowWindow(contactList_.Handle(), SW_HIDE);
        return;
    }
    SetWindowPos(contactList_.Handle(), nullptr, area.left, area.top, std::max<LONG>(area.right - area.left, 0),
                 std::max<LONG>(area.bottom - area.top, 0), SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(contactList_.Handle(), SW_SHOWNA);
}

// The focus goes to the HTML view while a tab is shown, else to the contact tree.
LRESULT CMainWnd::OnSetFocus(UINT, WPARAM, LPARAM, BOOL&)
{
    if (TabShown() && browser_.IsWindow()) {
        browser_.SetFocusToBrowser();
        return 0;
    }
    if (contactList_.IsWindow() && IsWindowVisible(contactList_.Handle())) contactList_.SetFocusToTree();
    return 0;
}

LRESULT CMainWnd::OnPresenceChanged(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    const auto record = TakePostedEvent(lParam);
    if (record && record->contact) {
        UpdatePresenceInAllContactLists(record->contact.Get());
        UpdatePresenceInConversations(record->contact.Get());
        CClientObjectList::FireContactPresenceChanged(record->contact.Get());
    }
    return 0;
}

LRESULT CMainWnd::OnContactsChanged(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    TakePostedEvent(lParam);
    RedrawAllContactLists();
    return 0;
}

LRESULT CMainWnd::OnPropertiesMessage(UINT, WPARAM, LPARAM, BOOL&)
{
    if (contactList_.IsWindow()) contactList_.ShowProperties();
    return 0;
}

LRESULT CMainWnd::OnMoveContactCommand(WORD, WORD, HWND, BOOL&)
{
    if (contactList_.IsWindow() && User() != nullptr) CMoveContactDlg::Run(&contactList_);
    return 0;
}

LRESULT CMainWnd::OnError(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    const auto record = TakePostedEvent(lParam);
    if (!record) return 0;
    wchar_t text[16];
    wsprintfW(text, L"%X", static_cast<unsigned long>(record->value));
    MessageBoxW(nullptr, text, GetProductName().c_str(), MB_OK);
    return 0;
}

}  // namespace qpcl
