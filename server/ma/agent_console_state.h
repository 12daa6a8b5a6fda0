// The running messaging agent seen through the console's state interface: its own settings, counters,
// sessions, conferences and archive figures over what the shared record shows (record_console_state.h),
// and the console's start and stop in the agent's start-up order.
#pragma once

#include "server/agent/archive_queue/archive_queue.h"
#include "server/agent/console/record_console_state.h"

class AgentConsoleState : public RecordConsoleState {
public:
    AgentConsoleState();
    ConsoleSettings Settings() override;
    ConsoleCounters Counters() override;
    std::vector<ConsoleSession> Sessions(uint32_t offset, uint32_t count, bool* more) override;
    uint32_t CurrentConferences() override;
    ConsoleArchiveStatus Archive() override;
};

// Start-up and shutdown of the console, the SNMP registration and the client package, in the agent's
// order: AgentBuildClientPackage after the version files are read, AppStartConsoleAndSnmp after the
// client/server server started (a console failure is returned: the agent stops); the agent's hooks stop
// both first at shutdown with WebConsoleAndSnmpStop (snmp_registration.h).
void AgentBuildClientPackage();
// The archive queue whose entries and size the console shows (null: none); set by the start-up that
// starts the queue, cleared before it is destroyed.
void AgentConsoleSetQueue(ZdpQueue* queue);
RESULT AppStartConsoleAndSnmp();
