// The plug-in's options: the options file qpsnmp.conf that it shares with both agents (switches as on a
// command line: /daemonPort=, /certfile=, /keyfile=, /keypassword=, /mibdir=, /pollsecs=, and the agents'
// /maPort= and /aaPort=) and the configuration block built from it.
#pragma once

#include <cstdint>
#include <string>

#include "server/base/types.h"

inline constexpr const char* SNMP_OPTIONS_PATH = "/etc/opt/varden/quillpost/qpsnmp.conf";
inline constexpr uint16_t SNMP_PORT_UNSET = 0xFFFF;
inline constexpr uint16_t SNMP_POLL_DEFAULT = 60;
inline constexpr uint16_t SNMP_POLL_MAX = 300;

struct SnmpDaemonInfo {
    uint16_t daemonPort = SNMP_PORT_UNSET;  // registration server on 127.0.0.1; unset: none
    char certfile[512] = {};
    char keyfile[512] = {};
    char keypassword[258] = {};  // wiped once loaded
    uint32_t started = 0;        // 1 once start-up has finished
    uint16_t pollsecs = SNMP_POLL_DEFAULT;
    char mibdir[512] = {};
    bool keyPasswordExposed = false;  // the file holds a key password that others may read
};

// Reads the options file at `path` into *info (defaults first). 0, or the switch parser's failure (a
// missing file, a bad switch, a number switch of 0). A poll period absent or above 300 becomes 60.
RESULT ReadSnmpOptions(const std::string& path, SnmpDaemonInfo* info);
