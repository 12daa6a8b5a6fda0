// The branded banner at the top of the log-in and change-password dialogs: bitmap 330 stretched over
// the banner, which spans the dialog as far from its right edge as from its left, and bitmap 420 at
// its right end (both from the branding library, else the language library). Main thread.
#pragma once

#include <windows.h>

namespace qpcl {

// Paints `banner` (a child of `dialog`) on `dc` from its WM_PAINT, widening the banner first when it
// does not span the dialog. `band` is bitmap 330 (null: the banner is filled with the window colour);
// bitmap 420 is loaded and released here.
void PaintBrandBanner(HWND dialog, HWND banner, HDC dc, HBITMAP band);

}  // namespace qpcl
