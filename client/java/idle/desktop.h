// Questions about the user's desktop, each on a display connection of its own.
#pragma once

namespace idle {

// 1 when the desktop is KDE: WINDOWMANAGER names a KDE start program, or else the root window carries
// KWIN_RUNNING = 1; otherwise (or without a display) 0. Any thread.
int IsKde();

// 1 when the default screen's system-tray selection has an owner, else 0 (also without a display).
int IsSystemTrayShowing();

}  // namespace idle
