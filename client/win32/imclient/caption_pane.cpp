// The caption pane (caption_pane.h).
#include "client/win32/imclient/caption_pane.h"

#include <algorithm>

#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/ui_font.h"

namespace qpcl {

// Runs one collapsible pane: OnCreate makes the caption button and, when a derived pane has set
// none, a plain static child; OnSize then gives both their places. The subclassed button sends its
// messages back through alternate map 2, while its drawing and clicks reach the pane as
// WM_DRAWITEM and WM_COMMAND. A click only flips the expanded flag and tells the owner; the child
// changes height when the owner's new layout brings another WM_SIZE. The background brush, white
// at first, serves both the strip under the caption and the hosted child.
CCaptionPane::CCaptionPane() : backBrush_(CreateSolidBrush(0xFFFFFF)) {}

qpcom::WindowClass& CCaptionPane::WindowClassInfo()
{
    // One class record serves every pane. COLOR_WINDOW + 1 is the Win32 form for a system colour
    // used as a class brush; the 1 keeps colour index 0 apart from a null brush.
    static qpcom::WindowClass cls{L"QPDropDown", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS,
                                  LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)),
                                  reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)};
    return cls;
}

void CCaptionPane::SetCaption(const wchar_t* text)
{
    caption_ = text != nullptr ? text : L"";
    if (!ownerDrawnCaption && captionButton_.IsWindow()) SetWindowTextW(captionButton_.Handle(), caption_.c_str());
}

HBRUSH CCaptionPane::SetBackColor(COLORREF color)
{
    // Nothing is repainted here; call Invalidate afterwards to show the new colour.
    backColor_ = color;
    backBrush_.Reset(CreateSolidBrush(color));
    return static_cast<HBRUSH>(backBrush_.Get());
}

void CCaptionPane::SetCaptionColors(COLORREF background, COLORREF text)
{
    captionBack_ = background;
    captionText_ = text;
    // There is no caption brush before the first call, so DrawCaption and OnCaptionErase test for
    // one before they fill the band.
    captionBrush_.Reset(CreateSolidBrush(background));
}

void CCaptionPane::Invalidate()
{
    if (captionButton_.IsWindow()) InvalidateRect(captionButton_.Handle(), nullptr, FALSE);
    if (hostedChild_ != nullptr) InvalidateRect(hostedChild_, nullptr, FALSE);
}

LRESULT CCaptionPane::OnCreate(UINT, WPARAM, LPARAM, BOOL&)
{
    // CreatePane's style already contains this bit; setting it again covers a pane created with
    // another style. It keeps the pane's own painting off its children.
    SetWindowLongPtrW(hwnd_, GWL_STYLE, GetWindowLongPtrW(hwnd_, GWL_STYLE) | WS_CLIPCHILDREN);
    HINSTANCE program = GetModuleHandleW(nullptr);
    const DWORD buttonStyle = WS_CHILD | WS_VISIBLE | (ownerDrawnCaption ? BS_OWNERDRAW : 0);
    HWND button = CreateWindowExW(0, L"button", ownerDrawnCaption ? L"" : caption_.c_str(), buttonStyle, 0, 0, 0, 0,
                                  hwnd_, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_CAPTION_BUTTON)), program,
                                  nullptr);
    // Returning -1 from WM_CREATE makes the window creation fail, so no pane exists without its
    // caption.
    if (button == nullptr || !captionButton_.SubclassWindow(button)) return -1;
    if (hostedChild_ == nullptr)
        hostedChild_ = CreateWindowExW(0, L"static", L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd_,
                                       reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_CAPTION_CHILD)), program, nullptr);
    captionFont_.Reset(CreateFontW(-12, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                   CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, GetDefaultFontName().c_str()));
    return 0;
}

LRESULT CCaptionPane::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
{
    captionFont_.Reset();
    if (captionButton_.IsWindow()) {
        // The button gets its own procedure back before it is destroyed, so its last messages no
        // longer come through map 2.
        HWND button = captionButton_.UnsubclassWindow();
        if (button != nullptr) DestroyWindow(button);
    }
    if (hostedChild_ != nullptr && ::IsWindow(hostedChild_)) DestroyWindow(hostedChild_);
    hostedChild_ = nullptr;
    // Left unhandled so that the default processing of WM_DESTROY still runs.
    handled = FALSE;
    return 0;
}

