// The archive search criteria dialog: its fields, participant list and the search it creates.
#include "client/win32/imclient/archive_criteria_dialog.h"

#include <commctrl.h>

#include <memory>

#include "client/win32/datectrl/qpcd32.h"
#include "client/win32/imclient/archive_rules.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/date_time.h"
#include "client/win32/imclient/find_user_wizard.h"
#include "client/win32/imclient/list_view_rows.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/provider_error.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// Edits one set of archive search criteria in a modal dialog and turns it into a provider search.
// OnInitDialog fills the controls from the caller's criteria, and the handlers then work on the
// controls alone, so the criteria change only when OnOk reads everything back. OnOk then calls
// CreateSearch, which works from the stored criteria and no window, so it can also run on an
// object that was never shown. Each participant row owns a heap copy of its DN, made in AddRow and
// freed when the list reports the row deleted.
constexpr int kFieldLimit = 260;

bool HasDate(const SYSTEMTIME& date) { return date.wYear != 0; }

// Gives 0 both for an unset date and for one that does not convert; CreateSearch passes that 0 on
// as "no bound".
double DateValue(const SYSTEMTIME& date)
{
    if (!HasDate(date)) return 0;
    CDateTime value;
    value.SetFromSystemTime(date);
    return value.GetStatus() == CDateTime::kValid ? value.Value() : 0;
}

// The pointer belongs to the row and dies with it, so copy the text before deleting the row or
// closing the dialog.
const std::wstring* RowDn(HWND list, int row)
{
    return reinterpret_cast<const std::wstring*>(ListRowData(list, row));
}

std::wstring Limited(std::wstring text)
{
    if (text.size() > static_cast<size_t>(kFieldLimit)) text.resize(kFieldLimit);
    return text;
}

// The participant the picker chose or the user typed, through the provider.
ArchiveParticipant ParticipantOf(IQPContact* contact)
{
    return {wrap::GetFirstName(contact).Text(), wrap::GetLastName(contact).Text(), wrap::GetUserID(contact).Text(),
            wrap::GetUserDN(contact).Text()};
}

}  // namespace

// The criteria are held by reference and must outlive this object, since both OnOk and
// CreateSearch use them later.
CArchiveCriteriaDlg::CArchiveCriteriaDlg(ArchiveSearchCriteria& criteria, IQPUser* archiveUser, HWND parent)
    : criteria_(criteria), archiveUser_(archiveUser), parent_(parent)
{
}

INT_PTR CArchiveCriteriaDlg::Run()
{
    // The window active now becomes the modal owner; parent_ steps in only when this thread has
    // none. Centring in OnInitDialog uses parent_ in either case.
    HWND over = GetActiveWindow();
    if (over == nullptr) over = parent_;
    return DoModal(State().languageLibrary, IDD_ARCHIVE_CRITERIA, over);
}

int CArchiveCriteriaDlg::CreateSearch()
{
    // Dropping the old search first means that every failure exit below leaves Search() null
    // instead of returning a stale one.
    search_.Reset();
    qpcom::ComPtr<IQPArchiveSearch> search;
    if (!archiveUser_ || FAILED(wrap::CreateArchiveSearch(archiveUser_.Get(), search.Out())) || !search)
        return 0;
    // InitSearch takes one participant only. With three stored, the first DN goes in here and the
    // loop below adds the second and third.
    const wchar_t* user = criteria_.participants.empty() ? nullptr : criteria_.participants.front().dn.c_str();
    const wchar_t* text = criteria_.keyword.empty() ? nullptr : criteria_.keyword.c_str();
    // The chosen last day is searched to its end, not only to its first second.
    const double start = DateValue(criteria_.start);
    const double end = EndOfDayBound(DateValue(criteria_.end));
    if (FAILED(wrap::InitSearch(search.Get(), user, text, start, end))) return 0;
    for (size_t i = 1; i < criteria_.participants.size(); ++i)
        wrap::AddParticipant(search.Get(), criteria_.participants[i].dn.c_str());
    search_ = std::move(search);
    return 1;
}

