// What the idle watcher reports on one pass, from the idle time, the screen-lock state and the state
// last reported. At most one report per pass, the first rule that matches.
#pragma once

namespace idle {

enum class IdleReport { kNone, kIdleOn, kLockedOn, kLockedOff, kIdleOff };

// Screen-lock states as the screen locker publishes them.
enum ScreenLock { kLockNone = 0, kLockBlanked = 1, kLockLocked = 2 };

// Idle times of this many seconds or less count as "active again".
constexpr int kActiveSeconds = 9;

IdleReport NextReport(int idleSeconds, int lock, int thresholdSeconds, bool nowIdle, bool nowLocked);

}  // namespace idle
