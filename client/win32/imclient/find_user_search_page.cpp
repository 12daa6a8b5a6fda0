// The find-user wizard's search page (dialog 306): the basic layout (a name to search or a user ID to
// add, chosen with two radio buttons the page checks itself) and the advanced layout (five criteria,
// each with an operator), the criteria kept in the shared state on every change, the sheet's buttons
// placed and enabled by what was typed, and the note about "*" before the search.
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/find_user_state.h"
#include "client/win32/imclient/find_user_wizard.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

// Turns what is typed on the page into the shared criteria and typedUserId, and keeps the sheet's
// buttons in step. NameMode, UserIdMode and AdvancedLayout each set up the controls and then call
// ReadCriteria and UpdateButtons, in that order, because the buttons are judged mainly by the
// stored texts. Typing takes the same two steps through OnCommand. The mode itself lives in
// criteria.advanced and the radio buttons; each activation posts a message that applies it again.
constexpr int kTextLimit = 128;

// The advanced rows in criteria order: label, text, operator list.
struct AdvancedRow {
    int label, text, op;
};
// Indexed by SearchCriteria::Field, so the rows must stay in the enum's order: kUserId is 2, and
// kRows[2] is the user-ID row.
constexpr AdvancedRow kRows[SearchCriteria::kFieldCount] = {
    {IDC_FIND_FIRST_LABEL, IDC_FIND_FIRST, IDC_FIND_FIRST_OP},
    {IDC_FIND_LAST_LABEL, IDC_FIND_LAST, IDC_FIND_LAST_OP},
    {IDC_FIND_ID_LABEL, IDC_FIND_ID, IDC_FIND_ID_OP},
    {IDC_FIND_TITLE_LABEL, IDC_FIND_TITLE, IDC_FIND_TITLE_OP},
    {IDC_FIND_DEPT_LABEL, IDC_FIND_DEPT, IDC_FIND_DEPT_OP},
};
constexpr int kBasicControls[] = {IDC_FIND_ADVANCED, IDC_FIND_BY_USER_ID, IDC_FIND_USER_ID_LABEL, IDC_FIND_USER_ID,
                                  IDC_FIND_BY_NAME,  IDC_FIND_NAME_LABEL, IDC_FIND_NAME,          IDC_FIND_NAME_HINT};
constexpr wchar_t kAdvancedValue[] = L"AdvancedSearch";

std::wstring ItemText(HWND page, int id)
{
    // The extra element is for the terminating null, which GetDlgItemTextW counts in its limit; a
    // full 128 characters fit.
    wchar_t text[kTextLimit + 1] = {};
    GetDlgItemTextW(page, id, text, kTextLimit + 1);
    return text;
}

void Show(HWND page, int id, bool on)
{
    ShowWindow(GetDlgItem(page, id), on ? SW_SHOW : SW_HIDE);
}
void Enable(HWND page, int id, bool on)
{
    EnableWindow(GetDlgItem(page, id), on ? TRUE : FALSE);
}
bool Checked(HWND page, int id)
{
    return IsDlgButtonChecked(page, id) == BST_CHECKED;
}

void ShowSheetButton(HWND page, int id, bool on)
{
    ShowWindow(GetDlgItem(GetParent(page), id), on ? SW_SHOW : SW_HIDE);
}

// Branches on criteria.advanced, so a layout change must set that flag before it gets here. Every
// field is written in both layouts, which leaves nothing over from the other one.
void ReadCriteria(HWND page)
{
    FindUserState& s = FindUser();
    SearchCriteria& c = s.criteria;
    if (c.advanced) {
        for (int f = 0; f < SearchCriteria::kFieldCount; ++f) {
            c.text[f] = ItemText(page, kRows[f].text);
            // Without a selection CB_GETCURSEL gives -1, which OperatorOfIndex turns into
            // starts-with.
            c.op[f] = OperatorOfIndex(static_cast<int>(SendDlgItemMessageW(page, kRows[f].op, CB_GETCURSEL, 0, 0)));
        }
        s.typedUserId.clear();
        return;
    }
    const std::wstring name = ItemText(page, IDC_FIND_NAME);
    for (int f = 0; f < SearchCriteria::kFieldCount; ++f) {
        // The one name goes to fields 0 and 1 and the rest are emptied: "abc" gives "abc", "abc"
        // and three empty texts.
        c.text[f] = f <= SearchCriteria::kLastName ? name : std::wstring();
        c.op[f] = QPSearchStartsWith;
    }
    s.typedUserId = ItemText(page, IDC_FIND_USER_ID);
}

