// CNotifyPopup: content, the slide in and out, painting with the three-line wrap, hover and clicks.
#include "client/win32/imclient/notify_popup.h"

#include <algorithm>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/contact_popups.h"
#include "client/win32/imclient/conversation_list.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/main_messages.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/sounds.h"
#include "client/win32/imclient/ui_font.h"

namespace qpcl {

namespace {

// Shows a small alert window at the lower right of the work area for messages, presence changes
// and custom notices. The entry points choose the icon strip and what a click on the body does,
// then Notify stores the content and posts a message; its handler runs Show, which slides the
// window in and starts two timers. Painting and the mouse handlers work from that stored content.
// Create has to come first, since without a window Notify only stores. The free functions and the
// contact list's hooks reach the popup registered in g_mainPopup.
constexpr COLORREF kMagenta = RGB(255, 0, 255);
// COLORREF values hold blue in the high byte: 0xB08A40 is red 0x40, green 0x8A, blue 0xB0.
constexpr COLORREF kTitleColor = 0xB08A40;
constexpr COLORREF kHoverColor = 0x2131A5;
constexpr COLORREF kFooterColor = 0xD5DEDF;
constexpr COLORREF kFooterTextColor = 0x646464;
constexpr int kHeight = 124;
// Distance in pixels from one wrapped line to the next; the three lines WrapPopupLines allows take
// 45.
constexpr int kLineStep = 15;
constexpr DISPID kCallbackDispId = 17;

// Not owned. Null means no popup is registered, and alerts through the free functions and hooks
// then do nothing. The popup's destructor clears it.
CNotifyPopup* g_mainPopup = nullptr;

using AnimateWindowFn = BOOL(WINAPI*)(HWND, DWORD, DWORD);

// AnimateWindow of the loaded USER32, looked up once; null when the system has none.
AnimateWindowFn Animator()
{
    // The static keeps a failed lookup too, so a system without the function is asked once and
    // callers then use plain ShowWindow.
    static const AnimateWindowFn animate = [] {
        HMODULE user32 = GetModuleHandleW(L"USER32.DLL");
        return user32 != nullptr ? reinterpret_cast<AnimateWindowFn>(
                                       reinterpret_cast<void*>(GetProcAddress(user32, "AnimateWindow")))
                                 : nullptr;
    }();
    return animate;
}

HFONT PopupFont(int height, int weight)
{
    LOGFONTW lf{};
    // A negative height asks for the character height without internal leading, in pixels here.
    // The caller owns the font.
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(lf.lfFaceName, GetDefaultFontName().c_str(), LF_FACESIZE);
    return CreateFontIndirectW(&lf);
}

// How many characters of `text` fit into `width`.
int Fitting(HDC dc, const std::wstring& text, int width)
{
    int fit = 0;
    SIZE size{};
    // When measuring fails the whole text counts as fitting, so the wrap ends with one line that
    // drawing clips.
    if (!GetTextExtentExPointW(dc, text.c_str(), static_cast<int>(text.size()), width, &fit, nullptr, &size))
        return static_cast<int>(text.size());
    return fit;
}

void Line(HDC dc, int x1, int y1, int x2, int y2, COLORREF colour)
{
    CGdiHandle pen(CreatePen(PS_SOLID, 1, colour));
    HGDIOBJ old = SelectObject(dc, pen.Get());
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
    // The old pen goes back before `pen` leaves scope, because a pen still selected into a device
    // context must not be deleted.
    SelectObject(dc, old);
}

}  // namespace

// Breaks the first paragraph into at most three lines, measured in the font now selected in `dc`.
// If ten characters fit, "Meeting at noon today" becomes "Meeting at" and "noon today". Empty text
// gives one empty line.
std::vector<std::wstring> WrapPopupLines(HDC dc, const std::wstring& text, int width)
{
    std::vector<std::wstring> lines;
    std::wstring rest = text.substr(0, text.find_first_of(L"\r\n"));
    for (int line = 1; line <= 3; ++line) {
        const int fit = Fitting(dc, rest, width);
        if (fit >= static_cast<int>(rest.size())) {
            lines.push_back(rest);
            break;
        }
        // The last line gives up three characters for the dots: with ten fitting, seven remain
        // before "...". Below three, only the dots are shown.
        if (line == 3) {
            lines.push_back(fit >= 3 ? rest.substr(0, static_cast<size_t>(fit - 3)) + L"..." : L"...");
            break;
        }
        // The search starts at index `fit`, the first character that does not fit, so a space
        // right behind a full line still serves as the break. The space itself is dropped.
        const size_t space = rest.find_last_of(L' ', static_cast<size_t>(fit));
        if (space != std::wstring::npos) {
            lines.push_back(rest.substr(0, space));
            rest.erase(0, space + 1);
        } else {
            // A word longer than the line is cut where the width ends. If not even one character
            // fits, nothing is taken, and the limit of three passes ends the loop.
            lines.push_back(rest.substr(0, static_cast<size_t>(fit)));
            rest.erase(0, static_cast<size_t>(fit));
        }
    }
    return lines;
}

// The cell numbers count from 0 in the presence strip that UseStrip loads. Away and idle share a
// picture, and a state not listed gets cell 6.
int PopupStateCell(QPPresenceState state)
{
    switch (state) {
        case QPPrsInvalid:
            return 7;
        case QPPrsOffline:
            return 5;
        case QPPrsBusy:
            return 4;
        case QPPrsAway:
        case QPPrsIdle:
            return 3;
        case QPPrsAvailable:
            return 2;
        default:
            return 6;
    }
}

CNotifyPopup* MainNotifyPopup()
{
    return g_mainPopup;
}

void SetMainNotifyPopup(CNotifyPopup* popup)
{
    g_mainPopup = popup;
    // The contact list's presence alerts reach the popup through these while it exists.
    ContactPopupHooks& hooks = ContactPopups();
    if (popup != nullptr) {
        // The hooks capture nothing and read g_mainPopup when called, so they follow a later
        // change of the registered popup.
        hooks.showContactOnline = [](IQPContact* contact) {
            if (g_mainPopup != nullptr) g_mainPopup->ShowContactOnline(contact);
        };
        hooks.showContactOffline = [](IQPContact* contact) {
            if (g_mainPopup != nullptr) g_mainPopup->ShowContactOffline(contact);
        };
    } else {
        hooks = ContactPopupHooks{};
    }
}

void ShowContactAlert(const std::wstring& displayName, QPPresenceState state, UINT textId)
{
    if (g_mainPopup != nullptr) g_mainPopup->ShowContactAlert(displayName, state, textId);
}

// Unregisters first, so no alert is routed here during teardown, and only if this popup is the
// registered one. The window is destroyed while the members that OnDestroy resets still exist.
CNotifyPopup::~CNotifyPopup()
{
    if (g_mainPopup == this) SetMainNotifyPopup(nullptr);
    Destroy();
}

qpcom::WindowClass& CNotifyPopup::WindowClassInfo()
{
    static qpcom::WindowClass cls{L"QPNotify"};
    return cls;
}

bool CNotifyPopup::Create()
{
    // The fonts are not released with the window, so a second Create after Destroy uses them
    // again.
    if (!normalFont_) {
        normalFont_.Reset(PopupFont(-13, FW_NORMAL));
        boldFont_.Reset(PopupFont(-13, FW_BOLD));
        smallFont_.Reset(PopupFont(-11, FW_NORMAL));
    }
    CGdiHandle caption(LoadBrandBitmap(IDB_POPUP_CAPTION));
    BITMAP info{};
    const int w = caption && GetObjectW(caption.Get(), sizeof info, &info) != 0 ? info.bmWidth : 0;
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The caption picture sets the width. With a work area of 1920 by 1040 and a picture 200 wide,
    // the window spans x 1682 to 1890 and y 916 to 1040.
    const RECT place{work.right - 30 - (w + 8), work.bottom - kHeight, work.right - 30, work.bottom};
    // Created without WS_VISIBLE, so it stays hidden until the first Show; WS_EX_TOOLWINDOW keeps
    // it off the taskbar.
    return WindowImpl::Create(nullptr, place, nullptr, WS_POPUP | WS_CLIPSIBLINGS | WS_DLGFRAME,
                              WS_EX_TOOLWINDOW) != nullptr;
}

void CNotifyPopup::Destroy()
{
    if (IsWindow()) DestroyWindow(hwnd_);
}

LRESULT CNotifyPopup::OnCreate(UINT, WPARAM, LPARAM, BOOL&)
{
    // With this style client coordinates run from the right edge, so painting and hit tests use
    // the same numbers in both reading directions.
    if (State().rightToLeft)
        SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, GetWindowLongPtrW(hwnd_, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
    SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    return 0;
}

LRESULT CNotifyPopup::OnDestroy(UINT, WPARAM, LPARAM, BOOL&)
{
    // The window handle is still valid during WM_DESTROY, which KillTimers needs. The references
    // held for a click are then given up.
    KillTimers();
    conference_.Reset();
    callback_.Reset();
    return 0;
}

void CNotifyPopup::KillTimers()
{
    if (!IsWindow()) return;
    KillTimer(hwnd_, kHideTimer);
    KillTimer(hwnd_, kTopmostTimer);
    hideTimer_ = topmostTimer_ = 0;
}

void CNotifyPopup::UseStrip(HBITMAP bitmap)
{
    if (bitmap != nullptr)
        icon_.Attach(bitmap);
    else
        icon_.LoadFromResource(State().languageLibrary, IDB_PRESENCE_STRIP);
    int w = 0, h = 0;
    // Cells are square, so the strip's height serves as the cell width: a strip of 128 by 16 has
    // cells 0 to 7.
    if (icon_.GetSize(&w, &h)) icon_.SetCellWidth(h);
}

void CNotifyPopup::Notify(const std::wstring& title, const std::wstring& text, int cell)
{
    title_ = title;
    text_ = text;
    iconCell_ = cell;
    // Posted, so the caller does not wait for the slide. Only one alert is kept: a second one
    // arriving before the message is handled replaces the first one's content.
    if (IsWindow()) PostMessageW(hwnd_, kShowMessage, 0, 0);
}

void CNotifyPopup::ShowMessage(IQPConference* conference, IQPReceiveInstantMessage* message,
                               const std::wstring& text)
{
    // Muting the sounds silences the popups as well; the other entry points check the same
    // setting.
    if (IsSoundMuted() || conference == nullptr || message == nullptr) return;
    UseStrip(nullptr);
    // At most one click target is set at a time. The click handler tries the conference first, so
    // one left from an earlier alert would win over a new callback.
    conference_ = conference;
    callback_.Reset();
    Notify(LoadResString(IDS_MESSAGE_FROM) + GetMessageSenderName(message).Text(), text, 2);
}

void CNotifyPopup::ShowContactOnline(IQPContact* contact)
{
    if (contact == nullptr) return;
    // The text is fixed by the event, but the icon shows the contact's availability at the moment
    // of the call.
    ShowContactAlert(GetContactDisplayName(contact).Text(), wrap::GetAvailability(contact), IDS_CAME_ONLINE);
}

void CNotifyPopup::ShowContactOffline(IQPContact* contact)
{
    if (contact == nullptr) return;
    ShowContactAlert(GetContactDisplayName(contact).Text(), wrap::GetAvailability(contact), IDS_WENT_OFFLINE);
}

void CNotifyPopup::ShowContactAlert(const std::wstring& displayName, QPPresenceState state, UINT textId)
{
    if (IsSoundMuted()) return;
    UseStrip(nullptr);
    // A presence alert has nothing to open: with both targets empty the body neither highlights
    // nor reacts to a click.
    conference_.Reset();
    callback_.Reset();
    Notify(displayName, LoadResString(textId), PopupStateCell(state));
}

void CNotifyPopup::ShowCustom(const std::wstring& title, const std::wstring& text, HBITMAP bitmap, int cell,
                              IDispatch* callback)
{
    if (IsSoundMuted()) return;
    UseStrip(bitmap);
    conference_.Reset();
    callback_ = callback;
    // The caller's cell index belongs to the caller's own bitmap. Without one the presence strip
    // is in use and cell 2 is taken.
    Notify(title, text, bitmap != nullptr ? cell : 2);
}

LRESULT CNotifyPopup::OnShowMessage(UINT, WPARAM, LPARAM, BOOL&)
{
    Show();
    return 0;
}

void CNotifyPopup::Show()
{
    if (!IsWindow()) return;
    // An alert still on screen is taken down first, so the new one slides in afresh and the old
    // ten-second timer cannot cut it short.
    Hide();
    // SWP_NOACTIVATE leaves the keyboard focus with the window the user is typing in.
    SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (AnimateWindowFn animate = Animator())
        animate(hwnd_, 200, AW_SLIDE | AW_VER_NEGATIVE);
    else
        ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
    // Some systems animate without leaving the window shown.
    if (!IsWindowVisible(hwnd_)) ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
    InvalidateRect(hwnd_, nullptr, TRUE);
    UpdateWindow(hwnd_);
    // The popup hides after 10 seconds; 1.5 seconds after appearing it already gives up its
    // topmost place.
    hideTimer_ = SetTimer(hwnd_, kHideTimer, 10000, nullptr);
    topmostTimer_ = SetTimer(hwnd_, kTopmostTimer, 1500, nullptr);
}

void CNotifyPopup::Hide()
{
    if (IsWindow()) {
        if (IsWindowVisible(hwnd_)) {
            if (AnimateWindowFn animate = Animator())
                animate(hwnd_, 200, AW_HIDE | AW_SLIDE | AW_VER_POSITIVE);
        }
        // Does the hiding where AnimateWindow is missing or has failed; after a successful slide
        // it changes nothing.
        ShowWindow(hwnd_, SW_HIDE);
    }
    // Also reached when the popup was already hidden, so no timer outlives a Hide. The click
    // targets are kept.
    KillTimers();
    hover_ = false;
}

LRESULT CNotifyPopup::OnTimer(UINT, WPARAM id, LPARAM, BOOL& handled)
{
    if (id == kHideTimer) {
        // SetTimer repeats until killed, so each timer is stopped at its first tick to act just
        // once.
        KillTimer(hwnd_, kHideTimer);
        hideTimer_ = 0;
        Hide();
    } else if (id == kTopmostTimer) {
        KillTimer(hwnd_, kTopmostTimer);
        topmostTimer_ = 0;
        constexpr UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
        // Leaving the topmost group lets other windows cover the popup from now on; the second
        // call asks for the top of the ordinary windows, again without activating it.
        SetWindowPos(hwnd_, HWND_NOTOPMOST, 0, 0, 0, 0, keep);
        SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, keep);
    } else {
        handled = FALSE;
    }
    return 0;
}

LRESULT CNotifyPopup::OnEraseBackground(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    HDC dc = reinterpret_cast<HDC>(wParam);
    const RECT c = ClientRect();
    const RECT caption{c.left, c.top, c.right, c.top + kCaptionHeight};
    const RECT body{c.left, c.top + kCaptionHeight, c.right, c.bottom - kFooterHeight};
    const RECT footer{c.left, c.bottom - kFooterHeight, c.right, c.bottom};
    CGdiHandle frame(CreateSolidBrush(State().frameColor));
    CGdiHandle footerBrush(CreateSolidBrush(kFooterColor));
    FillRect(dc, &caption, static_cast<HBRUSH>(frame.Get()));
    FillRect(dc, &body, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    FillRect(dc, &footer, static_cast<HBRUSH>(footerBrush.Get()));
    // Nonzero tells Windows the background is done. The three bands filled here lie under what
    // OnPaint draws.
    return 1;
}

LRESULT CNotifyPopup::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    const RECT c = ClientRect();
    // Text is drawn without a background box, so the bands from OnEraseBackground show through.
    SetBkMode(dc, TRANSPARENT);
    // Caption picture.
    {
        CBitmapImage caption;
        caption.Attach(LoadBrandBitmap(IDB_POPUP_CAPTION));
        caption.DrawNoMirror(dc, RECT{c.left + 1, c.top + 1, c.right, c.top + kCaptionHeight});
        // The caption bitmap is loaded anew for every paint, so it must be deleted each time or
        // handles would pile up.
        if (caption.Handle() != nullptr) DeleteObject(caption.Handle());
    }
    // Body: icon, title and the wrapped text.
    const RECT b{c.left + 4, c.top + kCaptionHeight + 4, c.right, c.bottom - kFooterHeight};
    int w = 0, h = 0;
    if (icon_.GetSize(&w, &h))
        icon_.DrawCellTransparent(dc, RECT{b.left, b.top, b.left + h, b.top + h}, kMagenta, iconCell_);
    // The title shares the icon's row: with cells 16 high it starts at x 24, four pixels right of
    // the icon.
    RECT titleRect{b.left + h + 4, b.top, c.right - 4, b.top + h};
    HGDIOBJ old = SelectObject(dc, boldFont_.Get());
    SetTextColor(dc, kTitleColor);
    DrawTextW(dc, title_.c_str(), -1, &titleRect, DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
    // Selected before the wrap below, because WrapPopupLines measures with the font in the device
    // context.
    SelectObject(dc, normalFont_.Get());
    SetTextColor(dc, hover_ ? kHoverColor : RGB(0, 0, 0));
    // Starts four pixels under the icon row, which itself begins four below the caption, hence h +
    // 8.
    RECT t{c.left + 4, c.top + kCaptionHeight + h + 8, c.right - 4, c.bottom - kFooterHeight};
    for (const std::wstring& line : WrapPopupLines(dc, text_, t.right - t.left)) {
        DrawTextW(dc, line.c_str(), -1, &t, DT_CENTER | DT_NOPREFIX | DT_SINGLELINE);
        t.top += kLineStep;
    }
    // Footer: a light line, then the picture and the text centred together.
    RECT f{c.left, c.bottom - kFooterHeight, c.right, c.bottom};
    Line(dc, 1, f.top, f.right, f.top, 0xF2F2F2);
    f.top += 1;
    CBitmapImage picture;
    picture.LoadFromResource(State().languageLibrary, IDB_POPUP_FOOTER);
    int bw = 0, bh = 0;
    picture.GetSize(&bw, &bh);
    const std::wstring footerText = LoadResString(IDS_POPUP_OPTIONS);
    RECT measure = f;
    DrawTextW(dc, footerText.c_str(), -1, &measure, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
    const int tw = measure.right - measure.left;
    const int x = f.left + (f.right - f.left) / 2 - (tw + bw + 2) / 2;
    if (bw > 0) picture.DrawTransparent(dc, RECT{x, f.top, x + bw, f.bottom}, kMagenta);
    SelectObject(dc, smallFont_.Get());
    SetTextColor(dc, kFooterTextColor);
    RECT footerRect{x + bw + 2, f.top, f.right, f.bottom};
    DrawTextW(dc, footerText.c_str(), -1, &footerRect, DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
    SelectObject(dc, old);
    // Border lines.
    Line(dc, c.right, c.top, 0, c.top, 0x808080);
    // LineTo leaves out its end point: the top line, drawn from right to left, stops at x 1, and
    // this one starts at x 0 and fills the corner.
    Line(dc, 0, c.top, 0, c.bottom - 17, 0x808080);
    Line(dc, c.right - 1, f.top, c.right - 1, c.bottom, kFooterColor);
    EndPaint(hwnd_, &ps);
    return 0;
}

LRESULT CNotifyPopup::OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    const int y = static_cast<short>(HIWORD(lParam));
    const RECT c = ClientRect();
    // Windows sends WM_MOUSELEAVE once per request, so the flag avoids asking on every move until
    // OnMouseLeave clears it. A failed request is tried again at the next move.
    if (!leaveTracking_) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd_, 0};
        leaveTracking_ = TrackMouseEvent(&track) != FALSE;
    }
    const bool wasHovering = hover_;
    bool hand = false;
    if (y <= c.top + kCaptionHeight || y >= c.bottom - kFooterHeight) {
        hover_ = false;
        hand = y > c.bottom - kFooterHeight;
    } else {
        // The body reacts only if a click would have something to open or call; the footer gets
        // the hand without the highlight.
        hover_ = conference_ || callback_;
        hand = hover_;
    }
    SetCursor(hand ? LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDC_HAND_POINTER))
                   : LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    // Repaints only when the highlight changes, not on every move, which would flicker.
    if (hover_ != wasHovering) {
        InvalidateRect(hwnd_, nullptr, TRUE);
        UpdateWindow(hwnd_);
    }
    return 0;
}

