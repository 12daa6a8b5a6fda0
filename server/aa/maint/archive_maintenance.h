// The archive module's maintenance thread "QPAA-ModuleMaint-Thread": about once a second it carries out
// the requests set on the module (verify and repair, index update, compression, rebuild, in that order),
// then what the timetable makes due on the agent's local clock (the daily expiry, index updates and
// compressions), and with AM_KSUpdateSeconds set an index update whenever conversations wait for one and
// that many seconds have passed since the last update ended. The tasks run on this thread only, one after
// the other; a task's failure is reported as events and the schedule goes on.
//
// The agent starts it after the module's month indexes and stops it before them (server/aa/aa_archive.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "server/aa/maint/archive_expiry.h"
#include "server/aa/store/archive_module.h"
#include "server/base/dates.h"
#include "server/base/types.h"

inline constexpr const char* ARC_MAINT_THREAD_NAME = "QPAA-ModuleMaint-Thread";

struct ArcMaintenanceSettings {
    std::function<DATIM()> clock;  // the local date and time; empty: the machine's
    uint32_t passMs = 1000;        // pause between passes
};

struct ArcMaintenance {
    ArchiveModule* module = nullptr;
    ArcMaintenanceSettings settings;
    MM_VOID thread = nullptr;
    std::chrono::steady_clock::time_point lastUpdateEnd{};  // the thread's own
};

// Starts the thread over a started module whose month indexes run (both must outlive it): 0, 0x1102 for
// a missing module, 0x1703 without its month indexes, or the thread layer's failure (*maintenance is then
// null).
RESULT ArcMaintenanceStart(ArcMaintenance** maintenance, ArchiveModule* module, ArcMaintenanceSettings settings = {});
// Tells the thread to stop, waits for the task it runs to end, and frees it. Null is ignored.
void ArcMaintenanceStop(ArcMaintenance** maintenance);

// The thread function (arg1: the ArcMaintenance).
uint32_t QPArcMaintenanceThread(MM_VOID thread, uintptr_t arg1, uintptr_t arg2, uintptr_t arg3);

// The expiry pass of the module on the machine's local date, through the module's index search.
uint32_t ArcExpireSessions(ArchiveModule* module);
// The module's index search (QPArcSearchIndexes) as the expiry asks it.
ArcSearchPage ArcModuleSearchPage(ArchiveModule* module);
