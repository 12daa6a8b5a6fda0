// The command-line work both agents share: the daemon word, the parse with its failure report, the
// "not given" presets, the sealing of the passwords given as switches and the help text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <vector>

#include "server/base/switch_parser.h"
#include "server/base/types.h"

// True when an argument is the daemon word ("daemon", "-daemon" or "/daemon", any case).
bool IsDaemonWord(const char* argument);
// Presets every numeric and flag target of `table` to "not given" (-1 at its width); texts are left.
void ShellMarkNotGiven(const ZDP_SWITCH* table);
// Parses the argument vector, or `commandText` when given, over `table` ("@" start-up files included; the
// bare daemon word is taken as "-daemon"). *asked is set when "?" was given. A failure is reported as
// "Command line failure" with its cause. Returns the parser's code.
RESULT ShellParseSwitches(int argc, const char* const* argv, const char* commandText, const ZDP_SWITCH* table,
                          uint32_t* asked, char* errorWord, size_t errorSize);

// The switch buffers that hold secrets in the clear right after a parse.
struct ShellSwitchSecrets {
    std::span<char> keyPassword;     // replaced by its enciphered form (key 0) when that succeeds
    std::span<char> httpUser;
    std::span<char> httpPassword;    // wiped once joined with the user into webCredentials
    std::span<char> webCredentials;  // "user:password" enciphered with key 0
};
// Seals the key password and the web console credentials; the plain copies are wiped.
void ShellSealSecrets(const ShellSwitchSecrets& secrets);
// Overwrites a buffer so that the compiler cannot drop the stores.
void ShellWipe(void* buffer, size_t size);
// A text switch row whose length limit is its buffer's size.
template <size_t N>
ZDP_SWITCH SwitchText(const char* name, char (&target)[N])
{
    return {name, ZDP_SWITCH_TEXT, target, uint32_t(N)};
}

// The switch rows both agents have, over an agent's switch record `s` (the fields of the same names);
// an agent appends its own rows and the closing null row. Row order does not matter: a name only matches
// when the switch ends there or a "-" or "=" follows.
template <class Values>
std::vector<ZDP_SWITCH> ShellCommonSwitchRows(Values& s)
{
    return {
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
        {"dirmaxattempt", ZDP_SWITCH_WORD, &s.dirMaxAttempt, 0},
        {"ldapbindtimeout", ZDP_SWITCH_WORD, &s.ldapBindTimeout, 0},
        {"daemon", ZDP_SWITCH_SET, &s.daemon, 0},
        {"loginfailures", ZDP_SWITCH_WORD_ZERO, &s.loginFailures, 0},
        {"loginlockout", ZDP_SWITCH_WORD, &s.loginLockout, 0},
        {"logindelay", ZDP_SWITCH_WORD_ZERO, &s.loginDelay, 0},
    };
}

// An agent's whole switch table: the rows both agents have, then `own`, then the closing null row.
template <class Values>
std::vector<ZDP_SWITCH> ShellSwitchTable(Values& s, std::initializer_list<ZDP_SWITCH> own)
{
    std::vector<ZDP_SWITCH> rows = ShellCommonSwitchRows(s);
    rows.insert(rows.end(), own);
    rows.push_back({nullptr, 0, nullptr, 0});
    return rows;
}

// An agent's whole parse into its switch record `s` (cleared, preset to "not given", nodir at 1): the
// parse and its failure report, the help request (*help set for "/help" or "?") and the sealing of the
// secrets. Returns the parser's code.
template <class Values>
RESULT ShellParseAgentSwitches(Values& s, const ZDP_SWITCH* table, int argc, const char* const* argv,
                               const char* commandText, uint32_t* help, char* errorWord, size_t errorSize)
{
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    ShellMarkNotGiven(table);
    s.help = 0;
    s.nodir = 1;
    uint32_t asked = 0;
    if (RESULT rc = ShellParseSwitches(argc, argv, commandText, table, &asked, errorWord, errorSize); rc != 0)
        return rc;
    if (asked != 0 || s.help == 1) {
        s.help = 1;
        if (help != nullptr) *help = 1;
    }
    ShellSealSecrets({s.keyPassword, s.httpUser, s.httpPassword, s.webCredentials});
    return 0;
}

// Prints the help lines in order, each with its first "-" shown as "=" and then its first "/" as "-".
void ShellPrintHelp(std::span<const uint16_t> lines);
