// The command-line work both agents share: the daemon word, the parse with its failure report, the
// "not given" presets, the sealing of the passwords given as switches and the help text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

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
