// The emoticon picker window, the emoticon menu and the conversions between codes and pictures.
#include "client/win32/imclient/emoticon_picker.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/emoticon_codes.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

// Shows a popup grid of twelve emoticon pictures, draws the same pictures in an owner-drawn menu,
// and converts between typed codes and pictures. Mouse moves and arrow keys go through MoveHover,
// which keeps hover_ and hoverRect_ in step; a click or Return goes through Choose, which hides
// the popup, tells the owner and inserts into the compose view. PickerCellAt and PickerCellRect
// map between points and cells, and the fixed coordinates in OnPaint must agree with them. The
// compose and display views are set from outside and may be null, which the code checks before
// using them.
constexpr COLORREF kMagenta = 0xFF00FF;
constexpr COLORREF kGridColor = 0x969696;
// A COLORREF is 0x00BBGGRR, so this is red 0x00, green 0x40, blue 0x80.
constexpr COLORREF kHoverFrameColor = 0x804000;
constexpr COLORREF kHoverFillColor = 0xE7EEF1;
constexpr int kCellWidth = 32;
constexpr int kCellHeight = 33;
constexpr int kColumns = 4;

void Line(HDC dc, int x1, int y1, int x2, int y2)
{
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
}

void FillWith(HDC dc, const RECT& rect, COLORREF color)
{
    CGdiHandle brush(CreateSolidBrush(color));
    FillRect(dc, &rect, static_cast<HBRUSH>(brush.Get()));
}

}  // namespace

// Moves wrap inside the same row or column: Left from 4 gives 7, Up from 2 gives 10, Down from 9
// gives 1. Other keys leave the cell as it is.
int MovePickerHover(int hover, UINT key)
{
    if (hover < 0) return 0;
    const int column = hover % kColumns;
    switch (key) {
    case VK_LEFT: return column == 0 ? hover + 3 : hover - 1;
    case VK_RIGHT: return column == kColumns - 1 ? hover - 3 : hover + 1;
    case VK_UP: return hover < kColumns ? column + 8 : hover - kColumns;
    case VK_DOWN: return hover >= 8 ? column : hover + kColumns;
    default: return hover;
    }
}

// Negative points are refused first, because division rounds toward zero and would put x = -5 in
// column 0. Point (70, 40) is column 2, row 1, so cell 6.
int PickerCellAt(int x, int y)
{
    if (x < 0 || y < 0 || x >= kCellWidth * kColumns || y >= kCellHeight * 3) return -1;
    return x / kCellWidth + (y / kCellHeight) * kColumns;
}

// The inverse of PickerCellAt: cell 6 gives {64, 33, 96, 66}, and its top left corner maps back to
// 6.
RECT PickerCellRect(int index)
{
    const int left = (index % kColumns) * kCellWidth;
    const int top = (index / kColumns) * kCellHeight;
    return {left, top, left + kCellWidth, top + kCellHeight};
}

HMENU CreateEmoticonMenu(HMENU menu)
{
    HMENU popup = CreatePopupMenu();
    if (!popup) return nullptr;
    const std::wstring title = LoadResString(ID_EMOTICON_MENU);
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
    item.wID = ID_EMOTICON_MENU;
    item.hSubMenu = popup;
    item.dwTypeData = const_cast<wchar_t*>(title.c_str());
    // TRUE makes 10 a position, not a command id. Once inserted, the popup is destroyed together
    // with `menu`; when the insert fails it belongs to nobody and must be destroyed here.
    if (!InsertMenuItemW(menu, 10, TRUE, &item)) {
        DestroyMenu(popup);
        return nullptr;
    }
    // Owner-drawn items carry no text, so the menu's owner has to answer WM_MEASUREITEM and
    // WM_DRAWITEM for them.
    for (UINT id = ID_EMOTICON_FIRST; id <= ID_EMOTICON_LAST; ++id)
        AppendMenuW(popup, MF_OWNERDRAW, id, nullptr);
    return popup;
}

int GetEmoticonItemHeight()
{
    CBitmapImage strip;
    strip.LoadFromResource(State().languageLibrary, IDB_EMOTICON_STRIP);
    int width = 0, height = 0;
    strip.GetSize(&width, &height);
    // OnDrawItem puts the picture 4 pixels below the item's top, which leaves 4 below it.
    return height + 8;
}

