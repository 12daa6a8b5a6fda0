// The registration server: a small HTTP server on 127.0.0.1 (the options' daemonPort; TLS when the
// certificate, key and key password are all set) where the agents register with
// "GET /snmptrap?agenttype=AGENT_QPMA|AGENT_QPAA&port=N[&ssl=0|1][&parm1=...]" and withdraw with
// "&op=remove". parm1 is the console's "user:password" under the text cipher's key 0.
//
// Registrations are not authenticated: any local user who reaches the loopback port can add or remove an
// agent. The agents repeat their registration periodically, so a forged removal lasts one period.
//
// Threads: the server's handler threads apply requests to the registry; Start and Stop from one thread.
#pragma once

#include <cstdint>
#include <string>

#include "server/base/types.h"
#include "server/net/http/http_engine.h"
#include "server/snmp/snmp_options.h"
#include "server/snmp/snmp_registry.h"

inline constexpr const char* SNMP_TRAP_THREAD = "QPSNMP-TRAP-SERVER";
inline constexpr const char* SNMP_SERVER_SIGNATURE = "Varden Quillpost SNMP Plugin 1.0.1";

// The fields of one request: a field whose value is absent or too long for it is empty and not present.
struct SnmpTrapRequest {
    bool hasAgentType = false, hasPort = false, hasSsl = false, hasParm1 = false;
    bool remove = false;
    std::string agentType;  // up to 63 characters
    uint16_t port = 0;      // up to five digits, at most 65535
    uint32_t ssl = 0;       // any non-zero number is 1
    std::string parm1;      // up to 511 characters, still enciphered
};
// Reads the fields of a request's URL text (the part after "?"; none without it).
SnmpTrapRequest ParseSnmpTrapRequest(const char* url);

// Applies one request's URL text to the registry, logging what it did. `answer` is set when the request
// gets the empty reply (registrations of an unknown kind and undecipherable credentials get none). Returns
// 0, or the cipher's failure.
RESULT ApplySnmpTrapRequest(SnmpAgentRegistry& registry, const char* url, bool* answer);

// The URL handler of "/snmptrap"; userData is the registry.
uint32_t HandleSnmpTrapRequest(HTTPCONTEXT_ENG* context, uintptr_t userData);

class SnmpTrapServer {
  public:
    explicit SnmpTrapServer(SnmpAgentRegistry& registry) : registry_(registry) {}
    ~SnmpTrapServer() { Stop(); }
    SnmpTrapServer(const SnmpTrapServer&) = delete;
    SnmpTrapServer& operator=(const SnmpTrapServer&) = delete;

    // StartTrapServer: with no daemon port configured, 0 and no server. Loads the SSL identity when all
    // three SSL options are set (the key password in *info is wiped either way). 0 or the failure.
    RESULT Start(SnmpDaemonInfo* info);
    void Stop();
    uint16_t port() const { return port_; }

  private:
    SnmpAgentRegistry& registry_;
    MM_VOID engine_ = nullptr;
    uint16_t port_ = 0;
};
