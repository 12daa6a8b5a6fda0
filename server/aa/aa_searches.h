// The archive search service's background searches in the agent's start-up and shutdown: the search
// monitor over the messaging engine and the archive module, started after the MTP receiver and stopped
// before it.
#pragma once

#include "server/base/types.h"

struct ArchiveSearchMonitor;

// 0, or the monitor's failure (the agent then stops).
RESULT AppStartArchiveSearches();
void AppStopArchiveSearches();
// The running monitor, or null.
ArchiveSearchMonitor* AppArchiveSearchMonitor();
