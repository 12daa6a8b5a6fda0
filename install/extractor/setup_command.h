// Starting the package's setup program once its files are extracted.
#pragma once

#include <string>

// The setup command split at its first blank: the program (relative to the extraction folder) and its
// arguments (empty when the command has no blank).
struct SetupCommand {
    std::string program;
    std::string arguments;
};
SetupCommand SplitSetupCommand(const char* command);

// Starts `program` with the command line "program arguments", shown as the system likes, without
// waiting for it. False for an empty program path or when the process cannot be made.
bool RunSetupCommand(const char* program, const char* arguments);
