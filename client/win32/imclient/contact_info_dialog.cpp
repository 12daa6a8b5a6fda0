// The contact information dialog (contact_info_dialog.h).
#include "client/win32/imclient/contact_info_dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

struct LabelEntry {
    const wchar_t* property;
    UINT text;
};
// PropertyLabel searches this table from the top and takes the first exact match. A name without
// an entry is still shown, only under its raw name, so an entry is needed just where the label
// should differ.
constexpr LabelEntry kPropertyLabels[] = {
    {L"Internet EMail Address", IDS_LABEL_EMAIL},  {L"OU", IDS_LABEL_DEPARTMENT},
    {L"Title", IDS_LABEL_TITLE},                   {L"personalTitle", IDS_LABEL_PERSONAL_TITLE},
    {L"L", IDS_LABEL_LOCATION},                    {L"Description", IDS_LABEL_DESCRIPTION},
    {L"telephoneNumber", IDS_LABEL_TELEPHONE},     {L"mailstop", IDS_LABEL_MAILSTOP},
};

// The width of `text` in the dialog's font.
int TextWidth(HWND dialog, const std::wstring& text)
{
    // A DC from GetDC starts with the system font, so the dialog's own font is selected before
    // measuring and the old one put back before the release. DT_CALCRECT only fills the rectangle
    // and draws nothing; DT_NOPREFIX makes an ampersand count as a character.
    RECT extent{};
    HDC dc = GetDC(dialog);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
    DrawTextW(dc, text.c_str(), -1, &extent, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(dialog, dc);
    return extent.right - extent.left;
}

void InsertColumn(HWND list, int index, UINT title, int width)
{
    const std::wstring text = LoadResString(title);
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH;
    column.fmt = LVCFMT_LEFT;
    column.cx = width;
    column.pszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(list, LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&column));
}

// Widens, never narrows, column `index` to hold `text` with a margin.
void WidenColumn(HWND dialog, HWND list, int index, const std::wstring& text)
{
    // With 15 pixels of margin, a text 100 pixels wide wants 115: a column of 90 grows to 115, one
    // of 120 stays as it is.
    const int wanted = TextWidth(dialog, text) + 15;
    if (wanted > SendMessageW(list, LVM_GETCOLUMNWIDTH, index, 0)) SendMessageW(list, LVM_SETCOLUMNWIDTH, index, wanted);
}

}  // namespace

std::wstring PropertyLabel(const wchar_t* name)
{
    const std::wstring property = name != nullptr ? name : L"";
    const auto entry = std::find_if(std::begin(kPropertyLabels), std::end(kPropertyLabels),
                                    [&](const LabelEntry& e) { return property == e.property; });
    if (entry == std::end(kPropertyLabels)) return property;
    std::wstring label = LoadResString(entry->text);
    // A language library without this string yields the raw property name, so a row never has a
    // blank label for a known property.
    return label.empty() ? property : label;
}

CContactInfoDlg::CContactInfoDlg(IQPContact* contact, bool editable, const wchar_t* caption)
    : contact_(contact), editable_(editable), caption_(caption != nullptr ? caption : L"")
{
}

int CContactInfoDlg::RunForSelection(CContactListWnd* pane, bool editable)
{
    if (pane == nullptr || CClientSession::Global().GetUser() == nullptr) return 0;
    IQPContact* contact = pane->GetSingleSelectedContact();
    if (contact == nullptr) return 0;
    // The pane lends the row's pointer without a reference. The dialog takes its own, because its
    // modal loop keeps dispatching messages and the row may go away meanwhile.
    return CContactInfoDlg(contact, editable, nullptr).Run();
}

int CContactInfoDlg::RunForContact(IQPContact* contact, bool editable, const wchar_t* caption)
{
    if (contact == nullptr) return 0;
    return CContactInfoDlg(contact, editable, caption).Run();
}

int CContactInfoDlg::Run()
{
    return DoModal(State().languageLibrary, IDD_CONTACT_INFO, GetActiveWindow()) != IDCANCEL ? 1 : 0;
}

