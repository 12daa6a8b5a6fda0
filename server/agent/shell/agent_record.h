// The parts of an agent's process-wide records that both agents keep alike: the run-time record the
// shell, console and listener read (names, language, directory status, engine, log and kernels) and the
// switch values of the switches both take. Each agent's own records derive from these and add theirs.
// Written during start-up on the main thread and read without locks afterwards; the atomic words change
// from the engine's threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "server/base/fields.h"
#include "server/base/types.h"

struct QP_Engine;

// The statistics counters both agents keep: moved atomically from any thread, read without a lock.
struct AgentCounters {
    std::atomic<uint32_t> currentSessions{0}, totalLogins{0}, peakSessions{0};
    std::atomic<uint32_t> requests{0}, requestErrors{0}, searches{0};
};
// Counts a login: one more in total and current, the peak raised to the current. Any thread.
void ShellCountLogin(AgentCounters& counters);
// Counts the end of a session: one fewer current, never below 0. Any thread.
void ShellCountLogout(AgentCounters& counters);

struct AgentRecordBase {
    char longName[64];
    char version[16];
    char programFolder[1024];
    char home[1024];
    char languageCode[3];
    uint32_t languageNumber;
    MM_VOID language;
    std::atomic<uint32_t> currentTime, startTime;
    std::atomic<uint16_t> poolStatus16[8];  // the engine's directory-pool counters
    AgentCounters counters;
    char ldapProfileDn[1024];
    FIELD* ldapProfile;        // the system's LDAP profile settings, checked at start-up
    std::mutex directoryLock;  // guards the directory address text
    char directoryAddress[65];
    std::atomic<uint32_t> directoryFlags;  // bit 0 failover in use, bit 1 primary failed
    QP_Engine* engine;
    MM_VOID log;
    MM_VOID socketKernel;
    MM_VOID sslKernel;
    uint32_t daemon;
};

// Clears the shared part of the record, counters included (its lock and atomics stay the same objects) and
// loads the socket-layer kernel into it: 0 or the kernel's code. ShellFreeRecord frees the LDAP profile and
// unloads the kernel.
RESULT ShellInitRecord(AgentRecordBase& record);
void ShellFreeRecord(AgentRecordBase& record);
// Stores the folder part of the program's first argument. Always 0.
RESULT ShellSetProgramPath(AgentRecordBase& record, const char* argument0);

// The effective settings both agents keep under the same names: the listener, SSL, folders, event log,
// web console, directory pool and MTP address. Each agent's settings derive from these and add their DNs,
// address and own settings.
struct AgentSettingsBase {
    char description[1024];
    char version[16];
    uint32_t bindAddress;
    uint32_t port;  // of the agent's protocol listener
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
    uint16_t webPort;
    uint32_t webSsl;
    char webCredentials[256];  // "user:password" enciphered with key 0
    uint16_t directoryMode;    // 1 direct access, 2 LDAP: how the agent object was read
    uint32_t userForceDirect;
    uint16_t dirQueryMaxResults, dirQueryTimeout, dirIdleTimeout, dirMaxConnections, dirDefaultConnections;
    uint32_t userAuthBind;
    uint16_t poolResetTime;
    char userAlias[64];
    uint16_t mtpPort;
    char mtpAddress[64];
};

// One field per switch target both agents have. Numbers and flags start at -1 (not given), texts empty,
// nodir at 1 (ShellParseAgentSwitches).
struct AgentSwitchValues {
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
