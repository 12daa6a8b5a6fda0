// The archive agent's static records and their defaults.
#include "server/aa/aa_data.h"

#include "server/agent/shell/shell_engine_status.h"
#include "server/agent/shell/shell_text.h"
#include "server/net/socket/socket.h"

namespace {

qpaa::AgentData g_data;
qpaa::AgentConfig g_config;
qpaa::SystemRecord g_system;
qpaa::ServerRecord g_server;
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

qpaa::AgentConfig* AppGetSettings()
{
    return &g_config;
}

qpaa::SystemRecord* AppGetSystemSettings()
{
    return &g_system;
}

qpaa::ServerRecord* AppGetServerSettings()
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
    Zero(d.longName);
    Zero(d.version);
    Zero(d.programFolder);
    Zero(d.home);
    Zero(d.languageCode);
    d.languageNumber = 0;
    d.language = nullptr;
    for (auto& word : d.poolStatus16) word = 0;
    d.engine = nullptr;
    Zero(d.directoryAddress);
    d.directoryFlags = 0;
    d.log = d.socketKernel = d.sslKernel = nullptr;
    Zero(d.ldapProfileDn);
    d.ldapProfile = nullptr;
    d.currentTime = 0;
    d.startTime = 0;
    d.daemon = 0;
    for (auto* counter : {&d.counters.currentUsers, &d.counters.totalLogins, &d.counters.peakUsers,
                          &d.counters.archivedSessions, &d.counters.searches, &d.counters.archiveFailures,
                          &d.counters.requestsSucceeded, &d.counters.requestsFailed})
        *counter = 0;
    Zero(g_system);
    Zero(g_server);

    auto& c = g_config;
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
    return svTcpLoad(nullptr, 0, &d.socketKernel);
}

void AppFreeData()
{
    FreeFields(&g_config.moduleSettings);
    FreeFields(&g_data.ldapProfile);
    if (g_data.socketKernel != nullptr) svTcpUnload(&g_data.socketKernel);
}

RESULT AppSetProgramPath(const char* argument0)
{
    ShellCopyText(g_data.programFolder, ShellProgramFolder(argument0).c_str());
    return 0;
}

RESULT AppTimerTick()
{
    ShellTimerTick(g_data.startTime, g_data.currentTime);
    return 0;
}
