// The maintenance thread's timetable on the agent's local clock: which of the daily expiry, the index
// update and the index compression are due in the current hour. The next hours live in the module record
// (hours of the current local day; 24 or more never match and wait for the next day). Only the
// maintenance thread calls these.
#pragma once

#include <cstdint>

#include "server/aa/store/archive_module.h"
#include "server/base/dates.h"

struct ArcMaintTasks {
    bool expire = false;    // the expiry pass (never with AM_ExpireDays 0)
    bool update = false;    // KSAdmin::UpdateIndexes
    bool compress = false;  // KSAdmin::CompressIndexes
};

// At the thread's start: each next hour is the current hour plus its interval; *day remembers the day.
void ArcMaintScheduleStart(ArchiveModule* module, const DATIM& now, uint8_t* day);
// One pass at `now`: on a new day the next hours restart at the delays; then each task whose next hour is
// the current one is due and its next hour advances (the expiry's by 24, the others by their interval).
ArcMaintTasks ArcMaintScheduleDue(ArchiveModule* module, const DATIM& now, uint8_t* day);
