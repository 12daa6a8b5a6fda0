// The messaging agent's one process-wide record: the shared part both agents keep (agent_record.h) with
// its own counters, the system, server and effective settings, and the switch values. Settings are
// written during start-up on the main thread and read without locks afterwards; counters change
// atomically from any thread. The records live in namespace qpma beside the engine's own records.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "server/agent/shell/agent_record.h"
#include "server/agent/shell/shell_process.h"
#include "server/agent/shell/shell_text.h"
#include "server/base/fields.h"
#include "server/base/switch_parser.h"
#include "server/base/types.h"

struct QP_Engine;

namespace qpma {

// The messaging agent's own statistics counters, beside the shared ones: moved from any thread.
struct MessagingCounters {
    std::atomic<uint32_t> conferences{0};
    std::atomic<uint32_t> messages{0};
    std::atomic<uint32_t> archived{0};
};

struct AgentSystemSettings {
    char dn[128], dottedDn[128];
    char version[16];
    char scopeProfileDn[128], policyDn[128], ldapProfileDn[128];
    uint16_t archiveType;
    char archiveMaster[128], archivePassphrase[128];
    uint16_t archiveDelay, archiveInterval, archiveExpire, archiveSessionTimeout;
    char softwareDescription[1024];
    char clientVersion[64], clientDate[64];
    uint16_t clientGraceLogins;
    uint32_t clientDownload;
    char platformDate[3][64], platformVersion[3][64];  // 0 Windows, 1 Linux, 2 Mac
};

struct AgentServerSettings {
    char dn[128], dottedDn[128], containerDn[128], dottedContainerDn[128];
    char description[1024];
    char address[65];
    uint32_t bindAddress;
    uint32_t ssl;
    char certFile[1024], keyFile[1024];
    char keyCredentials[64];
    char certPath[1024];
    uint32_t services;
    uint32_t snmp;
    uint16_t diskCheckInterval, diskCheckDelay;
    char workPath[1024];
    char softwarePath[1024];
};

struct AgentSettings : AgentSettingsBase {
    char dn[1024], dottedDn[1024], parentDn[1024], dottedParentDn[1024];
    char address[65];
    char fileTransferPath[1024];
    uint16_t webRefresh;
    uint32_t clientDownload;
    uint32_t mtpEnabled;  // transfer to the archive agent at mtpAddress, mtpPort
    uint16_t mtpConnectTimeout, mtpDataTimeout;
    uint16_t mtpConnections;  // sender connections side by side (/mtpconnections)
};

// The switch values, with the messaging agent's own.
struct SwitchValues : AgentSwitchValues {
    int16_t mtpConnectTimeout, mtpDataTimeout, mtpConnections;
    int32_t keepAlive;
    int32_t maxConferences;  // open conferences one user may be in
    int16_t sslTimeout;
};

struct AgentData : AgentRecordBase {
    MessagingCounters ownCounters;
    std::atomic<uint32_t> poolStatus32[2];
    AgentSystemSettings system;
    AgentServerSettings server;
    AgentSettings settings;
    FIELD* downloadRedirects;
};

}  // namespace qpma

inline constexpr const char QPMA_VERSION[] = "1.0.5";
inline constexpr const char QPMA_SIGNATURE[] = "Quillpost-MA 1.0.0";

// Accessors of the static record and its sections; they cannot fail.
qpma::AgentData* AppGetData();
qpma::AgentSettings* AppGetSettings();
qpma::AgentServerSettings* AppGetServerSettings();
qpma::AgentSystemSettings* AppGetSystemSettings();
qpma::SwitchValues* AppGetSwitches();
const ZDP_SWITCH* AppGetSwitchTable();
const char* const* AppGetMessageTable();

// Clears the record, sets its defaults and loads the socket-layer kernel. AppFreeData undoes it.
RESULT AppInitData();
void AppFreeData();
// Stores the folder part of the program's first argument.
RESULT AppSetProgramPath(const char* argument0);
// What the agent's counters count; any other value changes nothing.
enum class CounterEvent : uint16_t {
    None = 0,
    Login = 1,         // total logins, current and peak sessions
    SessionEnded = 2,  // current sessions (never below 0)
    Request = 3,
    RequestError = 4,
    Search = 5,
    Conference = 6,
    Message = 7,
    Archived = 8,
};
// Counts one event. Any thread.
void AppUpdateCounters(CounterEvent event);
// Stamps the current time (and the start time once). Always 0.
RESULT AppTimerTick();
