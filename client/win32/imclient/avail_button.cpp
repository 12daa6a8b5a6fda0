// CAvailButton: the status menu with its mnemonics, the cached painting of the bar, the tooltip and the
// forwarding of the chosen command to the owner.
#include "client/win32/imclient/avail_button.h"

#include <commctrl.h>

#include <algorithm>

#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/ui_font.h"

namespace qpcl {

namespace {

// Draws a one-line presence bar into an off-screen bitmap and runs the popup menu that belongs to
// it. Render lays the bar out from left to right and leaves the arrow's position in menuPosition_,
// where OpenMenu later anchors the menu. OnPaint copies the bitmap until the client size differs
// or Invalidate(true) empties cachedRect_, so a change of user or status shows after such a call.
// BuildStatusMenu refills the status entries at each opening, and the picked command comes back
// through OnCommand, which passes it to the owner given to Create.
constexpr COLORREF kMagenta = RGB(255, 0, 255);
// A COLORREF holds blue, green and red from the high byte down, so this is red 165, green 49, blue
// 33.
constexpr COLORREF kStatusColor = 0x2131A5;
constexpr UINT kTextFlags = DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;
// DT_END_ELLIPSIS is left out, so the measured width is that of the whole text even where the
// drawn text gets cut.
constexpr UINT kMeasureFlags = DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;
// The values index statusIcons_, so their order must match the cells array in MakeStatusIcons.
enum StatusIcon { kNormalIcon, kBusyIcon, kAwayIcon, kOfflineIcon };

// The mnemonic characters of the status menu being built.
std::wstring& UsedMnemonics()
{
    // The string outlives a single menu, so BuildStatusMenu clears it before adding entries;
    // otherwise the letters of the previous menu would still count as taken.
    static std::wstring used;
    return used;
}

wchar_t Upper(wchar_t c)
{
    wchar_t buffer[2] = {c, 0};
    CharUpperBuffW(buffer, 1);
    return buffer[0];
}

// Cell of strip 300 for the button's own state.
int BarCell(QPPresenceState state)
{
    switch (state) {
        case QPPrsOffline:
        case QPPrsUnknown:
            return 5;
        case QPPrsBusy:
            return 4;
        case QPPrsAway:
        case QPPrsIdle:
            return 3;
        default:
            return 2;
    }
}

// Slot of statusIcons_ for a list entry. An unknown state gets the normal icon here, while BarCell
// shows it as offline.
StatusIcon MenuIcon(QPPresenceState state)
{
    switch (state) {
        case QPPrsOffline:
            return kOfflineIcon;
        case QPPrsBusy:
            return kBusyIcon;
        case QPPrsAway:
        case QPPrsIdle:
            return kAwayIcon;
        default:
            return kNormalIcon;
    }
}

// The user's status text as the bar and the menu show it: the offline entry's name while offline.
std::wstring CurrentStatusText(IQPUser* user, QPPresenceState state)
{
    // BuildStatusMenu compares this text with the names in the list to find the entry to mark.
    if (state == QPPrsOffline) return LoadResString(IDS_APPEAR_OFFLINE);
    return GetContactAvailabilityText(user).Text();
}

int BitmapWidth(HBITMAP bitmap)
{
    BITMAP info{};
    return bitmap != nullptr && GetObjectW(bitmap, sizeof info, &info) != 0 ? info.bmWidth : 0;
}

// DT_CALCRECT makes DrawTextW size the rectangle and draw nothing. The old font goes back into the
// DC because the caller's handle still owns the measured one.
int TextWidth(HDC dc, HFONT font, const std::wstring& text)
{
    HGDIOBJ old = SelectObject(dc, font);
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), -1, &r, kMeasureFlags);
    SelectObject(dc, old);
    return r.right - r.left;
}

