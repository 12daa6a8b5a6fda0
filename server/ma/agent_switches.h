// The agent's command line: the switch table, its parse (with "@" start-up files) and the help text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/agent/shell/shell_switches.h"
#include "server/base/types.h"

// Parses the argument vector, or `commandText` when given, into the switch values (cleared and marked
// "not given" first). Encrypts the key password and the web console credentials after a good parse and
// wipes their plain copies. Reports a failure as "Command line failure". Returns the parser's code.
RESULT ParseSwitches(int argc, const char* const* argv, const char* commandText, uint32_t* help,
                     char* errorWord, size_t errorSize);
// Prints the help lines.
void AppPrintHelp();