LRESULT CContactInfoDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    IQPContact* contact = contact_.Get();
    dialogFont_.ApplyDialogFont(hwnd_);
    if (!caption_.empty()) SetWindowTextW(hwnd_, caption_.c_str());
    // One template serves both forms: the edit field and the static full-name field stand for each
    // other, and the one not used is hidden. The editable form shows the display name, which OnOK
    // saves; the read-only form shows the full name and relabels the field.
    if (editable_) {
        ShowWindow(Item(IDC_INFO_FULL_NAME), SW_HIDE);
        SetDlgItemTextW(hwnd_, IDC_INFO_NAME, GetContactDisplayName(contact).Text());
        // The limit holds for typing and pasting only; a longer name already set by the line above
        // stays whole.
        SendDlgItemMessageW(hwnd_, IDC_INFO_NAME, EM_LIMITTEXT, 64, 0);
    } else {
        ShowWindow(Item(IDC_INFO_NAME), SW_HIDE);
        SetDlgItemTextW(hwnd_, IDC_INFO_FULL_NAME, wrap::GetFullName(contact).Text());
        SetDlgItemTextW(hwnd_, IDC_INFO_NAME_LABEL, LoadResString(IDS_INFO_FULL_NAME_LABEL).c_str());
    }
    SetDlgItemTextW(hwnd_, IDC_INFO_USER_ID, wrap::GetDisplayUserID(contact).Text());
    SetDlgItemTextW(hwnd_, IDC_INFO_FIRST_NAME, wrap::GetFirstName(contact).Text());
    SetDlgItemTextW(hwnd_, IDC_INFO_LAST_NAME, wrap::GetLastName(contact).Text());
    if (Item(IDC_INFO_STATUS) != nullptr)
        SetDlgItemTextW(hwnd_, IDC_INFO_STATUS, GetContactAvailabilityText(contact).Text());
    FillProperties();
    // This must follow the filling of the name field: setting an edit control's text raises
    // EN_CHANGE, on which OnNameCommand enables OK.
    if (editable_) {
        // Nothing to save until the name is edited.
        EnableWindow(Item(IDOK), FALSE);
    } else {
        // Cancel is the one button left here and reads as Close. It still ends the dialog with
        // IDCANCEL, so closing the read-only form makes Run answer 0.
        SetDlgItemTextW(hwnd_, IDCANCEL, LoadResString(IDS_INFO_CLOSE).c_str());
        ShowWindow(Item(IDOK), SW_HIDE);
    }
    return TRUE;
}

void CContactInfoDlg::FillProperties()
{
    HWND list = Item(IDC_INFO_PROPERTIES);
    if (list == nullptr) return;
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    RECT client{};
    GetClientRect(list, &client);
    const int width = client.right - client.left;
    InsertColumn(list, 0, IDS_PROPERTY_COLUMN, width / 4);
    // The value column takes what the first leaves, less the width of a vertical scroll bar. With
    // a client width of 400 and a 17-pixel bar the columns get 100 and 283.
    InsertColumn(list, 1, IDS_VALUE_COLUMN, width - width / 4 - GetSystemMetrics(SM_CXVSCROLL));

    const long count = wrap::GetProperties(contact_.Get());
    if (count == 0) EnableWindow(list, FALSE);
    std::wstring longestLabel, longestValue;
    for (long i = 0; i < count; ++i) {
        qpcom::Bstr name, value;
        // A property that cannot be read is left out and the loop goes on with the next.
        if (FAILED(wrap::GetProperty(contact_.Get(), i, name.Out(), value.Out()))) continue;
        std::wstring label = PropertyLabel(name.Text());
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        // The row is appended at the current item count, not at i, since skipped properties leave
        // no gap: when property 1 of 0 to 2 fails, property 2 becomes row 1.
        item.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        item.pszText = label.data();
        const int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        if (row < 0) continue;
        // An insert sets only the first column, so the value follows as subitem 1 of the row index
        // that the insert returned.
        LVITEMW second{};
        second.iSubItem = 1;
        second.pszText = const_cast<wchar_t*>(value.Text());
        SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&second));
        // Character counts pick the candidate for each column; only that one text is measured in
        // pixels, after the loop.
        if (label.size() > longestLabel.size()) longestLabel = label;
        if (value.Length() > longestValue.size()) longestValue = value.Text();
    }
    WidenColumn(hwnd_, list, 0, longestLabel);
    WidenColumn(hwnd_, list, 1, longestValue);
}

LRESULT CContactInfoDlg::OnNameCommand(WORD code, WORD, HWND, BOOL& handled)
{
    if (code != EN_CHANGE || !editable_) {
        // Other notifications, and all of them in the read-only form, are left to the default
        // handling.
        handled = FALSE;
        return 0;
    }
    EnableWindow(Item(IDOK), GetWindowTextLengthW(Item(IDC_INFO_NAME)) > 0);
    return 0;
}

LRESULT CContactInfoDlg::OnOK(WORD, WORD, HWND, BOOL&)
{
    // The read-only form hides OK; Enter must not reach a save there either.
    if (!editable_) return 0;
    const int length = GetWindowTextLengthW(Item(IDC_INFO_NAME));
    if (length == 0) return 0;
    // The call needs room for the terminator but returns the length without it: for "Anna" the
    // buffer holds 5, the call gets 5 and answers 4, and the resize drops the spare character so
    // that the comparison below is exact.
    std::wstring typed(static_cast<size_t>(length) + 1, L'\0');
    typed.resize(static_cast<size_t>(GetDlgItemTextW(hwnd_, IDC_INFO_NAME, typed.data(), length + 1)));
    // An unchanged name asks nothing of the provider; a refused one keeps the dialog open with the typed name.
    if (typed != GetContactDisplayName(contact_.Get()).Text() &&
        FAILED(wrap::SetDisplayName(contact_.Get(), typed.c_str())))
        return 0;
    EndDialog(IDOK);
    return 0;
}

LRESULT CContactInfoDlg::OnCancel(WORD, WORD, HWND, BOOL&)
{
    EndDialog(IDCANCEL);
    return 0;
}

}  // namespace qpcl