CEmoticonPicker::CEmoticonPicker() : hoverBrush_(CreateSolidBrush(kHoverFillColor)) {}

CEmoticonPicker::~CEmoticonPicker()
{
    // Destroying the window runs OnDestroy, which deletes the brush and nulls it. The next line
    // therefore only deletes the brush of a picker whose window was never created.
    if (IsWindow()) DestroyWindow(hwnd_);
    if (hoverBrush_) DeleteObject(hoverBrush_);
}

qpcom::WindowClass& CEmoticonPicker::WindowClassInfo()
{
    static qpcom::WindowClass cls{L"QPEmoticonPicker", 0, LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW))};
    return cls;
}

HWND CEmoticonPicker::CreatePicker(HWND owner)
{
    owner_ = owner;
    RECT rect{0, 0, GetWidth(), GetHeight()};
    return Create(owner, rect, L"Emoticons", WS_POPUP | WS_BORDER, WS_EX_TOOLWINDOW);
}

// Loads the strip afresh for the caller and divides its width by 17 cells; a 374-pixel strip would
// give cells of 22. If the size can't be read, the cell width is left alone.
void CEmoticonPicker::LoadStrip(CBitmapImage* strip) const
{
    strip->LoadFromResource(State().languageLibrary, IDB_EMOTICON_STRIP);
    int width = 0, height = 0;
    if (strip->GetSize(&width, &height)) strip->SetCellWidth(width / kEmoticonStripCells);
}

bool CEmoticonPicker::CreateTooltips()
{
    INITCOMMONCONTROLSEX init{sizeof init, ICC_BAR_CLASSES};
    InitCommonControlsEx(&init);
    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, nullptr, nullptr);
    if (!tooltip_) return false;
    bool all = true;
    for (int i = 0; i < kEmoticonCount; ++i) {
        // The names share their ids with the menu commands, so string ID_EMOTICON_FIRST + i names
        // cell i.
        std::wstring name = LoadResString(ID_EMOTICON_FIRST + i);
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        // No TTF_SUBCLASS is set, so the tooltip sees no mouse messages by itself; Relay has to
        // pass them on.
        tool.hwnd = hwnd_;
        tool.uId = static_cast<UINT_PTR>(i);
        tool.rect = PickerCellRect(i);
        tool.lpszText = name.data();
        // The send stands before `&& all` so that the remaining tools are still added after one
        // has failed.
        all = SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool)) != 0 && all;
    }
    return all;
}

LRESULT CEmoticonPicker::OnCreate(UINT, WPARAM, LPARAM, BOOL&)
{
    CreateTooltips();  // without them the picker still works
    return 0;
}

LRESULT CEmoticonPicker::OnDestroy(UINT, WPARAM, LPARAM, BOOL&)
{
    if (hoverBrush_) DeleteObject(hoverBrush_);
    // The null keeps the destructor from deleting the brush a second time and makes DrawHover skip
    // its fill.
    hoverBrush_ = nullptr;
    return 0;
}

void CEmoticonPicker::DrawHover(HDC dc, const RECT& cell)
{
    // The frame runs at right - 2 and bottom - 2, just inside the grid lines on the cell's last
    // pixels. For cell 0 the frame is at x = 30 and the grid line at x = 31.
    RECT fill{cell.left, cell.top, cell.right - 2, cell.bottom - 2};
    if (hoverBrush_) FillRect(dc, &fill, hoverBrush_);
    CGdiHandle pen(CreatePen(PS_SOLID, 1, kHoverFrameColor));
    HGDIOBJ previous = SelectObject(dc, pen.Get());
    // LineTo leaves out its end pixel, so each side starts where the previous one ended and the
    // last side closes the corner.
    Line(dc, cell.left, cell.top, cell.right - 2, cell.top);
    Line(dc, cell.right - 2, cell.top, cell.right - 2, cell.bottom - 2);
    Line(dc, cell.right - 2, cell.bottom - 2, cell.left, cell.bottom - 2);
    Line(dc, cell.left, cell.bottom - 2, cell.left, cell.top);
    SelectObject(dc, previous);
    CBitmapImage strip;
    LoadStrip(&strip);
    // The cell's index is recovered from its corner, so `cell` must be a rectangle made by
    // PickerCellRect.
    const int index = PickerCellAt(cell.left, cell.top);
    RECT picture{cell.left + 5, cell.top + 5, cell.right - 5, cell.bottom - 5};
    if (index >= 0) strip.DrawCellTransparent(dc, picture, kMagenta, index);
}

