// The contact tree's window: painting off screen, row geometry, selection, keys, mouse, scrolling, the
// row tip, the empty-list hint, and the tree-view messages answered with the tree's own rows.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/contact_tree.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/ui_font.h"

namespace qpcl {

namespace {

constexpr COLORREF kMagenta = RGB(255, 0, 255);

// The signed client coordinates a mouse message carries.
int XOf(LPARAM l)
{
    // The cast to short keeps the sign: a low word of 0xFFFB becomes -5, not 65531, when the mouse
    // is left of the window.
    return static_cast<short>(LOWORD(l));
}
int YOf(LPARAM l)
{
    return static_cast<short>(HIWORD(l));
}

// An empty rectangle is how a row says that it is off screen.
bool EmptyRect(const RECT& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

}  // namespace

// The tree's window is the pane's tree-view control, subclassed: this class is never registered.
qpcom::WindowClass& CContactTreeWnd::WindowClassInfo()
{
    static qpcom::WindowClass cls{WC_TREEVIEWW};
    return cls;
}

void CContactTreeWnd::CreateFonts()
{
    CClientSettings& settings = CClientSettings::Global();
    const std::wstring face = settings.GetContactsFontName();
    const int height = settings.GetContactsFontHeight();
    const auto make = [&](int weight) {
        return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face.c_str());
    };
    normalFont_.Reset(make(FW_NORMAL));
    boldFont_.Reset(make(FW_BOLD));
    // Made with the same weight as the normal font, so offline rows stand out by their grey
    // colour.
    offlineFont_.Reset(make(FW_NORMAL));
}

void CContactTreeWnd::Initialize()
{
    user_ = CClientSession::Global().GetUser();
    tip_.CreateTip(hwnd_);
    // Starts the delay after which OnTimer sets alertsArmed_ and presence alerts begin.
    SetTimer(hwnd_, kTreeAlertTimer, kTreeAlertDelayMs, nullptr);
    icons_.LoadFromResource(State().languageLibrary, IDB_PRESENCE_STRIP);
    int width = 0, height = 0;
    // Cells are square: a strip 16 pixels high is cut into cells 16 wide.
    if (icons_.GetSize(&width, &height)) icons_.SetCellWidth(height);
    hint_.commandId = ID_ADD_CONTACT;
    hint_.SetTextById(IDS_EMPTY_LIST_HINT);
    hint_.SetImageIndex(1);
    hint_.SetTransparent(true);
    hint_.Create(hwnd_, RECT{0, 0, 10, 10}, nullptr, WS_CHILD | WS_VISIBLE, 0, ID_ADD_CONTACT);
    // Hidden at first; UpdateHint shows it once the list is known to be empty.
    ShowWindow(hint_.Handle(), SW_HIDE);
    if (!normalFont_) CreateFonts();
    // Called for its side effect of storing rowHeight_, which needs both the icons and the fonts
    // to be ready.
    RowHeight();
    RegisterDropTarget();
}

// With a DC given, measures in the font already selected there; otherwise borrows the window's DC
// and selects the normal font.
int CContactTreeWnd::RowHeight(HDC given)
{
    HDC dc = given != nullptr ? given : GetDC(hwnd_);
    HGDIOBJ old = nullptr;
    if (given == nullptr && normalFont_) old = SelectObject(dc, normalFont_.Get());
    RECT r{};
    DrawTextW(dc, L"Sample", -1, &r, DT_CALCRECT | DT_SINGLELINE);
    if (old != nullptr) SelectObject(dc, old);
    if (given == nullptr) ReleaseDC(hwnd_, dc);
    int iconHeight = 0, width = 0;
    icons_.GetSize(&width, &iconHeight);
    // The taller of text and icon wins, with two spare pixels for the icon: text of 13 and an icon
    // of 16 give 18, while text of 20 gives 20.
    rowHeight_ = std::max<int>(r.bottom - r.top, iconHeight + 2);
    return rowHeight_;
}

LRESULT CContactTreeWnd::OnSetFont(UINT, WPARAM, LPARAM, BOOL&)
{
    // The font passed with the message is not used; the fonts are made anew from the settings.
    CreateFonts();
    if (IsWindow()) RowHeight();
    return 0;
}

LRESULT CContactTreeWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
{
    KillTimer(hwnd_, kTreeHoverTimer);
    KillTimer(hwnd_, kTreeAlertTimer);
    RevokeDropTarget();
    if (tip_.IsWindow()) tip_.Destroy();
    root_.Reset();
    // Lets the control's own procedure see the message too, as it must to clean up after itself.
    handled = FALSE;
    return 0;
}

LRESULT CContactTreeWnd::OnTimer(UINT, WPARAM id, LPARAM, BOOL& handled)
{
    switch (id) {
    case kTreeHoverTimer:
        // Stopping the timer makes it fire once for each rest of the mouse.
        KillTimer(hwnd_, kTreeHoverTimer);
        if (!dragging_ && !ContextMenuOpen()) ShowTipForCursor();
        return 0;
    case kTreeAlertTimer:
        KillTimer(hwnd_, kTreeAlertTimer);
        alertsArmed_ = true;
        return 0;
    default:
        // Other timers may belong to the subclassed tree-view control and are passed on to it.
        handled = FALSE;
        return 0;
    }
}

// Painting.

void CContactTreeWnd::Invalidate(bool erase)
{
    if (!IsWindow()) return;
    InvalidateRect(hwnd_, nullptr, erase);
    // The hint is a transparent child window, so it has to be drawn again over a fresh background.
    if (erase && hint_.IsWindow() && IsWindowVisible(hint_.Handle())) hint_.Invalidate(true);
}

// Works from the rectangle of the last paint, so a row that was off screen then is skipped.
void CContactTreeWnd::InvalidateRow(CContactTreeItem* row)
{
    if (IsWindow() && row != nullptr && !EmptyRect(row->rect)) InvalidateRect(hwnd_, &row->rect, FALSE);
}

// Draws everything into a bitmap and copies it to the screen in one step, which avoids flicker.
// Painting also sets the row rectangles that hit testing relies on.
LRESULT CContactTreeWnd::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    HDC screen = BeginPaint(hwnd_, &ps);
    const RECT client = ClientRect();
    // The size is kept at 1 or more, as a zero size would give a monochrome bitmap. The bitmap
    // outlives the paint because OnGetBackBuffer hands it out.
    backBuffer_.Reset(CreateCompatibleBitmap(screen, std::max<LONG>(client.right, 1), std::max<LONG>(client.bottom, 1)));
    {
        MemoryDc dc(screen);
        dc.Select(backBuffer_.Get());
        if (State().useWindowsColors) {
            FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
        } else {
            const HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
            CGdiHandle picture(LoadBrandBitmap(IDB_MAIN_BACKGROUND));
            BITMAP info{};
            if (picture && GetObjectW(picture.Get(), sizeof info, &info) != 0) {
                // Places the picture in the bottom right corner. With a client of 300 by 400 and a
                // picture of 200 by 150 it starts at (100, 250), and white fills the 100 pixels to
                // its left and the 250 above.
                const int x = client.right - info.bmWidth, y = client.bottom - info.bmHeight;
                MemoryDc source(dc.Get());
                source.Select(picture.Get());
                const DWORD layout = GetDCLayout(dc);
                // In a mirrored, right-to-left DC the extra flag keeps the picture from being
                // flipped.
                BitBlt(dc, x, y, info.bmWidth, info.bmHeight, source, 0, 0,
                       SRCCOPY | (layout != 0 ? NOMIRRORBITMAP : 0));
                // If the picture is larger than the window, x or y is negative; the clamp then
                // makes the strip empty.
                const RECT left{client.left, client.top, std::max<LONG>(x, client.left), client.bottom};
                const RECT above{client.left, client.top, client.right, std::max<LONG>(y, client.top)};
                FillRect(dc, &left, white);
                FillRect(dc, &above, white);
            } else {
                FillRect(dc, &client, white);
            }
        }
        // The conference may list a participant only later, so each paint tries the remaining
        // placeholders again, before the rows are drawn.
        if (participants_) {
            for (CContactTreeItem* row : AllRows()) {
                if (!row->placeholder) continue;
                ResolvePlaceholder(row);
                if (!row->placeholder) UpdateItemPresence(row);
            }
        }
        SetBkMode(dc, TRANSPARENT);
        HGDIOBJ oldFont = SelectObject(dc, normalFont_.Get());
        // Measured with the normal font selected and before PaintRows, which spaces the rows by
        // rowHeight_.
        RowHeight(dc);
        PaintRows(dc, client);
        SelectObject(dc, oldFont);
        BitBlt(screen, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
    }
    EndPaint(hwnd_, &ps);
    return 0;
}

void CContactTreeWnd::PaintRows(HDC dc, const RECT& client)
{
    RECT area = client;
    area.top += 3;
    // Horizontal scrolling shifts the rows left, possibly past the edge: an offset of 30 gives a
    // left of -26.
    area.left += 4 - hScroll_;
    const auto rows = DisplayRows();
    // Cleared for all rows, not just the displayed ones, so that rows scrolled away or hidden no
    // longer answer to hit tests.
    for (CContactTreeItem* row : AllRows()) row->rect = RECT{};
    int top = area.top;
    // Starts at the first scrolled row and goes on while a row's top is inside the window, so a
    // row cut off at the bottom is still painted.
    for (size_t i = static_cast<size_t>(std::max(topIndex_, 0)); i < rows.size() && top < client.bottom; ++i) {
        CContactTreeItem* row = rows[i];
        RECT rect{area.left, top, client.right, top + rowHeight_};
        if (row->IsContact() && !participants_ && row->parent != nullptr) rect.left += kTreeIndent;
        row->rect = rect;
        PaintRow(dc, row, rect);
        top += rowHeight_;
    }
    if (dropLineY_ != -50) {  // where dragged rows would be inserted
        RECT line{client.left, dropLineY_ - 1, client.right, dropLineY_ + 1};
        FillRect(dc, &line, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
}

void CContactTreeWnd::PaintRow(HDC dc, CContactTreeItem* row, const RECT& rect)
{
    const bool system = State().useWindowsColors;
    // The folder under a drag is drawn as if selected, without its flag being touched.
    const bool selected = row->selected || row == dropHighlight_;
    RECT icon{rect.left, rect.top, rect.left + icons_.CellWidth(), rect.bottom};
    icons_.DrawCellTransparent(dc, icon, kMagenta, IconCell(*row));

    // The text parts: name, then the suffix (a contact's status or a folder's counts) after a gap.
    std::wstring second;
    HGDIOBJ font = normalFont_.Get();
    COLORREF colour = system ? GetSysColor(COLOR_BTNTEXT) : RGB(0, 0, 0);
    if (row->IsFolder()) {
        wchar_t counts[32];
        // Online contacts are counted from the rows and the total comes from the folder, as in
        // "(2/5)". Two ints of up to 11 characters with the punctuation fit into 32.
        wsprintfW(counts, L"(%d/%d)", CountOnlineContactRows(row), static_cast<int>(wrap::GetContactCount(row->folder.Get())));
        second = counts;
    } else {
        second = row->suffix.Text();
        // An invited contact is grey even while online. Bold is kept for available contacts that
        // are not invited; other online states use the normal font.
        if (!IsOnlineState(row->state) || row->invited) colour = system ? GetSysColor(COLOR_GRAYTEXT) : RGB(128, 128, 128);
        if (!IsOnlineState(row->state)) font = offlineFont_.Get();
        else if (row->state == QPPrsAvailable && !row->invited) font = boldFont_.Get();
    }
    HGDIOBJ old = SelectObject(dc, font);
    // Without DT_NOPREFIX an ampersand in a name would turn into an underline, and measuring and
    // drawing must agree on that.
    constexpr UINT kMeasure = DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX;
    constexpr UINT kDraw = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
    RECT nameExtent{}, gapExtent{}, secondExtent{};
    DrawTextW(dc, row->name.Text(), -1, &nameExtent, kMeasure);
    DrawTextW(dc, L"  ", -1, &gapExtent, kMeasure);
    if (!second.empty()) DrawTextW(dc, second.c_str(), -1, &secondExtent, kMeasure);
    const int textLeft = rect.left + kTreeIndent;
    int textRight = textLeft + (nameExtent.right - nameExtent.left);
    if (!second.empty()) textRight += (gapExtent.right - gapExtent.left) + (secondExtent.right - secondExtent.left);
    if (selected) {
        // The highlight covers the text but not the icon, and stops at the row's right edge.
        RECT box{textLeft - 2, rect.top, std::min<LONG>(textRight + 2, rect.right), rect.bottom};
        FillRect(dc, &box, GetSysColorBrush(COLOR_HIGHLIGHT));
        colour = GetSysColor(COLOR_HIGHLIGHTTEXT);
        if (row == anchor_ && GetFocus() == hwnd_) DrawFocusRect(dc, &box);
    }
    SetTextColor(dc, colour);
    RECT text{textLeft, rect.top, rect.right, rect.bottom};
    DrawTextW(dc, row->name.Text(), -1, &text, kDraw);
    if (!second.empty()) {
        text.left += (nameExtent.right - nameExtent.left) + (gapExtent.right - gapExtent.left);
        DrawTextW(dc, second.c_str(), -1, &text, kDraw);
    }
    SelectObject(dc, old);
}

// The tree keeps ownership of the bitmap, and the next paint replaces it, so the receiver must
// neither delete nor keep it.
LRESULT CContactTreeWnd::OnGetBackBuffer(UINT, WPARAM, LPARAM, BOOL&)
{
    return reinterpret_cast<LRESULT>(backBuffer_.Get());
}

// Geometry.

CContactTreeItem* CContactTreeWnd::HitTest(POINT point)
{
    for (CContactTreeItem* row : DisplayRows()) {
        if (EmptyRect(row->rect)) continue;
        RECT wide = row->rect;
        // Widened to the window's left edge, so a click on the indent before a nested row still
        // hits that row.
        wide.left = 0;
        if (PtInRect(&wide, point)) return row;
    }
    return nullptr;
}

// Fails and leaves an empty rectangle for a null or off-screen row. The text-only form skips the
// icon's width.
bool CContactTreeWnd::GetRowRect(CContactTreeItem* row, bool textOnly, RECT* rect)
{
    *rect = RECT{};
    if (row == nullptr || EmptyRect(row->rect)) return false;
    *rect = row->rect;
    if (textOnly) rect->left += kTreeIndent;
    return true;
}

void CContactTreeWnd::UpdateVerticalScroll()
{
    if (!IsWindow()) return;
    const RECT client = ClientRect();
    const int height = std::max(rowHeight_, 1);
    // Scrolling counts rows, not pixels. The page is rounded up to include a partly visible row: a
    // height of 100 with rows of 18 gives 6.
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, display_.Count(),
                    static_cast<UINT>((client.bottom + height - 1) / height), topIndex_, 0};
    // If the list has shrunk below the scroll position, the view goes back to the top.
    if (topIndex_ > display_.Count()) info.nPos = topIndex_ = 0;
    SetScrollInfo(hwnd_, SB_VERT, &info, TRUE);
}

// Leaves a row alone that has any part on screen; otherwise scrolls it to the top.
void CContactTreeWnd::EnsureVisible(CContactTreeItem* row)
{
    if (row == nullptr || !EmptyRect(row->rect)) return;
    if (row->parent != nullptr && !row->parent->expanded) SetExpanded(row->parent, true, false);
    // Looked up only now, because expanding the folder rebuilds the display list. It is still -1
    // for a row that the filter hides.
    const int index = DisplayIndex(row);
    if (index < 0) return;
    topIndex_ = index;
    UpdateVerticalScroll();
    Invalidate(true);
}

void CContactTreeWnd::UpdateHint(bool force)
{
    if (!hint_.IsWindow()) return;
    // An empty display is not enough, since the filter may be hiding contacts; the root itself
    // must have neither contacts nor folders.
    const bool show = display_.Count() == 0 && mainList_ && loaded_ && root_ &&
                      wrap::GetContactCount(root_.Get()) == 0 && wrap::GetFolderCount(root_.Get()) == 0;
    const bool visible = IsWindowVisible(hint_.Handle()) != FALSE;
    ShowWindow(hint_.Handle(), show ? SW_SHOWNA : SW_HIDE);
    // The placing below runs only when the hint has just appeared or, with force, after a resize.
    if ((visible == show && !force) || !show) return;
    hScroll_ = 0;
    widest_ = 0;
    SCROLLINFO none{sizeof none, SIF_RANGE | SIF_POS, 0, 0, 0, 0, 0};
    SetScrollInfo(hwnd_, SB_HORZ, &none, TRUE);
    const RECT client = ClientRect();
    // Leaves 7 pixels at either side: a client width of 200 gives a hint 186 wide.
    SetWindowPos(hint_.Handle(), nullptr, client.left + 7, client.top + 3, client.right - 14, 50,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CContactTreeWnd::OnSize(UINT, WPARAM, LPARAM, BOOL&)
{
    UpdateHint(true);
    SCROLLINFO page{sizeof page, SIF_PAGE, 0, 0, static_cast<UINT>(ClientRect().right), 0, 0};
    SetScrollInfo(hwnd_, SB_HORZ, &page, TRUE);
    UpdateVerticalScroll();
    return 0;
}

LRESULT CContactTreeWnd::OnHintCommand(WORD, WORD, HWND, BOOL&)
{
    // The command is the same one that the menu's add item sends, so the owner needs a single
    // handler.
    if (owner_ != nullptr) SendMessageW(owner_, WM_COMMAND, ID_ADD_CONTACT, 0);
    return 0;
}

// Selection.

int CContactTreeWnd::GetSelectedCount()
{
    return static_cast<int>(SelectedRows().size());
}

// Gives the selected rows in display order; rows hidden by the filter or a collapsed folder are
// left out.
std::vector<CContactTreeItem*> CContactTreeWnd::SelectedRows()
{
    std::vector<CContactTreeItem*> selected;
    for (CContactTreeItem* row : DisplayRows())
        if (row->selected) selected.push_back(row);
    return selected;
}

// Sends the parent the notice a real tree view would send. The item handles are the row pointers
// that OnTreeViewMessage accepts, and either may be null. The call returns after the parent has
// handled it.
void CContactTreeWnd::NotifySelectionChanged(CContactTreeItem* oldRow, CContactTreeItem* newRow)
{
    if (!IsWindow()) return;
    NMTREEVIEWW notice{};
    notice.hdr.hwndFrom = hwnd_;
    notice.hdr.idFrom = kContactTreeId;
    notice.hdr.code = TVN_SELCHANGEDW;
    notice.itemOld.mask = TVIF_STATE;
    notice.itemOld.hItem = reinterpret_cast<HTREEITEM>(oldRow);
    notice.itemOld.stateMask = TVIS_SELECTED;
    notice.itemNew.mask = TVIF_STATE;
    notice.itemNew.hItem = reinterpret_cast<HTREEITEM>(newRow);
    notice.itemNew.state = TVIS_SELECTED;
    notice.itemNew.stateMask = TVIS_SELECTED;
    SendMessageW(GetParent(hwnd_), WM_NOTIFY, kContactTreeId, reinterpret_cast<LPARAM>(&notice));
}

void CContactTreeWnd::SelectSingle(CContactTreeItem* row)
{
    // A null row only drops the anchor and focus end; the selected flags stay as they are.
    if (row == nullptr) {
        anchor_ = focusEnd_ = nullptr;
        return;
    }
    const auto selected = SelectedRows();
    // Selecting the sole selected row again sends no notice and does not scroll.
    if (selected.size() == 1 && selected[0] == row) return;
    CContactTreeItem* old = selected.size() == 1 ? selected[0] : nullptr;
    for (CContactTreeItem* other : AllRows()) other->selected = false;
    // Several rows lose their highlight here, so the whole window is repainted; otherwise the one
    // old row is enough.
    if (selected.size() > 1) Invalidate(false);
    else InvalidateRow(old);
    row->selected = true;
    anchor_ = focusEnd_ = row;
    if (!loading_) EnsureVisible(row);
    InvalidateRow(row);
    NotifySelectionChanged(old, row);
}

void CContactTreeWnd::AddRowToSelection(CContactTreeItem* row)
{
    if (row == nullptr) return;
    row->selected = true;
    focusEnd_ = row;
    // An existing anchor stays, so a later range still starts from the first row chosen.
    if (anchor_ == nullptr) anchor_ = row;
    InvalidateRow(row);
    NotifySelectionChanged(anchor_, anchor_);
}

void CContactTreeWnd::SelectAll()
{
    const auto rows = DisplayRows();
    for (CContactTreeItem* row : rows) {
        if (row->selected) continue;
        row->selected = true;
        InvalidateRow(row);
    }
    anchor_ = rows.empty() ? nullptr : rows.front();
    focusEnd_ = rows.empty() ? nullptr : rows.back();
}

void CContactTreeWnd::ClearSelection()
{
    // Goes through all rows, so hidden ones lose their flag too and do not come back selected.
    for (CContactTreeItem* row : AllRows()) {
        if (!row->selected) continue;
        row->selected = false;
        InvalidateRow(row);
    }
    anchor_ = focusEnd_ = nullptr;
}

// Only adds rows, so callers wanting an exact range must clear the flags first. With row at 2 and
// anchor at 5 it selects 2 to 5; without a displayed anchor it runs from row to the end of the
// list.
void CContactTreeWnd::SelectRange(CContactTreeItem* row, CContactTreeItem* anchor)
{
    const auto rows = DisplayRows();
    const int at = DisplayIndex(row);
    if (at < 0) return;
    const int other = anchor != nullptr && DisplayIndex(anchor) >= 0 ? DisplayIndex(anchor)
                                                                      : static_cast<int>(rows.size()) - 1;
    for (int i = std::min(at, other); i <= std::max(at, other); ++i) rows[static_cast<size_t>(i)]->selected = true;
    focusEnd_ = row;
    anchor_ = anchor;
    Invalidate(false);
}

// Moves the focus end step by step while the anchor stays. From anchor 3, two steps down select 4
// and 5; one step up then drops 5 and leaves the end at 4. Steps past either end of the list are
// ignored.
void CContactTreeWnd::ExtendSelection(bool up, int count)
{
    const auto rows = DisplayRows();
    if (rows.empty()) return;
    if (anchor_ == nullptr) {
        SelectSingle(rows.front());
        return;
    }
    const int anchorIndex = DisplayIndex(anchor_);
    int at = DisplayIndex(focusEnd_ != nullptr ? focusEnd_ : anchor_);
    for (int k = 0; k < count; ++k) {
        const int next = at + (up ? -1 : 1);
        if (next < 0 || next >= static_cast<int>(rows.size())) break;
        // Away from the anchor the passed row joins; back toward it the row left behind drops out.
        if (std::abs(next - anchorIndex) > std::abs(at - anchorIndex)) rows[static_cast<size_t>(next)]->selected = true;
        else rows[static_cast<size_t>(at)]->selected = false;
        at = next;
    }
    focusEnd_ = rows[static_cast<size_t>(at)];
    EnsureVisible(focusEnd_);
    Invalidate(false);
}

// Finds a displayed contact directly under the given folder row; null means the top level.
CContactTreeItem* CContactTreeWnd::ContactRowIn(CContactTreeItem* folderRow, const wchar_t* userId)
{
    for (CContactTreeItem* row : DisplayRows()) {
        if (!row->IsContact() || row->parent != folderRow) continue;
        if (lstrcmpiW(row->userId.Text(), userId != nullptr ? userId : L"") == 0) return row;
    }
    return nullptr;
}

// When the contact is not displayed, for example in a collapsed folder, the folder is selected
// instead. If neither is found, the selection stays.
void CContactTreeWnd::SelectContact(const wchar_t* folderName, const wchar_t* userId)
{
    CContactTreeItem* folderRow = FolderRowByName(folderName);
    if (CContactTreeItem* row = ContactRowIn(folderRow, userId)) SelectSingle(row);
    else if (folderRow != nullptr) SelectSingle(folderRow);
}

void CContactTreeWnd::AddToSelection(const wchar_t* folderName, const wchar_t* userId)
{
    // When no row matches, the null result makes the call do nothing.
    AddRowToSelection(ContactRowIn(FolderRowByName(folderName), userId));
}

// Scrolling.

void CContactTreeWnd::ScrollTo(int bar, int position)
{
    // The vertical position counts rows and the horizontal one pixels. The position is stored as
    // given, so callers must clamp it first.
    int& current = bar == SB_VERT ? topIndex_ : hScroll_;
    if (position == current) return;
    current = position;
    SCROLLINFO info{sizeof info, SIF_POS, 0, 0, 0, position, 0};
    SetScrollInfo(hwnd_, bar, &info, TRUE);
    Invalidate(true);
}

LRESULT CContactTreeWnd::OnVScroll(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    // The tip and the rename box belong to a row that is about to move.
    HideTip();
    EndRename();
    const int code = LOWORD(wParam);
    if (code > SB_ENDSCROLL) return 0;
    SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(hwnd_, SB_VERT, &info);
    const int maximum = info.nMax;
    const int page = static_cast<int>(info.nPage);
    int position = topIndex_;
    switch (code) {
    case SB_LINEUP: position = std::max(position - 1, 0); break;
    case SB_LINEDOWN: position = std::min(position + 1, maximum); break;
    case SB_PAGEUP: position = std::max(position - page, 0); break;
    case SB_PAGEDOWN: position = std::min(position + page, maximum); break;
    case SB_TOP: position = 0; break;
    case SB_BOTTOM: position = maximum; break;
    case SB_THUMBPOSITION:
    // Taken from the scroll info, which holds 32 bits, where the message itself carries only 16.
    case SB_THUMBTRACK: position = info.nTrackPos; break;
    default: return 0;
    }
    // The last page stays full, as the system's scroll bar keeps its thumb.
    const int last = std::max(maximum - std::max(page, 1) + 1, 0);
    // With 20 rows and a page of 6, the last position is 20 - 6 + 1 = 15. The page counts a partly
    // visible row, so rows 15 to 19 then fit completely.
    ScrollTo(SB_VERT, std::clamp(position, 0, last));
    return 0;
}

LRESULT CContactTreeWnd::OnHScroll(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    HideTip();
    EndRename();
    const int code = LOWORD(wParam);
    if (code > SB_ENDSCROLL) return 0;
    SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(hwnd_, SB_HORZ, &info);
    const int maximum = info.nMax;
    const int page = static_cast<int>(info.nPage);
    int position = hScroll_;
    switch (code) {
    // The line step is one row height, as the horizontal position is in pixels.
    case SB_LINELEFT: position -= rowHeight_; break;
    case SB_LINERIGHT: position += rowHeight_; break;
    case SB_PAGELEFT: position -= page; break;
    case SB_PAGERIGHT: position += page; break;
    case SB_LEFT: position = 0; break;
    case SB_RIGHT: position = maximum; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: position = info.nTrackPos; break;
    default: return 0;
    }
    ScrollTo(SB_HORZ, std::clamp(position, 0, std::max(maximum, 0)));
    return 0;
}

LRESULT CContactTreeWnd::OnMouseWheel(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    const WPARAM code = GET_WHEEL_DELTA_WPARAM(wParam) < 0 ? SB_LINEDOWN : SB_LINEUP;
    // Each wheel message moves three rows whatever its delta, and goes through WM_VSCROLL to share
    // its limits and the hiding of the tip.
    for (int k = 0; k < 3; ++k) SendMessageW(hwnd_, WM_VSCROLL, code, 0);
    return 0;
}

// Keys.

LRESULT CContactTreeWnd::OnKeyDown(UINT, WPARAM key, LPARAM, BOOL&)
{
    const bool ctrl = GetKeyState(VK_CONTROL) < 0;
    // Ctrl wins over Shift: with both held, the keys scroll and leave the selection alone.
    const bool shift = !ctrl && GetKeyState(VK_SHIFT) < 0;
    const auto rows = DisplayRows();
    SCROLLINFO info{sizeof info, SIF_PAGE, 0, 0, 0, 0, 0};
    GetScrollInfo(hwnd_, SB_VERT, &info);
    // At least one row, so the page keys still move in a very low window.
    const int page = std::max<int>(static_cast<int>(info.nPage), 1);
    // Is -1 without an anchor; Down then picks the first row and Up does nothing.
    const int at = DisplayIndex(anchor_);
    const auto pick = [&](int index) {
        if (rows.empty()) return;
        // The index is clamped here, so the cases may overshoot: Page Down from row 7 of 10 with a
        // page of 6 asks for 13 and gets 9, the last.
        SelectSingle(rows[static_cast<size_t>(std::clamp(index, 0, static_cast<int>(rows.size()) - 1))]);
    };
    const auto vscroll = [&](int code) { SendMessageW(hwnd_, WM_VSCROLL, static_cast<WPARAM>(code), 0); };
    switch (key) {
    case VK_UP:
        if (ctrl) vscroll(SB_LINEUP);
        else if (shift) ExtendSelection(true, 1);
        else if (at > 0) pick(at - 1);
        break;
    case VK_DOWN:
        if (ctrl) vscroll(SB_LINEDOWN);
        else if (shift) ExtendSelection(false, 1);
        else pick(at < 0 ? 0 : at + 1);
        break;
    case VK_PRIOR:
        if (ctrl) vscroll(SB_PAGEUP);
        else if (shift) ExtendSelection(true, page);
        else pick(at - page);
        break;
    case VK_NEXT:
        if (ctrl) vscroll(SB_PAGEDOWN);
        else if (shift) ExtendSelection(false, page);
        else pick(at + page);
        break;
    case VK_HOME:
        if (ctrl) vscroll(SB_TOP);
        else if (shift) ExtendSelection(true, 999999);
        else if (at != 0) pick(0);
        break;
    case VK_END:
        if (ctrl) vscroll(SB_BOTTOM);
        else if (shift) ExtendSelection(false, 999999);
        else if (at != static_cast<int>(rows.size()) - 1) pick(static_cast<int>(rows.size()) - 1);
        break;
    case VK_LEFT: SendMessageW(hwnd_, WM_HSCROLL, SB_LINELEFT, 0); break;
    case VK_RIGHT: SendMessageW(hwnd_, WM_HSCROLL, SB_LINERIGHT, 0); break;
    case VK_F5: Refresh(); break;
    // The position (-1, -1) makes the menu open beside the first selected row.
    case VK_APPS: ShowContextMenu(POINT{-1, -1}); break;
    // Enter is the window's Enter command, as an accelerator would send it; the accelerator table leaves
    // Enter to the compose boxes, which read it as typed.
    case VK_RETURN:
        if (HWND top = GetAncestor(hwnd_, GA_ROOT)) SendMessageW(top, WM_COMMAND, ID_SEND_MESSAGE, 0);
        break;
    default: break;
    }
    return 0;
}

// Mouse.

LRESULT CContactTreeWnd::OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    HideTip();
    KillTimer(hwnd_, kTreeHoverTimer);
    SetFocus(hwnd_);
    deferredSingleSelect_ = false;
    clickPoint_ = POINT{XOf(lParam), YOf(lParam)};
    CContactTreeItem* row = HitTest(clickPoint_);
    // A click below the rows leaves the selection as it was.
    if (row == nullptr) return 0;
    buttonDownOnRow_ = true;
    CContactTreeItem* previous = anchor_;
    CContactTreeItem* old = nullptr;
    if (GetKeyState(VK_CONTROL) < 0) {
        row->selected = !row->selected;
        // Taking a row out of the selection does not move the anchor.
        if (row->selected) anchor_ = focusEnd_ = row;
        InvalidateRow(row);
    } else if (GetKeyState(VK_SHIFT) < 0) {
        // SelectRange only adds rows, so the old selection is cleared before the range from the
        // previous anchor is set.
        for (CContactTreeItem* r : AllRows()) r->selected = false;
        SelectRange(row, previous);
        old = previous;
    } else if (row->selected) {
        // The other selected rows stay selected until the button comes up, so that a drag can take
        // them all.
        anchor_ = row;
        deferredSingleSelect_ = true;
        return 0;
    } else {
        const auto selected = SelectedRows();
        // With at most one row selected, only the old anchor's row and the new one need
        // repainting.
        if (selected.size() < 2) {
            if (previous != nullptr) {
                previous->selected = false;
                InvalidateRow(previous);
            }
            old = previous;
        } else {
            for (CContactTreeItem* r : AllRows()) r->selected = false;
            Invalidate(false);
        }
        row->selected = true;
        anchor_ = focusEnd_ = row;
        InvalidateRow(row);
    }
    NotifySelectionChanged(old, anchor_);
    return 0;
}

LRESULT CContactTreeWnd::OnLButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    HideTip();
    // No choice was made on the press, so the selection is now reduced to the clicked row. This
    // comes first because ToggleSelectedFolder needs a single selected row.
    if (deferredSingleSelect_) {
        deferredSingleSelect_ = false;
        SelectSingle(anchor_);
    }
    const POINT point{XOf(lParam), YOf(lParam)};
    // A click in the leftmost 20 pixels toggles the folder if the mouse barely moved: a press at
    // (10, 30) released at (11, 31) counts, a release two pixels away does not.
    if (buttonDownOnRow_ && std::abs(point.x - clickPoint_.x) <= 1 && std::abs(point.y - clickPoint_.y) <= 1 &&
        anchor_ != nullptr && anchor_->IsFolder() && point.x <= 20)
        ToggleSelectedFolder();
    buttonDownOnRow_ = false;
    return 0;
}

LRESULT CContactTreeWnd::OnLButtonDoubleClick(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    CContactTreeItem* row = HitTest(POINT{XOf(lParam), YOf(lParam)});
    if (row == nullptr) return 0;
    if (row->IsFolder()) ToggleSelectedFolder();
    else if (owner_ != nullptr) PostMessageW(owner_, participants_ ? WM_USER + 25 : WM_USER + 4, 0, 0);
    return 0;
}

LRESULT CContactTreeWnd::OnRButtonDown(UINT, WPARAM, LPARAM, BOOL&)
{
    HideTip();
    KillTimer(hwnd_, kTreeHoverTimer);
    return 0;
}

// A right click selects the row under it (unless it is among the selection) and opens the menu there.
LRESULT CContactTreeWnd::OnRButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    HideTip();
    if (dragging_) return 0;
    const POINT point{XOf(lParam), YOf(lParam)};
    CContactTreeItem* row = HitTest(point);
    // With a row already in the selection the whole selection is kept, so the menu applies to all
    // of it.
    if (row != nullptr && !row->selected) SelectSingle(row);
    ShowContextMenu(point);
    return 0;
}

// The Application key and Shift+F10 arrive as WM_CONTEXTMENU without a position.
LRESULT CContactTreeWnd::OnContextMenu(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    if (lParam == -1) ShowContextMenu(POINT{-1, -1});
    return 0;
}

LRESULT CContactTreeWnd::OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    const POINT point{XOf(lParam), YOf(lParam)};
    // Windows reports a leave once per request, so tracking is asked for again after OnMouseLeave
    // clears the flag.
    if (!trackingMouse_) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd_, 0};
        trackingMouse_ = TrackMouseEvent(&track) != FALSE;
    }
    // Each move restarts the wait, so the tip appears only once the mouse has rested.
    KillTimer(hwnd_, kTreeHoverTimer);
    if (tip_.Visible() && !PtInRect(&tippedRect_, point)) HideTip();
    // While the mouse stays on the row last tipped, no new tip is started, even if a click or
    // scroll has hidden it.
    if (!tip_.Visible() && !buttonDownOnRow_ && !PtInRect(&tippedRect_, point)) {
        UINT hover = 400;
        SystemParametersInfoW(SPI_GETMOUSEHOVERTIME, 0, &hover, 0);
        SetTimer(hwnd_, kTreeHoverTimer, hover, nullptr);
    }
    // Far enough with the button down on a row: the selected rows are dragged.
    if (buttonDownOnRow_ && (std::abs(point.x - clickPoint_.x) > 2 || std::abs(point.y - clickPoint_.y) >= 3)) {
        // Cleared before the drag begins, so that further moves cannot start a second one and the
        // release does not toggle a folder.
        buttonDownOnRow_ = false;
        DoDragContacts(point.x, point.y);
    }
    return 0;
}

