// What the tray icon shows for a presence: the icon file, its tooltip and the size it is drawn at.
#pragma once

#include <string>

namespace idle {

// The icon file for a presence status, relative to the icon folder ("icons/Quillpost.png" for 0 and
// every value outside 0..5).
const char* IconFileForStatus(int status);

// "Harborset Quillpost (<text>)", or "Harborset Quillpost" for an empty text.
std::string TooltipText(const char* statusText);

// One side of the icon as drawn in a space of `iconSize`: the side itself, or iconSize when it is larger.
// Each side is clamped on its own.
int ClampSide(int side, int iconSize);

// True when the WINDOWMANAGER value names a KDE start program: its part after the last '/' reads "KDE" or
// "STARTKDE" in any case.
bool IsKdeStarter(const char* windowManager);

}  // namespace idle
