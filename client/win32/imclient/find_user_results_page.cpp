// The find-user wizard's results page (dialog 307): it starts a directory search each time it becomes
// active, shows the animation and Stop while the worker searches, fills the results list when the worker
// hands the count over (or Stop is pressed), and keeps the count text, Properties and Finish in step
// with the selection. Leaving with Finish (or Next) rebuilds the chosen results from the selection.
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/contact_info_dialog.h"
#include "client/win32/imclient/find_user_state.h"
#include "client/win32/imclient/find_user_wizard.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/message_hooks.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// Free functions over the page handle, with everything that lasts kept in FindUser(). Activation
// leads to StartSearch, which makes a CUserSearchRun current; its worker later posts
// IDC_RESULTS_STOP, and OnCommand sends that, like a click on Stop, to EndSearch to fill the list.
// Each row's lParam carries one contact reference, given back when the row is deleted. Count text,
// Properties and Finish are recomputed from the list's selection rather than tracked separately.
HWND Item(HWND page, int id)
{
    return GetDlgItem(page, id);
}
HWND List(HWND page)
{
    return Item(page, IDC_RESULTS_LIST);
}
int SelectedCount(HWND page)
{
    return static_cast<int>(SendMessageW(List(page), LVM_GETSELECTEDCOUNT, 0, 0));
}
// Reads back the pointer EndSearch stored in the row's lParam; null when there is no such row. No
// reference is added, so the caller must not release it, and it may go away with the row.
IQPContact* ContactAt(HWND page, int index)
{
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    if (!SendMessageW(List(page), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return nullptr;
    return reinterpret_cast<IQPContact*>(item.lParam);
}

// The total comes from the current search record, not from the number of rows, so a result that
// could not be fetched still counts; without a search it is 0. The resource text must take two
// ints, the total first: 40 found with 3 selected passes 40, 3.
void UpdateCountText(HWND page)
{
    const long count = FindUser().current ? FindUser().current->Count() : 0;
    wchar_t text[512] = {};
    wsprintfW(text, LoadResString(IDS_RESULTS_COUNT).c_str(), static_cast<int>(count), SelectedCount(page));
    SetDlgItemTextW(page, IDC_RESULTS_COUNT, text);
}

void UpdateResultButtons(HWND page)
{
    const int selected = SelectedCount(page);
    // One selected row enables Properties and Finish, three leave only Finish, none disables both.
    EnableWindow(Item(page, IDC_RESULTS_PROPERTIES), selected == 1 ? TRUE : FALSE);
    const LPARAM flags = selected == 0 ? (PSWIZB_BACK | PSWIZB_DISABLEDFINISH) : (PSWIZB_BACK | PSWIZB_FINISH);
    // Posted, not sent, because this also runs inside PSN_SETACTIVE, while the sheet is still
    // switching pages.
    PostMessageW(GetParent(page), PSM_SETWIZBUTTONS, 0, flags);
}

// Also releases the contacts: the control sends LVN_DELETEITEM for each row and OnNotify releases
// its lParam. OnNotify must keep answering LVN_DELETEALLITEMS with FALSE, since TRUE would
// suppress those notifications and leak the contacts.
void DeleteAllItems(HWND page)
{
    SendMessageW(List(page), LVM_DELETEALLITEMS, 0, 0);
}

// Ends the current search: stops a running one and, with `fill`, lists what it found so far.
void EndSearch(HWND page, bool fill)
{
    FindUserState& s = FindUser();
    CUserSearchRun* run = s.current.get();
    if (run != nullptr) run->Stop();
    if (fill && run != nullptr) {
        s.results.SetFrozen(true);
        const long count = run->Count();
        // Only reserves room for the rows; the inserts below create them.
        SendMessageW(List(page), LVM_SETITEMCOUNT, static_cast<WPARAM>(count), 0);
        for (long i = 0; i < count; ++i) {
            IQPContact* contact = nullptr;
            if (FAILED(wrap::GetResult(run->Search(), i, &contact)) || contact == nullptr) continue;
            // The text is the result's index in the search, not its row. If result 2 cannot be
            // fetched, result 3 is appended as row 2 and still reads "3".
            const std::wstring number = std::to_wstring(i);
            LVITEMW item{};
            item.mask = LVIF_TEXT | LVIF_STATE | LVIF_PARAM;
            item.iItem = static_cast<int>(i);
            item.pszText = const_cast<wchar_t*>(number.c_str());
            item.lParam = reinterpret_cast<LPARAM>(contact);  // the list owns this reference
            // Without a row there will be no LVN_DELETEITEM for this contact, so its reference is
            // given back here.
            if (SendMessageW(List(page), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)) < 0) contact->Release();
        }
        s.results.SetFrozen(false);
        s.results.Sort();
        // Comes after the sort, so that the selection lands on the row shown first. The change
        // raises LVN_ITEMCHANGED, which refreshes the count text and the buttons; on an empty list
        // it does nothing.
        LVITEMW first{};
        first.state = first.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(List(page), LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&first));
    }
    HWND stop = Item(page, IDC_RESULTS_STOP);
    EnableWindow(stop, FALSE);
    ShowWindow(stop, SW_HIDE);
    ShowWindow(Item(page, IDC_RESULTS_COUNT), SW_SHOW);
    UpdateCountText(page);
    HWND animation = Item(page, IDC_RESULTS_ANIMATION);
    SendMessageW(animation, ACM_STOP, 0, 0);
    ShowWindow(animation, SW_HIDE);
}

