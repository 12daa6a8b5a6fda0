// Polling the registered agents: each one's status document "/snmp" is fetched over HTTP (Basic
// authentication with its console credentials; a 404 over HTTP is tried once over HTTPS; redirects to
// another port or path are followed) and read into its record. Agents that stop answering for over 60 s
// are dropped. The pass copies its targets out of the registry and polls without holding its lock, so
// registrations and MIB reads never wait on an agent; waits on the loopback are short.
//
// Threads: a poller's fetches belong to the one thread that runs its passes; the registry is shared.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "server/base/types.h"
#include "server/net/http/http_engine.h"
#include "server/snmp/snmp_registry.h"

inline constexpr int32_t SNMP_POLL_CONNECT_SECONDS = 2;  // time-outs of one fetch on the loopback
inline constexpr int32_t SNMP_POLL_DATA_SECONDS = 5;
// The largest status document read: an agent's is a few kilobytes; a larger one is refused, not read on.
inline constexpr uint32_t SNMP_POLL_BODY_LIMIT = 64 * 1024;

// Standard base64 of `length` bytes into `out` (4 * ceil(length / 3) + 1 bytes), terminated; the text's
// length.
uint32_t EncodeBase64(const void* data, uint32_t length, char* out);

class SnmpAgentPoller {
  public:
    SnmpAgentPoller();
    ~SnmpAgentPoller();
    SnmpAgentPoller(const SnmpAgentPoller&) = delete;
    SnmpAgentPoller& operator=(const SnmpAgentPoller&) = delete;
    // 0, or the socket layer's or memory manager's failure (then nothing can be fetched).
    RESULT status() const { return status_; }

    // One attempt: GET "/`page`" on the target's port (its redirect port when asked and set). 1 for a
    // 200 reply (its body in `body`); else the HTTP status, the transport's code, or 0 when no attempt
    // could be made. Updates the target's ssl and redirect port as the reply teaches.
    RESULT _getHTTPPage(SnmpPollTarget& target, const std::string& page, bool useRedirectPort,
                        std::string* body);
    // Up to four attempts following redirects; the body of a 200 reply with content, else none.
    std::optional<std::string> GetHTTPPage(SnmpPollTarget& target, const std::string& page);
    // Fetches and reads one agent's document into a result that starts from the target's values.
    SnmpPollResult HandleSNMPAgent(SnmpPollTarget& target);

  private:
    MM_VOID kernel_ = nullptr;
    HTTPCONTEXT_ENG context_;
    RESULT status_ = 0;
};

// One pass over the registry: polls each target, stores the results and reports each agent dropped
// through `dropped`. The pass ends early once `stopping` (when given) answers true.
using SnmpDroppedReport = std::function<void(const SnmpAgentRecord& agent)>;
void PollAgents(SnmpAgentRegistry& registry, SnmpAgentPoller& poller, const SnmpDroppedReport& dropped,
                const std::function<bool()>& stopping = {});
