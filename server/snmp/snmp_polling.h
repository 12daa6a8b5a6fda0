// The polling thread "QP-SNMP Polling Thread": it starts the registration server, then polls every
// registered agent at once and every `pollsecs` seconds after, until stopped. The MIB tables answer only
// once a pass has run.
//
// Threads: Start and Stop from one thread (the daemon's); active() from any.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "server/base/types.h"
#include "server/snmp/snmp_options.h"
#include "server/snmp/snmp_registry.h"
#include "server/snmp/snmp_trap_server.h"

inline constexpr const char* SNMP_POLLING_THREAD = "QP-SNMP Polling Thread";

class SnmpPolling {
  public:
    explicit SnmpPolling(SnmpAgentRegistry& registry) : registry_(registry), server_(registry) {}
    ~SnmpPolling() { Stop(); }
    SnmpPolling(const SnmpPolling&) = delete;
    SnmpPolling& operator=(const SnmpPolling&) = delete;

    // InitPollingThread: starts the thread with a copy of the options (the key password is wiped in
    // *info once the thread has taken it). 0, or the socket layer's or memory failure.
    RESULT Start(SnmpDaemonInfo* info);
    // DeInit_Polling: stops the thread and the registration server and forgets every agent.
    void Stop();
    // gbl_bIsPollingActive: a pass has run.
    bool active() const { return active_.load(); }
    // The registration server's port once the thread has started it (0 before or without one).
    uint16_t serverPort() const { return serverPort_.load(); }

  private:
    void PollingThread();

    SnmpAgentRegistry& registry_;
    SnmpTrapServer server_;
    SnmpDaemonInfo info_;  // the polling thread's options (its key password wiped once used)
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> active_{false};
    std::atomic<uint16_t> serverPort_{0};
    std::thread thread_;
};
