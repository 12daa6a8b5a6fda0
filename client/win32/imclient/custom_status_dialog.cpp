// The custom status dialog and its editor.
#include "client/win32/imclient/custom_status_dialog.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <memory>

#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/notify_popup.h"
#include "client/win32/imclient/provider_error.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// Shows the saved statuses of the session's user in an owner-drawn list and lets them be added,
// changed and deleted. FillList copies the provider's statuses into heap rows, sorts them and
// hands each inserted row to its list item, which carries the pointer as lParam. New and Modify
// open a second modal dialog on a copy of a row. A change goes straight to the provider's
// settings, after which Refill rebuilds the list, so the provider stays the one source and the
// rows' indexes are renewed. Both window procedures reach their object through DialogObject and
// must cope with messages that arrive before WM_INITDIALOG.
constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr int kMostStatuses = 18;
// The two limits count characters without the terminating null; OnOK's buffers are one longer.
constexpr int kTitleLimit = 40;
constexpr int kReplyLimit = 256;

// The editor's cell and name for a state.
void EditorLook(QPPresenceState state, int* cell, UINT* name)
{
    // Idle shares the cell of away and differs only in name. A state not listed here is shown as
    // offline.
    switch (state) {
    case QPPrsBusy: *cell = 4, *name = IDS_STATE_BUSY; break;
    case QPPrsAway: *cell = 3, *name = IDS_STATE_AWAY; break;
    case QPPrsIdle: *cell = 3, *name = IDS_STATE_IDLE; break;
    case QPPrsAvailable: *cell = 2, *name = IDS_STATE_AVAILABLE; break;
    default: *cell = 5, *name = IDS_STATE_OFFLINE; break;
    }
}

// The presence strip, cut into square cells.
struct PresenceStrip {
    CBitmapImage image;
    int height = 0;
    PresenceStrip()
    {
        // The strip's height serves as the cell width, so a strip 16 pixels high is cut every 16
        // pixels.
        image.LoadFromResource(State().languageLibrary, IDB_PRESENCE_STRIP);
        int width = 0;
        image.GetSize(&width, &height);
        image.SetCellWidth(height);
    }
};

int RowHeight(HWND window, const PresenceStrip& strip)
{
    return std::max(strip.height, SampleTextHeight(window));
}

