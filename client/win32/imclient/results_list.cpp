// The search results list: attaching to the dialog's list view, rows (sorting, drawing, measuring), the
// tip and the double click.
#include "client/win32/imclient/results_list.h"

#include <commctrl.h>

#include <algorithm>

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/results_rules.h"

namespace qpcl {

namespace {

// Turns a dialog's list view into an owner-drawn, sortable list of contacts with a hover tip.
// Attach takes over the control and has to succeed before the rest has a window to work on. A
// row's item data is an IQPContact pointer, which Compare, DrawItem and OnTimer cast back; KeyOf
// makes the text that is sorted and, outside the presence column, drawn. The tip is driven by
// tipTimer_ and tipRect_: a mouse move starts the timer, and its expiry shows the tip and stores
// the row's rectangle, against which later moves are tested.
constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr DWORD kListStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS |
                             LVS_NOLABELWRAP | LVS_OWNERDRAWFIXED;
// The high word 0x5081 holds the WS_ flags, the low word the LVS_ ones: 0x1 + 0x8 + 0x80 + 0x400 =
// 0x489. Changing a flag stops the build until this value is changed too.
static_assert(kListStyle == 0x50810489);

}  // namespace

qpcom::WindowClass& CResultsList::WindowClassInfo()
{
    static qpcom::WindowClass cls{WC_LISTVIEWW};
    return cls;
}

CResultsList::CResultsList() : header_(this, 1) {}

CResultsList::~CResultsList()
{
    if (IsWindow() && tipTimer_ != 0) KillTimer(hwnd_, kResultsTipTimer);
    if (tip_.IsWindow()) tip_.Destroy();
}

HWND CResultsList::Attach(HWND dialog, int controlId)
{
    HWND list = GetDlgItem(dialog, controlId);
    if (list == nullptr || !SubclassWindow(list)) return nullptr;
    SetWindowLongPtrW(hwnd_, GWL_STYLE, kListStyle);
    SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, GetWindowLongPtrW(hwnd_, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
    // SWP_FRAMECHANGED makes the window recalculate its frame; without it the border styles set
    // above may not show.
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    Send(LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP,
         LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
    tip_.CreateTip(hwnd_);
    header_.SubclassWindow(reinterpret_cast<HWND>(Send(LVM_GETHEADER)));
    icons_.LoadFromResource(State().languageLibrary, IDB_PRESENCE_STRIP);
    int width = 0, height = 0;
    // The strip holds square cells, so its height is also the cell width: a 96 by 16 strip has six
    // cells.
    if (icons_.GetSize(&width, &height)) icons_.SetCellWidth(height);
    arrowUp_.LoadFromResource(State().languageLibrary, IDB_RESULTS_SORT_UP);
    arrowDown_.LoadFromResource(State().languageLibrary, IDB_RESULTS_SORT_DOWN);
    sortColumn_ = kResultsFirstNameColumn;
    ascending_ = true;
    pressedItem_ = -1;
    SetRectEmpty(&tipRect_);
    LoadColumns();
    InvalidateRect(hwnd_, nullptr, TRUE);
    return hwnd_;
}

void CResultsList::SetFrozen(bool frozen)
{
    frozen_ = frozen;
    // While frozen, Compare also calls all rows equal, so a sort then has no effect. Thawing
    // repaints but doesn't sort; the caller has to do that.
    Send(WM_SETREDRAW, frozen ? FALSE : TRUE);
    if (!frozen) InvalidateRect(hwnd_, nullptr, TRUE);
}

void CResultsList::SortInitial()
{
    const std::vector<int> ids = ColumnIds();
    // Presence is passed over as the first sort column when another follows it: presence, first
    // name gives first name, while presence alone is used. With no columns the earlier choice
    // stays.
    if (!ids.empty()) sortColumn_ = ids[0] == kResultsPresenceColumn && ids.size() > 1 ? ids[1] : ids[0];
    ascending_ = true;
    Sort();
}

void CResultsList::SortByColumn(int headerItem)
{
    const int id = ColumnIdAt(headerItem);
    if (id == 0) return;  // the hidden column
    if (id == sortColumn_) {
        ascending_ = !ascending_;
    } else {
        sortColumn_ = id;
        ascending_ = true;
    }
    Sort();
}

void CResultsList::SelectAll()
{
    LVITEMW item{};
    item.state = LVIS_SELECTED;
    item.stateMask = LVIS_SELECTED;
    // Item index -1 applies the state to every row.
    Send(LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
}

void CResultsList::Sort()
{
    // The list view hands Compare the item data of two rows, not their indexes, and `this` as the
    // third argument.
    Send(LVM_SORTITEMS, reinterpret_cast<WPARAM>(this), reinterpret_cast<LPARAM>(&CResultsList::Compare));
    if (header_.IsWindow()) InvalidateRect(header_, nullptr, TRUE);
}

// Presence is given as a text key so that all columns can be compared the same way. An unknown
// column yields empty text, which leaves rows equal when sorting and draws nothing.
std::wstring CResultsList::KeyOf(IQPContact* user, int column) const
{
    switch (column) {
    case kResultsPresenceColumn: return PresenceSortKey(wrap::GetAvailability(user));
    case kResultsFirstNameColumn: return wrap::GetFirstName(user).Text();
    case kResultsLastNameColumn: return wrap::GetLastName(user).Text();
    case kResultsFullNameColumn: return wrap::GetFullName(user).Text();
    case kResultsUserIdColumn: return wrap::GetDisplayUserID(user).Text();
    case kResultsDepartmentColumn: return wrap::GetDepartment(user).Text();
    case kResultsTitleColumn: return wrap::GetTitle(user).Text();
    default: return std::wstring();
    }
}

int CALLBACK CResultsList::Compare(LPARAM first, LPARAM second, LPARAM self)
{
    const auto* list = reinterpret_cast<const CResultsList*>(self);
    if (list->frozen_) return 0;
    auto* a = reinterpret_cast<IQPContact*>(first);
    auto* b = reinterpret_cast<IQPContact*>(second);
    if (a == nullptr || b == nullptr) return 0;
    const std::wstring keyA = list->KeyOf(a, list->sortColumn_), keyB = list->KeyOf(b, list->sortColumn_);
    // Descending order swaps the operands: for "Adams" and "Brown" the result is negative when
    // ascending and positive when descending.
    return list->ascending_ ? lstrcmpW(keyA.c_str(), keyB.c_str()) : lstrcmpW(keyB.c_str(), keyA.c_str());
}

void CResultsList::MeasureItem(MEASUREITEMSTRUCT* item)
{
    if (item == nullptr || !IsWindow()) return;
    HDC dc = GetDC(hwnd_);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(Send(WM_GETFONT)));
    RECT text{0, 0, 0, 0};
    DrawTextW(dc, L"Dummy", -1, &text, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    int width = 0, height = 0;
    icons_.GetSize(&width, &height);
    // The icon gets one spare pixel above and below: text 13 high and icons 16 high give a row of
    // 18. If the strip failed to load, the text height decides.
    item->itemHeight = static_cast<UINT>(std::max<LONG>(text.bottom - text.top, height + 2));
    item->itemWidth = static_cast<UINT>(ClientRect().right);
}

void CResultsList::DrawItem(const DRAWITEMSTRUCT* item)
{
    // Item -1 means there is no row to draw, as when an empty list has the focus.
    if (item == nullptr || item->itemID == static_cast<UINT>(-1)) return;
    auto* user = reinterpret_cast<IQPContact*>(item->itemData);
    if (user == nullptr) return;
    HDC dc = item->hDC;
    const bool selected = (item->itemState & ODS_SELECTED) != 0;
    const COLORREF oldText = SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    const COLORREF oldBack = SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    FillRect(dc, &item->rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    int x = item->rcItem.left;
    int stripWidth = 0, cell = 0;
    icons_.GetSize(&stripWidth, &cell);
    // The header allows dragging columns, so x advances in display order, not index order: widths
    // 20, 100 and 80 start at 0, 20 and 120 from the row's left edge.
    for (int index : DisplayOrder()) {
        const int width = static_cast<int>(Send(LVM_GETCOLUMNWIDTH, index));
        const RECT area{x, item->rcItem.top, x + width, item->rcItem.bottom};
        x += width;
        const int id = ColumnIdAt(index);
        if (id == kResultsPresenceColumn) {
            // Square cells; the icon is cut 2 pixels before the column's right edge.
            const int top = area.top + (area.bottom - area.top - cell) / 2;
            // IntersectClipRect can only shrink the clip region, so it is saved and restored;
            // otherwise the columns to the right would stay clipped away.
            const int saved = SaveDC(dc);
            IntersectClipRect(dc, area.left, area.top, area.right - 2, area.bottom);
            icons_.DrawCellTransparent(dc, RECT{area.left + 2, top, area.left + 2 + cell, top + cell}, kMagenta,
                                       PresenceIconCell(wrap::GetAvailability(user)));
            RestoreDC(dc, saved);
        } else {
            RECT text{area.left + 3, area.top, area.right - 3, area.bottom};
            // DT_NOPREFIX keeps an ampersand in a name or department from turning into an
            // underline.
            DrawTextW(dc, KeyOf(user, id).c_str(), -1, &text, DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
        }
    }
    if ((item->itemState & ODS_FOCUS) != 0 && GetFocus() == hwnd_) DrawFocusRect(dc, &item->rcItem);
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);
}

// Leaves tipRect_ as it is, so after a click on a row whose tip was showing, moves within that row
// don't bring the tip back.
void CResultsList::HideTip()
{
    tip_.Hide();
    if (tipTimer_ != 0) KillTimer(hwnd_, kResultsTipTimer);
    tipTimer_ = 0;
}

LRESULT CResultsList::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
{
    HideTip();
    // Runs while the window still exists; `handled` stays FALSE so that the list view does its own
    // cleanup too.
    SaveColumns();
    handled = FALSE;
    return 0;
}

LRESULT CResultsList::OnRepaintCommand(WORD, WORD, HWND, BOOL&)
{
    InvalidateRect(hwnd_, nullptr, TRUE);
    return 0;
}

LRESULT CResultsList::OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL& handled)
{
    if (!leaveTracking_) {
        // A leave request is used up by one WM_MOUSELEAVE, so OnMouseLeave clears the flag and the
        // next move asks again.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd_, 0};
        leaveTracking_ = TrackMouseEvent(&track) != FALSE;
    }
    // Each move cancels the pending timer and may start a new one, so the tip waits until the
    // mouse has rested for the hover time.
    if (tipTimer_ != 0) KillTimer(hwnd_, kResultsTipTimer);
    tipTimer_ = 0;
    const POINT point = PointOf(lParam);
    const bool inside = PtInRect(&tipRect_, point) != FALSE;
    if (!tip_.Visible() && !inside) {
        UINT hover = 400;
        SystemParametersInfoW(SPI_GETMOUSEHOVERTIME, 0, &hover, 0);
        tipTimer_ = SetTimer(hwnd_, kResultsTipTimer, hover, nullptr);
    } else if (tip_.Visible() && !inside) {
        tip_.Hide();
    }
    handled = FALSE;
    return 0;
}

LRESULT CResultsList::OnTimer(UINT, WPARAM id, LPARAM, BOOL& handled)
{
    if (id != kResultsTipTimer) {
        handled = FALSE;
        return 0;
    }
    // SetTimer repeats until killed, but the tip needs a single shot.
    KillTimer(hwnd_, kResultsTipTimer);
    tipTimer_ = 0;
    POINT point{};
    GetCursorPos(&point);
    ScreenToClient(hwnd_, &point);
    const RECT client = ClientRect();
    LVHITTESTINFO hit{};
    hit.pt = point;
    // The cursor may have left since the timer started, because OnMouseLeave doesn't stop it;
    // hence the fresh position and the test against the client area.
    if (PtInRect(&client, point) && Send(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)) >= 0 &&
        (hit.flags & (LVHT_ONITEMICON | LVHT_ONITEMLABEL)) != 0) {
        RECT bounds{};
        // LVM_GETITEMRECT reads the wanted part from `left` before overwriting the rectangle.
        bounds.left = LVIR_BOUNDS;
        Send(LVM_GETITEMRECT, static_cast<WPARAM>(hit.iItem), reinterpret_cast<LPARAM>(&bounds));
        tipRect_ = bounds;
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = hit.iItem;
        Send(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        if (auto* user = reinterpret_cast<IQPContact*>(item.lParam)) tip_.ShowFor(user);
    } else {
        SetRectEmpty(&tipRect_);
    }
    return 0;
}

LRESULT CResultsList::OnButton(UINT, WPARAM, LPARAM, BOOL& handled)
{
    HideTip();
    handled = FALSE;
    return 0;
}

// One selected row without Shift or Ctrl acts as the dialog's OK command; those keys extend or
// toggle the selection instead.
LRESULT CResultsList::OnDoubleClick(UINT, WPARAM keys, LPARAM, BOOL& handled)
{
    // Taken before the list view's own handling can move the selection.
    const bool press = Send(LVM_GETSELECTEDCOUNT) == 1 && (keys & (MK_SHIFT | MK_CONTROL)) == 0;
    handled = FALSE;
    if (press) SendMessageW(Parent(), WM_COMMAND, IDOK, 0);
    return 0;
}

LRESULT CResultsList::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL& handled)
{
    leaveTracking_ = false;
    POINT point{};
    GetCursorPos(&point);
    ScreenToClient(hwnd_, &point);
    // The mouse can also leave by moving onto another window above the row, such as the tip
    // itself; the cursor is then still inside tipRect_ and the tip stays up. The rectangle is
    // emptied afterwards, so the next move over the list hides it.
    if (!PtInRect(&tipRect_, point)) tip_.Hide();
    SetRectEmpty(&tipRect_);
    handled = FALSE;
    return 0;
}

}  // namespace qpcl
