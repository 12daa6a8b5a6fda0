// The main window's placement and view options: where it opens, what of its place and view is saved in
// the product key, and the view options' setters.
#include <cwctype>
#include <optional>
#include <string>

#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/conversation_list.h"
#include "client/win32/imclient/main_placement.h"
#include "client/win32/imclient/main_window.h"

namespace qpcl {

namespace {

// The search runs on an uppercased copy of the whole command line, so "/multi" and "/Multi" both
// match wherever the switch stands.
bool CommandLineAsksForMulti()
{
    std::wstring line = GetCommandLineW();
    for (wchar_t& c : line) c = static_cast<wchar_t>(towupper(c));
    return line.find(L"/MULTI") != std::wstring::npos;
}

}  // namespace

// The place is worked out in stages and the window is moved once at the end. A multi window looks
// for a spot clear of the other main windows and ignores the saved place; a single one takes the
// saved place over the default. Clamping comes last so that it covers both branches.
void CMainWnd::PlaceWindow()
{
    const bool multi = multi_ || CommandLineAsksForMulti();
    RECT desktop{};
    GetClientRect(GetDesktopWindow(), &desktop);
    RECT place = DefaultPlacement(desktop, multi);
    if (multi) place = FindFreePlacement(place, desktop, OtherMainWindows(hwnd_));
    else place = ApplySavedPlacement(place, ReadSavedPlacement());
    place = ClampPlacement(place, VirtualScreen(desktop));
    // SetWindowPos wants a width and a height, not the right and bottom edges: left 100 and right
    // 400 become a width of 300.
    SetWindowPos(hwnd_, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void CMainWnd::SavePlacement()
{
    RECT window{};
    // Windows parks a minimized window far off screen, so saving its rectangle would lose the real
    // place; the value saved before stays.
    if (hwnd_ == nullptr || IsIconic(hwnd_) || !GetWindowRect(hwnd_, &window)) return;
    WriteSavedPlacement(PlacementToSave(window));
}

void CMainWnd::LoadViewOptions()
{
    CClientSettings& settings = CClientSettings::Global();
    // A missing value keeps the default (the contact list's own for sort and filter).
    const auto read = [&](const wchar_t* name) -> std::optional<int> {
        const std::wstring text = settings.ReadProductValue(name, L"");
        if (text.empty()) return std::nullopt;
        // wcstol gives 0 for text that does not start with a number, so such a value switches a
        // flag off.
        return static_cast<int>(wcstol(text.c_str(), nullptr, 10));
    };
    if (contactList_.IsWindow()) {
        if (const auto sort = read(L"Sort")) contactList_.Tree().SetSortMode(*sort);
        if (const auto filter = read(L"Filter")) contactList_.Tree().SetFilterMode(*filter);
    }
    if (const auto shown = read(L"ShowActions")) showActions_ = *shown != 0;
    if (const auto collapsed = read(L"CollapseActions")) actionsCollapsed_ = *collapsed != 0;
    if (const auto onTop = read(L"OnTop")) alwaysOnTop_ = *onTop != 0;
    // Runs even when no value was read, so the window's z-order agrees with the member.
    SetAlwaysOnTop(alwaysOnTop_);
}

// Without a contact list window the stored sort and filter are left as they were. The flags are
// written as 1 or 0, which LoadViewOptions tests against zero.
void CMainWnd::SaveViewOptions()
{
    CClientSettings& settings = CClientSettings::Global();
    if (contactList_.IsWindow()) {
        settings.WriteProductValue(L"Sort", std::to_wstring(contactList_.GetSortMode()));
        settings.WriteProductValue(L"Filter", std::to_wstring(contactList_.GetFilterMode()));
    }
    settings.WriteProductValue(L"ShowActions", showActions_ ? L"1" : L"0");
    settings.WriteProductValue(L"CollapseActions", actionsCollapsed_ ? L"1" : L"0");
    settings.WriteProductValue(L"OnTop", alwaysOnTop_ ? L"1" : L"0");
}

void CMainWnd::SetAlwaysOnTop(bool on)
{
    alwaysOnTop_ = on;
    // The zero position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE.
    SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CMainWnd::SetFilterMode(int mode)
{
    if (contactList_.IsWindow()) contactList_.SetFilterMode(mode);
}

void CMainWnd::SetSortMode(int mode)
{
    if (contactList_.IsWindow()) contactList_.SetSortMode(mode);
}

void CMainWnd::SetWindowsColors(bool on)
{
    // Set before the repaint, so that painting already finds the new choice.
    State().useWindowsColors = on;
    RepaintAll();
}

LRESULT CMainWnd::OnWindowPosChanged(UINT, WPARAM, LPARAM lParam, BOOL& handled)
{
    const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
    // Both flags together mean that neither place nor size changed, as when SetAlwaysOnTop runs. A
    // pure move carries only SWP_NOSIZE, fails the comparison and is saved.
    if (pos != nullptr && (pos->flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) SavePlacement();
    // The default processing still sends WM_MOVE and WM_SIZE, which lay the window out.
    handled = FALSE;
    return 0;
}

LRESULT CMainWnd::OnQueryEndSession(UINT, WPARAM, LPARAM, BOOL&)
{
    // Saving comes before the conversations are closed, so place and options are kept even when
    // CloseAll returns 0 and the session's end is refused.
    SavePlacement();
    SaveViewOptions();
    return CConversationList::Global().CloseAll() != 0 ? TRUE : FALSE;
}

}  // namespace qpcl
