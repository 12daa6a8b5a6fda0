// The client's command line: the start options ("/" followed by an option name) and the process-wide
// values they give (keep-alive interval, language, the first log-in's user ID, password, server address
// and port). A command line that begins with "qpim:" is a command text only: nothing in it is read as an
// option, so that a link cannot redirect the log-in or set its password.
#pragma once

#include <string>

namespace qpcl {

struct StartOptions {
    bool registerServer = false;       // "RegServer"
    bool unregisterServer = false;     // "UnregServer"
    bool clean = false;                // "Clean"
    bool multi = false;                // "Multi": never hand the start over to a running client
    bool command = false;              // the command text is a command to run ("qpim:" or "import")
    bool startHidden = false;          // "Back" (or started minimised, set by the entry point)
    bool askForLogin = false;          // "U-" with a value beginning with "?"
    bool labMode = false;              // "lab"
    bool startedByAutomation = false;  // the whole line is "/Embedding" or "-Embedding"
};

// What the options give beside the flags; each "not given" until set.
struct CommandLineValues {
    int keepAliveMinutes = -1;  // 0 to 63999
    std::wstring language;      // two letters
    std::wstring country;       // two letters
    std::wstring userId;
    std::wstring password;
    std::wstring serverAddress;
    long serverPort = 0;
};

struct ParsedCommandLine {
    bool run = true;  // false for "RegServer", "UnregServer", "Clean" and "import" without a file
    StartOptions options;
    CommandLineValues values;
    // The text a second start hands over: the whole line, or for "import" the rewritten "qpim:" text.
    std::wstring commandText;
};

// Whether `text` begins with "qpim:" (any case).
bool IsQpimCommandText(const std::wstring& text);
ParsedCommandLine ParseCommandLine(const std::wstring& commandLine);

// The values of this process's command line, kept for the first log-in (which empties the log-in values)
// and for the keep-alive timer. Main thread.
CommandLineValues& StartupValues();
// Empties a text that held a secret, overwriting its characters first.
void WipeText(std::wstring& text);

}  // namespace qpcl
