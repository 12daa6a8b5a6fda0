// The archive agent's process-wide records: its run-time data and the switch values. Written during
// start-up on the main thread and read without locks afterwards.
#pragma once

#include <cstdint>
#include <cstring>

#include "server/base/switch_parser.h"
#include "server/base/types.h"
#include "server/ma/agent_shell/shell_process.h"

namespace qpaa {

// Copies `text` into a fixed buffer, cut at its size - 1 and terminated.
template <size_t N>
void CopyText(char (&buffer)[N], const char* text)
{
    if (text == nullptr) text = "";
    const size_t length = strnlen(text, N - 1);
    std::memmove(buffer, text, length);
    buffer[length] = '\0';
}

struct AgentData {
    char longName[64];
    char version[16];
    char programFolder[1024];
    char languageCode[3];
    uint32_t languageNumber;
    MM_VOID language;
    MM_VOID log;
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
    char webCredentials[256];  // "user:password" enciphered with key 0, made from httpuser/httppassword
};

}  // namespace qpaa

inline constexpr const char QPAA_VERSION[] = "1.0.5";
inline constexpr const char QPAA_ERROR_FILE[] = "/var/opt/varden/log/quillpost/qpaa.err";
inline constexpr const char QPAA_PID_FILE[] = "/var/opt/varden/quillpost/temp/qpaa.pid";

// The static records; the accessors cannot fail.
qpaa::AgentData* AppGetData();
qpaa::SwitchValues* AppGetSwitches();
// Clears the run-time data. Always 0.
RESULT AppInitData();
// Stores the folder part of the program's first argument.
RESULT AppSetProgramPath(const char* argument0);
