// The archive agent's process-wide records: its run-time data, its settings with the system and server
// records read beside them, and the switch values. Written during start-up on the main thread and read
// without locks afterwards; the directory status words change from the engine's threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "server/agent/shell/agent_record.h"
#include "server/agent/shell/shell_process.h"
#include "server/base/fields.h"
#include "server/base/switch_parser.h"
#include "server/base/types.h"

struct QP_Engine;
struct ArchiveModule;

namespace qpaa {

// The archive agent's own statistics counters, beside the shared ones: moved from any thread.
struct ArchiveCounters {
    std::atomic<uint32_t> archivedSessions{0}, archiveFailures{0};
};

struct AgentData : AgentRecordBase {
    ArchiveCounters ownCounters;
};

// What the agent keeps of its system object.
struct AgentSystemSettings {
    char dn[128], dottedDn[128];
    char version[16];
    char scopeProfileDn[128], policyDn[128], ldapProfileDn[128], archiveMaster[128], archivePassphrase[128];
    uint16_t archiveType, archiveDelay, archiveInterval, archiveExpire, archiveSessionTimeout, clientGraceLogins;
    char softwareDescription[1024];
    char clientVersion[16], clientDate[16];
};

// What the agent keeps of its server object.
struct AgentServerSettings {
    char dn[128], dottedDn[128];
    char description[1024];
    char address[128];
    uint32_t bindAddress, ssl, services, snmp;
    char certFile[1024], keyFile[1024], certPath[1024], workPath[1024], softwarePath[1024];
    char keyCredentials[64];
    uint16_t diskCheckInterval, diskCheckDelay;
};

struct AgentSettings : AgentSettingsBase {
    char dn[128], dottedDn[128], serverDn[128], dottedServerDn[128];
    char address[128];
    char logPrefix[4];
    uint32_t mtpSsl;             // the MTP receiver's; mtpPort 0: no receiver
    char mtpAllowedPeers[1024];  // dotted addresses served without MTP SSL, beside loopback ("a,b")
    ArchiveModule* archiveModule;  // from start-up step 17 to the shutdown
    FIELD* moduleSettings;   // the archive module's settings list
    uint16_t archiveDelay, archiveInterval, archiveExpire;
    char archivePassphrase[128];
};

// The switch values, with the archive agent's own.
struct SwitchValues : AgentSwitchValues {
    int32_t mtpSsl;
};

}  // namespace qpaa

inline constexpr const char QPAA_VERSION[] = "1.0.5";
inline constexpr const char QPAA_ERROR_FILE[] = "/var/opt/varden/log/quillpost/qpaa.err";
inline constexpr const char QPAA_PID_FILE[] = "/var/opt/varden/quillpost/temp/qpaa.pid";
inline constexpr const char QPAA_CERT_PATH[] = "/opt/varden/quillpost/certs";
inline constexpr const char QPAA_WORK_PATH[] = "/var/opt/varden/quillpost/temp";
inline constexpr const char QPAA_SOFTWARE_PATH[] = "/opt/varden/quillpost/ma/software";
inline constexpr const char QPAA_QUEUE_PATH[] = "/var/opt/varden/quillpost/aa/queue";
inline constexpr const char QPAA_LOG_PATH[] = "/var/opt/varden/log/quillpost/aa";

// The static records; the accessors cannot fail.
qpaa::AgentData* AppGetData();
qpaa::AgentSettings* AppGetSettings();
qpaa::AgentSystemSettings* AppGetSystemSettings();
qpaa::AgentServerSettings* AppGetServerSettings();
qpaa::SwitchValues* AppGetSwitches();
// Clears the run-time data, sets the settings' defaults and loads the socket-layer kernel: 0 or the
// kernel's code. AppFreeData frees what the records hold (settings lists, profile, kernel).
RESULT AppInitData();
void AppFreeData();
// Stores the folder part of the program's first argument.
RESULT AppSetProgramPath(const char* argument0);
// Stamps the current time (and the start time once). Always 0.
RESULT AppTimerTick();
