// The process-wide agent record: defaults, accessors, counters and the timer tick.
#include "server/ma/agent_data.h"

#include "server/agent/shell/shell_engine_status.h"
#include "server/base/dates.h"
#include "server/base/paths.h"
#include "server/net/socket/socket.h"

namespace {

qpma::AgentRecord g_record;
qpma::SwitchValues g_switches;

template <typename T>
void Zero(T& section)
{
    std::memset(static_cast<void*>(&section), 0, sizeof section);
}

void RaiseTo(std::atomic<uint32_t>& peak, uint32_t value)
{
    uint32_t seen = peak.load();
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
}

}  // namespace

qpma::AgentRecord* AppGetData() { return &g_record; }
qpma::AgentSettings* AppGetSettings() { return &g_record.settings; }
qpma::AgentServerSettings* AppGetServerSettings() { return &g_record.server; }
qpma::AgentSystemSettings* AppGetSystemSettings() { return &g_record.system; }
qpma::SwitchValues* AppGetSwitches() { return &g_switches; }

RESULT AppInitData()
{
    auto& r = g_record;
    Zero(r.longName);
    Zero(r.version);
    Zero(r.programFolder);
    Zero(r.home);
    Zero(r.languageCode);
    r.languageNumber = 0;
    r.language = nullptr;
    r.currentTime = 0;
    r.startTime = 0;
    for (auto* c : {&r.counters.currentSessions, &r.counters.totalLogins, &r.counters.peakSessions,
                    &r.counters.requests, &r.counters.requestErrors, &r.counters.searches, &r.counters.conferences,
                    &r.counters.messages, &r.counters.archived})
        c->store(0);
    for (auto& v : r.poolStatus16) v = 0;
    for (auto& v : r.poolStatus32) v = 0;
    Zero(r.system);
    Zero(r.server);
    Zero(r.settings);
    Zero(r.ldapProfileDn);
    r.ldapProfile = nullptr;
    Zero(r.directoryAddress);
    r.directoryFlags = 0;
    r.downloadRedirects = nullptr;
    r.engine = nullptr;
    r.log = nullptr;
    r.socketKernel = nullptr;
    r.sslKernel = nullptr;
    r.daemon = 0;

    auto& s = r.settings;
    s.port = 8300;
    s.maxConnections = 5120;
    s.threads = 15;
    s.snmp = 1;
    s.mtpConnectTimeout = 60;
    s.mtpDataTimeout = 60;
    s.logToDisk = 1;
    s.logLevel = 1;
    s.logMaxAge = 14;
    s.logMaxSize = 1;
    return svTcpLoad(nullptr, 0, &r.socketKernel);
}

RESULT AppFreeData()
{
    FreeFields(&g_record.downloadRedirects);
    FreeFields(&g_record.ldapProfile);
    if (g_record.socketKernel != nullptr) svTcpUnload(&g_record.socketKernel);
    return 0;
}

RESULT AppSetProgramPath(const char* argument0)
{
    ShellCopyText(g_record.programFolder, ShellProgramFolder(argument0).c_str());
    return 0;
}

void AppUpdateCounters(CounterEvent event)
{
    auto& c = g_record.counters;
    switch (event) {
        case CounterEvent::Login:
            c.totalLogins++;
            RaiseTo(c.peakSessions, ++c.currentSessions);
            break;
        case CounterEvent::SessionEnded: {
            uint32_t seen = c.currentSessions.load();
            while (seen > 0 && !c.currentSessions.compare_exchange_weak(seen, seen - 1)) {
            }
            break;
        }
        case CounterEvent::Request: c.requests++; break;
        case CounterEvent::RequestError: c.requestErrors++; break;
        case CounterEvent::Search: c.searches++; break;
        case CounterEvent::Conference: c.conferences++; break;
        case CounterEvent::Message: c.messages++; break;
        case CounterEvent::Archived: c.archived++; break;
        default: break;
    }
}

RESULT AppTimerTick()
{
    ShellTimerTick(g_record.startTime, g_record.currentTime);
    return 0;
}