void UpdateButtons(HWND page)
{
    const FindUserState& s = FindUser();
    DWORD flags = 0;
    if (!s.criteria.advanced && Checked(page, IDC_FIND_BY_USER_ID)) {
        // A user ID made only of "*" counts as nothing typed and leaves Finish disabled.
        flags = HasSearchText(s.typedUserId) ? PSWIZB_FINISH : PSWIZB_DISABLEDFINISH;
    } else {
        flags = PSWIZB_DISABLEDFINISH;
        // One usable field is enough: a title of "eng" with the other four empty enables Next,
        // while "**" alone does not.
        for (const std::wstring& text : s.criteria.text)
            if (HasSearchText(text)) flags |= PSWIZB_NEXT;
    }
    // Back is offered from 3 pages up; pageCount starts at 2, which leaves it off.
    if (s.pageCount >= 3) flags |= PSWIZB_BACK;
    PostMessageW(GetParent(page), PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags));
}

void NameMode(HWND page)
{
    CheckRadioButton(page, IDC_FIND_BY_NAME, IDC_FIND_BY_USER_ID, IDC_FIND_BY_NAME);
    for (int id : {IDC_FIND_USER_ID_LABEL, IDC_FIND_USER_ID}) Enable(page, id, false);
    for (int id : {IDC_FIND_NAME_LABEL, IDC_FIND_NAME, IDC_FIND_NAME_HINT, IDC_FIND_ADVANCED}) Enable(page, id, true);
    ShowSheetButton(page, kSheetNext, true);
    ShowSheetButton(page, kSheetFinish, false);
    // Comes after the enabling above, since a disabled field cannot take the focus.
    SetFocus(GetDlgItem(page, IDC_FIND_NAME));
    ReadCriteria(page);
    UpdateButtons(page);
}

// The counterpart of NameMode: a typed ID needs no search, so Finish stands where Next was, and
// the name fields are disabled along with the Advanced button.
void UserIdMode(HWND page)
{
    CheckRadioButton(page, IDC_FIND_BY_NAME, IDC_FIND_BY_USER_ID, IDC_FIND_BY_USER_ID);
    for (int id : {IDC_FIND_USER_ID_LABEL, IDC_FIND_USER_ID}) Enable(page, id, true);
    for (int id : {IDC_FIND_NAME_LABEL, IDC_FIND_NAME, IDC_FIND_NAME_HINT, IDC_FIND_ADVANCED}) Enable(page, id, false);
    ShowSheetButton(page, kSheetNext, false);
    ShowSheetButton(page, kSheetFinish, true);
    SetFocus(GetDlgItem(page, IDC_FIND_USER_ID));
    ReadCriteria(page);
    UpdateButtons(page);
}

// IDC_FIND_ADVANCED is among the basic controls and IDC_FIND_BASIC goes with the rows, so just one
// of the two switch buttons shows.
void ShowAdvancedRows(HWND page, bool on)
{
    for (const AdvancedRow& row : kRows)
        for (int id : {row.label, row.text, row.op}) Show(page, id, on);
    Show(page, IDC_FIND_BASIC, on);
    for (int id : kBasicControls) Show(page, id, !on);
}

void BasicLayout(HWND page)
{
    ShowAdvancedRows(page, false);
    // Cleared before the mode function runs; otherwise ReadCriteria would still read the hidden
    // advanced rows.
    FindUser().criteria.advanced = false;
    if (Checked(page, IDC_FIND_BY_USER_ID)) UserIdMode(page);
    else NameMode(page);
}

