// The start-up steps every agent defines under the same names, and the hooks that name them, for the
// agent's main to hand to the shared start-up (shell_main.h). Included only by the agents' own code: the
// shell itself calls them through the hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/agent/shell/shell_main.h"
#include "server/base/types.h"

// Clears the agent's records, sets their defaults and loads the socket-layer kernel: 0 or the kernel's
// code. AppFreeData frees what the records hold.
RESULT AppInitData();
void AppFreeData();
// Stores the folder part of the program's first argument.
RESULT AppSetProgramPath(const char* argument0);
// The engine's callback of the agent.
uint32_t AppCallback(uintptr_t context, uint16_t code, void* data);
// Parses the argument vector, or `commandText` when given, into the switch values (cleared and marked
// "not given" first). Seals the key password and the web console credentials after a good parse.
// Reports a failure as "Command line failure". Returns the parser's code.
RESULT ParseSwitches(int argc, const char* const* argv, const char* commandText, uint32_t* help,
                     char* errorWord, size_t errorSize);
RESULT AppStartLanguage();
// Prints the help lines.
void AppPrintHelp();
// Reads the settings: defaults, the directory objects (unless /nodir), the switches.
RESULT AppReadSettings();
// Writes the effective configuration to the event log.
void AppLogConfiguration();
// The checks before the services start; a failure was reported.
RESULT AppCheckServices();
RESULT AppStartSSL();
void AppStopSSL();
// Stamps the current time (and the start time once). Always 0.
RESULT AppTimerTick();

// The steps above, as the shared start-up takes them.
inline AgentShellSteps ShellAgentSteps()
{
    return {AppInitData,      AppFreeData,  AppSetProgramPath, AppCallback,         ParseSwitches,
            AppStartLanguage, AppPrintHelp, AppReadSettings,   AppLogConfiguration, AppCheckServices,
            AppStartSSL,      AppStopSSL,   AppTimerTick};
}