LRESULT CNotifyPopup::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&)
{
    leaveTracking_ = false;
    if (hover_) {
        hover_ = false;
        InvalidateRect(hwnd_, nullptr, TRUE);
    }
    return 0;
}

// The height of the click picks the action: footer for the options, body for the alert's target,
// and in the caption only the rightmost 20 pixels, which close the popup.
LRESULT CNotifyPopup::OnLeftButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    const RECT c = ClientRect();
    if (y > c.bottom - kFooterHeight) {
        Hide();
        // Both ways ask for the same options page, 2; the message to the main window is used when
        // there is no current facade.
        if (CClientFacade* facade = CClientFacade::Current())
            facade->ShowOptions(2);
        else if (HWND main = MainWindow())
            PostMessageW(main, WM_QP_OPTIONS, 2, 0);
    } else if (y > c.top + kCaptionHeight) {
        if (conference_) {
            // If no window is found for the conference, the popup stays up until its timer ends
            // it.
            if (CConversationWnd* window = CConversationList::Global().FindByConference(conference_.Get())) {
                Hide();
                // SetForegroundWindow does not restore a minimized window, so that comes first.
                if (IsIconic(window->Handle())) ShowWindow(window->Handle(), SW_RESTORE);
                SetForegroundWindow(window->Handle());
            }
        } else if (callback_) {
            // A reference of its own keeps the object alive through Invoke, even if the call leads
            // to a new alert that replaces callback_.
            qpcom::ComPtr<IDispatch> callback = callback_;
            Hide();
            DISPPARAMS none{};
            callback->Invoke(kCallbackDispId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr,
                             nullptr, nullptr);
        }
    } else if (x > c.right - 20) {
        Hide();
    }
    return 0;
}

}  // namespace qpcl