LRESULT CContactTreeWnd::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&)
{
    trackingMouse_ = false;
    POINT cursor{};
    GetCursorPos(&cursor);
    ScreenToClient(hwnd_, &cursor);
    // The window can lose the mouse while the cursor is still over the tipped row, for instance to
    // the tip itself, and the tip then stays.
    if (!PtInRect(&tippedRect_, cursor)) HideTip();
    tippedRect_ = RECT{};
    return 0;
}

// Serves both gaining and losing the focus. The anchor row is repainted because its focus
// rectangle depends on it.
LRESULT CContactTreeWnd::OnFocus(UINT message, WPARAM, LPARAM, BOOL& handled)
{
    if (CClientSession::Global().GetUser() != nullptr) {
        InvalidateRow(anchor_);
        if (message == WM_KILLFOCUS) {
            HideTip();
            tippedRect_ = RECT{};
        }
    }
    handled = FALSE;
    return 0;
}

LRESULT CContactTreeWnd::OnShowWindow(UINT, WPARAM shown, LPARAM, BOOL& handled)
{
    if (!shown) {
        HideTip();
        tippedRect_ = RECT{};
    }
    handled = FALSE;
    return 0;
}

void CContactTreeWnd::HideTip()
{
    tip_.Hide();
}

void CContactTreeWnd::ShowTipForCursor()
{
    // A timer message carries no position, so the cursor is read now; it may have left the window
    // meanwhile.
    POINT cursor{};
    GetCursorPos(&cursor);
    ScreenToClient(hwnd_, &cursor);
    const RECT client = ClientRect();
    if (!PtInRect(&client, cursor)) return;
    CContactTreeItem* row = HitTest(cursor);
    if (row == nullptr) {
        tippedRect_ = RECT{};
        return;
    }
    std::wstring text = row->name.Text();
    if (row->IsContact()) {
        std::wstring status = row->statusText.Text();
        // Offline and invalid contacts without a status text get a standard one, so the tip reads
        // name, dash, status.
        if (status.empty() && row->state == QPPrsOffline) status = LoadResString(IDS_STATE_OFFLINE);
        if (status.empty() && row->state == QPPrsInvalid) status = LoadResString(IDS_STATE_INVALID);
        if (!status.empty()) text += L" - " + status;
    }
    // Remembered so that OnMouseMove can hide the tip when the mouse leaves this row.
    tippedRect_ = row->rect;
    tip_.ShowText(text);
}

