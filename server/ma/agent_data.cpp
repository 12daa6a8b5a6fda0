// The process-wide agent record: defaults, accessors, counters and the timer tick.
#include "server/ma/agent_data.h"

#include "server/agent/shell/shell_engine_status.h"
#include "server/base/dates.h"
#include "server/base/paths.h"

namespace {

// Holds the agent's single process-wide record and switch values in static storage, so the
// accessors can hand out plain pointers at any time. Initialisation clears the sections, sets
// defaults and then runs the shared set-up; afterwards, events and timer ticks update the record
// in place.
qpma::AgentData g_record;
qpma::SwitchValues g_switches;

template <typename T>
void Zero(T& section)
{
    // Applied to a reference, sizeof gives the size of the whole section. The sections must stay
    // plain data, since overwriting bytes would break a member such as std::string.
    std::memset(static_cast<void*>(&section), 0, sizeof section);
}

}  // namespace

qpma::AgentData* AppGetData() { return &g_record; }
qpma::AgentSettings* AppGetSettings() { return &g_record.settings; }
qpma::AgentServerSettings* AppGetServerSettings() { return &g_record.server; }
qpma::AgentSystemSettings* AppGetSystemSettings() { return &g_record.system; }
qpma::SwitchValues* AppGetSwitches() { return &g_switches; }

RESULT AppInitData()
{
    auto& r = g_record;
    for (auto* c : {&r.ownCounters.conferences, &r.ownCounters.messages, &r.ownCounters.archived}) c->store(0);
    for (auto& v : r.poolStatus32) v = 0;
    Zero(r.system);
    Zero(r.server);
    Zero(r.settings);
    // Only resets the pointer and frees nothing, so a list from an earlier run must first be
    // released with AppFreeData.
    r.downloadRedirects = nullptr;

    // Defaults must follow the clearing above, which would wipe them. Fields not named here start
    // at zero.
    auto& s = r.settings;
    s.port = 8300;
    s.maxConnections = 5120;
    s.threads = 15;
    s.snmp = 1;
    s.mtpConnectTimeout = 60;
    s.mtpDataTimeout = 60;
    s.mtpConnections = 1;
    s.logToDisk = 1;
    s.logLevel = 1;
    s.logMaxAge = 14;
    s.logMaxSize = 1;
    // Its result decides the whole call; the defaults are already in place if it fails.
    return ShellInitRecord(r);
}

void AppFreeData()
{
    FreeFields(&g_record.downloadRedirects);
    ShellFreeRecord(g_record);
}

RESULT AppSetProgramPath(const char* argument0)
{
    return ShellSetProgramPath(g_record, argument0);
}

void AppUpdateCounters(CounterEvent event)
{
    auto& c = g_record.counters;
    auto& own = g_record.ownCounters;
    switch (event) {
        // Logins and logouts go through shared helpers because they move the current session
        // count, whereas the other events add one to a single counter.
        case CounterEvent::Login: ShellCountLogin(c); break;
        case CounterEvent::SessionEnded: ShellCountLogout(c); break;
        case CounterEvent::Request: c.requests++; break;
        case CounterEvent::RequestError: c.requestErrors++; break;
        case CounterEvent::Search: c.searches++; break;
        case CounterEvent::Conference: own.conferences++; break;
        case CounterEvent::Message: own.messages++; break;
        case CounterEvent::Archived: own.archived++; break;
        default: break;
    }
}

RESULT AppTimerTick()
{
    ShellTimerTick(g_record.startTime, g_record.currentTime);
    return 0;
}

