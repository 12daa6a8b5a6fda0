// The conversation status panel (conversation_status_panel.h).
#include "client/win32/imclient/conversation_status_panel.h"

#include <commctrl.h>

#include <algorithm>

#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/ui_font.h"

namespace qpcl {

namespace {

constexpr COLORREF kMagenta = RGB(255, 0, 255);
// Both animation controls get this one id, so the class tells them apart by their window handles.
constexpr int kAnimationId = 334;
// The lock strip's width is divided by this: a strip of 90 pixels gives cells of 18, the width of
// the icon places in Paint.
constexpr int kIconCells = 5;

// The control is made with no size; Layout places it.
HWND MakeAnimation(HWND parent, DWORD style)
{
    return CreateWindowExW(0, ANIMATE_CLASSW, nullptr, style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kAnimationId)), GetModuleHandleW(nullptr),
                           nullptr);
}

void OpenAnimation(HWND animation, UINT id)
{
    if (animation == nullptr) return;
    // The clip is read from the language library, whose module handle travels in wParam with the
    // resource id in lParam.
    SendMessageW(animation, ACM_OPENW, reinterpret_cast<WPARAM>(State().languageLibrary),
                 reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(id)));
}

}  // namespace

// The base is constructed before map_, so at that moment it can only keep the address of the map,
// not call it.
CConversationStatusPanel::CConversationStatusPanel()
    : ContainedWindow(&map_, 0), map_(*this), brush_(CreateSolidBrush(GetSysColor(COLOR_BTNFACE)))
{
}

bool CConversationStatusPanel::Create(HWND statusBar)
{
    // SS_NOTIFY is needed for the icon tips: a static control without it lets mouse messages pass
    // through to the window beneath.
    HWND panel = CreateWindowExW(0, L"static", L"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 0, 0, 0, 0, statusBar,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_CONV_STATUS_PANEL)), nullptr, nullptr);
    if (panel == nullptr || !SubclassWindow(panel)) return false;
    font_.Reset(CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, GetDefaultFontName().c_str()));
    // The animation class must be registered before the controls below are created.
    INITCOMMONCONTROLSEX init{sizeof init, ICC_ANIMATE_CLASS};
    InitCommonControlsEx(&init);
    typingAnimation_ = MakeAnimation(hwnd_, 0x50000006);
    messageAnimation_ = MakeAnimation(hwnd_, 0x50000002);
    for (HWND animation : {typingAnimation_, messageAnimation_})
        if (animation != nullptr) ShowWindow(animation, SW_HIDE);
    // Panel and animations were created with zero size, so nothing would be visible before this
    // call.
    Layout();
    // A missing message animation is tolerated, which is why its uses test for null.
    return typingAnimation_ != nullptr;
}

// The one place where the shown line changes; saved_ is left to the callers. Repainting happens at
// once through UpdateWindow instead of waiting for the message queue.
void CConversationStatusPanel::Show(const std::wstring& text)
{
    current_ = text;
    // The window text is the line shown, for whoever reads the panel (a screen reader, a test).
    if (hwnd_ != nullptr) {
        SetWindowTextW(hwnd_, text.c_str());
        InvalidateRect(hwnd_, nullptr, FALSE);
        UpdateWindow(hwnd_);
    }
}

void CConversationStatusPanel::PlayMessageAnimation()
{
    if (messageAnimation_ == nullptr) return;
    ShowWindow(messageAnimation_, SW_SHOWNA);
    OpenAnimation(messageAnimation_, IDR_MESSAGE_ANIMATION);
    // Plays once, from frame 0 to the last one, which 0xFFFF stands for.
    SendMessageW(messageAnimation_, ACM_PLAY, 1, MAKELPARAM(0, 0xFFFF));
}

// Ends the typing state even when the control is missing. The text is not put back here; both
// callers show their own right after.
void CConversationStatusPanel::StopTyping()
{
    typing_ = false;
    if (typingAnimation_ == nullptr) return;
    ShowWindow(typingAnimation_, SW_HIDE);
    SendMessageW(typingAnimation_, ACM_STOP, 0, 0);
}

// A new status text ends a typing notice. As typing_ is then false, a later ClearTypingNotice
// returns 0 and cannot bring an older text back.
void CConversationStatusPanel::SetText(const std::wstring& text)
{
    saved_ = text;
    messageAnimationUsed_ = true;
    if (typing_) StopTyping();
    PlayMessageAnimation();
    Show(text);
}

