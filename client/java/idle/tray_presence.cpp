/*
 * Maps a presence to the picture path and tooltip text, limits a side to the given space, and
 * recognises KDE start programs by name, all without shared state.
 */
#include "client/java/idle/tray_presence.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace idle {

const char* IconFileForStatus(int status)
{
    switch (status) {
        case 1: return "icons/offline.png";
        case 2: return "icons/online.png";
        case 3: return "icons/busy.png";
        case 4:
        case 5: return "icons/away.png";
        default: return "icons/Quillpost.png";
    }
}

std::string TooltipText(const char* statusText)
{
    std::string tip = "Harborset Quillpost";
    if (statusText && *statusText) tip.append(" (").append(statusText).append(")");
    return tip;
}

int ClampSide(int side, int iconSize)
{
    return std::min(side, iconSize);
}

// The value must not be null. "/usr/bin/startkde" is cut after its last slash and upper-cased to
// "STARTKDE", so it matches; "startkde-session" does not.
bool IsKdeStarter(const char* windowManager)
{
    const char* slash = std::strrchr(windowManager, '/');
    std::string name = slash ? slash + 1 : windowManager;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name == "KDE" || name == "STARTKDE";
}

}  // namespace idle
