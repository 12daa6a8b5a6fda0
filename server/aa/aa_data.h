// The archive agent's process-wide records: its run-time data, its settings with the system and server
// records read beside them, and the switch values. Written during start-up on the main thread and read
// without locks afterwards; the directory status words change from the engine's threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "server/base/fields.h"
#include "server/base/switch_parser.h"
#include "server/base/types.h"
#include "server/ma/agent_shell/shell_process.h"

struct QP_Engine;
struct ArchiveModule;

namespace qpaa {

// Statistics counters: moved whole from any thread, read without a lock.
struct AgentCounters {
    std::atomic<uint32_t> currentUsers, totalLogins, peakUsers;
    std::atomic<uint32_t> archivedSessions, searches, archiveFailures;
    std::atomic<uint32_t> requestsSucceeded, requestsFailed;
};

struct AgentData {
    char longName[64];
    char version[16];
    char programFolder[1024];
    char home[1024];
    char languageCode[3];
    uint32_t languageNumber;
    MM_VOID language;
    std::atomic<uint16_t> poolStatus16[8];  // the engine's directory-pool counters
    QP_Engine* engine;
    std::mutex directoryLock;  // guards the failover address
    char directoryAddress[65];
    std::atomic<uint32_t> directoryFlags;  // bit value 1 failover in use, 2 primary connection failed
    MM_VOID log;
    MM_VOID socketKernel;
    MM_VOID sslKernel;
    char ldapProfileDn[1024];
    FIELD* ldapProfile;  // the system's LDAP profile settings, checked at start-up
    std::atomic<uint32_t> currentTime, startTime;
    uint32_t daemon;
    AgentCounters counters;
};

// What the agent keeps of its system object.
struct SystemRecord {
    char dn[128], dottedDn[128];
    char version[16];
    char scopeProfileDn[128], policyDn[128], ldapProfileDn[128], archiveMaster[128], archivePassphrase[128];
    uint16_t archiveType, archiveDelay, archiveInterval, archiveExpire, archiveSessionTimeout, clientGraceLogins;
    char softwareDescription[1024];
    char clientVersion[16], clientDate[16];
};

// What the agent keeps of its server object.
struct ServerRecord {
    char dn[128], dottedDn[128];
    char description[1024];
    char address[128];
    uint32_t bindAddress, ssl, services, snmp;
    char certFile[1024], keyFile[1024], certPath[1024], workPath[1024], softwarePath[1024];
    char keyCredentials[64];
    uint16_t diskCheckInterval, diskCheckDelay;
};

struct AgentConfig {
    char dn[128], dottedDn[128], serverDn[128], dottedServerDn[128];
    char description[1024];
    char version[16];
    char address[128];
    uint32_t bindAddress;
    uint32_t port;  // of the archive search service
    uint32_t maxConnections;
    uint32_t threads;
    uint32_t ssl;
    char certFile[1024], keyFile[1024];
    char keyCredentials[256];  // enciphered with key 0
    char certPath[1024];
    uint32_t services;
    uint32_t snmp;
    uint16_t diskCheckInterval, diskCheckDelay;
    char workPath[1024], queuePath[1024], logPath[1024];
    uint32_t logToDisk;
    uint16_t logLevel, logMaxAge;
    uint32_t logMaxSize;
    char logPrefix[4];
    uint16_t webPort;
    uint32_t webSsl;
    char webCredentials[256];  // "user:password" enciphered with key 0
    uint16_t directoryMode;    // 1 direct access, 2 LDAP: how the agent object was read
    uint32_t userForceDirect;
    uint16_t dirQueryMaxResults, dirQueryTimeout, dirIdleTimeout, dirMaxConnections, dirDefaultConnections;
    uint32_t userAuthBind;
    uint16_t poolResetTime;
    char userAlias[64];
    uint32_t mtpSsl;
    uint16_t mtpPort;  // 0: no MTP receiver
    char mtpAddress[64];
    char mtpAllowedPeers[1024];  // dotted addresses served without MTP SSL, beside loopback ("a,b")
    ArchiveModule* archiveModule;  // from start-up step 17 to the shutdown
    FIELD* moduleSettings;   // the archive module's settings list
    uint16_t archiveDelay, archiveInterval, archiveExpire;
    char archivePassphrase[128];
};

// One field per switch target. Numbers and flags start at -1 (not given), texts empty, nodir at 1.
struct SwitchValues {
    uint32_t help;
    uint32_t nodir;
    char language[8], lang[8];
    char home[1024];
    char user[256], password[256];
    char ip[65];
    int32_t port, maxConnections, threads;
    char certPath[1024], certFile[1024], keyFile[1024];
    char keyPassword[256];
    int32_t ssl, noSnmp, cluster, noConsole;
    char log[1024];
    int16_t logLevel;
    int32_t logDiskOff;
    int16_t logDays;
    int32_t logMax;
    int16_t httpPort;
    char httpUser[64], httpPassword[64];
    int16_t httpRefresh;
    int32_t httpSsl, noMtp, mtpSsl;
    int16_t mtpPort;
    char mtpAddress[130];
    char queue[1024];
    int32_t userForceDirect;
    int16_t dirQueryMaxResults, dirQueryTimeout, dirIdleTimeout, dirMaxConnections, dirDefaultConnections;
    int32_t userAuthBind;
    int16_t poolResetTime;
    char replica[65];
    char ldapUser[64], ldapPassword[64];
    int16_t ldapTimeout;
    char ldapAddress[65];
    int16_t ldapPort;
    int32_t ldapSsl;
    char ldapSslKey[1024];
    char userAlias[64];
    int16_t dirMaxAttempt, ldapBindTimeout;
    int32_t daemon;
    int16_t loginFailures, loginLockout, loginDelay;  // the failed-login throttle (-1: not given)
    char webCredentials[256];  // "user:password" enciphered with key 0, made from httpuser/httppassword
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
qpaa::AgentConfig* AppGetConfig();
qpaa::SystemRecord* AppGetSystemRecord();
qpaa::ServerRecord* AppGetServerRecord();
qpaa::SwitchValues* AppGetSwitches();
// Clears the run-time data, sets the settings' defaults and loads the socket-layer kernel: 0 or the
// kernel's code. AppFreeData frees what the records hold (settings lists, profile, kernel).
RESULT AppInitData();
void AppFreeData();
// Stores the folder part of the program's first argument.
RESULT AppSetProgramPath(const char* argument0);
// Stamps the current time (and the start time once). Always 0.
RESULT AppTimerTick();