// The object of a dialog run with DialogBoxParamW (its lParam), kept from WM_INITDIALOG on; null before.
template <class Dialog>
Dialog* DialogObject(HWND dialog, UINT message, LPARAM lParam)
{
    if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    return reinterpret_cast<Dialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

// Rows of control `id`: as wide as it and as high as the strip or a line of text. Asked while the
// control is made, before WM_INITDIALOG, so the strip is measured here.
void MeasureRow(HWND dialog, int id, MEASUREITEMSTRUCT* measure)
{
    PresenceStrip strip;
    RECT r{};
    GetClientRect(GetDlgItem(dialog, id), &r);
    measure->itemWidth = static_cast<UINT>(r.right);
    measure->itemHeight = static_cast<UINT>(RowHeight(dialog, strip));
}

// One row: highlight or window colour, the cell 3 pixels in, the text 5 pixels right of it.
void DrawRow(const DRAWITEMSTRUCT& item, const PresenceStrip& strip, int cell, const wchar_t* text, bool focus)
{
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    // GetSysColorBrush returns a brush the system owns, so it must not be deleted.
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const COLORREF color = SetTextColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    const int mode = SetBkMode(item.hDC, TRANSPARENT);
    if (focus) DrawFocusRect(item.hDC, &item.rcItem);
    RECT r = item.rcItem;
    r.left += 3;
    // Centres the square cell in the row: with a row of 20 pixels and a strip of 16 it starts 2
    // pixels below the top. MeasureRow makes no row lower than the strip, so the offset is not
    // negative there.
    RECT picture{r.left, r.top + (r.bottom - r.top - strip.height) / 2, r.left + strip.height, 0};
    picture.bottom = picture.top + strip.height;
    strip.image.DrawCellTransparent(item.hDC, picture, kMagenta, cell);
    r.left += strip.height + 5;
    // DT_NOPREFIX draws an ampersand in a title as it is. FillList measures with the same flag, so
    // its widths agree with what is drawn here.
    DrawTextW(item.hDC, text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    // The device context belongs to the control, so the text colour and background mode go back to
    // what they were.
    SetTextColor(item.hDC, color);
    SetBkMode(item.hDC, mode);
}

// Lives on the stack of ShowCustomStatusDialog while the modal dialog runs, so it is still there
// when the closing list sends its last notifications. The rows belong to the list items, not to
// this object.
class CCustomStatusDlg {
  public:
    explicit CCustomStatusDlg(IQPUser* user) : user_(user) {}
    INT_PTR DoModal(HWND owner)
    {
        return DialogBoxParamW(State().languageLibrary, MAKEINTRESOURCEW(IDD_CUSTOM_STATUS), owner, Proc,
                               reinterpret_cast<LPARAM>(this));
    }

  private:
    static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    HWND List() const { return GetDlgItem(hwnd_, IDC_STATUS_LIST); }
    // The row stays the list's property: the pointer is good only until the item is deleted, which
    // Refill does to all of them. Null when the item cannot be read.
    SavedStatusRow* RowAt(int item) const
    {
        LVITEMW lv{};
        lv.mask = LVIF_PARAM;
        lv.iItem = item;
        if (!SendMessageW(List(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&lv))) return nullptr;
        return reinterpret_cast<SavedStatusRow*>(lv.lParam);
    }
    // LVM_GETNEXTITEM searches after the given item, so -1 starts at the top, and it answers -1 at
    // the end. With items 0 and 2 selected the calls give 0, 2, -1. These are positions in the
    // sorted list, not provider indexes.
    std::vector<int> SelectedItems() const
    {
        std::vector<int> items;
        for (int i = -1; (i = static_cast<int>(SendMessageW(List(), LVM_GETNEXTITEM, i, LVNI_SELECTED))) >= 0;)
            items.push_back(i);
        return items;
    }
    void OnInitDialog();
    void FillList();
    void Refill();
    void UpdateButtons();
    void OnNew();
    void OnModify();
    void OnDelete();

    qpcom::ComPtr<IQPUser> user_;
    qpcom::ComPtr<IQPUserSettings> settings_;
    HWND hwnd_ = nullptr;
    CGdiHandle font_;
    PresenceStrip strip_;
};

INT_PTR CALLBACK CCustomStatusDlg::Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = DialogObject<CCustomStatusDlg>(dialog, message, lParam);
    // Comes before the null check below because this message is sent while the object is still
    // unknown; MeasureRow needs only the dialog.
    if (message == WM_MEASUREITEM) {
        MeasureRow(dialog, IDC_STATUS_LIST, reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        return TRUE;
    }
    if (message == WM_INITDIALOG) {
        self->hwnd_ = dialog;
        self->OnInitDialog();
        return TRUE;
    }
    if (self == nullptr) return FALSE;
    switch (message) {
    case WM_DRAWITEM: {
        const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        // An itemID of -1 means there is no item to draw, and zero item data means there is no row
        // behind it.
        if (item.itemID == static_cast<UINT>(-1) || item.itemData == 0) return TRUE;
        const auto* row = reinterpret_cast<const SavedStatusRow*>(item.itemData);
        // A list view keeps its focused item when the keyboard focus moves elsewhere, so the
        // control itself is checked too.
        const bool focus = (item.itemState & ODS_FOCUS) != 0 && GetFocus() == item.hwndItem;
        DrawRow(item, self->strip_, PopupStateCell(row->status.state), row->status.title.c_str(), focus);
        return TRUE;
    }
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom != IDC_STATUS_LIST) return FALSE;
        switch (header->code) {
        case LVN_ITEMCHANGED:
        case LVN_ITEMACTIVATE: self->UpdateButtons(); break;
        case NM_DBLCLK:
            // The button's state already holds UpdateButtons' rule, so a double click does nothing
            // unless exactly one row is selected and changes are allowed.
            if (IsWindowEnabled(GetDlgItem(dialog, IDC_STATUS_MODIFY))) self->OnModify();
            break;
        // The one place where an inserted row is freed. It is reached when Refill empties the list
        // and when the list is destroyed with the dialog.
        case LVN_DELETEITEM: delete reinterpret_cast<SavedStatusRow*>(reinterpret_cast<const NMLISTVIEW*>(lParam)->lParam); break;
        // LVN_DELETEALLITEMS also ends here and must be answered FALSE: TRUE would stop the
        // LVN_DELETEITEM for each item, and the rows would leak.
        default: return FALSE;
        }
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
        // OK has nothing left to store, as each change was written when it was made; both buttons
        // just close.
        case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
        case IDC_STATUS_NEW: self->OnNew(); return TRUE;
        case IDC_STATUS_DELETE: self->OnDelete(); return TRUE;
        case IDC_STATUS_MODIFY: self->OnModify(); return TRUE;
        default: return FALSE;
        }
    default: return FALSE;
    }
}