LRESULT CArchiveCriteriaDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    font_.ApplyDialogFont(hwnd_);
    HWND list = Item(IDC_CRITERIA_PARTICIPANTS);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
    RECT client{};
    GetClientRect(list, &client);
    const UINT headers[] = {IDS_RESULTS_FIRST_NAME, IDS_RESULTS_LAST_NAME, IDS_RESULTS_USER_ID};
    // The last column takes what the first two leave: a 300 pixel list gives 160. The floor of 40
    // keeps it visible in a very narrow list.
    const int widths[] = {70, 70, std::max<int>(client.right - 140, 40)};
    for (int c = 0; c < 3; ++c) InsertListColumn(list, c, LoadResString(headers[c]), widths[c]);

    InitHBDateCtrls(GetModuleHandleW(nullptr));
    // The fields are chained behind the list and then behind each other, which sets the tab order:
    // list, start, end.
    CreateDateField(IDC_CRITERIA_START, list);
    CreateDateField(IDC_CRITERIA_END, Item(IDC_CRITERIA_START));
    EnableWindow(Item(IDC_CRITERIA_REMOVE), FALSE);

    // CreateDateField leaves a field unchecked, so a date is sent only when one is stored;
    // otherwise the field keeps showing its "no date" text.
    if (HasDate(criteria_.start))
        SendDlgItemMessageW(hwnd_, IDC_CRITERIA_START, HBDPM_SETDATE, 0, reinterpret_cast<LPARAM>(&criteria_.start));
    if (HasDate(criteria_.end))
        SendDlgItemMessageW(hwnd_, IDC_CRITERIA_END, HBDPM_SETDATE, 0, reinterpret_cast<LPARAM>(&criteria_.end));
    if (!criteria_.keyword.empty()) SetDlgItemTextW(hwnd_, IDC_CRITERIA_KEYWORD, criteria_.keyword.c_str());
    for (const ArchiveParticipant& p : criteria_.participants) AddRow(p);
    // Selecting a row raises LVN_ITEMCHANGED, and OnNotify then enables the Remove button that was
    // disabled above.
    if (ListView_GetItemCount(list) > 0) ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    UpdateOkButton();

    CenterWindowOnOwner(hwnd_, parent_);
    RECT size{};
    GetClientRect(hwnd_, &size);
    // The date fields were created with no size. This posted WM_SIZE makes OnSize place them once
    // initialisation is over.
    PostMessageW(hwnd_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(size.right, size.bottom));
    SetFocus(Item(IDC_CRITERIA_ADD));
    // Returning 0 from WM_INITDIALOG keeps the focus set just above; a nonzero result would let
    // the system choose the control.
    return 0;
}