HFONT BarFont()
{
    LOGFONTW lf{};
    // A negative height asks for a character height of 11 units, not counting the internal
    // leading.
    lf.lfHeight = -11;
    lf.lfWeight = FW_BOLD;
    lf.lfCharSet = DEFAULT_CHARSET;
    // Cuts a longer face name to fit the fixed array, terminator included.
    lstrcpynW(lf.lfFaceName, GetDefaultFontName().c_str(), LF_FACESIZE);
    return CreateFontIndirectW(&lf);
}

}  // namespace

// Works in two passes: the first picks the letter, the second writes the text and marks that
// letter's first occurrence. With "A" already used, "At lunch" takes T and becomes "A&t lunch";
// with nothing used, "R&D" becomes "&R&&D".
std::wstring MakeMnemonicText(const std::wstring& name, std::wstring& used)
{
    wchar_t chosen = 0;
    for (wchar_t c : name) {
        if (c == L' ') continue;
        const wchar_t upper = Upper(c);
        if (used.find(upper) == std::wstring::npos) {
            chosen = upper;
            used += upper;
            break;
        }
    }
    // Every letter is taken, so the first one is shared; Windows then steps through the entries
    // with the same mnemonic instead of choosing one at once.
    if (chosen == 0 && !name.empty()) chosen = Upper(name[0]);
    std::wstring text;
    bool marked = false;
    for (wchar_t c : name) {
        if (!marked && chosen != 0 && Upper(c) == chosen) {
            text += L'&';
            marked = true;
        }
        text += c;
        if (c == L'&') text += L'&';
    }
    return text;
}

CAvailButton::~CAvailButton()
{
    // After OnDestroy menuTimer_ is 0, so this acts just for an object that goes away while its
    // window still exists.
    if (menuTimer_ != 0 && IsWindow()) KillTimer(hwnd_, menuTimer_);
}

qpcom::WindowClass& CAvailButton::WindowClassInfo()
{
    static qpcom::WindowClass cls{
        L"QPAvail", 0, LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDC_HAND_POINTER)), nullptr};
    return cls;
}