void CCustomStatusDlg::OnInitDialog()
{
    font_.ApplyDialogFont(hwnd_);
    CenterInWorkArea(hwnd_);
    // Must precede FillList and UpdateButtons. Without settings the list stays empty and all three
    // buttons are disabled.
    settings_ = qpcom::ComPtr<IQPUserSettings>::Adopt(wrap::GetUserSettings(user_.Get()));
    EnableWindow(GetDlgItem(hwnd_, IDC_STATUS_DELETE), FALSE);
    EnableWindow(GetDlgItem(hwnd_, IDC_STATUS_MODIFY), FALSE);
    RECT r{};
    GetClientRect(List(), &r);
    // The report view needs a column to show items. Its width is provisional; FillList sets the
    // final one.
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    column.cx = r.right;
    column.pszText = const_cast<wchar_t*>(L"");
    SendMessageW(List(), LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    FillList();
    UpdateButtons();
}

void CCustomStatusDlg::FillList()
{
    IQPUserSettings* settings = settings_.Get();
    if (settings == nullptr) return;
    long count = wrap::GetSavedStatusCount(settings);
    // A user with no statuses gets Away and Busy once. The flag set afterwards keeps them from
    // coming back when the user deletes every status. The count is read again because the
    // creations may have failed.
    if (count == 0 && wrap::GetCustomCreated(settings) == 0) {
        wrap::CreateSavedStatus(settings, QPPrsAway, LoadResString(IDS_STATE_AWAY).c_str(), L"");
        wrap::CreateSavedStatus(settings, QPPrsBusy, LoadResString(IDS_STATE_BUSY).c_str(), L"");
        wrap::SetCustomCreated(settings, 1);
        count = wrap::GetSavedStatusCount(settings);
    }
    std::vector<std::unique_ptr<SavedStatusRow>> rows;
    HDC dc = GetDC(List());
    // A fresh device context has the system font, so the list's own font is selected for the
    // widths to be right; the old one is put back before the release.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(List(), WM_GETFONT, 0, 0)));
    int widest = 0;
    for (long i = 0; i < count; ++i) {
        auto row = std::make_unique<SavedStatusRow>();
        // The provider's index is noted before sorting, since changes and removals address a
        // status by it. The row shown first may well have index 3.
        row->index = i;
        qpcom::Bstr title, reply;
        // An unreadable status is left out, while the rows after it keep their true provider
        // indexes.
        if (FAILED(wrap::GetSavedStatus(settings, i, &row->status.state, title.Out(), reply.Out()))) continue;
        row->status.title = title.Text();
        row->status.autoReply = reply.Text();
        RECT r{};
        DrawTextW(dc, row->status.title.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        widest = std::max<int>(widest, r.right - r.left);
        rows.push_back(std::move(row));
    }
    SelectObject(dc, old);
    ReleaseDC(List(), dc);
    // Statuses that compare equal keep the provider's order, so they do not swap places between
    // refills.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return CompareSavedStatuses(a->status, b->status) < 0; });
    for (size_t i = 0; i < rows.size(); ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<wchar_t*>(rows[i]->status.title.c_str());
        item.lParam = reinterpret_cast<LPARAM>(rows[i].get());
        // The first row is selected and focused, so each refill moves the selection back to the
        // top.
        item.state = item.stateMask = i == 0 ? LVIS_SELECTED | LVIS_FOCUSED : 0;
        // Ownership passes to the list only when the insertion succeeds; otherwise the unique_ptr
        // frees the row.
        if (SendMessageW(List(), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)) >= 0) rows[i].release();
    }
    RECT client{};
    GetClientRect(List(), &client);
    // The column fills the list at least, so the highlight spans it, and grows for a long title:
    // with a client width of 250, a widest title of 100 gives 250 and one of 300 gives 327. The 27
    // makes room for what DrawRow puts beside the text; a 16-pixel cell takes 3 + 16 + 5 = 24 of
    // it.
    SendMessageW(List(), LVM_SETCOLUMNWIDTH, 0, std::max<int>(widest + 27, client.right));
}

// Frees all rows through LVN_DELETEITEM, so no pointer from RowAt may be used after it.
void CCustomStatusDlg::Refill()
{
    SendMessageW(List(), LVM_DELETEALLITEMS, 0, 0);
    FillList();
    UpdateButtons();
}

// Safe to call repeatedly, as it works everything out from the list and the settings. New is
// enabled at 17 rows and disabled at 18; Delete takes one or more selected rows, Modify exactly
// one.
void CCustomStatusDlg::UpdateButtons()
{
    const bool may = settings_ && wrap::CanModifySavedStatusList(settings_.Get()) != 0;
    const int rows = static_cast<int>(SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0));
    const int selected = static_cast<int>(SendMessageW(List(), LVM_GETSELECTEDCOUNT, 0, 0));
    EnableWindow(GetDlgItem(hwnd_, IDC_STATUS_NEW), may && rows < kMostStatuses);
    EnableWindow(GetDlgItem(hwnd_, IDC_STATUS_DELETE), may && selected >= 1);
    EnableWindow(GetDlgItem(hwnd_, IDC_STATUS_MODIFY), may && selected == 1);
}