void AdvancedLayout(HWND page)
{
    ShowAdvancedRows(page, true);
    FindUser().criteria.advanced = true;
    ShowSheetButton(page, kSheetNext, true);
    ShowSheetButton(page, kSheetFinish, false);
    SetFocus(GetDlgItem(page, IDC_FIND_FIRST));
    ReadCriteria(page);
    UpdateButtons(page);
}

// A window rectangle in the sheet's client coordinates.
RECT SheetRect(HWND sheet, int id)
{
    RECT r{};
    GetWindowRect(GetDlgItem(sheet, id), &r);
    // Converts both corners, as two points, from screen to sheet coordinates.
    MapWindowPoints(nullptr, sheet, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Next and Finish share Finish's place; Back stands one gap (Finish to Cancel) to their left.
void StoreButtonPlaces(HWND page)
{
    HWND sheet = GetParent(page);
    const RECT cancel = SheetRect(sheet, IDCANCEL), finish = SheetRect(sheet, kSheetFinish);
    const RECT next = SheetRect(sheet, kSheetNext), back = SheetRect(sheet, kSheetBack);
    LONG width = 0;
    // Back gets the widest of the three widths. With Finish from 300 to 375, Cancel starting at
    // 385 and a widest button of 75, the gap is 10 and Back runs from 215 to 290.
    for (const RECT& r : {back, next, finish}) width = std::max(width, r.right - r.left);
    const LONG gap = cancel.left - finish.right;
    FindUserState& s = FindUser();
    s.backPlace = RECT{finish.left - gap - width, finish.top, finish.left - gap, finish.bottom};
    s.nextPlace = finish;
    s.placesSet = true;
}

bool StoredAdvancedFlag()
{
    return CClientSettings::Global().ReadProductValue(kAdvancedValue, L"0") == L"1";
}

UINT FocusMessage()
{
    static const UINT message = RegisterWindowMessageW(L"QPWizardFocus");
    return message;
}

void OnInitDialog(HWND page)
{
    FindUserState& s = FindUser();
    s.header = std::make_unique<CWizardHeader>();
    SubclassHeaderBitmap(*s.header, page, IDC_WIZARD_HEADER);
    StoreButtonPlaces(page);
    for (const AdvancedRow& row : kRows) {
        // The order must match OperatorOfIndex, which reads the selection as 0 starts-with, 1
        // contains, 2 equals.
        for (UINT text : {IDS_OP_STARTS_WITH, IDS_OP_CONTAINS, IDS_OP_EQUALS})
            SendDlgItemMessageW(page, row.op, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadResString(text).c_str()));
        SendDlgItemMessageW(page, row.op, CB_SETCURSEL, 0, 0);
    }
    // The same limit as ItemText's buffer, so typed text is never cut off when it is read.
    for (int id : {IDC_FIND_NAME, IDC_FIND_USER_ID, IDC_FIND_FIRST, IDC_FIND_LAST, IDC_FIND_ID, IDC_FIND_TITLE,
                   IDC_FIND_DEPT})
        SendDlgItemMessageW(page, id, EM_LIMITTEXT, kTextLimit, 0);
    const bool advanced = StoredAdvancedFlag();
    IQPUser* user = CClientSession::Global().GetUser();
    if (user == nullptr || wrap::CanSearch(user) == 0) {
        // Only a direct add by user ID is possible.
        CheckRadioButton(page, IDC_FIND_BY_NAME, IDC_FIND_BY_USER_ID, IDC_FIND_BY_USER_ID);
        BasicLayout(page);
        Enable(page, IDC_FIND_BY_NAME, false);
    } else if (advanced) {
        // Run first so that a radio button is checked beneath the advanced layout; a later switch
        // to the basic layout then finds name mode.
        NameMode(page);
        AdvancedLayout(page);
    } else {
        ShowAdvancedRows(page, false);
        s.criteria.advanced = false;
        NameMode(page);
    }
}

// Next: the layout is kept for the next run; a "*" in the criteria gets a note, then the search runs.
void OnWizardNext(HWND page)
{
    const FindUserState& s = FindUser();
    CClientSettings::Global().WriteProductValue(kAdvancedValue, s.criteria.advanced ? L"1" : L"0");
    bool star = false;
    if (s.criteria.advanced) {
        for (const std::wstring& text : s.criteria.text) star = star || text.find(L'*') != std::wstring::npos;
    } else {
        // The first name is enough here, because in the basic layout ReadCriteria puts the same
        // text into the last name.
        star = s.criteria.text[SearchCriteria::kFirstName].find(L'*') != std::wstring::npos ||
               s.typedUserId.find(L'*') != std::wstring::npos;
    }
    if (!star) return;
    std::wstring note = LoadResString(IDS_WILDCARD_NOTE);
    if (!s.criteria.advanced) note += L" \n\n" + LoadResString(IDS_WILDCARD_BASIC_NOTE);
    ShowMessage(note);
    (void)page;
}

void OnSetActive(HWND page)
{
    UpdateButtons(page);
    MoveSheetButtons(page, true);
    ApplyFinishText(page);
    // Posted so that it runs after the sheet has finished activating the page and placed the focus
    // itself. Its handler also shows Next again after the results page has hidden it.
    PostMessageW(page, FocusMessage(), 0, 0);
}

void OnCommand(HWND page, WORD code, WORD id)
{
    if (code == EN_CHANGE) {
        ReadCriteria(page);
        UpdateButtons(page);
    } else if (code == CBN_SELENDOK) {
        // An operator does not affect which buttons are enabled, so only the criteria are read
        // again.
        ReadCriteria(page);
    }
    if (code != BN_CLICKED) return;
    switch (id) {
    case IDC_FIND_BASIC: BasicLayout(page); break;
    case IDC_FIND_ADVANCED: AdvancedLayout(page); break;
    // Plain radio buttons: a click on the unchecked one selects its mode, on the checked one the other.
    case IDC_FIND_BY_USER_ID:
        if (!Checked(page, IDC_FIND_BY_USER_ID)) UserIdMode(page);
        else NameMode(page);
        break;
    case IDC_FIND_BY_NAME:
        if (Checked(page, IDC_FIND_BY_NAME)) UserIdMode(page);
        else NameMode(page);
        break;
    default: break;
    }
}

}  // namespace

