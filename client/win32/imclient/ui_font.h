// The client's user-interface font and the layout of device contexts (mirroring for right-to-left
// languages, through the system's SetLayout where it has one). Main thread; the face name and the
// screen resolution are measured once and kept.
#pragma once

#include <windows.h>

#include <string>

namespace qpcl {

// Face of the user-interface font: string 60 when the system really selects that face, else string
// 859 (as the system selects it).
const std::wstring& GetDefaultFontName();
// The logical height of a font of `points` on the screen: -13 for 0.
int PointsToFontHeight(int points);
// The same at `pixelsPerInch`: the product rounded up from a fraction above 0.4999, negated.
int PointsToFontHeightAt(int points, int pixelsPerInch);

// 1 after SetLayout, 0 when the system has none.
int SetDCLayout(HDC dc, DWORD layout);
// The context's layout, 0 when the system has no GetLayout.
DWORD GetDCLayout(HDC dc);

// The face the system selects for `face` in the font used by the client (weight 500, sans serif,
// variable pitch) at `height`, read back from `window`'s device context.
std::wstring SelectedFace(HWND window, const std::wstring& face, int height);

}  // namespace qpcl
