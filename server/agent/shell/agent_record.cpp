// Clearing and freeing the shared part of an agent's record.
#include "server/agent/shell/agent_record.h"

#include <cstring>

#include "server/agent/shell/shell_process.h"
#include "server/agent/shell/shell_text.h"
#include "server/base/fields.h"
#include "server/net/socket/socket.h"

namespace {

// Prepares and releases the record fields both agents share and keeps their session counters.
// ShellInitRecord clears field by field because the record also holds a mutex and atomics, which a
// single memset would overwrite. It nulls pointers without freeing them, so it has to run before
// anything is loaded into the record.
template <class T>
void Zero(T& field)
{
    std::memset(static_cast<void*>(&field), 0, sizeof field);
}

}  // namespace

void ShellCountLogin(AgentCounters& c)
{
    c.totalLogins++;
    const uint32_t now = ++c.currentSessions;
    uint32_t peak = c.peakSessions.load();
    // A failed exchange reloads peak, so the loop also ends when another thread has raised it far
    // enough: with now 7 and peak 5, a rival storing 8 stops it.
    while (now > peak && !c.peakSessions.compare_exchange_weak(peak, now)) {
    }
}

void ShellCountLogout(AgentCounters& c)
{
    uint32_t seen = c.currentSessions.load();
    // Testing for 0 on each retry keeps the unsigned count from wrapping to 4294967295 on an
    // unmatched logout.
    while (seen > 0 && !c.currentSessions.compare_exchange_weak(seen, seen - 1)) {
    }
}

RESULT ShellInitRecord(AgentRecordBase& r)
{
    Zero(r.longName);
    Zero(r.version);
    Zero(r.programFolder);
    Zero(r.home);
    Zero(r.languageCode);
    r.languageNumber = 0;
    r.language = nullptr;
    r.currentTime = 0;
    r.startTime = 0;
    for (auto& word : r.poolStatus16)
        word = 0;
    for (auto* counter : {&r.counters.currentSessions, &r.counters.totalLogins, &r.counters.peakSessions,
                          &r.counters.requests, &r.counters.requestErrors, &r.counters.searches})
        *counter = 0;
    Zero(r.ldapProfileDn);
    r.ldapProfile = nullptr;
    Zero(r.directoryAddress);
    r.directoryFlags = 0;
    r.engine = nullptr;
    r.log = nullptr;
    r.socketKernel = nullptr;
    r.sslKernel = nullptr;
    r.daemon = 0;
    return svTcpLoad(nullptr, 0, &r.socketKernel);
}

void ShellFreeRecord(AgentRecordBase& r)
{
    FreeFields(&r.ldapProfile);
    if (r.socketKernel != nullptr) svTcpUnload(&r.socketKernel);
}

RESULT ShellSetProgramPath(AgentRecordBase& r, const char* argument0)
{
    ShellCopyText(r.programFolder, ShellProgramFolder(argument0).c_str());
    return 0;
}