INT_PTR CALLBACK FindUserSearchPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Registration returns 0 on failure, and 0 is also WM_NULL, so the second test keeps a stray
    // WM_NULL from resetting the layout.
    if (message == FocusMessage() && message != 0) {
        if (FindUser().criteria.advanced) AdvancedLayout(page);
        else if (Checked(page, IDC_FIND_BY_USER_ID)) UserIdMode(page);
        else NameMode(page);
        return TRUE;
    }
    switch (message) {
    // FALSE keeps the focus that the mode functions have set; TRUE would let the dialog manager
    // move it to its default control.
    case WM_INITDIALOG: OnInitDialog(page); return FALSE;
    case WM_COMMAND: OnCommand(page, HIWORD(wParam), LOWORD(wParam)); return TRUE;
    case WM_NOTIFY:
        switch (reinterpret_cast<NMHDR*>(lParam)->code) {
        case PSN_SETACTIVE:
            OnSetActive(page);
            SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
            return TRUE;
        case PSN_WIZNEXT:
            OnWizardNext(page);
            // 0 lets the sheet go on to the results page, so the note about "*" informs the user
            // without holding up the search.
            SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
            return TRUE;
        default: return FALSE;
        }
    case WM_DESTROY:
        if (FindUserState& s = FindUser(); s.header) {
            // The window goes first, because its handle is read from the object that reset() then
            // deletes.
            DestroyWindow(s.header->Handle());
            s.header.reset();
        }
        return FALSE;
    default: return FALSE;
    }
}

}  // namespace qpcl
