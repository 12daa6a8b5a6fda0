// The one start-up, main loop and shutdown both agents run. Each agent's main hands over its record, the
// message numbers the sequence reports with and its own steps; the skeleton takes them in one order:
// memory, record, engine, switches, language, help, settings, open-file limit, event log, configuration
// dump, services check, SSL, the agent's services, console and SNMP, signals, pid file, main loop; and
// stops them in the reverse order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/agent/shell/agent_record.h"
#include "server/agent/shell/shell_startup.h"
#include "server/base/types.h"
#include "server/engine/engine.h"

// The message numbers of the skeleton's own reports.
struct AgentShellMainMessages {
    uint16_t longName;       // the agent's long name, copied into the record
    uint16_t configFailure;  // settings not read (code)
    uint16_t fileLimit;      // the first of ShellReportFileLimit's four
    uint16_t started;        // the start banner
    uint16_t initFailure;    // the run ended with a code
    // The directory line after the banner.
    uint16_t failover, failoverAddress, directoryAddress;
    uint16_t cleaningUp, unloading;
};

// Where an agent's own start step leaves the run.
enum class AgentStart {
    Running,   // go on
    Reported,  // a failure was reported; the run ends with status 0
};

// The steps every agent takes under the same names (agent_steps.h); each returns 0 or the failure's code.
struct AgentShellSteps {
    RESULT (*initData)();
    void (*freeData)();
    RESULT (*setProgramPath)(const char* argument0);
    QP_AppCallbackFn callback;
    using ParseSwitchesFn = RESULT (*)(int argc, const char* const* argv, const char* commandText,
                                       uint32_t* help, char* errorWord, size_t errorSize);
    ParseSwitchesFn parseSwitches;
    RESULT (*startLanguage)();
    void (*printHelp)();
    RESULT (*readSettings)();
    void (*logConfiguration)();
    RESULT (*checkServices)();
    RESULT (*startSsl)();
    void (*stopSsl)();
    RESULT (*timerTick)();
};

struct AgentShellHooks {
    const char* version;
    AgentRecordBase* record;
    AgentShellMainMessages messages;
    int initFailureKind;            // the AppReportError kind of a run that ended with a code
    bool languageAfterBadSwitches;  // start the language module after a switch error all the same
    AgentShellSteps steps;
    // The connections the open-file limit is raised for: the agent's maximum (lowered when the limit cannot
    // be raised) and its directory connections (the setting, or the default while it is 0). Both point
    // into the agent's settings, read when the settings are.
    uint32_t* maxConnections;
    const uint16_t* dirMaxConnections;
    uint16_t dirDefaultConnections;
    ShellLogSettings (*logSettings)();
    void (*beforeSsl)();  // may be null
    // The agent's own services: a code ends the run with status 1.
    RESULT (*startServices)(AgentStart* start);
    void (*stopServices)();
    RESULT (*startConsoleAndSnmp)();
    void (*stopConsoleAndSnmp)();
};

// Runs the agent from its arguments to its end; returns the exit status (0, or 1 when the run ended with
// a result code). Main thread only, once per process.
int AgentShellMain(int argc, char** argv, const AgentShellHooks& hooks);
