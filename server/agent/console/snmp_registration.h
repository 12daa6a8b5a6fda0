// SNMP registration, shared by both agents: the agent announces its web console to the SNMP plug-in on
// this host with "GET /snmptrap?agenttype=AGENT_QPMA&port=...&ssl=...[&parm1=...]" (AGENT_QPAA for the
// archive agent: the kind comes from the console's profile) to 127.0.0.1 on the plug-in's
// registration port (from the options file qpsnmp.conf), and withdraws with "&op=remove" at shutdown.
// The plug-in then polls the console's "/snmp" page. The registration is repeated periodically on a
// thread of its own until the agent stops: a failed one (the plug-in not yet running) is retried, and a
// plug-in that restarted or dropped the agent during an outage learns of it again (a repeated
// registration refreshes the agent's row).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "server/agent/console/console_server.h"
#include "server/agent/console/console_state.h"
#include "server/base/types.h"

inline constexpr RESULT SNMP_ERR_NO_CONSOLE_PORT = 0x9507;  // no web console and no maPort (aaPort) given
inline constexpr const char* SNMP_OPTIONS_FILE = "/etc/opt/varden/quillpost/qpsnmp.conf";

// The options file's path (under QP_ROOT when set).
std::string SnmpOptionsPath();

// Sends the registration request (credentials null or empty: no parm1; ssl 1 when the console uses
// SSL; sslChannel: the request itself over SSL). 0 for daemon port 0 or a reply of 200 or 204, else the
// reply's status or the transport's code.
// agentType: the registration's kind, "AGENT_QPMA" or "AGENT_QPAA".
RESULT SnmpSendTrapRequest(uint16_t daemonPort, uint16_t webPort, const char* credentials, int ssl, int sslChannel,
                           const char* agentType = "AGENT_QPMA");
// The removal request; the same results.
RESULT SnmpSendRemoveRequest(uint16_t daemonPort, uint16_t webPort, int sslChannel,
                             const char* agentType = "AGENT_QPMA");

// The agent's console and registration in its start-up order: attaches the one console (console_server.h)
// to `agent` under `profile` and starts it (a failure is logged and returned: the agent then stops), then
// registers on the options file's path (a failure is logged, retried, and 0 is returned).
RESULT WebConsoleAndSnmpStart(ConsoleAgentState& agent, const ConsoleProfile& profile);
// First at shutdown: the removal request, then the console's stop and detach.
void WebConsoleAndSnmpStop();

class SnmpRegistration {
public:
    SnmpRegistration(ConsoleAgentState& agent, WebConsole& console, std::string optionsPath,
                     std::chrono::milliseconds retryInterval = std::chrono::seconds(60));
    ~SnmpRegistration();
    SnmpRegistration(const SnmpRegistration&) = delete;
    SnmpRegistration& operator=(const SnmpRegistration&) = delete;

    // Reads the options and registers, then repeats the registration every retry interval. Without a
    // console port the console opens for the plug-in only, on the profile's fallback port option. 0 when
    // SNMP is off, when no daemon port is given, or on success; otherwise the failure (the options file's
    // parse error, 0x9507, the console's start failure, or the request's failure, which is then retried).
    RESULT Register();
    // Stops retrying and, when registered, sends the removal request.
    void Unregister();
    bool registered() const;

private:
    void RetryLoop();
    RESULT SendRegister();

    ConsoleAgentState& agent_;
    WebConsole& console_;
    std::string optionsPath_;
    std::chrono::milliseconds retryInterval_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    uint16_t daemonPort_ = 0;      // from the options file
    uint16_t registeredPort_ = 0;  // set once registered
    int sslChannel_ = 0;
    std::thread retry_;
};
