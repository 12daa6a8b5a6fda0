// The start-up steps both agents take in the same way once their settings are read: the open-file limit
// raised for the configured connections, and the event log opened with its "folder missing" fallback.
// The agents differ only in names and message numbers, which the callers pass.
#pragma once

#include <cstdint>

#include "server/base/types.h"

// The outcome of ShellRaiseFileLimit, reported once the log is open.
struct ShellFileLimit {
    uint32_t wanted = 0;    // the new limit or, after a failure, the lowered connections (0: nothing to say)
    uint32_t previous = 0;  // the soft limit before
    uint32_t asked = 0;     // the limit that could not be set when no connections are left
    int error = 0;          // errno of the failed setrlimit
};

// Raises the soft open-file limit (and the hard one when it is lower) to 100 + *maxConnections +
// `directoryConnections`. When that fails, *maxConnections is lowered to what the old limit allows.
// Reports nothing: ShellReportFileLimit does once the log is open.
void ShellRaiseFileLimit(uint32_t* maxConnections, uint32_t directoryConnections, ShellFileLimit* limit);
// Reports the outcome: the four messages from `firstMessage` are "no root permissions" (log), "unable"
// (log), "no connections left" (start-up report) and "increased" (log). -1 when the agent must stop.
int ShellReportFileLimit(const ShellFileLimit& limit, uint16_t firstMessage);

struct ShellLogSettings {
    const char* folder;
    const char* prefix;      // of the log files' names
    uint32_t maxSizeMb;
    uint16_t maxAgeDays;
    const char* threadName;  // of the log's writer thread
    uint16_t level;
    uint32_t* toDisk;        // switched off when the folder does not exist
    uint16_t timeFormat;     // message number of the lines' time stamp
    // Message numbers: the failure, the warning, the missing folder text and the "cause" layout.
    uint16_t failure, warning, folderMissing, causeNewline;
};
// What an agent's event log is called and worded with, beside its settings.
struct ShellLogTexts {
    const char* threadName;
    uint16_t timeFormat, failure, warning, folderMissing, causeNewline;
};
// The log settings of an agent's settings record `s` (the fields of those names), with its file prefix.
template <class Settings>
ShellLogSettings ShellLogSettingsOf(Settings& s, const char* prefix, const ShellLogTexts& t)
{
    return {s.logPath,  prefix,     s.logMaxSize, s.logMaxAge, t.threadName,     s.logLevel,
            &s.logToDisk, t.timeFormat, t.failure,    t.warning,   t.folderMissing, t.causeNewline};
}
// Opens the agent's event log into the profile's log slot. A missing folder is a warning (reported, disk
// logging off) and 0; any other failure is reported and its code returned.
RESULT ShellOpenEventLog(const ShellLogSettings& settings);
