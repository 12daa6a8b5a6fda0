// The console's view of the record both agents keep alike.
#include "server/agent/console/record_console_state.h"

#include "server/agent/console/agent_threads.h"
#include "server/agent/console/console_html.h"

ConsoleTcpStatus RecordConsoleState::Tcp()
{
    return ConsoleReadTcpStatus();
}

std::vector<ConsoleThread> RecordConsoleState::Threads()
{
    return AgentListThreads();
}

ConsoleDirectoryStatus RecordConsoleState::Directory()
{
    return ConsoleDirectoryFromWords(record_.poolStatus16);
}

// A start time of 0 in the record counts as not yet set. The current time stands in for it, so an
// uptime worked out from the result is near zero instead of reaching back to 1970.
std::time_t RecordConsoleState::StartTime()
{
    const uint32_t start = record_.startTime;
    return start != 0 ? std::time_t(start) : std::time(nullptr);
}

MM_VOID RecordConsoleState::EventLog()
{
    return record_.log;
}

void RecordConsoleState::LogCycled()
{
    logConfiguration_();
}

// Reads the settings back from the log itself and stores them through the pointers taken in the
// constructor, so the agent's settings record agrees with what the log reports.
void RecordConsoleState::LogSettingsChanged()
{
    const ConsoleLogSettings now = ReadLogSettings(record_.log);
    *log_.toDisk = now.diskLogging;
    *log_.level = now.level;
    *log_.maxAgeDays = now.maxAgeDays;
    *log_.maxSizeMb = now.maxSizeMb;
}

std::string RecordConsoleState::OsDescription()
{
    return AgentOsDescription();
}

// Works on an `out` that ConsoleSettingsOf has filled: with neither a long name nor a fallback, or
// with an empty language code, the value already there stays.
void RecordConsoleState::AddRecordSettings(ConsoleSettings& out, const char* version,
                                           const char* fallbackName) const
{
    if (record_.longName[0] != '\0')
        out.displayName = record_.longName;
    else if (fallbackName != nullptr)
        out.displayName = fallbackName;
    out.version = std::string(version) + " ";
    out.sslKernel = record_.sslKernel;
    if (record_.languageCode[0] != '\0') out.languageCode = record_.languageCode;
}

ConsoleCounters RecordConsoleState::RecordCounters() const
{
    const AgentCounters& c = record_.counters;
    ConsoleCounters out;
    out.currentUsers = c.currentSessions;
    out.totalUsers = c.totalLogins;
    out.peakUsers = c.peakSessions;
    // Widened before the addition, so the sum is formed in 64 bits.
    out.csRequests = uint64_t(c.requests) + c.requestErrors;
    out.queries = c.searches;
    return out;
}
