// Where the main window opens and what of its place is remembered: the default rectangle, the saved
// "X", "Y", "Width" and "Height" values of the product key, the free spot of another instance's window
// in multi-instance mode and the clamp to the screen. The rules take their inputs as values so they can
// be checked without windows; the readers and writers touch HKCU. Main thread.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

namespace qpcl {

// The four saved values as read: a missing or unreadable value is empty.
struct SavedPlacement {
    std::optional<int> x, y, width, height;
};

// Width 244; normal mode 436 high at (right - 254, top + 10) of `desktop`, multi-instance mode 384 high
// at its top left.
RECT DefaultPlacement(const RECT& desktop, bool multi);
// `placement` with each accepted saved value applied: X and Y >= 0, Width > 40, Height > 30; the others
// are ignored.
RECT ApplySavedPlacement(RECT placement, const SavedPlacement& saved);
// The first rectangle of `placement`'s size whose top-left corner walks a 50-pixel grid of `desktop`
// (rows from the top, columns from x 0 while x < desktop right - width) and meets none of `others`;
// `placement` itself when there are no others or the walk passes the desktop's bottom.
RECT FindFreePlacement(const RECT& placement, const RECT& desktop, const std::vector<RECT>& others);
// `placement` moved, never resized, so that its left and top edges lie on `screen`: left of the screen
// moves to its left edge, right of it to right - width; the same for the top.
RECT ClampPlacement(const RECT& placement, const RECT& screen);
// The values SavePlacement writes for a window at `window`: left and top raised to 0, and the width and
// height of the unraised rectangle.
SavedPlacement PlacementToSave(const RECT& window);

// The virtual screen when the system reports monitors, else `desktop`.
RECT VirtualScreen(const RECT& desktop);
// The window rectangles of every top-level "QPMain" window but `self`.
std::vector<RECT> OtherMainWindows(HWND self);
// The four values of the product key; ReadSavedPlacement leaves a missing key's values empty, and
// WriteSavedPlacement creates the key when missing and writes each present value as decimal text.
SavedPlacement ReadSavedPlacement();
void WriteSavedPlacement(const SavedPlacement& values);

}  // namespace qpcl
