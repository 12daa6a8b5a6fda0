// The hover tip of the contact tree.
#include "client/win32/imclient/contact_tip.h"

#include <commctrl.h>

#include <algorithm>

namespace qpcl {

// Measures a text, places a popup near the cursor and paints it in the system's tooltip colours.
// CreateTip must succeed first, since without a window ShowText and Hide do nothing. ShowText
// stores the text and font that OnPaint later uses, so size and painting agree, and starts the
// timer; the timer and a mouse move both end in Hide.
qpcom::WindowClass& CContactTipWnd::WindowClassInfo()
{
    static qpcom::WindowClass cls{L"QPContactsTip", 0, nullptr, nullptr, TOOLTIPS_CLASSW};
    return cls;
}

HWND CContactTipWnd::CreateTip(HWND owner)
{
    return Create(owner, RECT{0, 0, 1, 1}, nullptr, WS_POPUP | WS_BORDER, WS_EX_TOOLWINDOW);
}

void CContactTipWnd::MakeFont()
{
    LOGFONTW font{};
    SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0);
    // A negative height means character height and a positive one cell height, so the step goes
    // away from zero in both cases: -12 becomes -14, 12 becomes 14.
    font.lfHeight += font.lfHeight < 0 ? -2 : 2;
    font_.Reset(CreateFontIndirectW(&font));
}

// The system tooltip class sets itself up too.
LRESULT CContactTipWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled)
{
    MakeFont();
    handled = FALSE;
    return 0;
}

void CContactTipWnd::ShowText(const std::wstring& text)
{
    if (!IsWindow()) return;
    text_ = text.empty() ? L" " : text;
    // Made again for each text, so a changed icon-title setting takes effect at the next tip.
    MakeFont();
    RECT extent{0, 0, 32000, 32000};
    {
        HDC dc = GetDC(hwnd_);
        HGDIOBJ old = SelectObject(dc, font_.Get());
        DrawTextW(dc, text_.c_str(), -1, &extent, DT_CALCRECT | DT_NOPREFIX | (multiLine_ ? 0 : DT_SINGLELINE));
        SelectObject(dc, old);
        ReleaseDC(hwnd_, dc);
    }
    const int width = extent.right - extent.left + 8;
    const int height = extent.bottom - extent.top + 6;
    POINT cursor{};
    GetCursorPos(&cursor);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    int x = cursor.x, y = cursor.y;
    // With a work area ending at 1920, a width of 100 and the cursor at 1900, x becomes 1812,
    // which leaves 8 pixels free.
    if (x + width + 8 > work.right) x = work.right - width - 8;
    if (y + height + 6 > work.bottom) y = work.bottom - height - 6;
    SetWindowPos(hwnd_, HWND_TOPMOST, x, y + 16, width, height, SWP_NOACTIVATE);
    ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
    InvalidateRect(hwnd_, nullptr, TRUE);
    visible_ = true;
    // Setting the same timer id again restarts the ten seconds for a new text.
    SetTimer(hwnd_, kTipHideTimer, 10000, nullptr);
}

void CContactTipWnd::Hide()
{
    if (!IsWindow()) return;
    KillTimer(hwnd_, kTipHideTimer);
    if (visible_) ShowWindow(hwnd_, SW_HIDE);
    visible_ = false;
}

LRESULT CContactTipWnd::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    RECT client = ClientRect();
    FillRect(dc, &client, GetSysColorBrush(COLOR_INFOBK));
    HGDIOBJ old = SelectObject(dc, font_.Get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    client.left += 3;
    DrawTextW(dc, text_.c_str(), -1, &client, DT_VCENTER | DT_NOPREFIX | (multiLine_ ? 0 : DT_SINGLELINE));
    SelectObject(dc, old);
    EndPaint(hwnd_, &ps);
    return 0;
}

LRESULT CContactTipWnd::OnTimer(UINT, WPARAM id, LPARAM, BOOL& handled)
{
    if (id != kTipHideTimer) {
        handled = FALSE;
        return 0;
    }
    Hide();
    return 0;
}

LRESULT CContactTipWnd::OnMouseMove(UINT, WPARAM, LPARAM, BOOL&)
{
    Hide();
    return 0;
}

}  // namespace qpcl