// The tree-view messages, answered with the rows.

LRESULT CContactTreeWnd::OnTreeViewMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL&)
{
    // An item handle is simply the row's address, so it is valid only until that row is deleted.
    const auto rowOf = [](LPARAM handle) { return reinterpret_cast<CContactTreeItem*>(handle); };
    const auto handleOf = [](CContactTreeItem* row) { return reinterpret_cast<LRESULT>(row); };
    switch (message) {
    case TVM_GETITEMRECT: {
        auto* rect = reinterpret_cast<RECT*>(lParam);
        if (rect == nullptr) return FALSE;
        // The sender puts the item handle at the start of the rectangle that receives the answer,
        // so it is read before GetRowRect overwrites it.
        CContactTreeItem* row = *reinterpret_cast<CContactTreeItem**>(rect);
        return GetRowRect(row, wParam != 0, rect) ? TRUE : FALSE;
    }
    case TVM_GETINDENT: return kTreeIndent;
    case TVM_GETNEXTITEM: {
        const auto rows = DisplayRows();
        CContactTreeItem* given = rowOf(lParam);
        const auto at = std::find(rows.begin(), rows.end(), given);
        // These three requests do not depend on the given item and are answered before it is
        // checked.
        switch (wParam) {
        case TVGN_ROOT: return rows.empty() ? 0 : handleOf(rows.front());
        case TVGN_CARET: {
            const auto selected = SelectedRows();
            return selected.empty() ? 0 : handleOf(selected.front());
        }
        case TVGN_FIRSTVISIBLE:
            for (CContactTreeItem* row : rows)
                if (!EmptyRect(row->rect)) return handleOf(row);
            return 0;
        default: break;
        }
        // A handle not among the displayed rows ends here, before it is followed.
        if (at == rows.end()) return 0;
        switch (wParam) {
        // Gives the next displayed row, not the next sibling: starting from the root request, this
        // walks folders and their contacts as one flat list.
        case TVGN_NEXT: return at + 1 != rows.end() ? handleOf(*(at + 1)) : 0;
        case TVGN_PARENT: return handleOf(given->parent);
        case TVGN_NEXTVISIBLE:
            return at + 1 != rows.end() && !EmptyRect((*(at + 1))->rect) ? handleOf(*(at + 1)) : 0;
        default: return 0;
        }
    }
    case TVM_SELECTITEM:
        if (wParam != TVGN_CARET || lParam == 0) return 0;
        SelectSingle(rowOf(lParam));
        // SelectSingle returns early if the row is already the selection, so scrolling is asked
        // for here as well.
        if (!loading_) EnsureVisible(rowOf(lParam));
        return 1;
    // The ANSI and wide item structures have the same layout, so one cast serves both and only the
    // text is copied differently.
    case TVM_GETITEMA:
    case TVM_GETITEMW: {
        auto* item = reinterpret_cast<TVITEMW*>(lParam);
        if (item == nullptr) return FALSE;
        CContactTreeItem* row = rowOf(reinterpret_cast<LPARAM>(item->hItem));
        if (row == nullptr) return FALSE;
        if ((item->mask & TVIF_TEXT) != 0 && item->pszText != nullptr && item->cchTextMax > 0) {
            if (message == TVM_GETITEMW) {
                lstrcpynW(item->pszText, row->name.Text(), item->cchTextMax);
            } else {
                WideCharToMultiByte(CP_ACP, 0, row->name.Text(), -1, reinterpret_cast<char*>(item->pszText),
                                    item->cchTextMax, nullptr, nullptr);
                // WideCharToMultiByte does not end the text when the buffer is too small. With
                // room for 10 bytes, byte 9 is set to zero.
                reinterpret_cast<char*>(item->pszText)[item->cchTextMax - 1] = 0;
            }
        }
        if ((item->mask & TVIF_STATE) != 0) {
            UINT state = row->selected ? TVIS_SELECTED : 0;
            // The expanded bit is reported only if the sender asked for it in the state mask.
            if ((item->stateMask & TVIS_EXPANDED) != 0 && row->IsFolder() && row->expanded) state |= TVIS_EXPANDED;
            item->state = state;
        }
        // Even a folder reports no children, in keeping with the flat list that TVGN_NEXT walks.
        if ((item->mask & TVIF_CHILDREN) != 0) item->cChildren = 0;
        if ((item->mask & TVIF_PARAM) != 0) item->lParam = 0;
        return TRUE;
    }
    case TVM_HITTEST: {
        auto* info = reinterpret_cast<TVHITTESTINFO*>(lParam);
        if (info == nullptr) return 0;
        CContactTreeItem* row = HitTest(info->pt);
        info->hItem = reinterpret_cast<HTREEITEM>(row);
        info->flags = row != nullptr ? TVHT_ONITEM : TVHT_NOWHERE;
        return handleOf(row);
    }
    case TVM_ENSUREVISIBLE:
        // TVI_ROOT is a special value and not a row's address, so it must not be followed.
        if (lParam != 0 && reinterpret_cast<HTREEITEM>(lParam) != TVI_ROOT) EnsureVisible(rowOf(lParam));
        return 0;
    case TVM_GETITEMHEIGHT: return rowHeight_;
    default: return 0;
    }
}

}  // namespace qpcl