void CEmoticonPicker::EraseHover(HDC dc, const RECT& cell)
{
    if (cell.right < 1) return;
    // One pixel wider and higher than DrawHover's fill, so it also covers the frame but stops
    // short of the grid lines.
    RECT fill{cell.left, cell.top, cell.right - 1, cell.bottom - 1};
    FillWith(dc, fill, GetSysColor(COLOR_WINDOW));
    CBitmapImage strip;
    LoadStrip(&strip);
    const int index = PickerCellAt(cell.left, cell.top);
    RECT picture{cell.left + 5, cell.top + 5, cell.right - 5, cell.bottom - 5};
    if (index >= 0) strip.DrawCellTransparent(dc, picture, kMagenta, index);
}

LRESULT CEmoticonPicker::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(hwnd_, &paint);
    const RECT client = ClientRect();
    // The order matters: background, grid, pictures and then the hover, each painted over the one
    // before.
    FillWith(dc, client, GetSysColor(COLOR_WINDOW));
    CGdiHandle pen(CreatePen(PS_SOLID, 1, kGridColor));
    HGDIOBJ previous = SelectObject(dc, pen.Get());
    // The last pixel column of each of the first three cells (32 - 1, 64 - 1, 96 - 1); the rows
    // below follow the same rule with 33.
    for (int x : {31, 63, 95})
        Line(dc, x, 0, x, client.bottom);
    for (int y : {32, 65, 98})
        Line(dc, 0, y, client.right, y);
    // The pen has to leave the DC before it can be deleted.
    SelectObject(dc, previous);
    CBitmapImage strip;
    LoadStrip(&strip);
    int width = 0, height = 0;
    strip.GetSize(&width, &height);
    int index = 0;
    // Cell corners plus a 5-pixel inset, row by row, so that index runs 0 to 11 in PickerCellAt's
    // order.
    for (int y : {5, 38, 71}) {
        for (int x : {5, 37, 69, 101}) {
            RECT cell{x, y, x + strip.CellWidth(), y + height};
            strip.DrawCellTransparent(dc, cell, kMagenta, index++);
        }
    }
    if (hover_ >= 0) DrawHover(dc, hoverRect_);
    EndPaint(hwnd_, &paint);
    return 0;
}

// Repaints just the two cells concerned, outside WM_PAINT. The old cell must be erased before
// hoverRect_ is overwritten; -1 leaves no cell highlighted and an empty rectangle, which contains
// no point.
void CEmoticonPicker::MoveHover(int index)
{
    if (index == hover_) return;
    HDC dc = GetDC(hwnd_);
    if (hover_ >= 0) EraseHover(dc, hoverRect_);
    hover_ = index;
    hoverRect_ = index >= 0 ? PickerCellRect(index) : RECT{};
    if (index >= 0) DrawHover(dc, hoverRect_);
    ReleaseDC(hwnd_, dc);
}

void CEmoticonPicker::Choose(int index)
{
    // Hiding a window that has the focus can run OnKillFocus within this call, so the owner may
    // receive kPickerClosed more than once for one choice.
    ShowWindow(hwnd_, SW_HIDE);
    if (owner_) SendMessageW(owner_, kPickerClosed, 0, 0);
    if (!compose_) return;
    // With -1 nothing is inserted, but the picker has closed and the compose view still gets the
    // focus.
    if (index >= 0) compose_->InsertEmoticonPicture(index, kEmoticonStripCells);
    SetFocus(compose_->Handle());
}

LRESULT CEmoticonPicker::OnKillFocus(UINT, WPARAM, LPARAM, BOOL&)
{
    ShowWindow(hwnd_, SW_HIDE);
    if (owner_) SendMessageW(owner_, kPickerClosed, 0, 0);
    return 0;
}

