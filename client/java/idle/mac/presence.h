// The user's presence as last given to updatePresence (Mac OS build): the watcher reports idle only while
// it is 2.
#pragma once

#include <atomic>

namespace idle {

extern std::atomic<int> g_iCurrentStatus;

constexpr int kPresenceIdleReported = 2;

}  // namespace idle