// Returns early, with the animation and Stop still showing, only when a worker was started. The
// other ways out (no user, search not allowed, no search object, no thread) reach the EndSearch at
// the bottom, which puts the controls back to rest without filling the list.
void StartSearch(HWND page)
{
    FindUserState& s = FindUser();
    DeleteAllItems(page);
    InvalidateRect(List(page), nullptr, TRUE);
    HWND animation = Item(page, IDC_RESULTS_ANIMATION);
    CenterWindowOnOwner(animation, List(page));
    ShowWindow(animation, SW_SHOW);
    HMODULE module = State().brandingLibrary != nullptr ? State().brandingLibrary : State().languageLibrary;
    SendMessageW(animation, ACM_OPENW, reinterpret_cast<WPARAM>(module),
                 reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(IDR_SEARCH_ANIMATION)));
    HWND stop = Item(page, IDC_RESULTS_STOP);
    ShowWindow(stop, SW_SHOW);
    EnableWindow(stop, TRUE);
    IQPUser* user = CClientSession::Global().GetUser();
    if (user != nullptr) {
        if (wrap::CanSearch(user) != 0) {
            // The previous search goes: released here, or by its worker when that still runs.
            SetCurrentSearch(nullptr);
            qpcom::ComPtr<IQPUserSearch> search;
            if (SUCCEEDED(wrap::CreateUserSearch(user, search.Out())) && search) {
                auto run = std::make_shared<CUserSearchRun>(search.Get(), s.criteria);
                // Must precede Start: the worker asks IsCurrentSearch before it posts, and a quick
                // search that was not yet current would drop its own hand-over.
                SetCurrentSearch(run);
                if (CUserSearchRun::Start(run, page, &IsCurrentSearch)) return;
                SetCurrentSearch(nullptr);
            }
        } else {
            ShowMessageByIdEx(IDS_SEARCH_NOT_ALLOWED, MB_ICONWARNING);
        }
    }
    EndSearch(page, false);
}

void OnInitDialog(HWND page)
{
    FindUserState& s = FindUser();
    InstallAcceleratorHook(page, IDA_RESULTS);
    s.results.Attach(page, IDC_RESULTS_LIST);
    // The state outlives a wizard run, so a tick from an earlier one is cleared here.
    s.checked = false;
    if (!s.showCheckbox) ShowWindow(Item(page, IDC_RESULTS_ADD_TOO), SW_HIDE);
    ShowWindow(Item(page, IDC_RESULTS_COUNT), SW_HIDE);
    s.resultsPage = page;
}

void OnSetActive(HWND page)
{
    MoveSheetButtons(page, false);
    HWND sheet = GetParent(page);
    // Next and Finish share one place on the sheet, so only one of them may show.
    ShowWindow(GetDlgItem(sheet, kSheetNext), SW_HIDE);
    ShowWindow(GetDlgItem(sheet, kSheetFinish), SW_SHOW);
    ApplyFinishText(page);
    ShowWindow(Item(page, IDC_RESULTS_COUNT), SW_HIDE);
    StartSearch(page);
    // Runs after StartSearch has emptied the list, so Finish starts out disabled.
    UpdateResultButtons(page);
}