LRESULT CEmoticonPicker::OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled)
{
    switch (wParam) {
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN: MoveHover(MovePickerHover(hover_, static_cast<UINT>(wParam))); return 0;
    case VK_RETURN: Choose(hover_); return 0;
    default: handled = FALSE; return 0;
    }
}

LRESULT CEmoticonPicker::OnKeyUp(UINT, WPARAM wParam, LPARAM, BOOL& handled)
{
    if (wParam != VK_RETURN) {
        handled = FALSE;
        return 0;
    }
    Choose(hover_);
    return 0;
}

// Rebuilds the MSG that the tooltip expects; its point is in screen coordinates, unlike the client
// coordinates in lParam.
void CEmoticonPicker::Relay(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!tooltip_) return;
    MSG relayed{hwnd_, message, wParam, lParam, static_cast<DWORD>(GetMessageTime()), {}};
    GetCursorPos(&relayed.pt);
    SendMessageW(tooltip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relayed));
}

LRESULT CEmoticonPicker::OnMouseMove(UINT message, WPARAM wParam, LPARAM lParam, BOOL&)
{
    // A TME_LEAVE request ends once WM_MOUSELEAVE has been delivered, so OnMouseLeave clears
    // tracking_ and the next move asks again. A failed request is retried on the next move too.
    if (!tracking_) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd_, 0};
        tracking_ = TrackMouseEvent(&track) != FALSE;
    }
    const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    // Moves within the highlighted cell cause no repaint, and a point outside the grid keeps the
    // current highlight.
    if (!PtInRect(&hoverRect_, point)) {
        const int index = PickerCellAt(point.x, point.y);
        if (index >= 0) MoveHover(index);
    }
    Relay(message, wParam, lParam);
    return 0;
}

LRESULT CEmoticonPicker::OnLButtonDown(UINT message, WPARAM wParam, LPARAM lParam, BOOL&)
{
    Relay(message, wParam, lParam);
    // The cell comes from the click point, not from hover_; a click off the grid gives -1 and just
    // closes the picker.
    Choose(PickerCellAt(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))));
    return 0;
}

LRESULT CEmoticonPicker::OnRelayOnly(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    Relay(message, wParam, lParam);
    // The message also goes on to default handling.
    handled = FALSE;
    return 0;
}

LRESULT CEmoticonPicker::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&)
{
    MoveHover(-1);
    tracking_ = false;
    return 0;
}

LRESULT CEmoticonPicker::OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled)
{
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header || header->hwndFrom != tooltip_ || (header->code != TTN_SHOW && header->code != TTN_POP)) {
        handled = FALSE;
        return 0;
    }
    // The tip may paint over the frame: draw it again once the tip is shown or gone.
    if (hover_ >= 0) PostMessageW(hwnd_, kPickerRedrawHover, static_cast<WPARAM>(hover_), 0);
    // For TTN_SHOW, 0 leaves the tip at its default position.
    return 0;
}

LRESULT CEmoticonPicker::OnRedrawHover(UINT, WPARAM, LPARAM, BOOL&)
{
    // The hover may have moved or gone since the message was posted, so the current state is used
    // and not wParam.
    if (hover_ < 0) return 0;
    HDC dc = GetDC(hwnd_);
    DrawHover(dc, hoverRect_);
    ReleaseDC(hwnd_, dc);
    return 0;
}

int CEmoticonPicker::GetMenuWidth()
{
    HDC dc = GetDC(hwnd_);
    int widest = 0;
    for (UINT id = ID_EMOTICON_FIRST; id <= ID_EMOTICON_LAST; ++id) {
        std::wstring name = LoadResString(id).substr(0, 49);
        SIZE size{};
        GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()), &size);
        widest = std::max(widest, static_cast<int>(size.cx));
    }
    ReleaseDC(hwnd_, dc);
    CBitmapImage strip;
    LoadStrip(&strip);
    return widest + strip.CellWidth();
}

