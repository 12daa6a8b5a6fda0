/*
 * Compares measurements with the last reported state and picks one change per call, in fixed
 * order; further changes need later calls.
 */
#include "client/java/idle/watcher_rules.h"

namespace idle {

IdleReport NextReport(int idleSeconds, int lock, int thresholdSeconds, bool nowIdle, bool nowLocked)
{
    if (idleSeconds > thresholdSeconds && !nowIdle) return IdleReport::kIdleOn;
    if (lock == kLockLocked && !nowLocked) return IdleReport::kLockedOn;
    if (lock == kLockNone && nowLocked) return IdleReport::kLockedOff;
    // Between the two limits, the idle state stays as it was.
    if (idleSeconds <= kActiveSeconds && nowIdle) return IdleReport::kIdleOff;
    return IdleReport::kNone;
}

}  // namespace idle
