// The switch table, the parse with its post-processing and the help text.
#include "server/ma/agent_switches.h"

#include <cstring>

#include "server/base/switch_parser.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/agent_shell/shell_switches.h"

namespace {

const ZDP_SWITCH* BuildTable()
{
    qpma::SwitchValues& s = *AppGetSwitches();
    static const ZDP_SWITCH table[] = {
        {"help", ZDP_SWITCH_SET, &s.help, 0},
        {"nodir", ZDP_SWITCH_CLEAR, &s.nodir, 0},
        SwitchText("language", s.language),
        SwitchText("lang", s.lang),
        SwitchText("home", s.home),
        SwitchText("user", s.user),
        SwitchText("password", s.password),
        SwitchText("ip", s.ip),
        {"port", ZDP_SWITCH_NUMBER, &s.port, 0},
        {"maxusers", ZDP_SWITCH_NUMBER, &s.maxConnections, 0},
        {"maxconns", ZDP_SWITCH_NUMBER, &s.maxConnections, 0},
        {"threads", ZDP_SWITCH_NUMBER, &s.threads, 0},
        SwitchText("certpath", s.certPath),
        SwitchText("certfile", s.certFile),
        SwitchText("keyfile", s.keyFile),
        SwitchText("keypassword", s.keyPassword),
        {"ssl", ZDP_SWITCH_ENABLE, &s.ssl, 0},
        {"nosnmp", ZDP_SWITCH_SET, &s.noSnmp, 0},
        {"cluster", ZDP_SWITCH_SET, &s.cluster, 0},
        {"noconsole", ZDP_SWITCH_CLEAR, &s.noConsole, 0},
        SwitchText("log", s.log),
        {"loglevel", ZDP_SWITCH_LEVEL, &s.logLevel, 0},
        {"logdiskoff", ZDP_SWITCH_CLEAR, &s.logDiskOff, 0},
        {"logdays", ZDP_SWITCH_WORD, &s.logDays, 0},
        {"logmax", ZDP_SWITCH_NUMBER, &s.logMax, 0},
        {"httpport", ZDP_SWITCH_WORD_ZERO, &s.httpPort, 0},
        SwitchText("httpuser", s.httpUser),
        SwitchText("httppassword", s.httpPassword),
        {"httprefresh", ZDP_SWITCH_WORD, &s.httpRefresh, 0},
        {"httpssl", ZDP_SWITCH_ENABLE, &s.httpSsl, 0},
        {"nomtp", ZDP_SWITCH_SET, &s.noMtp, 0},
        {"mtpconnecttimeout", ZDP_SWITCH_WORD, &s.mtpConnectTimeout, 0},
        {"mtpdatatimeout", ZDP_SWITCH_WORD, &s.mtpDataTimeout, 0},
        {"mtpport", ZDP_SWITCH_WORD, &s.mtpPort, 0},
        SwitchText("mtpipaddr", s.mtpAddress),
        SwitchText("queue", s.queue),
        {"diruserforcedirect", ZDP_SWITCH_SET, &s.userForceDirect, 0},
        {"dirquerymaxresults", ZDP_SWITCH_WORD, &s.dirQueryMaxResults, 0},
        {"dirquerytimeout", ZDP_SWITCH_WORD, &s.dirQueryTimeout, 0},
        {"diridletimeout", ZDP_SWITCH_WORD, &s.dirIdleTimeout, 0},
        {"dirmaxconnections", ZDP_SWITCH_WORD, &s.dirMaxConnections, 0},
        {"dirdefaultconnections", ZDP_SWITCH_WORD, &s.dirDefaultConnections, 0},
        {"diruserauthbind", ZDP_SWITCH_SET, &s.userAuthBind, 0},
        {"dirpoolresettime", ZDP_SWITCH_WORD, &s.poolResetTime, 0},
        SwitchText("dirreplicaipaddr", s.replica),
        SwitchText("replica", s.replica),
        SwitchText("ldapuser", s.ldapUser),
        SwitchText("ldappwd", s.ldapPassword),
        {"ldapTimeout", ZDP_SWITCH_WORD, &s.ldapTimeout, 0},
        SwitchText("ldapipaddr", s.ldapAddress),
        {"ldapport", ZDP_SWITCH_WORD, &s.ldapPort, 0},
        {"ldapssl", ZDP_SWITCH_SET, &s.ldapSsl, 0},
        SwitchText("ldapsslkey", s.ldapSslKey),
        SwitchText("diruseralias", s.userAlias),
        {"keepalive", ZDP_SWITCH_NUMBER, &s.keepAlive, 0},
        {"maxconfs", ZDP_SWITCH_NUMBER, &s.maxConferences, 0},
        {"dirmaxattempt", ZDP_SWITCH_WORD, &s.dirMaxAttempt, 0},
        {"ldapbindtimeout", ZDP_SWITCH_WORD, &s.ldapBindTimeout, 0},
        {"ssltimeout", ZDP_SWITCH_WORD, &s.sslTimeout, 0},
        {"daemon", ZDP_SWITCH_SET, &s.daemon, 0},
        {"loginfailures", ZDP_SWITCH_WORD_ZERO, &s.loginFailures, 0},
        {"loginlockout", ZDP_SWITCH_WORD, &s.loginLockout, 0},
        {"logindelay", ZDP_SWITCH_WORD_ZERO, &s.loginDelay, 0},
        {nullptr, 0, nullptr, 0},
    };
    return table;
}

}  // namespace

const ZDP_SWITCH* AppGetSwitchTable()
{
    static const ZDP_SWITCH* table = BuildTable();
    return table;
}

RESULT ParseSwitches(int argc, const char* const* argv, const char* commandText, uint32_t* help, char* errorWord,
                     size_t errorSize)
{
    return ShellParseAgentSwitches(*AppGetSwitches(), AppGetSwitchTable(), argc, argv, commandText, help, errorWord,
                                   errorSize);
}

void AppShowHelp()
{
    static constexpr uint16_t kLines[] = {668, 669, 670, 671, 672, 674, 675, 676, 677, 1262, 678, 673, 1006, 679, 680, 681,
                                          682, 683, 684, 1006, 685, 686, 687, 688, 689, 690, 691, 692, 693, 694, 1006,
                                          715, 716, 717, 718, 719, 720, 721, 1006, 695, 696, 697, 698, 699, 700, 1006,
                                          701, 702, 703, 704, 705, 706, 1006, 709, 710, 711, 712, 714, 1006, 1281,
                                          1282, 1283, 1284, 1006, 707, 708};
    ShellPrintHelp(kLines);
}
