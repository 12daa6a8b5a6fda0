// The search results list's header: its own painting with the sort arrow, the pressed item, the best
// width on a divider's double click, the column chooser, and the hidden column 0 that can never be sized,
// dragged or shown.
#include "client/win32/imclient/results_list.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/results_rules.h"

namespace qpcl {

namespace {

// Paints the list's header and handles its mouse input, while the control keeps doing the
// clicking, sizing and dragging. Most handlers only note something, such as the pressed item or a
// hit on the hidden column, and then clear `handled` so that the control sees the message too.
// Painting reads that state together with the sort column and direction. Hidden column 0 is
// guarded twice: the hit test and cursor handlers ignore the mouse over it, and the notification
// handler refuses changes the control announces for it.
constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr UINT kTitleFlags = DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;

// Draws a connected line through the points, of which there must be at least one. LineTo leaves
// out the final pixel, so end points lie one past the last pixel drawn.
void Line(HDC dc, int color, std::initializer_list<POINT> points)
{
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(color));
    HGDIOBJ old = SelectObject(dc, pen);
    const POINT* p = points.begin();
    MoveToEx(dc, p->x, p->y, nullptr);
    for (++p; p != points.end(); ++p) LineTo(dc, p->x, p->y);
    // The pen has to be out of the DC before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(pen);
}

std::wstring ItemText(HWND header, int index)
{
    wchar_t text[256] = {};
    HDITEMW item{};
    item.mask = HDI_TEXT;
    item.pszText = text;
    // The limit includes the terminator, so a title is read up to 255 characters.
    item.cchTextMax = 256;
    SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    return text;
}

HDHITTESTINFO HitTest(HWND header, POINT client)
{
    HDHITTESTINFO hit{};
    hit.pt = client;
    // -1 means no item; 0 would be taken for the hidden column.
    hit.iItem = -1;
    SendMessageW(header, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    return hit;
}

// HHT_ONDIVOPEN is reported for the divider of an item of zero width, so both flags count as a
// divider.
bool OnDivider(const HDHITTESTINFO& hit) { return (hit.flags & (HHT_ONDIVIDER | HHT_ONDIVOPEN)) != 0; }

int TextWidth(HDC dc, const std::wstring& text)
{
    RECT extent{0, 0, 0, 0};
    // DT_CALCRECT only measures and draws nothing; the caller must have selected the font already.
    DrawTextW(dc, text.c_str(), -1, &extent, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    return extent.right - extent.left;
}

}  // namespace

void CResultsList::DrawHeader(HDC dc)
{
    RECT client{};
    GetClientRect(header_, &client);
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(header_.Send(WM_GETFONT));
    // WM_GETFONT gives null when the control uses the system font, so a stock font stands in.
    HGDIOBJ oldFont = SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    SetBkMode(dc, TRANSPARENT);
    // The whole client area is filled here because WM_ERASEBKGND is answered without erasing.
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    Line(dc, COLOR_BTNTEXT, {{client.left, client.bottom - 1}, {client.right, client.bottom - 1}});
    // DisplayOrder leaves out index 0, so the hidden column is never painted.
    for (int index : DisplayOrder()) {
        RECT item{};
        header_.Send(HDM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
        const bool pressed = index == pressedItem_;
        if (pressed) {
            HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
            HGDIOBJ oldPen = SelectObject(dc, pen);
            HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_BTNFACE));
            Rectangle(dc, item.left, item.top, item.right, item.bottom);
            SelectObject(dc, oldBrush);
            SelectObject(dc, oldPen);
            DeleteObject(pen);
        } else {
            Line(dc, COLOR_BTNSHADOW, {{item.right - 2, item.top}, {item.right - 2, item.bottom - 2}, {item.left, item.bottom - 2}});
            Line(dc, COLOR_BTNHIGHLIGHT, {{item.left, item.bottom - 2}, {item.left, item.top}, {item.right, item.top}});
            Line(dc, COLOR_BTNTEXT, {{item.right - 1, item.top}, {item.right - 1, item.bottom}});
        }
        const std::wstring title = ItemText(header_, index);
        RECT text{item.left + 4, item.top, item.right - 3, item.bottom};
        const CBitmapImage& arrow = ascending_ ? arrowUp_ : arrowDown_;
        int arrowWidth = 0, arrowHeight = 0;
        // The arrow needs both a match with the sort column and a loaded image; otherwise the
        // title keeps the full width.
        if (ColumnIdAt(index) == sortColumn_ && arrow.GetSize(&arrowWidth, &arrowHeight)) {
            // The arrow follows the title by 2 pixels unless it would cross the right edge. With
            // an item from 100 to 160, a title 50 wide and an arrow 8 wide, x is 156 and would end
            // at 164, past 157; so x becomes 149 and the title is cut there.
            int x = text.left + TextWidth(dc, title) + 2;
            if (x + arrowWidth > item.right - 3) {
                x = std::max(item.right - 3 - arrowWidth, item.left + 2);
                text.right = x;  // the title is cut before the arrow
            }
            // Centred vertically: an arrow 8 high in an item 20 high starts 6 below the top, or 7
            // while pressed.
            const int y = item.top + (item.bottom - item.top - arrowHeight) / 2 + (pressed ? 1 : 0);
            arrow.DrawTransparent(dc, RECT{x, y, x + arrowWidth, y + arrowHeight}, kMagenta);
        }
        if (pressed) OffsetRect(&text, 1, 1);
        DrawTextW(dc, title.c_str(), -1, &text, kTitleFlags);
    }
    SelectObject(dc, oldFont);
}

LRESULT CResultsList::OnHeaderPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(header_, &ps);
    DrawHeader(dc);
    EndPaint(header_, &ps);
    return 0;
}

