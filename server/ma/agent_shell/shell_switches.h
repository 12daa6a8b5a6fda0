// The command-line work both agents share: the daemon word, the parse with its failure report, the
// "not given" presets, the sealing of the passwords given as switches and the help text.
#pragma once

#include <cstddef>
#include <cstdint>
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
// Prints the help lines in order, each with its first "-" shown as "=" and then its first "/" as "-".
void ShellPrintHelp(std::span<const uint16_t> lines);
