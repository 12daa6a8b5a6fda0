// Web console: the agent's administrative web server on the HTTP engine. It shows status, connections,
// handler threads, configuration, environment and the event log, and serves the SNMP status document.
//
// With console credentials configured every page asks for them (Basic authentication) and the console
// listens on its configured address; without them it listens on the loopback address only and says so
// in the log. A console opened only for the SNMP plug-in serves "/snmp" and nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "server/base/types.h"
#include "server/ma/console_state.h"

class WebConsole {
public:
    explicit WebConsole(ConsoleAgentState& agent) : agent_(agent) {}
    ~WebConsole() { Stop(); }
    WebConsole(const WebConsole&) = delete;
    WebConsole& operator=(const WebConsole&) = delete;

    // Starts on the configured console port; when none is configured, on `port` with only "/snmp".
    // 0 when started, when there is no port, or when already running; else the engine's code.
    RESULT Start(uint16_t port);
    // Removes the engine when there is one.
    void Stop();

    ConsoleAgentState& agent() { return agent_; }
    bool running() const { return engine_ != nullptr; }
    bool snmpOnly() const { return snmpOnly_; }
    bool authenticated() const { return authenticated_; }
    uint16_t port() const { return port_; }
    // Seconds since the first "/snmp" answer (that answer itself reports 0).
    int64_t SnmpUptime();

private:
    ConsoleAgentState& agent_;
    std::mutex lock_;  // Start and Stop
    MM_VOID engine_ = nullptr;
    bool snmpOnly_ = false;
    bool authenticated_ = false;
    uint16_t port_ = 0;
    std::atomic<int64_t> snmpStart_{0};
};

// The agent's one console: attach the agent state before WebConsoleStart.
void WebConsoleAttach(ConsoleAgentState* agent);
RESULT WebConsoleStart(uint16_t port);
void WebConsoleStop();
// The attached console (null before WebConsoleAttach).
WebConsole* WebConsoleInstance();