void CCustomStatusDlg::OnNew()
{
    SavedStatusRow row;
    // Away is preselected for a new status. The row's index is not used when the editor creates.
    row.status.state = QPPrsAway;
    if (RunStatusEditor(hwnd_, settings_.Get(), row, false) == IDOK) Refill();
}

void CCustomStatusDlg::OnModify()
{
    const std::vector<int> selected = SelectedItems();
    if (selected.size() != 1) return;
    const SavedStatusRow* row = RowAt(selected[0]);
    if (row == nullptr) return;
    // The copy keeps the editor independent of the row the list owns.
    const SavedStatusRow copy = *row;
    if (RunStatusEditor(hwnd_, settings_.Get(), copy, true) == IDOK) Refill();
}

void CCustomStatusDlg::OnDelete()
{
    bool skipped = false;
    QPErrorCode failure = QPErrorCode(0);
    {
        // The inner block ends the wait cursor before a message box can appear.
        WaitCursor wait;
        std::vector<SavedStatusRow> rows;
        for (int item : SelectedItems())
            if (const SavedStatusRow* row = RowAt(item)) rows.push_back(*row);
        const std::vector<long> indexes = StatusIndexesToRemove(rows, wrap::GetAvailability(user_.Get()),
                                                                GetContactAvailabilityText(user_.Get()).Text(), &skipped);
        // A failed removal does not stop the others; the last error is kept. The refill follows in
        // either case, so the list shows what the provider really holds.
        for (long index : indexes)
            if (FAILED(settings_->RemoveSavedStatus(index))) failure = CClientSession::Global().GetLastError();
        Refill();
        // The refill can disable the Delete button that was just pressed, and a disabled control
        // with the focus would swallow the keyboard.
        SetFocus(List());
    }
    // When a status was skipped and a removal failed as well, only the in-use message is shown.
    if (skipped) ShowMessageByIdEx(IDS_STATUS_IN_USE, MB_ICONEXCLAMATION);
    else if (failure != 0) ShowProviderError(failure);
}

