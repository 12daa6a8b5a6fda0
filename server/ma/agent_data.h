// The messaging agent's one process-wide record: state, statistics counters, the system, server and
// effective settings, the switch values, and the handles of the engine, event log, socket and SSL
// kernels. Settings are written during start-up on the main thread and read without locks afterwards;
// counters change atomically from any thread. The record lives in namespace qpma because the engine has
// a record of the same name for the agent object it reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "server/agent/shell/shell_process.h"
#include "server/agent/shell/shell_text.h"
#include "server/base/fields.h"
#include "server/base/switch_parser.h"
#include "server/base/types.h"

struct QP_Engine;

namespace qpma {

struct AgentCounters {
    std::atomic<uint32_t> currentSessions{0};
    std::atomic<uint32_t> totalLogins{0};
    std::atomic<uint32_t> peakSessions{0};
    std::atomic<uint32_t> requests{0};
    std::atomic<uint32_t> requestErrors{0};
    std::atomic<uint32_t> searches{0};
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

struct AgentSettings {
    char dn[1024], dottedDn[1024], parentDn[1024], dottedParentDn[1024];
    char description[1024];
    char version[16];
    char address[65];
    uint32_t bindAddress;
    uint32_t port;
    uint32_t maxConnections;
    uint32_t threads;
    uint32_t ssl;
    char certFile[1024], keyFile[1024];
    char keyCredentials[256];  // enciphered with key 0
    char certPath[1024];
    uint32_t services;
    uint32_t snmp;
    uint16_t diskCheckInterval, diskCheckDelay;
    char workPath[1024], fileTransferPath[1024], queuePath[1024], logPath[1024];
    uint32_t logToDisk;
    uint16_t logLevel, logMaxAge;
    uint32_t logMaxSize;
    uint16_t webPort;
    uint32_t webSsl;
    char webCredentials[256];  // enciphered with key 0
    uint16_t webRefresh;
    uint32_t clientDownload;
    uint16_t directoryMode;  // 1 direct access, 2 LDAP: how the agent object was read
    uint32_t userForceDirect;
    uint16_t dirQueryMaxResults, dirQueryTimeout, dirIdleTimeout, dirMaxConnections, dirDefaultConnections;
    uint32_t userAuthBind;
    uint16_t poolResetTime;
    uint32_t mtpEnabled;
    uint16_t mtpConnectTimeout, mtpDataTimeout, mtpPort;
    char mtpAddress[64];
    char userAlias[64];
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
    int32_t httpSsl, noMtp;
    int16_t mtpConnectTimeout, mtpDataTimeout, mtpPort;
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
    int32_t keepAlive;
    int32_t maxConferences;  // open conferences one user may be in
    int16_t dirMaxAttempt, ldapBindTimeout, sslTimeout;
    int32_t daemon;
    int16_t loginFailures, loginLockout, loginDelay;  // the failed-login throttle (-1: not given)
    char webCredentials[256];  // "user:password" enciphered with key 0, made from httpuser/httppassword
};

struct AgentRecord {
    char longName[64];
    char version[16];
    char programFolder[1024];
    char home[1024];
    char languageCode[3];
    uint32_t languageNumber;
    MM_VOID language;
    std::atomic<uint32_t> currentTime;
    std::atomic<uint32_t> startTime;
    AgentCounters counters;
    std::atomic<uint16_t> poolStatus16[8];
    std::atomic<uint32_t> poolStatus32[2];

    AgentSystemSettings system;
    AgentServerSettings server;
    AgentSettings settings;

    char ldapProfileDn[1024];
    FIELD* ldapProfile;
    std::mutex directoryLock;  // guards the directory address text
    char directoryAddress[65];
    std::atomic<uint32_t> directoryFlags;  // bit 0 failover in use, bit 1 primary failed
    FIELD* downloadRedirects;
    QP_Engine* engine;
    MM_VOID log;
    MM_VOID socketKernel;
    MM_VOID sslKernel;
    uint32_t daemon;
};

}  // namespace qpma

inline constexpr const char QPMA_VERSION[] = "1.0.5";
inline constexpr const char QPMA_SIGNATURE[] = "Quillpost-MA 1.0.0";

// Accessors of the static record and its sections; they cannot fail.
qpma::AgentRecord* AppGetData();
qpma::AgentSettings* AppGetSettings();
qpma::AgentServerSettings* AppGetServerSettings();
qpma::AgentSystemSettings* AppGetSystemSettings();
qpma::SwitchValues* AppGetSwitches();
const ZDP_SWITCH* AppGetSwitchTable();
const char* const* AppGetMessageTable();

// Clears the record, sets its defaults and loads the socket-layer kernel. AppFreeData undoes it.
RESULT AppInitData();
RESULT AppFreeData();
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
