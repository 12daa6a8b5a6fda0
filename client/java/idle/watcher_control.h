// Starting and retiring the idle watcher thread, shared by the Linux and Mac OS builds.
//
// Each watcher gets a quit flag of its own on the heap. The Java side retires a watcher by taking the flag
// out of g_pbQuitThread and setting it; the watcher frees the flag when it ends, whether it was told to or
// failed at its start, so no flag outlives its watcher and none is written after it is freed.
#pragma once

#include <atomic>

namespace idle {

using QuitFlag = std::atomic<int>;

extern std::atomic<int> g_iIdleSeconds;  // threshold in seconds
extern std::atomic<int> g_bNowIdle;      // last state reported to Java
extern std::atomic<int> g_bNowLocked;
extern std::atomic<QuitFlag*> g_pbQuitThread;  // the current watcher's flag, or none

// Tells the current watcher to end at its next check and forgets it; does not wait. Java threads only.
void RetireWatcher();

// Starts `body` on a new thread (never joined) with a new flag that becomes the current one.
void StartWatcher(void (*body)(QuitFlag* quit));

// Called by a watcher as it ends: frees its flag. When the flag is still the current one (the watcher
// ends on its own) it is taken out first; when a Java thread has just taken it, waits until that thread
// has set it.
void ReleaseQuitFlag(QuitFlag* quit);

// The shared part of idleStart: retires the current watcher; minutes <= 0 answers -1; else stores the
// threshold, runs `init` (a non-zero result is answered as it is) and starts `body`: 0.
template <typename Init>
int IdleStart(int minutes, Init init, void (*body)(QuitFlag* quit))
{
    RetireWatcher();
    if (minutes <= 0) return -1;
    g_iIdleSeconds = minutes * 60;
    if (int rc = init(); rc != 0) return rc;
    StartWatcher(body);
    return 0;
}

}  // namespace idle
