// The running agent seen through the console's state interface: settings, counters, the client/server
// framework's figures, the directory pool status and the event log of the process-wide agent record.
#pragma once

#include "server/agent/archive_queue/archive_queue.h"
#include "server/agent/console/console_figures.h"
#include "server/agent/console/console_state.h"

class AgentConsoleState : public ConsoleAgentState {
public:
    ConsoleSettings Settings() override;
    ConsoleCounters Counters() override;
    ConsoleTcpStatus Tcp() override;
    std::vector<ConsoleThread> Threads() override;
    std::vector<ConsoleSession> Sessions(uint32_t offset, uint32_t count, bool* more) override;
    uint32_t CurrentConferences() override;
    ConsoleDirectoryStatus Directory() override;
    ConsoleArchiveStatus Archive() override;
    std::time_t StartTime() override;
    MM_VOID EventLog() override;
    void LogCycled() override;
    void LogSettingsChanged() override;
    std::string OsDescription() override;
};


// Start-up and shutdown of the console, the SNMP registration and the client package, in the agent's
// order: AgentBuildClientPackage after the version files are read, AgentStartConsoleAndSnmp after the
// client/server server started (a console failure is returned: the agent stops), AgentStopConsoleAndSnmp
// first at shutdown.
void AgentBuildClientPackage();
// The archive queue whose entries and size the console shows (null: none); set by the start-up that
// starts the queue, cleared before it is destroyed.
void AgentConsoleSetQueue(ZdpQueue* queue);
RESULT AgentStartConsoleAndSnmp();
void AgentStopConsoleAndSnmp();
