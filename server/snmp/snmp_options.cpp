// The options file.
#include "server/snmp/snmp_options.h"

#include <sys/stat.h>

#include "server/base/switch_parser.h"

// Resets *info to its defaults, then lets the switch parser write the options straight into it
// through a table of target addresses; the "@" prefix hands the parser a file in place of a
// command line. The two agents' ports land in locals that are dropped: they are listed because the
// agents share this file.
RESULT ReadSnmpOptions(const std::string& path, SnmpDaemonInfo* info)
{
    *info = SnmpDaemonInfo{};
    info->pollsecs = SNMP_PORT_UNSET;
    uint16_t maPort = 0, aaPort = 0;
    const ZDP_SWITCH table[] = {
        {"daemonPort", ZDP_SWITCH_WORD, &info->daemonPort, 0},
        {"maPort", ZDP_SWITCH_WORD, &maPort, 0},
        {"aaPort", ZDP_SWITCH_WORD, &aaPort, 0},
        {"certfile", ZDP_SWITCH_TEXT, info->certfile, sizeof info->certfile},
        {"keyfile", ZDP_SWITCH_TEXT, info->keyfile, sizeof info->keyfile},
        {"keypassword", ZDP_SWITCH_TEXT, info->keypassword, 256},
        {"mibdir", ZDP_SWITCH_TEXT, info->mibdir, sizeof info->mibdir},
        {"pollsecs", ZDP_SWITCH_WORD, &info->pollsecs, 0},
        {nullptr, 0, nullptr, 0},
    };
    uint32_t help = 0;
    char errorText[ZDP_ARG_SIZE] = {};
    const std::string command = "@" + path;
    const RESULT rc = ZdpParseCmdLine(command.c_str(), table, &help, nullptr, errorText, sizeof errorText);
    if (rc != 0) return rc;
    // Still 0xFFFF here means that the switch was absent. So 300 is kept, while 301 becomes 60.
    if (info->pollsecs == SNMP_PORT_UNSET || info->pollsecs > SNMP_POLL_MAX)
        info->pollsecs = SNMP_POLL_DEFAULT;
    struct stat st {};
    // Mode 0640 or 0604 sets the flag, 0600 does not. A failing stat leaves it false.
    if (info->keypassword[0] && stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)))
        info->keyPasswordExposed = true;
    return 0;
}