void CConversationStatusPanel::ShowTypingNotice(const std::wstring& name)
{
    // A long name is cut rather than overrunning the 260 characters of the line.
    std::wstring text = FormatText(LoadResString(IDS_CONV_TYPING), 260, name.c_str());
    // Saved only by the first of several notices. If A types and then B, current_ already holds
    // A's notice, and saving it would bring that back at the end instead of the status text.
    if (!typing_) saved_ = current_;
    // Both animations occupy the same place, so one has to go before the other is shown.
    if (messageAnimation_ != nullptr) ShowWindow(messageAnimation_, SW_HIDE);
    typing_ = true;
    if (typingAnimation_ != nullptr) {
        ShowWindow(typingAnimation_, SW_SHOWNA);
        OpenAnimation(typingAnimation_, IDR_TYPING_ANIMATION);
    }
    Show(text);
}

int CConversationStatusPanel::ClearTypingNotice()
{
    if (!typing_) return 0;
    StopTyping();
    // The animation returns only if a status text has used it before; it is made visible again,
    // not replayed.
    if (messageAnimationUsed_ && messageAnimation_ != nullptr) ShowWindow(messageAnimation_, SW_SHOWNA);
    Show(saved_);
    return 1;
}

void CConversationStatusPanel::SetLogged(bool on)
{
    logged_ = on;
    if (hwnd_ != nullptr) InvalidateRect(hwnd_, nullptr, FALSE);
}

void CConversationStatusPanel::SetSecure(bool on)
{
    secure_ = on;
    if (hwnd_ != nullptr) InvalidateRect(hwnd_, nullptr, FALSE);
}

void CConversationStatusPanel::RefreshColors()
{
    // A brush keeps the colour it was made with, so a change of the system colours needs a new
    // one.
    brush_.Reset(CreateSolidBrush(GetSysColor(COLOR_BTNFACE)));
    if (!saved_.empty()) PlayMessageAnimation();
    if (hwnd_ != nullptr) InvalidateRect(hwnd_, nullptr, TRUE);
}

// Takes only the size of the status bar. A bar of 300 by 22 gives a panel of 274 by 20 at (6, 2);
// the clamps keep a very small bar from yielding negative sizes. The animations take the 30 pixels
// from x 6 inside the panel.
void CConversationStatusPanel::Layout()
{
    if (hwnd_ == nullptr) return;
    RECT bar{};
    GetWindowRect(GetParent(hwnd_), &bar);
    const int w = bar.right - bar.left, h = bar.bottom - bar.top;
    SetWindowPos(hwnd_, nullptr, 6, 2, std::max(w - 26, 0), std::max(h - 2, 0), SWP_NOZORDER | SWP_NOACTIVATE);
    for (HWND animation : {typingAnimation_, messageAnimation_})
        if (animation != nullptr) SetWindowPos(animation, nullptr, 6, 2, 30, std::max(h - 2, 0), SWP_NOZORDER | SWP_NOACTIVATE);
}

// These ranges repeat the icon rectangles of Paint and the tests of ShowIconTip, so all three must
// change together. At a client width of 274 they are 220 to 238 and 247 to 265. Height is not
// looked at.
bool CConversationStatusPanel::HitTestIcons(int x) const
{
    const long r = ClientRect().right;
    return (x >= r - 54 && x <= r - 36) || (x >= r - 27 && x <= r - 9);
}

