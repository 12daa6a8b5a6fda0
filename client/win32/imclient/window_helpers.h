// Small helpers of the client's windows: titles with the product name, the About menu item, colour
// lightening, centring a window, the wait cursor, the Windows version tests and the prefix comparison of
// command-line options. Main thread.
#pragma once

#include <windows.h>

#include <string>

namespace qpcl {

// The window's text taken as a format with one text argument, the product name.
void FormatWindowTitle(HWND window);
// Replaces a non-empty item 32813 by string 170 formatted with the product name, at position 9.
void FixAboutMenuItem(HMENU menu);
bool MenuHasItem(HMENU menu, UINT command);
// Each channel plus 70, a channel above 185 becoming 255; the top byte is dropped.
COLORREF LightenColor(COLORREF color);
// Centres `window` over `over` (null: its parent or owner) inside the parent's client area or the
// screen; SetWindowPos's result.
BOOL CenterWindowOnOwner(HWND window, HWND over);
// Centres a window over its owner when that is visible and not minimised, else over the work area, and
// keeps it inside the work area (its top-left corner first); only the position changes.
void CenterInWorkArea(HWND window);

// The wait cursor for the life of a scope.
class WaitCursor {
  public:
    WaitCursor() : previous_(SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)))) {}
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    ~WaitCursor() { SetCursor(previous_); }

  private:
    HCURSOR previous_;
};

// The height of the text "Wysiwyg" drawn as one line on `window`'s device context (its default font):
// the rows of the client's owner-drawn lists are at least this high.
int SampleTextHeight(HWND window);

// Major version × 10 + minor version, read once.
int GetWindowsVersion();
bool IsWindows9x();
bool IsOldWindowsNT();

// Case-insensitive comparison of the first n characters, n the shorter length but at most 78.
int ComparePrefixNoCase(const wchar_t* a, const wchar_t* b);

}  // namespace qpcl
