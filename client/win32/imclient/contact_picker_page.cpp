// The shared part of the contact-list pages that lead to the find-user pages.
#include "client/win32/imclient/contact_picker_page.h"

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <string>

#include "client/win32/imclient/find_user_state.h"
#include "client/win32/imclient/find_user_wizard.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

// Drives a contact-list page within a wizard sheet. CreatePickerPane fills the shared state with
// the header and the list, and HandlePickerMessage then serves the page's messages from it.
// Activation and selection changes run the page's updateFinish hook, finishing appends the
// selected contacts to FoundContacts(), and the find button moves the sheet on to its find pages.
constexpr int kFindButton = 538;

void OnSetActive(ContactPickerPage& state, HWND page)
{
    if (state.updateFinish != nullptr) state.updateFinish(page);
    HWND sheet = GetParent(page);
    HWND finish = GetDlgItem(sheet, kSheetFinish);
    ShowWindow(finish, SW_SHOW);
    SetWindowTextW(finish, LoadResString(IDS_OK_BUTTON).c_str());
    // From this page the way on is Finish or the find button; OpenFindPages shows Back and Next
    // again.
    ShowWindow(GetDlgItem(sheet, kSheetBack), SW_HIDE);
    ShowWindow(GetDlgItem(sheet, kSheetNext), SW_HIDE);
    if (state.list) state.list->SetFocusToTree();
}

// The pane's selected contacts join the chosen results, after those already there.
void OnFinish(ContactPickerPage& state)
{
    if (!state.list) return;
    auto& chosen = FoundContacts();
    for (IQPContact* contact = state.list->GetNextSelectedContact(true); contact != nullptr;
         contact = state.list->GetNextSelectedContact(false))
        chosen.emplace_back(contact);
}

void OpenFindPages(HWND page)
{
    HWND sheet = GetParent(page);
    // Page indexes start at 0, so this selects the sheet's second page. It is sent, not posted, so
    // the switch is done before the buttons change.
    SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
    SetDlgItemTextW(sheet, kSheetFinish, LoadResString(IDS_INVITE_FIND_FINISH).c_str());
    ShowWindow(GetDlgItem(sheet, kSheetBack), SW_SHOW);
    ShowWindow(GetDlgItem(sheet, kSheetNext), SW_SHOW);
}

}  // namespace

HWND CreatePickerPane(ContactPickerPage& state, HWND page, int paneId)
{
    state.header = std::make_unique<CWizardHeader>();
    SubclassHeaderBitmap(*state.header, page, IDC_WIZARD_HEADER);
    state.list = std::make_unique<CContactListWnd>();
    const std::wstring caption = LoadResString(IDS_CONTACTS_CAPTION);
    HWND pane = state.list->CreateInPlaceOf(page, paneId, false, true, caption.c_str());
    if (pane == nullptr) return nullptr;
    state.list->SetSortMode(1);
    state.list->EnableContextMenu(false);
    // Only raises the pane in the Z order; the flags make the zero position and size ignored.
    SetWindowPos(pane, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
    return pane;
}

INT_PTR HandlePickerMessage(ContactPickerPage& state, HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<NMHDR*>(lParam);
        switch (header->code) {
        case TVN_SELCHANGEDW:
            if (state.updateFinish != nullptr) state.updateFinish(page);
            return TRUE;
        case PSN_SETACTIVE: OnSetActive(state, page); break;
        case PSN_WIZFINISH: OnFinish(state); break;
        default: return FALSE;
        }
        // A dialog procedure returns its notification result through this slot; 0 accepts the
        // activation or lets the wizard finish.
        SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) != kFindButton) return FALSE;
        OpenFindPages(page);
        return TRUE;
    // Posted, so the current message ends before the sheet presses Finish, which comes back here
    // as PSN_WIZFINISH.
    case WM_USER + 4: PostMessageW(GetParent(page), PSM_PRESSBUTTON, PSBTN_FINISH, 0); return TRUE;
    case WM_DESTROY:
        if (state.header) {
            // The window goes first, while the object that subclasses it still exists.
            DestroyWindow(state.header->Handle());
            state.header.reset();
        }
        return FALSE;
    default: return FALSE;
    }
}

}  // namespace qpcl
