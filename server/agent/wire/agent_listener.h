// The start of an agent's protocol listener, as both agents take it: the engine configured for the
// directory (with the failover line), then the TCP agent framework on the agent's port with its language,
// log, connection table, handler threads and SSL, and the port-in-use and start failures reported.
#pragma once

#include <cstdint>

#include "server/agent/shell/agent_record.h"
#include "server/base/fields.h"
#include "server/base/types.h"
#include "server/net/tcp_agent/tcp_agent.h"

// Configures the record's engine from `ldapSettings` (the agent's directory settings, freed here); when
// the failover connection is in use, logs `failoverAddress` with its address or else `failover`. 0 or
// the failure's code.
RESULT AgentConfigureDirectory(AgentRecordBase& record,
                               RESULT (*ldapSettings)(uint16_t* mode, FIELD** settings), uint16_t failover,
                               uint16_t failoverAddress);

struct AgentListener {
    uint32_t tableSize;  // connections
    uint32_t handlers;   // handler threads
    bool ssl;            // SSL on, when the record has an SSL kernel
    const char* bind;    // the address to bind, or null for all
    uint32_t port;
    int32_t acceptWait;   // seconds
    int32_t dataTimeout;  // seconds per connection
    TCPA_CALLBACK handler;
    // Reported as start-up errors: the port in use (code, port) and the framework's start failure (code).
    uint16_t portInUse, failure;
};

// The listener of an agent's settings record `s` (the fields of those names) on `port`.
template <class Settings>
AgentListener AgentListenerOf(const Settings& s, uint32_t port)
{
    AgentListener l{};
    l.tableSize = s.maxConnections;
    l.handlers = s.threads;
    l.ssl = s.ssl != 0;
    l.bind = s.bindAddress != 0 && s.address[0] != '\0' ? s.address : nullptr;
    l.port = port;
    return l;
}

// Starts the framework as `listener` says over the record's kernels, language and log. 0 or the
// framework's code (the two failures above reported).
RESULT AgentStartListener(const AgentRecordBase& record, const AgentListener& listener);
