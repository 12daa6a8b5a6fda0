// The main window's placement rules and its saved values.
#include "client/win32/imclient/main_placement.h"

#include <algorithm>
#include <cwchar>
#include <string>

#include "client/win32/imclient/client_settings.h"

namespace qpcl {

namespace {

// Works out where the main window opens and what is kept of its place. DefaultPlacement gives a
// rectangle, ApplySavedPlacement puts the saved numbers on it, FindFreePlacement looks for a spot
// clear of other instances, and ClampPlacement pulls the result back to the screen. These and
// PlacementToSave are plain arithmetic on their arguments; the remaining functions ask the system
// or the settings.
constexpr int kDefaultWidth = 244;
constexpr int kGrid = 50;
// The order is X, Y, Width, Height. ReadSavedPlacement and WriteSavedPlacement pair names with
// fields by position, so all three lists must change together.
constexpr const wchar_t* kNames[] = {L"X", L"Y", L"Width", L"Height"};

std::optional<int> ReadNumber(const wchar_t* name)
{
    const std::wstring text = CClientSettings::Global().ReadProductValue(name, L"");
    // An empty result stands for "not saved", so the later rules skip the field. Text that does
    // not start with a number parses as 0.
    if (text.empty()) return std::nullopt;
    return static_cast<int>(wcstol(text.c_str(), nullptr, 10));
}

int Width(const RECT& r)
{
    return r.right - r.left;
}
int Height(const RECT& r)
{
    return r.bottom - r.top;
}

}  // namespace

RECT DefaultPlacement(const RECT& desktop, bool multi)
{
    if (multi) return RECT{desktop.left, desktop.top, desktop.left + kDefaultWidth, desktop.top + 384};
    // 254 is the width of 244 plus a margin of 10: with the desktop's right edge at 1024 the
    // window spans 770 to 1014.
    const LONG left = desktop.right - 254, top = desktop.top + 10;
    return RECT{left, top, left + kDefaultWidth, top + 436};
}

RECT ApplySavedPlacement(RECT placement, const SavedPlacement& saved)
{
    // The moves come before the sizes because OffsetRect keeps the size and the new right edge is
    // measured from the moved left. From 770..1014, X 100 gives 100..344, and Width 300 then gives
    // 100..400.
    if (saved.x && *saved.x >= 0) OffsetRect(&placement, *saved.x - placement.left, 0);
    if (saved.y && *saved.y >= 0) OffsetRect(&placement, 0, *saved.y - placement.top);
    if (saved.width && *saved.width > 40) placement.right = placement.left + *saved.width;
    if (saved.height && *saved.height > 30) placement.bottom = placement.top + *saved.height;
    return placement;
}

RECT FindFreePlacement(const RECT& placement, const RECT& desktop, const std::vector<RECT>& others)
{
    if (others.empty()) return placement;
    const int width = Width(placement), height = Height(placement);
    for (int y = 0; y + height <= desktop.bottom; y += kGrid) {
        for (int x = 0; x < desktop.right - width; x += kGrid) {
            const RECT candidate{x, y, x + width, y + height};
            bool free = true;
            // IntersectRect ignores rectangles that only touch. With one other window at 0..244
            // and a width of 244, columns 0 to 200 overlap it and column 250 is the first free
            // one.
            for (const RECT& other : others) {
                RECT common{};
                if (IntersectRect(&common, &candidate, &other)) {
                    free = false;
                    break;
                }
            }
            if (free) return candidate;
        }
    }
    return placement;
}

RECT ClampPlacement(const RECT& placement, const RECT& screen)
{
    RECT r = placement;
    const int width = Width(r), height = Height(r);
    // Only the left edge is tested here. On a screen 0..1920 with width 244, left 2000 becomes
    // 1676, while left 1800 stays although the window reaches past the edge.
    if (r.left < screen.left) r.left = screen.left;
    else if (r.left > screen.right) r.left = screen.right - width;
    if (r.top < screen.top) r.top = screen.top;
    else if (r.top > screen.bottom) r.top = screen.bottom - height;
    r.right = r.left + width;
    r.bottom = r.top + height;
    return r;
}

SavedPlacement PlacementToSave(const RECT& window)
{
    SavedPlacement values;
    // ApplySavedPlacement ignores negative positions, so they are raised to 0 here. A window at
    // -20..224 is saved as X 0 and Width 244, not 224.
    values.x = std::max<int>(window.left, 0);
    values.y = std::max<int>(window.top, 0);
    values.width = Width(window);
    values.height = Height(window);
    return values;
}

RECT VirtualScreen(const RECT& desktop)
{
    if (GetSystemMetrics(SM_CMONITORS) <= 0) return desktop;
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    // The system reports extents, not edges, and the origin is negative when a monitor stands left
    // of the primary one: left -1280 with width 3200 ends at 1920.
    return RECT{left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN), top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

std::vector<RECT> OtherMainWindows(HWND self)
{
    std::vector<RECT> rects;
    // Each search continues after the window found last. The class name must match the one in
    // CMainWnd::WindowClassInfo.
    for (HWND w = FindWindowExW(nullptr, nullptr, L"QPMain", nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, L"QPMain", nullptr)) {
        RECT r{};
        // GetWindowRect fails for a window that closed since it was found; that one is left out.
        if (w != self && GetWindowRect(w, &r)) rects.push_back(r);
    }
    return rects;
}

SavedPlacement ReadSavedPlacement()
{
    return SavedPlacement{ReadNumber(kNames[0]), ReadNumber(kNames[1]), ReadNumber(kNames[2]), ReadNumber(kNames[3])};
}

void WriteSavedPlacement(const SavedPlacement& values)
{
    const std::optional<int>* fields[] = {&values.x, &values.y, &values.width, &values.height};
    for (size_t i = 0; i < 4; ++i)
        if (*fields[i]) CClientSettings::Global().WriteProductValue(kNames[i], std::to_wstring(**fields[i]));
}

}  // namespace qpcl
