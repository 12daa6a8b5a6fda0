// Window, menu, colour and version helpers.
#include "client/win32/imclient/window_helpers.h"

#include <algorithm>
#include <cwchar>

#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

struct VersionInfo {
    int version = 0;
    DWORD platform = 0;
};

const VersionInfo& Version()
{
    // Filled at the first call and kept, so the version functions below share one query of the
    // system.
    static const VersionInfo info = [] {
        OSVERSIONINFOW v{};
        // GetVersionExW requires the structure's size to be set before the call.
        v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        GetVersionExW(&v);
#pragma GCC diagnostic pop
        // The minor version is added whole, not as one digit: 5.1 gives 51, but Windows 98, which
        // is 4.10, gives 4 × 10 + 10 = 50, the same as Windows 2000. Version numbers therefore
        // compare reliably only together with the platform.
        return VersionInfo{static_cast<int>(v.dwMajorVersion * 10 + v.dwMinorVersion), v.dwPlatformId};
    }();
    return info;
}

}  // namespace

// Works in place: the result replaces the format, so a second call would take the finished title
// as its format.
void FormatWindowTitle(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    std::wstring format(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(window, format.data(), length + 1);
    format.resize(static_cast<size_t>(length));
    SetWindowTextW(window, FormatText(format, 1025, GetProductName().c_str()).c_str());
}

void FixAboutMenuItem(HMENU menu)
{
    wchar_t text[200] = {};
    // The text itself is not used; the call only tells whether the item exists and has a text.
    if (GetMenuStringW(menu, ID_HELP_ABOUT, text, 200, MF_BYCOMMAND) <= 0) return;
    // Deleted before the insertion, so position 9 is counted in the menu without the old item.
    DeleteMenu(menu, ID_HELP_ABOUT, MF_BYCOMMAND);
    const std::wstring about = FormatText(LoadResString(IDS_ABOUT_FORMAT), 200, GetProductName().c_str());
    InsertMenuW(menu, 9, MF_BYPOSITION | MF_STRING, ID_HELP_ABOUT, about.c_str());
}

bool MenuHasItem(HMENU menu, UINT command)
{
    return GetMenuState(menu, command, MF_BYCOMMAND) != static_cast<UINT>(-1);
}

COLORREF LightenColor(COLORREF color)
{
    // 185 is the last value that fits, 185 + 70 being 255; 186 would wrap round to 0 in a BYTE.
    // RGB(200, 100, 0) becomes RGB(255, 170, 70).
    const auto lighten = [](BYTE channel) -> BYTE { return channel > 185 ? 255 : static_cast<BYTE>(channel + 70); };
    return RGB(lighten(GetRValue(color)), lighten(GetGValue(color)), lighten(GetBValue(color)));
}

void CenterInWorkArea(HWND dialog)
{
    RECT area{}, over{}, own{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    over = area;
    HWND owner = GetWindow(dialog, GW_OWNER);
    if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner)) GetWindowRect(owner, &over);
    GetWindowRect(dialog, &own);
    const long w = own.right - own.left, h = own.bottom - own.top;
    long x = over.left + (over.right - over.left - w) / 2, y = over.top + (over.bottom - over.top - h) / 2;
    // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
    // requires. With a work area from 0 to 1024 and a dialog 1200 wide, the bound is 0 instead of
    // -176, so the left edge stays visible.
    x = std::clamp<long>(x, area.left, std::max<long>(area.left, area.right - w));
    y = std::clamp<long>(y, area.top, std::max<long>(area.top, area.bottom - h));
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}


BOOL CenterWindowOnOwner(HWND window, HWND over)
{
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    const bool child = (style & WS_CHILD) != 0;
    if (over == nullptr) over = child ? GetParent(window) : GetWindow(window, GW_OWNER);

    RECT area{}, centre{};
    if (child) {
        HWND parent = GetParent(window);
        GetClientRect(parent, &area);
        GetClientRect(over, &centre);
        // A child is positioned in its parent's client coordinates, so the rectangle of `over` is
        // converted to them; a RECT counts as two points.
        MapWindowPoints(over, parent, reinterpret_cast<POINT*>(&centre), 2);
    } else {
        // A hidden or minimised owner has no useful place on the screen, so the window is centred
        // in the whole area instead.
        if (over != nullptr && (!IsWindowVisible(over) || IsIconic(over))) over = nullptr;
        if (IsOldWindowsNT()) {
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
        } else {
            // The virtual screen spans all monitors, and its left and top can be negative when a
            // monitor lies left of or above the primary one.
            area.left = GetSystemMetrics(SM_XVIRTUALSCREEN);
            area.top = GetSystemMetrics(SM_YVIRTUALSCREEN);
            area.right = area.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
            area.bottom = area.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
        }
        if (over != nullptr) GetWindowRect(over, &centre);
        else centre = area;
    }
    RECT own{};
    GetWindowRect(window, &own);
    const int width = own.right - own.left;
    const int height = own.bottom - own.top;
    int left = (centre.left + centre.right) / 2 - width / 2;
    int top = (centre.top + centre.bottom) / 2 - height / 2;
    // With an area from 0 to 1000 and a width of 300, a left of 800 would end at 1100 and is moved
    // back to 700.
    if (left < area.left) left = area.left;
    else if (left + width > area.right) left = area.right - width;
    if (top < area.top) top = area.top;
    else if (top + height > area.bottom) top = area.bottom - height;
    return SetWindowPos(window, nullptr, left, top, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int GetWindowsVersion()
{
    return Version().version;
}

bool IsWindows9x()
{
    return Version().platform == VER_PLATFORM_WIN32_WINDOWS;
}

bool IsOldWindowsNT()
{
    // Windows 95 and NT 4.0 both give 40, so the platform has to tell them apart.
    return GetWindowsVersion() < 50 && !IsWindows9x();
}

int ComparePrefixNoCase(const wchar_t* a, const wchar_t* b)
{
    // The shorter string sets the length, so "/min" equals "/minimize" and an empty string equals
    // everything. Neither pointer may be null.
    const size_t n = std::min<size_t>(std::min(std::wcslen(a), std::wcslen(b)), 78);
    return _wcsnicmp(a, b, n);
}

int SampleTextHeight(HWND window)
{
    HDC dc = GetDC(window);
    RECT r{};
    // DT_CALCRECT only measures: it sets the rectangle and draws nothing.
    DrawTextW(dc, L"Wysiwyg", -1, &r, DT_CALCRECT | DT_SINGLELINE);
    ReleaseDC(window, dc);
    return r.bottom - r.top;
}

}  // namespace qpcl