HWND CAvailButton::Create(HWND owner, const RECT& rect)
{
    owner_ = owner;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    // On failure the fonts and the tooltip are not made; owner_ is already set by then.
    HWND hwnd = WindowImpl::Create(owner, rect, nullptr, WS_CHILD | WS_VISIBLE, 0, IDC_AVAIL_BUTTON);
    if (hwnd == nullptr) return nullptr;
    nameFont_.Reset(BarFont());
    statusFont_.Reset(BarFont());
    tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | WS_BORDER | TTS_NOPREFIX,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (tooltip_ != nullptr) {
        std::wstring tip = LoadResString(IDS_AVAIL_TIP);
        TTTOOLINFOW tool{};
        // The shorter V1 size is accepted by the older common controls too, which reject a
        // structure larger than they know.
        tool.cbSize = TTTOOLINFOW_V1_SIZE;
        tool.hwnd = hwnd;
        tool.uId = kToolId;
        // A placeholder; OnSize replaces it with the client rectangle.
        tool.rect = RECT{0, 0, 1, 1};
        tool.hinst = GetModuleHandleW(nullptr);
        tool.lpszText = tip.data();
        SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    return hwnd;
}

void CAvailButton::Invalidate(bool erase)
{
    // An empty rectangle no longer equals the client area, which makes the next OnPaint call
    // Render. Without erase the cached bitmap is simply copied again.
    if (erase) cachedRect_.right = cachedRect_.bottom = 0;
    if (IsWindow()) InvalidateRect(hwnd_, nullptr, erase ? TRUE : FALSE);
}

void CAvailButton::MakeStatusIcons()
{
    // Slot 0 stands for the whole set, which later menus reuse until OnDestroy. If the strip
    // cannot be measured, the slots stay null and the next menu tries again.
    if (statusIcons_[0] != nullptr) return;
    CBitmapImage strip;
    strip.LoadFromResource(State().languageLibrary, IDB_PRESENCE_STRIP);
    int width = 0, height = 0;
    if (!strip.GetSize(&width, &height)) return;
    // Cells are square, so the strip's height gives their width: a strip 16 high has cells 16
    // wide.
    strip.SetCellWidth(height);
    const COLORREF menu = GetSysColor(COLOR_MENU);
    // Strip cells in StatusIcon order: normal, busy, away, offline. They are the same cells
    // BarCell uses.
    const int cells[4] = {2, 4, 3, 5};
    for (int i = 0; i < 4; ++i)
        statusIcons_[i] = strip.CreateOpaqueCellCopy(kMagenta, menu, cells[i], height + 2);
}

void CAvailButton::DeleteStatusIcons()
{
    // Nulling each slot lets MakeStatusIcons build a new set and makes a second call do nothing.
    for (HBITMAP& icon : statusIcons_)
        if (icon != nullptr) DeleteObject(std::exchange(icon, nullptr));
}

// The old entries go first because an owner's menu can be filled repeatedly; deleting an id that
// is absent does no harm. The menu does not own the icon bitmaps, so several menus can share them
// and destroying a menu leaves them intact.
int CAvailButton::BuildStatusMenu(HMENU menu)
{
    for (UINT id = ID_STATUS_FIRST; id <= ID_STATUS_LAST; ++id)
        DeleteMenu(menu, id, MF_BYCOMMAND);
    IQPUser* user = CClientSession::Global().GetUser();
    if (user == nullptr) return 1;
    const QPPresenceState current = wrap::GetAvailability(user);
    const std::wstring currentText = CurrentStatusText(user, current);
    MakeStatusIcons();
    UsedMnemonics().clear();
    CClientSettings& settings = CClientSettings::Global();
    // The cap keeps the ids inside the range that is deleted and radio-checked: entry 19, the last
    // one possible, gets 517 + 19 = 536.
    const long n = std::min<long>(settings.GetStatusCount(), kMaxStatuses);
    UINT checked = 0;
    for (long i = 0; i < n; ++i) {
        QPPresenceState state = QPPrsInvalid;
        std::wstring name;
        settings.GetSavedStatus(i, &state, &name, nullptr);
        const std::wstring text = MakeMnemonicText(name, UsedMnemonics());
        const UINT id = ID_STATUS_FIRST + static_cast<UINT>(i);
        // Inserting at position i keeps the list order and pushes the menu's own items down.
        InsertMenuW(menu, static_cast<UINT>(i), MF_BYPOSITION | MF_STRING, id, text.c_str());
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_BITMAP;
        item.hbmpItem = statusIcons_[MenuIcon(state)];
        SetMenuItemInfoW(menu, id, FALSE, &item);
        // Compares the plain name, since text carries the mnemonic marks. Of several entries with
        // the same name the last is marked; with no match, none is.
        if (name == currentText) checked = id;
    }
    if (checked != 0) CheckMenuRadioItem(menu, ID_STATUS_FIRST, ID_STATUS_LAST, checked, MF_BYCOMMAND);
    return 1;
}

// The tooltip control needs the mouse messages of its tool to time its showing, so the message is
// rebuilt as a MSG from what the handler received.
void CAvailButton::Relay(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (tooltip_ == nullptr) return;
    MSG msg{hwnd_, message, wParam, lParam, static_cast<DWORD>(GetMessageTime()), {}};
    const DWORD pos = GetMessagePos();
    // The coordinates are signed: on a monitor left of the primary one a low word of 0xFFF6 means
    // -10, which LOWORD alone would turn into 65526.
    msg.pt = POINT{static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
    SendMessageW(tooltip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
}

LRESULT CAvailButton::OnRelay(UINT message, WPARAM wParam, LPARAM lParam, BOOL&)
{
    Relay(message, wParam, lParam);
    return 0;
}

LRESULT CAvailButton::OnLeftButtonUp(UINT message, WPARAM wParam, LPARAM lParam, BOOL&)
{
    Relay(message, wParam, lParam);
    if (!menuJustClosed_) OpenMenu(false);
    return 0;
}

LRESULT CAvailButton::OnRightButtonUp(UINT message, WPARAM wParam, LPARAM lParam, BOOL&)
{
    Relay(message, wParam, lParam);
    // menuJustClosed_ is not checked here, so it holds off left clicks but not this path, which
    // also serves WM_CONTEXTMENU.
    OpenMenu(true);
    return 0;
}

void CAvailButton::OpenMenu(bool rightButton)
{
    // TrackPopupMenu runs its own message loop, so clicks can arrive here while the menu is still
    // up.
    if (menuOpen_) return;
    HMENU loaded = LoadMenuW(State().languageLibrary, MAKEINTRESOURCEW(IDM_STATUS));
    if (loaded == nullptr) return;
    // A loaded menu resource is a menu bar; its first submenu is the part that can pop up. It
    // belongs to loaded and is destroyed with it.
    HMENU statusMenu = GetSubMenu(loaded, 0);
    BuildStatusMenu(statusMenu);
    RECT client = ClientRect();
    POINT anchor{menuPosition_, client.bottom};
    ClientToScreen(hwnd_, &anchor);
    menuOpen_ = true;
    // Returns once the menu has closed. The menu's right edge lies at the anchor, and the chosen
    // command is posted to this window, so it reaches OnCommand later and does not need the menu
    // any more.
    TrackPopupMenu(statusMenu, TPM_RIGHTALIGN | (rightButton ? TPM_RIGHTBUTTON : 0), anchor.x, anchor.y, 0,
                   hwnd_, nullptr);
    menuOpen_ = false;
    // The release of the click that closed the menu must not open it again.
    menuJustClosed_ = true;
    // OnTimer lifts the block after the double-click time. Reusing the id restarts a timer that is
    // still running.
    menuTimer_ = SetTimer(hwnd_, kMenuTimer, GetDoubleClickTime(), nullptr);
    DestroyMenu(loaded);
}

LRESULT CAvailButton::OnCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    const UINT id = LOWORD(wParam);
    if ((id >= ID_STATUS_FIRST && id <= ID_STATUS_LAST) || id == ID_CUSTOM_STATUSES) {
        SendMessageW(owner_, WM_COMMAND, wParam, lParam);
        return 0;
    }
    handled = FALSE;
    return 0;
}

LRESULT CAvailButton::OnTimer(UINT, WPARAM id, LPARAM, BOOL& handled)
{
    if (id != kMenuTimer) {
        handled = FALSE;
        return 0;
    }
    menuJustClosed_ = false;
    // A window timer repeats until killed, and one tick is enough.
    KillTimer(hwnd_, kMenuTimer);
    menuTimer_ = 0;
    return 0;
}

// Runs just before a popup shows, so the permission is current each time. Without a user or
// settings the edit command is greyed; in a menu that lacks the item the call has no effect.
LRESULT CAvailButton::OnInitMenuPopup(UINT, WPARAM menu, LPARAM, BOOL&)
{
    bool allowed = false;
    if (IQPUser* user = CClientSession::Global().GetUser()) {
        auto settings = qpcom::ComPtr<IQPUserSettings>::Adopt(wrap::GetUserSettings(user));
        allowed = settings && wrap::CanModifySavedStatusList(settings.Get()) != 0;
    }
    EnableMenuItem(reinterpret_cast<HMENU>(menu), ID_CUSTOM_STATUSES,
                   MF_BYCOMMAND | (allowed ? MF_ENABLED : MF_GRAYED));
    return 0;
}

LRESULT CAvailButton::OnDestroy(UINT, WPARAM, LPARAM, BOOL&)
{
    if (menuTimer_ != 0) KillTimer(hwnd_, std::exchange(menuTimer_, 0));
    DeleteStatusIcons();
    return 0;
}

LRESULT CAvailButton::OnSize(UINT, WPARAM, LPARAM, BOOL&)
{
    // No erase is needed, as OnPaint notices the new size itself; the whole window is invalidated
    // because the right end of the bar moves with the width.
    Invalidate(false);
    if (tooltip_ != nullptr) {
        TTTOOLINFOW tool{};
        tool.cbSize = TTTOOLINFOW_V1_SIZE;
        tool.hwnd = hwnd_;
        tool.uId = kToolId;
        tool.rect = ClientRect();
        SendMessageW(tooltip_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    return 0;
}

LRESULT CAvailButton::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    const RECT client = ClientRect();
    // The bitmap is also kept when Render found no user and left the bar blank.
    if (!cached_ || !EqualRect(&client, &cachedRect_)) {
        Render(dc, client);
        cachedRect_ = client;
    }
    MemoryDc memory(dc);
    memory.Select(cached_.Get());
    BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
    EndPaint(hwnd_, &ps);
    return 0;
}

void CAvailButton::Render(HDC like, const RECT& c)
{
    // A zero width or height would yield a 1 by 1 monochrome bitmap, hence the minimum of 1. The
    // bitmap is made for the paint DC because a new memory DC is itself monochrome.
    cached_.Reset(CreateCompatibleBitmap(like, std::max<LONG>(c.right, 1), std::max<LONG>(c.bottom, 1)));
    MemoryDc dc(like);
    dc.Select(cached_.Get());
    FillRect(dc, &c, GetSysColorBrush(COLOR_WINDOW));
    IQPUser* user = CClientSession::Global().GetUser();
    if (user == nullptr) return;
    SetBkMode(dc, TRANSPARENT);
    const HMODULE library = State().languageLibrary;
    // The bar is r, and s is the two-pixel line below it: with a height of 24, r covers 0 to 22
    // and s 22 to 24.
    const RECT r{c.left, c.top, c.right, c.bottom - 2};
    const RECT s{c.left, c.bottom - 2, c.right, c.bottom};
    const bool secure = wrap::IsSecure(user) != 0;
    COLORREF nameColor = 0, statusColor = kStatusColor;
    // The text starts at left; reserve is the room kept free at the right end.
    int left = 0, reserve = 1;
    const auto widthOf = [&](UINT id) {
        CGdiHandle bitmap(LoadBitmapW(library, MAKEINTRESOURCEW(id)));
        return BitmapWidth(bitmap.Bitmap());
    };
    // Returns the picture's width, or 0 if it cannot be measured. When right-aligned, x is the
    // right edge: x 200 and width 30 draw from 170 to 200.
    const auto drawAt = [&](UINT id, int x, bool rightAligned) {
        CBitmapImage picture;
        picture.LoadFromResource(library, id);
        int w = 0, h = 0;
        if (!picture.GetSize(&w, &h)) return 0;
        const int at = rightAligned ? x - w : x;
        picture.DrawTransparent(dc, RECT{at, r.top, at + w, r.bottom}, kMagenta);
        return w;
    };
    if (State().useWindowsColors) {
        nameColor = statusColor = GetSysColor(COLOR_WINDOWTEXT);
        FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
        FillRect(dc, &s, GetSysColorBrush(COLOR_APPWORKSPACE));
        // The end pictures are not drawn with Windows colours, but their widths still place the
        // text and the lock.
        left = widthOf(IDB_AVAIL_LEFT);
        if (secure) {
            reserve = widthOf(IDB_AVAIL_RIGHT_SECURE);
            CBitmapImage lock;
            lock.LoadFromResource(library, IDB_LOCK_STRIP);
            int w = 0, h = 0;
            if (lock.GetSize(&w, &h)) {
                lock.SetCellWidth(h);
                // Centres the lock in the reserved room: with a right edge of 200, reserve 30 and
                // cell 16, x is 200 - 15 - 8 = 177.
                const int x = c.right - reserve / 2 - h / 2;
                lock.DrawCellTransparent(dc, RECT{x, r.top, x + h, r.bottom}, kMagenta, 1);
            }
        }
    } else {
        CGdiHandle pattern(LoadBitmapW(library, MAKEINTRESOURCEW(IDB_AVAIL_PATTERN)));
        if (pattern) {
            CGdiHandle brush(CreatePatternBrush(pattern.Bitmap()));
            FillRect(dc, &r, static_cast<HBRUSH>(brush.Get()));
        }
        const bool custom = State().frameColorSet;
        left = drawAt(custom ? IDB_AVAIL_LEFT_FRAME : IDB_AVAIL_LEFT, r.left, false);
        const UINT rightId = secure ? (custom ? IDB_AVAIL_RIGHT_SECURE_FRAME : IDB_AVAIL_RIGHT_SECURE)
                                    : (custom ? IDB_AVAIL_RIGHT_FRAME : IDB_AVAIL_RIGHT);
        const int rightWidth = drawAt(rightId, r.right, true);
        CGdiHandle frame(CreateSolidBrush(State().frameColor));
        FillRect(dc, &s, static_cast<HBRUSH>(frame.Get()));
        // Without encryption the text and arrow may run over the right picture, which is why it is
        // drawn before them.
        reserve = secure ? rightWidth : 1;
    }
    const int arrowWidth = widthOf(IDB_AVAIL_ARROW);
    const QPPresenceState state = wrap::GetAvailability(user);
    CBitmapImage strip;
    strip.LoadFromResource(library, IDB_PRESENCE_STRIP);
    int stripWidth = 0, cell = 0;
    if (strip.GetSize(&stripWidth, &cell)) {
        strip.SetCellWidth(cell);
        RECT iconRect{r.left + 6, r.top, r.left + 6 + cell, r.bottom};
        // Centres the icon vertically: a bar 22 high and a cell of 16 give a top offset of 3.
        iconRect.top = r.top + (r.bottom - r.top - cell) / 2;
        iconRect.bottom = iconRect.top + cell;
        strip.DrawCellTransparent(dc, iconRect, kMagenta, BarCell(state));
    }
    std::wstring name = GetContactDisplayName(user).Text();
    if (name.empty() || name == L" ") name = wrap::GetDisplayUserID(user).Text();
    name += L":";
    const std::wstring status = CurrentStatusText(user, state);
    // Stops short of the arrow and the reserved room, so a long text ends in an ellipsis before
    // them. With width 200, left 30, reserve 1 and arrow 10, it spans 30 to 189.
    RECT t{r.left + left, r.top, r.right - (reserve + arrowWidth), r.bottom};
    HGDIOBJ old = SelectObject(dc, nameFont_.Get());
    SetTextColor(dc, nameColor);
    DrawTextW(dc, name.c_str(), -1, &t, kTextFlags);
    SelectObject(dc, old);
    // Advances by the full name width, even if the name was cut. In that span a name 80 wide puts
    // the status at 115; one 170 wide gives 205, past 189, and the status is left out.
    t.left += TextWidth(dc, nameFont_.Font(), name) + 5;
    if (t.left < t.right) {
        old = SelectObject(dc, statusFont_.Get());
        SetTextColor(dc, statusColor);
        DrawTextW(dc, status.c_str(), -1, &t, kTextFlags);
        SelectObject(dc, old);
    }
    // The arrow follows the status but stops at the text limit: from 115, a status 40 wide gives
    // 160, and one 100 wide is held at 189.
    const int x = std::min<int>(t.left + TextWidth(dc, statusFont_.Font(), status) + 5,
                                r.right - (reserve + arrowWidth));
    menuPosition_ = x;
    if (x < r.right) drawAt(IDB_AVAIL_ARROW, x, false);
}

}  // namespace qpcl
