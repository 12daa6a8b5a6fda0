// The polling thread.
#include "server/snmp/snmp_polling.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "server/base/threads.h"
#include "server/snmp/snmp_log.h"
#include "server/snmp/snmp_poller.h"

// Runs a thread that polls the agents, sleeps for the period and repeats until stopped. Start
// copies the options before wiping the caller's key password and before creating the thread, which
// reads just that copy; while a thread exists, another Start does nothing. Stop sets the flag
// under the lock and joins the thread before it stops the server and clears the registry, so no
// pass is still storing results by then.
RESULT SnmpPolling::Start(SnmpDaemonInfo* info)
{
    if (thread_.joinable()) return 0;
    {
        std::lock_guard guard(lock_);
        stopping_ = false;
    }
    active_ = false;
    // The thread's own copy; the key password lives on only until the registration server has loaded it.
    info_ = *info;
    std::memset(info->keypassword, 0, sizeof info->keypassword);
    thread_ = std::thread([this] { PollingThread(); });
    return 0;
}

void SnmpPolling::Stop()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    server_.Stop();
    serverPort_ = 0;
    registry_.Clear();
    active_ = false;
}

void SnmpPolling::PollingThread()
{
    SnmpDaemonInfo& info = info_;
    VhbThrdNameCurrent(SNMP_POLLING_THREAD);
    SnmpAgentPoller poller;
    // A registration server that fails to start is only logged; the polling loop runs all the
    // same.
    if (RESULT rc = server_.Start(&info)) {
        char line[96];
        std::snprintf(line, sizeof line, "HBQSNMP: Registration server not started: 0x%04X\n", unsigned(rc));
        UpdateLog(3, line);
    }
    serverPort_ = server_.port();
    UpdateLog(6, "HBQSNMP: Polling initialized\n");
    const auto period = std::chrono::seconds(info.pollsecs);
    std::unique_lock guard(lock_);
    while (!stopping_) {
        // The lock must be free during the pass: the stop test given to PollAgents takes it too,
        // and a std::mutex cannot be locked twice by one thread.
        guard.unlock();
        if (poller.status() == 0) {
            PollAgents(
                registry_, poller,
                [](const SnmpAgentRecord& agent) {
                    const SnmpAgentKind* kind = SnmpAgentKindOf(agent.type);
                    char line[128];
                    std::snprintf(line, sizeof line, "HBQSNMP: Poll timeout: Removed %s #%d at port %u\n",
                                  kind ? kind->shortName : "Unknown", int(agent.index), unsigned(agent.port));
                    UpdateLog(3, line);
                },
                [this] {
                    std::lock_guard stop(lock_);
                    return stopping_;
                });
            // Set even when no agent was registered. If the poller failed to initialise, this is
            // never reached and the tables stay without values.
            active_ = true;
        }
        guard.lock();
        // The flag is tested under the lock before sleeping, so a stop that came during the pass
        // is not missed.
        wake_.wait_for(guard, period, [this] { return stopping_; });
    }
    UpdateLog(6, "HBQSNMP: Polling terminated\n");
}