LRESULT CCaptionPane::OnSize(UINT, WPARAM, LPARAM, BOOL&)
{
    const RECT c = ClientRect();
    const int width = c.right - c.left;
    if (captionButton_.IsWindow())
        SetWindowPos(captionButton_.Handle(), nullptr, c.left, c.top, width, captionHeight,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    if (hostedChild_ != nullptr) {
        const int top = c.top + captionHeight;
        // With a client height of 300 and a caption of 20, an expanded child gets 280 when
        // filling, or contentHeight otherwise; collapsed it gets 0. The lower limit of 0 matters
        // when the pane is shorter than its caption, for example 15 - 20.
        int height = 0;
        if (expanded) height = fill ? std::max<int>(c.bottom - top, 0) : contentHeight;
        SetWindowPos(hostedChild_, nullptr, c.left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    }
    return 0;
}

LRESULT CCaptionPane::OnDrawItem(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (wParam != IDC_CAPTION_BUTTON || item == nullptr) {
        handled = FALSE;
        return 0;
    }
    DrawCaption(*item);
    return TRUE;
}

void CCaptionPane::DrawCaption(const DRAWITEMSTRUCT& item)
{
    HDC dc = item.hDC;
    const RECT& i = item.rcItem;
    RECT band = i, edge = i;
    // The bottom three rows belong to the edge: an item from 0 to 20 has its band in 0-17 and its
    // edge in 17-20. For an item under three rows high, max keeps the band empty instead of
    // inverted.
    band.bottom = std::max(i.top, i.bottom - 3);
    edge.top = band.bottom;
    if (captionBrush_) FillRect(dc, &band, static_cast<HBRUSH>(captionBrush_.Get()));
    FillRect(dc, &edge, static_cast<HBRUSH>(backBrush_.Get()));

    CBitmapImage toggle;
    toggle.LoadFromResource(State().languageLibrary, IDB_CAPTION_TOGGLE);
    int width = 0, height = 0;
    if (toggle.GetSize(&width, &height)) {
        // The picture holds two states side by side, so one 32 pixels wide is split at 16; cell 0
        // is collapsed and cell 1 expanded.
        const int cell = toggle.SetCellWidth(width / 2);
        toggle.DrawCellTransparent(dc, RECT{i.right - cell, i.top, i.right, i.top + height}, 0xFF00FF, expanded ? 1 : 0);
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, captionText_);
    if (State().useWindowsColors && separatorLine) {
        CBitmapImage line;
        line.LoadFromResource(State().languageLibrary, IDB_CAPTION_SEPARATOR);
        line.DrawTransparent(dc, RECT{i.left, i.top, i.right, i.top + 1}, 0xFF00FF);
    }
    RECT text{};
    GetClientRect(item.hwndItem, &text);
    text.left += 5;
    text.top += 2;
    HGDIOBJ old = SelectObject(dc, captionFont_.Get());
    DrawTextW(dc, caption_.c_str(), -1, &text, DT_VCENTER | DT_WORDBREAK);
    // The device context is only lent by WM_DRAWITEM, and a font still selected into one cannot be
    // deleted, so the old font goes back.
    SelectObject(dc, old);
}

LRESULT CCaptionPane::OnToggleClick(UINT, WPARAM wParam, LPARAM, BOOL& handled)
{
    if (LOWORD(wParam) != IDC_CAPTION_BUTTON || HIWORD(wParam) != 0) {
        handled = FALSE;
        return 0;
    }
    // The flag must change before the message: SendMessageW returns only after the owner has
    // handled it, and any OnSize it causes already reads the new value.
    expanded = !expanded;
    if (owner != nullptr) SendMessageW(owner, WM_CAPTION_PANE_TOGGLED, 0, 0);
    return 0;
}

LRESULT CCaptionPane::OnCtlColor(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
{
    if (reinterpret_cast<HWND>(lParam) != hostedChild_ || hostedChild_ == nullptr) return 0;
    // The text background and the returned brush must have the same colour, or the letters would
    // stand in boxes; SetBackColor sets both together.
    SetBkColor(reinterpret_cast<HDC>(wParam), backColor_);
    return reinterpret_cast<LRESULT>(backBrush_.Get());
}

LRESULT CCaptionPane::OnCaptionErase(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    RECT c{};
    GetClientRect(captionButton_.Handle(), &c);
    // Leaves out the same three rows as DrawCaption, so erasing does not put the caption colour on
    // the edge.
    c.bottom = std::max(c.top, c.bottom - 3);
    if (captionBrush_) FillRect(reinterpret_cast<HDC>(wParam), &c, static_cast<HBRUSH>(captionBrush_.Get()));
    return 1;
}

LRESULT CCaptionPane::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled)
{
    SetCursor(LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDC_HAND_POINTER)));
    // The button's own procedure must still see the mouse move.
    handled = FALSE;
    return 0;
}

}  // namespace qpcl
