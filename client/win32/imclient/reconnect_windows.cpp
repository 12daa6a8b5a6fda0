// The reconnect link and the reconnect status window.
#include "client/win32/imclient/reconnect_windows.h"

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/ui_font.h"

namespace qpcl {

// Shows the state of a lost connection in a clickable link and a text window. The link rebuilds
// its caption from mode and user text whenever either is set. The status window only stores a
// number and a hidden flag, then invalidates itself; the text is chosen later, when OnPaint asks
// ShownText. No timer runs here, so the caller must call SetCountdown for each new number.
HWND CReconnectLink::Create(HWND parent)
{
    commandId = IDC_RECONNECT_LINK;
    SetTextById(IDS_RECONNECT);
    SetImageBitmapId(IDB_LOGIN_STRIP);
    SetImageWidth(32);
    SetImageIndex(0);
    SetTransparent(true);
    return CLinkButton::Create(parent, RECT{0, 0, 10, 10}, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0,
                               IDC_RECONNECT_LINK);
}

void CReconnectLink::SetMode(Mode mode)
{
    mode_ = mode;
    // Only log-in mode replaces the user text, and it does so before UpdateText builds the caption
    // from it.
    if (mode == kLogIn) userText_ = CClientSession::Global().GetCachedLogin(true).userId;
    UpdateText();
}

void CReconnectLink::SetUserText(const std::wstring& text)
{
    userText_ = text;
    UpdateText();
}

std::wstring CReconnectLink::Caption() const
{
    const std::wstring modeText = LoadResString(mode_ == kReconnect ? IDS_RECONNECT : IDS_LOG_IN);
    return userText_.empty() ? modeText : userText_ + L"  \n" + modeText;
}

void CReconnectLink::UpdateText()
{
    SetText(Caption().c_str());
    if (IsWindow()) Invalidate(true);
}

qpcom::WindowClass& CReconnectWnd::WindowClassInfo()
{
    // A system colour used as a class brush is passed as its index plus one. The brush does not
    // erase this window, because OnEraseBackground answers the message itself.
    static qpcom::WindowClass cls{L"QPReconnect", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS,
                                  LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)),
                                  reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)};
    return cls;
}

HWND CReconnectWnd::Create(HWND parent)
{
    textHidden_ = true;
    font_.Reset(CreateFontW(PointsToFontHeight(0), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                            GetDefaultFontName().c_str()));
    return WindowImpl::Create(parent, RECT{0, 0, 10, 10}, nullptr,
                              WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
}

void CReconnectWnd::SetCountdown(int seconds)
{
    textHidden_ = false;
    count_ = seconds;
    if (IsWindow()) InvalidateRect(hwnd_, nullptr, TRUE);
}

void CReconnectWnd::Stop()
{
    // The count is kept, so Count() still returns the last number after a stop.
    textHidden_ = true;
    if (IsWindow()) InvalidateRect(hwnd_, nullptr, TRUE);
}

std::wstring CReconnectWnd::ShownText() const
{
    if (textHidden_) return L"";
    if (count_ > 0) {
        // wsprintfW writes at most 1024 characters, which fits this buffer. The resource text is
        // its format string and gets count_ as the sole argument.
        wchar_t text[1025] = {};
        wsprintfW(text, LoadResString(IDS_RECONNECT_COUNTDOWN).c_str(), count_);
        return text;
    }
    return LoadResString(IDS_RECONNECTING);
}

LRESULT CReconnectWnd::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    RECT client{};
    GetClientRect(hwnd_, &client);
    const bool system = State().useWindowsColors;
    // The whole client area is filled here because the erase handler draws nothing; otherwise the
    // previous countdown would show through the transparent text.
    FillRect(dc, &client,
             system ? GetSysColorBrush(COLOR_WINDOW) : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    const std::wstring text = ShownText();
    if (!text.empty()) {
        HGDIOBJ old = SelectObject(dc, font_.Get());
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, system ? GetSysColor(COLOR_BTNTEXT) : RGB(0, 0, 0));
        RECT area{client.left + 2, client.top, client.right - 2, client.bottom};
        // DT_CALCRECT draws nothing and overwrites the rectangle it is given, so the measuring
        // works on a copy.
        RECT measured = area;
        DrawTextW(dc, text.c_str(), -1, &measured, DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
        // In an area 100 pixels high, a text 30 high moves the top down by 35.
        const int height = measured.bottom - measured.top;
        // Centred vertically; a text taller than the window starts at the top.
        if (height < area.bottom - area.top) area.top += (area.bottom - area.top - height) / 2;
        DrawTextW(dc, text.c_str(), -1, &area, DT_WORDBREAK | DT_CENTER);
        // The window's font must be out of the device context before EndPaint releases it.
        SelectObject(dc, old);
    }
    EndPaint(hwnd_, &ps);
    return 0;
}

}  // namespace qpcl
