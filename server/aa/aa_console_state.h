// The running archive agent seen through the console's state interface: its own settings, counters, the
// archive search service's users and the archive queue over what the shared record shows
// (record_console_state.h), and the console's start and stop in the agent's start-up order.
#pragma once

#include <cstdint>
#include <vector>

#include "server/agent/console/record_console_state.h"
#include "server/base/types.h"

class AgentConsoleState : public RecordConsoleState {
public:
    AgentConsoleState();
    ConsoleSettings Settings() override;
    ConsoleCounters Counters() override;
    // The archive search service's logged-in users, through the source it set (none without one).
    std::vector<ConsoleSession> Sessions(uint32_t offset, uint32_t count, bool* more) override;
    ConsoleArchiveStatus Archive() override;
};

// A page of at most `count` logged-in archive users from `offset`, *more telling whether others follow;
// each with its name (user ID, or dotted DN), address, login time and client release as the console
// shows them. Called on console threads.
using AaUserPageSource = std::vector<ConsoleSession> (*)(uint32_t offset, uint32_t count, bool* more);
// The archive search service sets its source while it runs and clears it (null) before it stops.
void AaConsoleSetUserSource(AaUserPageSource source);

// Start-up step after the archive search service: the web console (a failure is logged as 864 and
// returned; the agent stops) and the SNMP registration (a failure is logged as 866 only).
// At shutdown the agent's hooks stop both with WebConsoleAndSnmpStop (snmp_registration.h).
RESULT AppStartConsoleAndSnmp();
