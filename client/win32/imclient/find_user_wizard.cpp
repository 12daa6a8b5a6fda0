// The find-user wizard's runner, its shared state, and the adding of what was chosen.
#include "client/win32/imclient/find_user_wizard.h"

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/find_user_state.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"

namespace qpcl {

// Keeps the one process-wide state of the user search pages and runs them as a modal wizard. A run
// goes through ResetFindUserPages, MakeFindUserPages and RunWizardSheet in that order; the pages
// work on the state while the sheet is open, and AddFoundContacts reads it after Finish. The
// chosen contacts and the current search outlive the run until ClearFoundContacts. The state is a
// function-local static, built on the first call and shared by every caller.
FindUserState& FindUser()
{
    static FindUserState state;
    return state;
}

void SetCurrentSearch(std::shared_ptr<CUserSearchRun> run)
{
    FindUserState& s = FindUser();
    // Taken before the move below, which leaves `run` empty. A null run gives a null id, so no
    // search is current.
    s.currentId = run.get();
    s.current = std::move(run);
}

// Compares addresses only and does not look into `run`, so a pointer to a search already replaced
// is simply a mismatch. Null never matches, even when no search is current.
bool IsCurrentSearch(const CUserSearchRun* run)
{
    return run != nullptr && FindUser().currentId.load() == run;
}

void MoveSheetButtons(HWND page, bool next)
{
    const FindUserState& s = FindUser();
    // Until the places have been recorded the rectangles mean nothing, so the buttons stay where
    // the sheet put them.
    if (!s.placesSet) return;
    HWND sheet = GetParent(page);
    const auto place = [sheet](int id, const RECT& r) {
        SetWindowPos(GetDlgItem(sheet, id), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    };
    place(kSheetBack, s.backPlace);
    if (next) place(kSheetNext, s.nextPlace);
}

void ApplyFinishText(HWND page)
{
    const FindUserState& s = FindUser();
    // The Finish button belongs to the sheet, which is the page's parent. An empty text leaves the
    // sheet's own caption.
    if (!s.finishText.empty()) SetDlgItemTextW(GetParent(page), kSheetFinish, s.finishText.c_str());
}

void SetFindUserSearchText(const wchar_t* text)
{
    FindUser().finishText = text != nullptr ? text : L"";
}

// Leaves the chosen contacts, the current search and the Finish caption alone; ClearFoundContacts
// and SetFindUserSearchText handle those.
void ResetFindUserPages(bool clearTypedUserId, bool showCheckbox, int pageCount)
{
    FindUserState& s = FindUser();
    for (std::wstring& text : s.criteria.text) text.clear();
    s.targetFolder.clear();
    if (clearTypedUserId) s.typedUserId.clear();
    s.showCheckbox = showCheckbox;
    s.checked = false;
    s.resultsPage = nullptr;
    s.pageCount = pageCount;
    s.criteria.advanced = false;
}

void MakeFindUserPages(PROPSHEETPAGEW (&pages)[2], LPARAM lParam)
{
    const UINT templates[2] = {IDD_FIND_USER_SEARCH, IDD_FIND_USER_RESULTS};
    const DLGPROC procedures[2] = {FindUserSearchPageProc, FindUserResultsPageProc};
    for (int i = 0; i < 2; ++i) {
        pages[i] = PROPSHEETPAGEW{};
        pages[i].dwSize = sizeof(PROPSHEETPAGEW);
        pages[i].dwFlags = PSP_HIDEHEADER;
        pages[i].hInstance = State().languageLibrary;
        pages[i].pszTemplate = MAKEINTRESOURCEW(templates[i]);
        pages[i].pfnDlgProc = procedures[i];
        pages[i].lParam = lParam;
    }
}

namespace {

int CALLBACK SheetCallback(HWND sheet, UINT message, LPARAM)
{
    // The sheet's window exists by this message, so the mirrored layout can be added to its
    // extended style.
    if (message == PSCB_INITIALIZED && State().rightToLeft)
        SetWindowLongPtrW(sheet, GWL_EXSTYLE, GetWindowLongPtrW(sheet, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
    return 0;
}

}  // namespace

INT_PTR RunWizardSheet(HWND parent, const PROPSHEETPAGEW* pages, UINT count)
{
    PROPSHEETHEADERW sheet{};
    sheet.dwSize = sizeof sheet;
    // PSH_PROPSHEETPAGE makes the sheet read `ppsp` as an array of page structures instead of page
    // handles, and without PSH_USECALLBACK it would ignore SheetCallback.
    sheet.dwFlags = PSH_WIZARD | PSH_WIZARDHASFINISH | PSH_USECALLBACK | PSH_PROPSHEETPAGE;
    if (State().rightToLeft) sheet.dwFlags |= PSH_RTLREADING;
    sheet.hwndParent = parent;
    sheet.nPages = count;
    sheet.nStartPage = 0;
    sheet.ppsp = pages;
    sheet.pfnCallback = SheetCallback;
    return PropertySheetW(&sheet);
}

std::vector<qpcom::ComPtr<IQPContact>>& FoundContacts()
{
    return FindUser().chosen;
}

bool FoundCheckboxChecked()
{
    return FindUser().showCheckbox && FindUser().checked;
}

const std::wstring& FoundTypedUserId()
{
    return FindUser().typedUserId;
}

void SetFoundTargetFolder(const std::wstring& name)
{
    FindUser().targetFolder = name;
}

void ClearFoundContacts()
{
    FindUser().chosen.clear();
    SetCurrentSearch(nullptr);
}

int AddFoundContacts()
{
    FindUserState& s = FindUser();
    const wchar_t* folder = s.targetFolder.c_str();
    // With nothing chosen, the typed user ID is the request.
    if (s.chosen.empty()) return CClientFacade::AddContactByUserID(s.typedUserId.c_str(), folder);
    if (s.chosen.size() == 1) return CClientFacade::AddContact(s.chosen[0].Get(), folder);
    CContactListWnd* list = CClientFacade::GetContactList();
    if (list == nullptr) return 0;
    // Borrowed pointers: the references in `chosen` keep the contacts alive during the call, so
    // the list must not be cleared before it returns.
    std::vector<IQPContact*> contacts;
    for (const auto& contact : s.chosen) contacts.push_back(contact.Get());
    return list->AddMultipleContacts(contacts.data(), static_cast<long>(contacts.size()), folder);
}

namespace {

// The folder of the main list's selection: a selected contact's own folder, else the selected folder;
// empty for the root or nothing.
std::wstring SelectionFolderName()
{
    qpcom::ComPtr<IQPFolder> folder;
    if (IQPContact* contact = CClientFacade::GetSelectedContact(0)) {
        // A parent that cannot be read counts as no folder, and the contact goes to the root.
        if (FAILED(wrap::GetParentFolder(contact, folder.Out()))) folder = nullptr;
    } else if (IQPFolder* selected = CClientFacade::GetSelectedFolder(0)) {
        folder = qpcom::ComPtr<IQPFolder>(selected);
    }
    if (!folder || wrap::GetIsRoot(folder.Get()) != 0) return L"";
    return wrap::GetName(folder.Get()).Text();
}

}  // namespace

int CFindUserWizard::Run(HWND owner, bool showCheckbox)
{
    if (CClientSession::Global().GetUser() == nullptr) return 0;
    ResetFindUserPages(true, showCheckbox, 2);
    // Must follow the reset, which empties the target folder.
    FindUser().targetFolder = SelectionFolderName();
    PROPSHEETPAGEW pages[2];
    MakeFindUserPages(pages, 0);
    int result = 0;
    // Cancel and a sheet that fails to open both give something other than 1: nothing is added and
    // the layout choice is not saved.
    if (RunWizardSheet(owner, pages, 2) == 1) {
        UpdateWindow(owner);
        CClientSettings::Global().WriteProductValue(L"AdvancedSearch", FindUser().criteria.advanced ? L"1" : L"0");
        result = AddFoundContacts();
    }
    // The caption is shared with embedding sheets, so it is cleared after Finish and cancel alike.
    SetFindUserSearchText(L"");
    return result;
}

}  // namespace qpcl