// The editor of one status.
class CStatusEditorDlg {
  public:
    // Copies the row but only borrows the settings, which the caller must keep alive until DoModal
    // returns.
    CStatusEditorDlg(IQPUserSettings* settings, const SavedStatusRow& row, bool modify)
        : settings_(settings), row_(row), modify_(modify)
    {
    }
    INT_PTR DoModal(HWND owner)
    {
        return DialogBoxParamW(State().languageLibrary, MAKEINTRESOURCEW(IDD_STATUS_EDITOR), owner, Proc,
                               reinterpret_cast<LPARAM>(this));
    }

  private:
    static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    HWND States() const { return GetDlgItem(hwnd_, IDC_STATUS_STATE); }
    // CB_GETCURSEL answers a negative value when nothing is selected, which becomes QPPrsInvalid.
    QPPresenceState SelectedState() const
    {
        const LRESULT item = SendMessageW(States(), CB_GETCURSEL, 0, 0);
        if (item < 0) return QPPrsInvalid;
        return static_cast<QPPresenceState>(SendMessageW(States(), CB_GETITEMDATA, item, 0));
    }
    void OnInitDialog();
    // Away, busy and idle allow an automatic reply. The box is only disabled, not emptied, so OnOK
    // still reads and stores its text.
    void UpdateReplyState()
    {
        const QPPresenceState state = SelectedState();
        EnableWindow(GetDlgItem(hwnd_, IDC_STATUS_REPLY),
                     state != QPPrsInvalid && state != QPPrsOffline && state != QPPrsAvailable);
    }
    void OnOK();

    IQPUserSettings* settings_;
    SavedStatusRow row_;
    bool modify_;
    HWND hwnd_ = nullptr;
    CGdiHandle font_;
    PresenceStrip strip_;
};

INT_PTR CALLBACK CStatusEditorDlg::Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = DialogObject<CStatusEditorDlg>(dialog, message, lParam);
    if (message == WM_MEASUREITEM) {
        MeasureRow(dialog, IDC_STATUS_STATE, reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        return TRUE;
    }
    if (message == WM_INITDIALOG) {
        self->hwnd_ = dialog;
        self->OnInitDialog();
        return TRUE;
    }
    if (self == nullptr) return FALSE;
    switch (message) {
    case WM_DRAWITEM: {
        const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (item.itemID == static_cast<UINT>(-1)) return TRUE;
        int cell = 0;
        UINT name = 0;
        EditorLook(static_cast<QPPresenceState>(item.itemData), &cell, &name);
        DrawRow(item, self->strip_, cell, LoadResString(name).c_str(), (item.itemState & ODS_FOCUS) != 0);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: self->OnOK(); return TRUE;
        case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
        case IDC_STATUS_STATE:
            if (HIWORD(wParam) == CBN_SELCHANGE) self->UpdateReplyState();
            return TRUE;
        default: return FALSE;
        }
    default: return FALSE;
    }
}

