// The privacy add wizard and its contact picker page; the find-user pages are embedded as they are.
#include "client/win32/imclient/privacy_add_wizard.h"

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <memory>
#include <string>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/contact_picker_page.h"
#include "client/win32/imclient/find_user_state.h"
#include "client/win32/imclient/find_user_wizard.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"
#include "client/win32/imclient/wizard_header.h"

namespace qpcl {

namespace {

// Runs a wizard of three pages, the contact picker and the two find-user pages, and leaves the
// chosen users in FoundContacts. The picker's state is a single static object shared by the page
// procedure, the Finish button update and the run itself, so two runs cannot overlap. The header
// text has to be set before the run, since it is copied into the page when that is initialised.
// The text stays for later runs, while the list is dropped after each one.
struct PickerPage : ContactPickerPage {
    std::wstring headerText;
};

PickerPage& Picker()
{
    static PickerPage page;
    return page;
}

// Finish is enabled only while the list reports a single selected contact; with no list yet it is
// disabled.
void UpdateFinish(HWND page)
{
    CContactListWnd* list = Picker().list.get();
    const bool contact = list != nullptr && list->GetSingleSelectedContact() != nullptr;
    PostMessageW(GetParent(page), PSM_SETWIZBUTTONS, 0, contact ? PSWIZB_FINISH : PSWIZB_DISABLEDFINISH);
}

void OnInitDialog(HWND page)
{
    PickerPage& p = Picker();
    p.updateFinish = UpdateFinish;
    SetDlgItemTextW(page, IDC_WIZARD_HEADER, p.headerText.c_str());
    if (CreatePickerPane(p, page, IDC_PICKER_LIST) != nullptr) {
        p.list->SetFilterMode(0);
        p.list->Reload();
        p.list->SnapHeightToRows();
    }
    // The parent of a page is the property sheet, so the whole wizard is centred.
    CenterInWorkArea(GetParent(page));
}

}  // namespace

void SetPickerHeaderText(const wchar_t* text)
{
    // A std::wstring must not be assigned a null pointer, so null becomes an empty text.
    Picker().headerText = text != nullptr ? text : L"";
}

IQPContact* GetChosenContact(size_t index)
{
    auto& chosen = FoundContacts();
    return index < chosen.size() ? chosen[index].Get() : nullptr;
}

INT_PTR CALLBACK ContactPickerPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        OnInitDialog(page);
        return TRUE;
    }
    return HandlePickerMessage(Picker(), page, message, wParam, lParam);
}

int RunPrivacyAddWizard(HWND owner, int mode)
{
    ResetFindUserPages(true, mode == 1, 3);
    SetCurrentSearch(nullptr);
    PROPSHEETPAGEW pages[3] = {};
    pages[0].dwSize = sizeof(PROPSHEETPAGEW);
    pages[0].dwFlags = PSP_HIDEHEADER;
    pages[0].hInstance = State().languageLibrary;
    pages[0].pszTemplate = MAKEINTRESOURCEW(IDD_PRIVACY_PICKER);
    pages[0].pfnDlgProc = ContactPickerPageProc;
    PROPSHEETPAGEW find[2];
    MakeFindUserPages(find, 0);
    // The find-user pages are copied behind the picker because the sheet takes one contiguous
    // array.
    pages[1] = find[0];
    pages[2] = find[1];
    int result = 0;
    if (RunWizardSheet(owner, pages, 3) == 1) {
        UpdateWindow(owner);
        if (mode == 1 && FoundCheckboxChecked()) AddFoundContacts();
        result = 1;
        // With nobody chosen, the typed user ID is looked up. A hit is appended, so
        // GetChosenContact(0) returns it; a miss shows the message and turns the result back to 0.
        if (FoundContacts().empty()) {
            auto found = qpcom::ComPtr<IQPContact>::Adopt(CClientSession::Global().LookupUser(FoundTypedUserId().c_str()));
            if (!found) {
                ShowMessageByIdEx(IDS_INVITE_USER_NOT_FOUND, MB_ICONHAND);
                result = 0;
            } else {
                FoundContacts().push_back(std::move(found));
            }
        }
    }
    // Done after a cancelled run as well: the static page would otherwise keep the list of a
    // closed sheet into the next run.
    Picker().list.reset();
    SetFindUserSearchText(L"");
    return result;
}

}  // namespace qpcl
