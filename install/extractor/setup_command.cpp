// Starting the package's setup program.
#include "install/extractor/setup_command.h"

#include <windows.h>

#include <string_view>
#include <vector>

SetupCommand SplitSetupCommand(const char* command)
{
    const std::string_view text = command;
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return {std::string(text), {}};
    // "setup.exe /s /v" gives "setup.exe" and "/s /v". One blank is dropped; a second one in a row
    // would stay at the front of the arguments.
    return {std::string(text.substr(0, blank)), std::string(text.substr(blank + 1))};
}

bool RunSetupCommand(const char* program, const char* arguments)
{
    if (!program || !*program) return false;
    // The program is repeated as the first word because a started program conventionally expects
    // its own name there.
    std::string line = std::string(program) + " " + arguments;
    // CreateProcessA takes a non-const command line, hence a writable, terminated copy.
    std::vector<char> commandLine(line.begin(), line.end());
    commandLine.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWDEFAULT;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    // Closing the handles does not end the new process; it merely gives up this one's hold on it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}