LRESULT CResultsList::OnHeaderHitTest(UINT, WPARAM, LPARAM lParam, BOOL& handled)
{
    POINT point = PointOf(lParam);
    ScreenToClient(header_, &point);
    // Remembered for OnHeaderSetCursor, since Windows sends the hit test before WM_SETCURSOR for
    // the same mouse position.
    hitNowhere_ = HitTest(header_, point).iItem == 0;
    if (hitNowhere_) return HTNOWHERE;
    handled = FALSE;
    return 0;
}

LRESULT CResultsList::OnHeaderSetCursor(UINT, WPARAM, LPARAM, BOOL& handled)
{
    if (!hitNowhere_) {
        handled = FALSE;
        return 0;
    }
    // Over the hidden column the plain arrow is set, so the control cannot show its sizing cursor
    // there.
    SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    return TRUE;
}

LRESULT CResultsList::OnHeaderButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& handled)
{
    const HDHITTESTINFO hit = HitTest(header_, PointOf(lParam));
    // A press on a divider starts sizing, so no item is drawn as pressed. Off every item the hit
    // test gives -1, which also means none.
    pressedItem_ = OnDivider(hit) ? -1 : hit.iItem;
    InvalidateRect(header_, nullptr, TRUE);
    // The control still needs the press for its own click, sizing and dragging.
    handled = FALSE;
    return 0;
}

LRESULT CResultsList::OnHeaderButtonUp(UINT, WPARAM, LPARAM, BOOL& handled)
{
    pressedItem_ = -1;
    InvalidateRect(header_, nullptr, TRUE);
    handled = FALSE;
    return 0;
}

LRESULT CResultsList::OnHeaderDoubleClick(UINT, WPARAM, LPARAM lParam, BOOL& handled)
{
    const HDHITTESTINFO hit = HitTest(header_, PointOf(lParam));
    // Only the divider of a visible column is handled here; index 0 and misses go on to the
    // control.
    if (!OnDivider(hit) || hit.iItem <= 0) {
        handled = FALSE;
        return 0;
    }
    Send(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(hit.iItem), MAKELPARAM(BestWidth(hit.iItem), 0));
    InvalidateRect(hwnd_, nullptr, TRUE);
    return 0;
}

int CResultsList::BestWidth(int headerItem)
{
    const int id = ColumnIdAt(headerItem);
    // This column has a fixed width, so its rows are not measured.
    if (id == kResultsPresenceColumn) return kResultsPresenceWidth;
    HDC dc = GetDC(header_);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(header_.Send(WM_GETFONT)));
    // The padding differs between title and rows: a title 60 wide asks for 82 and a row text 90
    // wide for 98, so the result is 98. An empty list is sized by its title alone.
    int best = TextWidth(dc, ItemText(header_, headerItem)) + 22;
    const int rows = static_cast<int>(Send(LVM_GETITEMCOUNT));
    for (int row = 0; row < rows; ++row) {
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = row;
        Send(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        // Rows without a user object are skipped. Every row is measured, so the cost grows with
        // the size of the result.
        if (auto* user = reinterpret_cast<IQPContact*>(item.lParam))
            best = std::max(best, TextWidth(dc, KeyOf(user, id)) + 8);
    }
    SelectObject(dc, old);
    ReleaseDC(header_, dc);
    return best;
}

LRESULT CResultsList::OnHeaderRightButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    POINT point = PointOf(lParam);
    ClientToScreen(header_, &point);
    ShowColumnChooser(point);
    return 0;
}

// The header's notifications come to the list: the hidden column is neither sized (by tracking, a
// divider's double click or the list view's own sizing) nor dragged, and no column is dropped before it.
LRESULT CResultsList::OnHeaderNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled)
{
    const auto* notify = reinterpret_cast<const NMHEADERW*>(lParam);
    // Only the common `hdr` part may be read before this check, as other senders' notifications
    // can carry a different structure.
    if (notify->hdr.hwndFrom == header_.Handle()) {
        switch (notify->hdr.code) {
        case HDN_BEGINTRACKW:
        case HDN_BEGINTRACKA:
        case HDN_BEGINDRAG:
        case HDN_DIVIDERDBLCLICKW:
        case HDN_DIVIDERDBLCLICKA:
            // TRUE tells the header not to begin the action.
            if (notify->iItem == 0) return TRUE;
            break;
        case HDN_ITEMCHANGINGW:
        case HDN_ITEMCHANGINGA:
            // Only a non-zero width is refused, so column 0 can still be set to 0. The fields read
            // here lie at the same place in the ANSI and Unicode structures.
            if (notify->iItem == 0 && notify->pitem != nullptr && (notify->pitem->mask & HDI_WIDTH) != 0 &&
                notify->pitem->cxy != 0)
                return TRUE;
            break;
        case HDN_ENDDRAG:
            // Display position 0 belongs to the hidden column; TRUE cancels the drop and the
            // dragged column returns to its place.
            if (notify->pitem != nullptr && (notify->pitem->mask & HDI_ORDER) != 0 && notify->pitem->iOrder == 0)
                return TRUE;
            break;
        default:
            break;
        }
    }
    handled = FALSE;
    return 0;
}

}  // namespace qpcl