// Starting from -1 lets the search include row 0, and each further call looks past the row just
// found: with rows 1 and 4 selected, i runs 1, 4, -1. Clearing first keeps a second pass from
// adding the same contacts twice.
void RebuildChosen(HWND page)
{
    auto& chosen = FindUser().chosen;
    chosen.clear();
    for (int i = static_cast<int>(SendMessageW(List(page), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
         i >= 0; i = static_cast<int>(SendMessageW(List(page), LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED)))
        if (IQPContact* contact = ContactAt(page, i)) chosen.emplace_back(contact);
}

// The first selected result, read-only in the contact information dialog.
void ShowProperties(HWND page)
{
    const int i = static_cast<int>(SendMessageW(List(page), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (i < 0) return;
    if (IQPContact* contact = ContactAt(page, i))
        CContactInfoDlg::RunForContact(contact, false, LoadResString(IDS_RESULT_PROPERTIES).c_str());
}

INT_PTR OnNotify(HWND page, NMHDR* header)
{
    FindUserState& s = FindUser();
    // A dialog procedure answers a notification through DWLP_MSGRESULT and returns TRUE; 0 lets
    // the sheet carry on with a page change or Finish.
    const auto result = [page](LONG_PTR value) {
        SetWindowLongPtrW(page, DWLP_MSGRESULT, value);
        return TRUE;
    };
    switch (header->code) {
    case PSN_SETACTIVE: OnSetActive(page); return result(0);
    case PSN_WIZNEXT:
    case PSN_WIZFINISH: RebuildChosen(page); return result(0);
    case PSN_WIZBACK:
        if (s.current && s.current->Searching()) EndSearch(page, false);
        return result(0);
    case LVN_ITEMCHANGED:
    case LVN_ITEMACTIVATE:
        UpdateCountText(page);
        UpdateResultButtons(page);
        return result(0);
    case LVN_ODSTATECHANGED: UpdateCountText(page); return result(0);
    case LVN_COLUMNCLICK: s.results.SortByColumn(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem); return result(0);
    case HDN_ENDDRAG:
        // The rows are owner-drawn, so the whole list is repainted when a column has been dragged.
        InvalidateRect(List(page), nullptr, TRUE);
        return FALSE;
    case LVN_DELETEITEM:
        if (auto* contact = reinterpret_cast<IQPContact*>(reinterpret_cast<NMLISTVIEW*>(header)->lParam))
            contact->Release();
        return result(0);
    default: return FALSE;
    }
}

void OnCommand(HWND page, WORD id, HWND control)
{
    FindUserState& s = FindUser();
    switch (id) {
    case IDC_RESULTS_STOP:
        // The worker's hand-over comes without a control; one of a search that is no longer current, that
        // has not yet stored its count, or that reaches a page the user has left meanwhile is dropped.
        if (control == nullptr && (!s.current || !s.current->Done() || !IsWindowVisible(page))) return;
        EndSearch(page, true);
        UpdateResultButtons(page);
        break;
    case IDC_RESULTS_PROPERTIES: ShowProperties(page); break;
    case IDC_RESULTS_ADD_TOO:
        s.checked = IsDlgButtonChecked(page, IDC_RESULTS_ADD_TOO) == BST_CHECKED;
        UpdateResultButtons(page);
        break;
    case ID_RESULTS_SELECT_ALL: s.results.SelectAll(); break;
    // Goes through the sheet's Finish button, so that PSN_WIZFINISH arrives and RebuildChosen
    // runs.
    case IDOK: PostMessageW(GetParent(page), PSM_PRESSBUTTON, PSBTN_FINISH, 0); break;
    default: break;
    }
}

}  // namespace

INT_PTR CALLBACK FindUserResultsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    FindUserState& s = FindUser();
    switch (message) {
    case WM_INITDIALOG: OnInitDialog(page); return TRUE;
    case WM_NOTIFY: return OnNotify(page, reinterpret_cast<NMHDR*>(lParam));
    case WM_COMMAND: OnCommand(page, LOWORD(wParam), reinterpret_cast<HWND>(lParam)); return TRUE;
    case WM_DRAWITEM:
        if (wParam == IDC_RESULTS_LIST) {
            s.results.DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        }
        return FALSE;
    case WM_MEASUREITEM:
        if (wParam == IDC_RESULTS_LIST) {
            s.results.MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
            return TRUE;
        }
        return FALSE;
    case WM_CTLCOLORSTATIC:
        // Gives the animation the window colour as its background; other static controls keep
        // their default. A system colour brush must not be deleted, so nobody has to own it.
        if (reinterpret_cast<HWND>(lParam) == GetDlgItem(page, IDC_RESULTS_ANIMATION)) {
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
        }
        return FALSE;
    case WM_DESTROY:
        // Done while the page still handles WM_NOTIFY, which is where the contacts are released.
        DeleteAllItems(page);
        RemoveAcceleratorHook();
        // Cleared only if it still names this page, so that another page's handle is kept.
        if (s.resultsPage == page) s.resultsPage = nullptr;
        return FALSE;
    default: return FALSE;
    }
}

}  // namespace qpcl
