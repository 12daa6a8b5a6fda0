// The running archive agent behind the shared web console and SNMP registration: its settings, counters,
// the archive search service's framework figures and users, the directory pool status, the archive queue
// and the event log, and the console's start and stop in the agent's start-up order.
#pragma once

#include <cstdint>
#include <vector>

#include "server/agent/console/console_state.h"
#include "server/base/types.h"

class AaConsoleState : public ConsoleAgentState {
public:
    ConsoleSettings Settings() override;
    ConsoleCounters Counters() override;
    ConsoleTcpStatus Tcp() override;
    std::vector<ConsoleThread> Threads() override;
    // The archive search service's logged-in users, through the source it set (none without one).
    std::vector<ConsoleSession> Sessions(uint32_t offset, uint32_t count, bool* more) override;
    uint32_t CurrentConferences() override { return 0; }
    ConsoleDirectoryStatus Directory() override;
    ConsoleArchiveStatus Archive() override;
    std::time_t StartTime() override;
    MM_VOID EventLog() override;
    void LogCycled() override;
    void LogSettingsChanged() override;
    std::string OsDescription() override;
};

// A page of at most `count` logged-in archive users from `offset`, *more telling whether others follow;
// each with its name (user ID, or dotted DN), address, login time and client release as the console
// shows them. Called on console threads.
using AaUserPageSource = std::vector<ConsoleSession> (*)(uint32_t offset, uint32_t count, bool* more);
// The archive search service sets its source while it runs and clears it (null) before it stops.
void AaConsoleSetUserSource(AaUserPageSource source);

// Start-up step after the archive search service: the web console (a failure is logged as 864 and
// returned; the agent stops) and the SNMP registration (a failure is logged as 866 only).
RESULT AppStartConsoleAndSnmp();
// First at shutdown: the SNMP removal, then the console's stop.
void AppStopConsoleAndSnmp();
