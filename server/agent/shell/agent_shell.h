// What the shared agent shell needs to know of the agent that links it. Each agent's library defines
// the hook below; the shell's reports, files, signals and checks then speak with that agent's
// name, paths and message numbers.
#pragma once

#include <cstdint>

#include "server/base/types.h"

// The message numbers the shell reports with; they differ between the agents.
struct AgentShellMessages {
    uint16_t cause;            // "%s\n\nCause: %s"
    uint16_t sslFailure;       // SSL set-up failed (code)
    uint16_t sslCertificate;   // certificate file not loaded (code)
    uint16_t sslKey;           // key file not loaded (code)
    uint16_t sslDisabled;      // SSL could not be set up (code)
    uint16_t sslNoCertificate; // SSL switched on without a certificate
    uint16_t profileInvalid;   // the LDAP profile is unusable (reason number)
    uint16_t profileNoAddress; // a connection without an address (index)
    uint16_t profileNoKeyFile; // an SSL key file not found (name)
    uint16_t profileBadConnection, profileNoProxy, profileNoConnection;  // the three reasons
    uint16_t profileDefaultKey;  // the default key file is used (index)
    uint16_t profileChecking, profileChecked;
};

struct AgentShellProfile {
    const char* prefix;     // "QPMA": heads every start-up report and console line
    const char* errorFile;  // start-up reports of a daemon (relocated by QpSystemPath)
    const char* pidFile;    // written when running as root
    const char* const* messages;  // the agent's built-in table, null-terminated
    MM_VOID* language;      // the agent's language module slot (null until it exists)
    MM_VOID* log;           // the agent's event log slot (null until it is open)
    const char* programFolder;
    AgentShellMessages numbers;
};

// Defined by each agent: its profile, the same object on every call.
const AgentShellProfile& AppShellProfile();