void CStatusEditorDlg::OnInitDialog()
{
    font_.ApplyDialogFont(hwnd_);
    // Relies on an owner-drawn combo box without CBS_HASSTRINGS: the lParam is then kept as item
    // data instead of being read as a string. SelectedState, the selection loop below and
    // WM_DRAWITEM read the state back from there.
    for (QPPresenceState state : {QPPrsAway, QPPrsBusy})
        SendMessageW(States(), CB_ADDSTRING, 0, static_cast<LPARAM>(state));
    // A state another client stored keeps an item of its own, so that OK stores it unchanged.
    if (row_.status.state != QPPrsAway && row_.status.state != QPPrsBusy)
        SendMessageW(States(), CB_ADDSTRING, 0, static_cast<LPARAM>(row_.status.state));
    const LRESULT count = SendMessageW(States(), CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        if (SendMessageW(States(), CB_GETITEMDATA, i, 0) == static_cast<LRESULT>(row_.status.state))
            SendMessageW(States(), CB_SETCURSEL, i, 0);
    SetDlgItemTextW(hwnd_, IDC_STATUS_TITLE, row_.status.title.c_str());
    // EM_LIMITTEXT restricts what is typed, not text already set; a longer stored title is cut to
    // 40 characters when OnOK reads it.
    SendDlgItemMessageW(hwnd_, IDC_STATUS_TITLE, EM_LIMITTEXT, kTitleLimit, 0);
    SetDlgItemTextW(hwnd_, IDC_STATUS_REPLY, row_.status.autoReply.c_str());
    SendDlgItemMessageW(hwnd_, IDC_STATUS_REPLY, EM_LIMITTEXT, kReplyLimit, 0);
    // CB_SETCURSEL sends no CBN_SELCHANGE, so the reply box has to be set up by hand once.
    UpdateReplyState();
}

void CStatusEditorDlg::OnOK()
{
    const QPPresenceState state = SelectedState();
    wchar_t title[kTitleLimit + 1] = {}, reply[kReplyLimit + 1] = {};
    GetDlgItemTextW(hwnd_, IDC_STATUS_TITLE, title, kTitleLimit + 1);
    // Only a wholly empty title is refused, and the dialog stays open for another try; a title of
    // blanks passes.
    if (title[0] == L'\0') {
        ShowMessageByIdEx(IDS_STATUS_TITLE_EMPTY, MB_ICONHAND);
        SetFocus(GetDlgItem(hwnd_, IDC_STATUS_TITLE));
        return;
    }
    GetDlgItemTextW(hwnd_, IDC_STATUS_REPLY, reply, kReplyLimit + 1);
    // The index is used only when modifying and must still be the provider's current one. On
    // failure the dialog stays open with the input intact.
    const HRESULT hr = modify_ ? wrap::SetSavedStatus(settings_, row_.index, state, title, reply)
                               : wrap::CreateSavedStatus(settings_, state, title, reply);
    if (SUCCEEDED(hr)) EndDialog(hwnd_, IDOK);
}

}  // namespace

// Picks the statuses to remove, leaving out the one in use. With the current status Busy "Meeting"
// and rows Away "Lunch" (index 0), Busy "Meeting" (1) and Away "Gym" (4), the result is 4, 0 and
// `*skipped` is true.
std::vector<long> StatusIndexesToRemove(const std::vector<SavedStatusRow>& rows, QPPresenceState currentState,
                                        const std::wstring& currentTitle, bool* skipped)
{
    std::vector<long> indexes;
    *skipped = false;
    for (const SavedStatusRow& row : rows) {
        // State and title must both match; the automatic reply is not compared. Two rows alike in
        // both are both skipped.
        if (row.status.state == currentState && row.status.title == currentTitle) {
            *skipped = true;
            continue;
        }
        indexes.push_back(row.index);
    }
    // Highest first, so that a removal cannot shift an index still to come: taking 1 before 3
    // would leave the status once at 3 at 2.
    std::sort(indexes.begin(), indexes.end(), std::greater<long>());
    return indexes;
}

// IDOK means that the provider accepted the change and the caller should refill; without settings
// no dialog is shown.
INT_PTR RunStatusEditor(HWND owner, IQPUserSettings* settings, const SavedStatusRow& row, bool modify)
{
    if (settings == nullptr) return IDCANCEL;
    CStatusEditorDlg editor(settings, row, modify);
    return editor.DoModal(owner);
}

// The dialog procedure ends only with IDCANCEL, so the result does not tell whether anything was
// changed.
INT_PTR ShowCustomStatusDialog(HWND owner)
{
    IQPUser* user = CClientSession::Global().GetUser();
    if (user == nullptr) return IDCANCEL;
    CCustomStatusDlg dialog(user);
    return dialog.DoModal(owner);
}

}  // namespace qpcl
