// The idle and lock watcher thread: once a second it measures the user's idle time (and on Linux the
// screen-lock state) and reports each change to Java through onIdle: 1 idle, 2 locked, 0 active again.
#pragma once

#include "client/java/idle/watcher_control.h"

namespace idle {

// The thread body that idleStart starts; ends when *quit is set at the top of its loop, then frees it.
void ThreadProc(QuitFlag* quit);

}  // namespace idle