void CArchiveCriteriaDlg::CreateDateField(int id, HWND after)
{
    HWND field = CreateWindowExW(0, L"HBDatePicker", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0, hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (field == nullptr) return;
    // The current style is read first so that the two added bits do not wipe out the control's
    // defaults.
    const LRESULT style = SendMessageW(field, HBDPM_GETSTYLE, 0, 0);
    SendMessageW(field, HBDPM_SETSTYLE, 0, style | HBDPS_CHECKBOX | HBDPS_EDITABLE);
    const std::wstring unchecked = LoadResString(IDS_ARCHIVE_NO_DATE);
    SendMessageW(field, HBDPM_SETUNCHECKEDTEXT, 0, reinterpret_cast<LPARAM>(unchecked.c_str()));
    SendMessageW(field, HBDPM_SETUNCHECKED, 0, 1);
    SendMessageW(field, WM_SETFONT, SendMessageW(hwnd_, WM_GETFONT, 0, 0), FALSE);
    // Only the Z order changes here. Dialog tab order follows it, and a new child would otherwise
    // not stand next to its neighbours in the template.
    SetWindowPos(field, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Positions both date fields from the template's labels, because the fields are not in the
// template themselves. Both get the height of the keyword box and the same width.
LRESULT CArchiveCriteriaDlg::OnSize(UINT, WPARAM, LPARAM, BOOL& handled)
{
    auto rectOf = [this](int id) {
        RECT r{};
        GetWindowRect(Item(id), &r);
        // Mapping two points converts the whole rectangle from screen to client coordinates, which
        // MoveWindow needs for a child.
        MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
        return r;
    };
    const RECT from = rectOf(IDC_CRITERIA_START_LABEL);
    const RECT to = rectOf(IDC_CRITERIA_END_LABEL);
    const RECT keyword = rectOf(IDC_CRITERIA_KEYWORD);
    const int h = keyword.bottom - keyword.top;
    // The start field fills the gap between the two labels, with 3 pixels before it and 21 after.
    // With from.right 60 and to.left 200 it begins at 63 and is 116 wide.
    const int width = (to.left - 21) - (from.right + 3);
    MoveWindow(Item(IDC_CRITERIA_START), from.right + 3, from.top - 1, width, h, TRUE);
    MoveWindow(Item(IDC_CRITERIA_END), to.right + 3, to.top - 1, width, h, TRUE);
    handled = TRUE;
    return 0;
}

void CArchiveCriteriaDlg::AnswerTypedDate(HBDPNOTIFY* notify)
{
    const std::wstring text = notify->text != nullptr ? notify->text : L"";
    // Clearing the text is a valid answer: it unchecks the field, which OnOk reads as no date.
    if (text.empty()) {
        notify->accepted = 1;
        notify->unchecked = 1;
        return;
    }
    CDateTime date;
    // The text is read by the user's regional settings, date part only. The year must be positive
    // because year 0 marks an unset date in the criteria.
    if (date.ParseDateTime(text.c_str(), VAR_DATEVALUEONLY, LOCALE_USER_DEFAULT) && date.GetYear() > 0) {
        notify->accepted = 1;
        notify->year = date.GetYear();
        notify->month = date.GetMonth();
        notify->day = date.GetDay();
        return;
    }
    // Refused text leaves the accepted flag as it came. The message names the field at fault, and
    // the focus goes back there because the box took it.
    const UINT field = notify->hdr.idFrom == IDC_CRITERIA_START ? IDS_ARCHIVE_FROM_FIELD : IDS_ARCHIVE_TO_FIELD;
    ShowMessageBoxEx(FormatText(LoadResString(IDS_ARCHIVE_BAD_DATE), 1024, LoadResString(field).c_str()),
                     MB_ICONEXCLAMATION);
    SetFocus(notify->hdr.hwndFrom);
}

LRESULT CArchiveCriteriaDlg::OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled)
{
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if ((header->idFrom == IDC_CRITERIA_START || header->idFrom == IDC_CRITERIA_END) &&
        static_cast<int>(header->code) == HBDPN_USERSTRING) {
        AnswerTypedDate(reinterpret_cast<HBDPNOTIFY*>(lParam));
        return 0;
    }
    if (header->idFrom == IDC_CRITERIA_PARTICIPANTS) {
        if (header->code == LVN_ITEMCHANGED) {
            EnableWindow(Item(IDC_CRITERIA_REMOVE), ListView_GetSelectedCount(header->hwndFrom) > 0);
            return 0;
        }
        if (header->code == LVN_DELETEITEM) {
            // Counterpart of the release in AddRow: the row's DN copy is freed here, for single
            // deletions and for clearing the list alike.
            delete reinterpret_cast<std::wstring*>(reinterpret_cast<NMLISTVIEW*>(lParam)->lParam);
            return 0;
        }
        if (header->code == LVN_DELETEALLITEMS) return FALSE;  // one LVN_DELETEITEM each frees its DN
    }
    handled = FALSE;
    return 0;
}

void CArchiveCriteriaDlg::AddRow(const ArchiveParticipant& p)
{
    HWND list = Item(IDC_CRITERIA_PARTICIPANTS);
    auto dn = std::make_unique<std::wstring>(p.dn);
    // Rows go in at index 0, so the newest participant is on top. Until the insert succeeds the
    // unique_ptr still owns the DN, so a failed insert frees it.
    const int row = InsertListRow(list, 0, p.firstName, reinterpret_cast<LPARAM>(dn.get()));
    if (row < 0) return;
    dn.release();  // the row owns it now
    SetListCell(list, row, 1, p.lastName);
    SetListCell(list, row, 2, p.userId);
}

// Compares DNs exactly, case included. OnAdd uses it to keep a participant from being listed
// twice; names and user ids play no part.
bool CArchiveCriteriaDlg::HasDn(const std::wstring& dn) const
{
    HWND list = Item(IDC_CRITERIA_PARTICIPANTS);
    for (int row = 0, n = ListView_GetItemCount(list); row < n; ++row) {
        const std::wstring* held = RowDn(list, row);
        if (held != nullptr && *held == dn) return true;
    }
    return false;
}

// One criterion of any kind is enough to enable OK. Call it after changing the rows or the
// keyword.
void CArchiveCriteriaDlg::UpdateOkButton()
{
    const bool any = GetWindowTextLengthW(Item(IDC_CRITERIA_START)) > 0 ||
                     GetWindowTextLengthW(Item(IDC_CRITERIA_END)) > 0 ||
                     GetWindowTextLengthW(Item(IDC_CRITERIA_KEYWORD)) > 0 ||
                     ListView_GetItemCount(Item(IDC_CRITERIA_PARTICIPANTS)) > 0;
    EnableWindow(Item(IDOK), any);
}

LRESULT CArchiveCriteriaDlg::OnKeywordCommand(WORD, WORD code, HWND, BOOL& handled)
{
    if (code == EN_CHANGE) UpdateOkButton();
    else handled = FALSE;
    return 0;
}

LRESULT CArchiveCriteriaDlg::OnAdd(WORD, WORD, HWND, BOOL&)
{
    // The find-user pages keep their result in shared state, so it is reset before the pages are
    // built and cleared again below, even when the wizard was cancelled.
    ResetFindUserPages(true, false, 2);
    PROPSHEETPAGEW pages[2];
    MakeFindUserPages(pages, 0);
    if (RunWizardSheet(hwnd_, pages, 2) == 1) {
        HWND list = Item(IDC_CRITERIA_PARTICIPANTS);
        // Index -1 addresses all rows, so the old selection is gone before the new top row is
        // selected.
        ListView_SetItemState(list, -1, 0, LVIS_SELECTED);
        auto& chosen = FoundContacts();
        // Contacts picked from the list win; a typed user id is looked up only when none was
        // picked.
        if (!chosen.empty()) {
            for (const auto& contact : chosen) {
                if (!contact) continue;
                const ArchiveParticipant p = ParticipantOf(contact.Get());
                if (!HasDn(p.dn)) AddRow(p);
            }
        } else if (!FoundTypedUserId().empty()) {
            qpcom::ComPtr<IQPContact> contact;
            *contact.Out() = CClientSession::Global().LookupUser(FoundTypedUserId().c_str());
            if (!contact) {
                ShowProviderError(QPErrorCode(0));
            } else {
                const ArchiveParticipant p = ParticipantOf(contact.Get());
                if (!HasDn(p.dn)) AddRow(p);
            }
        }
        // Row 0 is the participant added last, given the insertion order in AddRow.
        if (ListView_GetItemCount(list) > 0)
            ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    UpdateOkButton();
    ClearFoundContacts();
    return 0;
}

LRESULT CArchiveCriteriaDlg::OnRemove(WORD, WORD, HWND, BOOL&)
{
    HWND list = Item(IDC_CRITERIA_PARTICIPANTS);
    int last = -1;
    // The search restarts from the top after each deletion because later rows move up. With rows 1
    // and 3 of five selected, row 1 goes, old row 3 becomes row 2 and goes next; last is then 2
    // and three rows are left, so row 2 is selected below.
    for (int row; (row = ListView_GetNextItem(list, -1, LVNI_SELECTED)) >= 0;) {
        ListView_DeleteItem(list, row);
        last = row;
    }
    const int left = ListView_GetItemCount(list);
    if (last >= 0 && left > 0) {
        const int row = std::min(last, left - 1);
        ListView_SetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    SetFocus(list);
    UpdateOkButton();
    return 0;
}

LRESULT CArchiveCriteriaDlg::OnHelp(WORD, WORD, HWND, BOOL&)
{
    ShowHelpFile(hwnd_);
    return 0;
}

LRESULT CArchiveCriteriaDlg::OnCancel(WORD, WORD, HWND, BOOL&)
{
    EndDialog(0);
    return 0;
}

LRESULT CArchiveCriteriaDlg::OnOk(WORD, WORD, HWND, BOOL&)
{
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));
    wchar_t keyword[1024] = {};
    GetDlgItemTextW(hwnd_, IDC_CRITERIA_KEYWORD, keyword, 1024);
    criteria_.keyword = keyword;
    // Clearing first makes an unchecked field all zero, the stored form of no date. Only year,
    // month and day are copied, so the time stays at midnight, the day start that EndOfDayBound
    // expects.
    auto readDate = [this](int id, SYSTEMTIME* date) {
        *date = SYSTEMTIME{};
        if (SendDlgItemMessageW(hwnd_, id, HBDPM_ISUNCHECKED, 0, 0) == 1) return;
        SYSTEMTIME read{};
        SendDlgItemMessageW(hwnd_, id, HBDPM_GETDATE, 0, reinterpret_cast<LPARAM>(&read));
        date->wYear = read.wYear;
        date->wMonth = read.wMonth;
        date->wDay = read.wDay;
    };
    readDate(IDC_CRITERIA_START, &criteria_.start);
    readDate(IDC_CRITERIA_END, &criteria_.end);
    HWND list = Item(IDC_CRITERIA_PARTICIPANTS);
    criteria_.participants.clear();
    for (int row = 0, n = ListView_GetItemCount(list); row < n; ++row) {
        // The DN is copied out while the row still exists; closing the dialog destroys the list
        // and its rows.
        const std::wstring* dn = RowDn(list, row);
        criteria_.participants.push_back({ListCell(list, row, 0, kFieldLimit), ListCell(list, row, 1, kFieldLimit), ListCell(list, row, 2, kFieldLimit),
                                          Limited(dn != nullptr ? *dn : std::wstring())});
    }
    // CreateSearch reads criteria_, so it must follow the write-back above. The dialog ends with 1
    // even when no search could be created, so callers have to check Search().
    if (CreateSearch()) wrap::Search(search_.Get(), 1);
    SetCursor(previous);
    EndDialog(1);
    return 0;
}

}  // namespace qpcl