void CConversationStatusPanel::ShowIconTip(int x)
{
    HideIconTip();
    const long r = ClientRect().right;
    // The two ranges do not overlap, so at most one text is added to the leading space.
    std::wstring text = L" ";
    if (x >= r - 54 && x <= r - 36) text += LoadResString(logged_ ? IDS_CONV_LOGGED : IDS_CONV_NOT_LOGGED);
    if (x >= r - 27 && x <= r - 9) text += LoadResString(secure_ ? IDS_CONV_SECURE : IDS_CONV_NOT_SECURE);
    tip_ = CreateWindowExW(0, L"static", L"", 0x90800000, 0, 0, 0, 0, hwnd_, nullptr, nullptr, nullptr);
    if (tip_ == nullptr) return;
    SendMessageW(tip_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Get()), 0);
    SIZE extent{};
    HDC dc = GetDC(hwnd_);
    // Measured in the font just given to the tip, so that the window fits its text.
    HGDIOBJ old = SelectObject(dc, font_.Get());
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    // The tip hangs from the panel's lower edge at the pointer's x. Its position is in screen
    // coordinates, hence the conversion.
    POINT at{x, ClientRect().bottom};
    ClientToScreen(hwnd_, &at);
    const int w = extent.cx + 5, h = extent.cy + 4;
    // Pushed back inside the screen: at a width of 1024, a tip 60 wide wanted at 1000 goes to 964.
    if (at.x + w > GetSystemMetrics(SM_CXFULLSCREEN)) at.x = GetSystemMetrics(SM_CXFULLSCREEN) - w;
    if (at.y + h > GetSystemMetrics(SM_CYFULLSCREEN)) at.y = GetSystemMetrics(SM_CYFULLSCREEN) - h;
    SetWindowPos(tip_, HWND_TOP, at.x, at.y, w, h, SWP_NOACTIVATE);
    SetWindowTextW(tip_, text.c_str());
    SetFocus(hwnd_);
}

void CConversationStatusPanel::HideIconTip()
{
    // The member is cleared before the window is destroyed, so messages sent during the
    // destruction find no tip, and a second call does nothing.
    if (tip_ != nullptr) DestroyWindow(std::exchange(tip_, nullptr));
}

// The handles become null, and the methods that use the animations test for that, so they can
// still be called afterwards.
void CConversationStatusPanel::DestroyAnimations()
{
    HideIconTip();
    for (HWND* animation : {&typingAnimation_, &messageAnimation_})
        if (*animation != nullptr) DestroyWindow(std::exchange(*animation, nullptr));
}

void CConversationStatusPanel::Paint()
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    const RECT c = ClientRect();
    // Covers the whole client area, because the erase message is answered without any drawing.
    FillRect(dc, &c, static_cast<HBRUSH>(brush_.Get()));
    CBitmapImage strip;
    strip.LoadFromResource(State().languageLibrary, IDB_LOCK_STRIP);
    int w = 0, h = 0;
    if (strip.GetSize(&w, &h) != 0) {
        strip.SetCellWidth(w / kIconCells);
        strip.DrawCellTransparent(dc, RECT{c.right - 54, c.top, c.right - 36, c.bottom}, kMagenta, logged_ ? 3 : 4);
        strip.DrawCellTransparent(dc, RECT{c.right - 27, c.top, c.right - 9, c.bottom}, kMagenta, secure_ ? 1 : 2);
    }
    if (!current_.empty()) {
        HGDIOBJ old = SelectObject(dc, font_.Get());
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        // The text keeps clear of the animation, which ends at 36, and stops 5 pixels before the
        // first icon. DT_NOPREFIX shows an ampersand in a name as it is, and a line too long ends
        // in an ellipsis.
        RECT text{c.left + 40, c.top, c.right - 59, c.bottom};
        DrawTextW(dc, current_.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
        SelectObject(dc, old);
    }
    EndPaint(hwnd_, &ps);
}

BOOL CConversationStatusPanel::Map::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM, LPARAM lParam,
                                                        LRESULT& result, DWORD)
{
    switch (message) {
    case WM_PAINT:
        panel_.Paint();
        result = 0;
        return TRUE;
    case WM_ERASEBKGND:
        // Claims the background as erased; Paint fills it anyway, and erasing first would make the
        // panel flicker.
        result = 1;
        return TRUE;
    case WM_MOUSEMOVE: {
        // A leave request is good for one WM_MOUSELEAVE, which clears the flag so that the next
        // move asks again. A failed request leaves the flag false and is repeated too.
        if (!panel_.tracking_) {
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
            panel_.tracking_ = TrackMouseEvent(&track) != FALSE;
        }
        // Client coordinates are signed; without the cast a negative x would read as a large
        // positive one.
        const int x = static_cast<short>(LOWORD(lParam));
        if (!panel_.HitTestIcons(x)) panel_.HideIconTip();
        else if (panel_.tip_ == nullptr) panel_.ShowIconTip(x);
        result = 0;
        return TRUE;
    }
    case WM_MOUSELEAVE:
        panel_.tracking_ = false;
        panel_.HideIconTip();
        result = 0;
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace qpcl
