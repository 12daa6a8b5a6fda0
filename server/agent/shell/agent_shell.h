// What the shared agent shell needs to know of the agent that links it. Each agent's library defines
// the hook below; the shell's reports, files, signals and checks then speak with that agent's
// name, paths and message numbers.
#pragma once

#include <cstdint>

#include "server/agent/shell/agent_record.h"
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

// The start-up reports' numbers of SSL: the cause layout and the five failures.
struct AgentShellSslMessages {
    uint16_t cause, failure, certificate, key, disabled, noCertificate;
};

// A profile over an agent's record (its language and log slots and program folder); the nine LDAP
// profile reports are numbered in a row from `firstProfileMessage`, in the order of AgentShellMessages.
inline AgentShellProfile ShellProfileOf(const char* prefix, const char* errorFile, const char* pidFile,
                                        const char* const* messages, AgentRecordBase* record,
                                        AgentShellSslMessages ssl, uint16_t firstProfileMessage)
{
    const auto profile = [firstProfileMessage](uint16_t k) { return uint16_t(firstProfileMessage + k); };
    return {prefix,
            errorFile,
            pidFile,
            messages,
            &record->language,
            &record->log,
            record->programFolder,
            {ssl.cause, ssl.failure, ssl.certificate, ssl.key, ssl.disabled, ssl.noCertificate, profile(0),
             profile(1), profile(2), profile(3), profile(4), profile(5), profile(6), profile(7), profile(8)}};
}

// Defined by each agent: its profile, the same object on every call.
const AgentShellProfile& AppShellProfile();
