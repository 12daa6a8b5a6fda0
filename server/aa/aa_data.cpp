// The archive agent's static records and their defaults.
#include "server/aa/aa_data.h"

#include "server/agent/shell/shell_engine_status.h"
#include "server/agent/shell/shell_text.h"

namespace {

// Holds the agent's records as static objects, so the accessors give the same addresses for the
// whole run. AppInitData puts the defaults in place and has to run before configured values are
// written over them, since it clears the settings first. AppFreeData releases the module settings
// list, then what the shared record holds.
qpaa::AgentData g_data;
qpaa::AgentSettings g_config;
qpaa::AgentSystemSettings g_system;
qpaa::AgentServerSettings g_server;
qpaa::SwitchValues g_switches;

template <class T>
void Zero(T& record)
{
    std::memset(static_cast<void*>(&record), 0, sizeof record);
}

}  // namespace

qpaa::AgentData* AppGetData()
{
    return &g_data;
}

qpaa::AgentSettings* AppGetSettings()
{
    return &g_config;
}

qpaa::AgentSystemSettings* AppGetSystemSettings()
{
    return &g_system;
}

qpaa::AgentServerSettings* AppGetServerSettings()
{
    return &g_server;
}

qpaa::SwitchValues* AppGetSwitches()
{
    return &g_switches;
}

RESULT AppInitData()
{
    auto& d = g_data;
    // The counters are atomics and are reset one by one; the run-time record is not cleared with
    // Zero.
    d.ownCounters.archivedSessions = 0;
    d.ownCounters.archiveFailures = 0;
    Zero(g_system);
    Zero(g_server);

    auto& c = g_config;
    // This also nulls archiveModule and moduleSettings, so both read as absent until start-up
    // fills them.
    Zero(c);
    c.port = 8310;
    c.maxConnections = 5120;
    c.threads = 15;
    c.snmp = 1;
    c.logToDisk = 1;
    c.logLevel = 1;
    c.logMaxAge = 14;
    c.logMaxSize = 1;
    ShellCopyText(c.logPrefix, "qaa");
    return ShellInitRecord(d);
}

void AppFreeData()
{
    FreeFields(&g_config.moduleSettings);
    ShellFreeRecord(g_data);
}

RESULT AppSetProgramPath(const char* argument0)
{
    return ShellSetProgramPath(g_data, argument0);
}

RESULT AppTimerTick()
{
    ShellTimerTick(g_data.startTime, g_data.currentTime);
    return 0;
}