void CEmoticonPicker::OnDrawItem(const DRAWITEMSTRUCT& item)
{
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    const COLORREF background = GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_MENU);
    COLORREF text = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
    // Comes last so that a grayed item keeps the gray text even when selected.
    if (item.itemState & ODS_GRAYED) text = GetSysColor(COLOR_BTNSHADOW);
    FillWith(item.hDC, item.rcItem, background);
    SetBkMode(item.hDC, TRANSPARENT);
    SetTextColor(item.hDC, text);

    CBitmapImage strip;
    LoadStrip(&strip);
    int width = 0, height = 0;
    strip.GetSize(&width, &height);
    const int cell = static_cast<int>(item.itemID) - ID_EMOTICON_FIRST;
    RECT picture{item.rcItem.left + 4, item.rcItem.top + 4, item.rcItem.left + 4 + strip.CellWidth(),
                 item.rcItem.top + 4 + height};
    if (cell >= 0 && cell < kEmoticonCount) strip.DrawCellTransparent(item.hDC, picture, kMagenta, cell);

    const std::wstring name = LoadResString(item.itemID).substr(0, 199);
    RECT textRect = item.rcItem;
    // The picture starts 4 pixels in, so 12 leaves a gap of 8 between it and the name.
    textRect.left += strip.CellWidth() + 12;
    DrawTextW(item.hDC, name.c_str(), -1, &textRect, DT_SINGLELINE | DT_VCENTER);
}

void CEmoticonPicker::OnEmoticonCommand(UINT command)
{
    if (!compose_) return;
    // The command must lie between ID_EMOTICON_FIRST and ID_EMOTICON_LAST; the first one gives
    // index 0.
    compose_->InsertEmoticonPicture(static_cast<int>(command) - ID_EMOTICON_FIRST, kEmoticonStripCells);
    SetFocus(compose_->Handle());
}

bool CEmoticonPicker::TextToPictures(long start, long count)
{
    if (!display_) return false;
    const long length = display_->GetTextLength();
    std::wstring text = display_->GetText();
    long scanStart = start;
    // With start 80, length 50 and count 20, the scan begins at 30. The next line keeps the start
    // within the text, because substr throws beyond its end.
    if (scanStart > length) scanStart = std::max(0L, length - count);
    if (scanStart > static_cast<long>(text.size())) scanStart = static_cast<long>(text.size());
    std::wstring scanned = text.substr(static_cast<size_t>(scanStart));
    // Works from the end backwards: a replacement changes positions only behind the part still to
    // be scanned, so offsets in `scanned` stay valid for the view.
    for (;;) {
        const wchar_t* candidate = FindCodeStart(scanned.c_str());
        if (!candidate) break;
        const wchar_t* matchStart = nullptr;
        int matchLength = 0;
        const int index = MatchEmoticonCode(scanned.c_str(), candidate, &matchStart, &matchLength);
        if (index >= 0) {
            // With scanStart 10, a match at offset 6 of length 2 selects 16 to 18, which the
            // picture then replaces.
            const long at = scanStart + static_cast<long>(matchStart - scanned.c_str());
            CHARRANGE range{at, at + matchLength};
            display_->Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
            display_->InsertEmoticonPicture(index, kEmoticonStripCells);
        }
        // Cuts the candidate off whether or not it matched, so the text shrinks each time and the
        // loop ends.
        scanned.resize(static_cast<size_t>(candidate - scanned.c_str()));
    }
    display_->SetCaretToEnd();
    return true;
}

bool CEmoticonPicker::PicturesToText(StreamBuffer& buffer)
{
    const std::string rtf = buffer.Text();
    const std::string text = ReplaceEmoticonPictures(rtf, [this](int index) {
        // Without a compose view, -1 marks every picture as not an emoticon, and the RTF comes
        // through unchanged.
        return compose_ ? compose_->GetOleObjectUser(index) : -1L;
    });
    // The extra zeroed byte terminates the text and is not counted in the size given to Reset. The
    // block is not freed here after that call.
    auto* data = static_cast<char*>(std::calloc(text.size() + 1, 1));
    if (!data) return true;  // the old text stays: the pictures go as they are
    std::memcpy(data, text.data(), text.size());
    buffer.Reset(data, static_cast<LONG>(text.size()));
    return true;
}

}  // namespace qpcl
