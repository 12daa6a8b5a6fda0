// The archive agent's command line: its switch table, the parse (with "@" start-up files) and the help.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/switch_parser.h"
#include "server/base/types.h"

const ZDP_SWITCH* AppGetSwitchTable();
// Parses the argument vector, or `commandText` when given, into the switch values (cleared and marked
// "not given" first). Seals the key password and the web console credentials after a good parse.
// Reports a failure as "Command line failure". Returns the parser's code.
RESULT ParseSwitches(int argc, const char* const* argv, const char* commandText, uint32_t* help,
                     char* errorWord, size_t errorSize);
// Prints the help lines.
void AppPrintHelp();
