// The console's view of what both agents keep alike in their records: the framework's figures and
// handler threads, the directory pool status, the start time, the event log, the operating system, and
// the settings both records hold under the same names. Each agent derives its console state from this one
// and adds its own settings, counters, sessions and archive figures.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "server/agent/console/console_figures.h"
#include "server/agent/console/console_state.h"
#include "server/agent/shell/agent_record.h"

class RecordConsoleState : public ConsoleAgentState {
  public:
    // `record` is the agent's process-wide record and `settings` its settings record (whose log fields
    // take back what the console changed); `logConfiguration` writes its configuration into a new log
    // file. All outlive the state.
    template <class Settings>
    RecordConsoleState(AgentRecordBase& record, Settings& settings, void (*logConfiguration)())
        : record_(record),
          log_{&settings.logToDisk, &settings.logLevel, &settings.logMaxAge, &settings.logMaxSize},
          logConfiguration_(logConfiguration)
    {
    }

    ConsoleTcpStatus Tcp() override;
    // None unless the agent holds conferences.
    uint32_t CurrentConferences() override { return 0; }
    std::vector<ConsoleThread> Threads() override;
    ConsoleDirectoryStatus Directory() override;
    std::time_t StartTime() override;
    MM_VOID EventLog() override;
    void LogCycled() override;
    void LogSettingsChanged() override;
    std::string OsDescription() override;

  protected:
    // The console settings of the agent's settings record `s`: its named fields (ConsoleSettingsOf), the
    // long name as display name (else `fallbackName`, or the console's own when that is null), `version`
    // with a space after it, the SSL kernel and the language.
    template <class Settings>
    ConsoleSettings RecordSettings(const Settings& s, const char* version, const char* fallbackName) const
    {
        ConsoleSettings out = ConsoleSettingsOf(s);
        AddRecordSettings(out, version, fallbackName);
        return out;
    }

    // The counters both records keep: users now, in total and at the peak, requests and queries.
    ConsoleCounters RecordCounters() const;

    AgentRecordBase& record_;

  private:
    // The settings record's log fields.
    struct LogFields {
        uint32_t* toDisk;
        uint16_t* level;
        uint16_t* maxAgeDays;
        uint32_t* maxSizeMb;
    };

    void AddRecordSettings(ConsoleSettings& out, const char* version, const char* fallbackName) const;

    LogFields log_;
    void (*logConfiguration_)();
};
