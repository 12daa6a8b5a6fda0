// The one start-up, main loop and shutdown both agents run. Each agent's main hands over its record, the
// message numbers the sequence reports with and its own steps; the skeleton takes them in one order:
// memory, record, engine, switches, language, help, settings, open-file limit, event log, configuration
// dump, services check, SSL, the agent's services, console and SNMP, signals, pid file, main loop; and
// stops them in the reverse order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "server/agent/shell/shell_startup.h"
#include "server/base/types.h"
#include "server/engine/engine.h"

// The parts of the agent's record the skeleton fills or reads.
struct AgentShellRecord {
    char (*longName)[64];
    char (*version)[16];
    MM_VOID* language;
    MM_VOID* log;
    QP_Engine** engine;
    std::mutex* directoryLock;  // guards directoryAddress
    const char* directoryAddress;
    const std::atomic<uint32_t>* directoryFlags;  // bit 0: the failover connection is in use
};

// The record parts of an agent record that names them as both agents do.
template <class Record>
AgentShellRecord ShellRecordOf(Record* r)
{
    return {&r->longName, &r->version,       &r->language,        &r->log,
            &r->engine,   &r->directoryLock, r->directoryAddress, &r->directoryFlags};
}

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

struct AgentShellHooks {
    const char* version;
    AgentShellRecord record;
    AgentShellMainMessages messages;
    int initFailureKind;            // the AppReportError kind of a run that ended with a code
    bool languageAfterBadSwitches;  // start the language module after a switch error all the same
    // The agent's steps in the order they are taken; each returns 0 or the failure's code unless said.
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
    // The connections the open-file limit is raised for: the agent's maximum (lowered when the limit cannot
    // be raised) and its directory connections.
    uint32_t* (*maxConnections)();
    uint32_t (*directoryConnections)();
    ShellLogSettings (*logSettings)();
    void (*logConfiguration)();
    RESULT (*checkServices)();
    void (*beforeSsl)();  // may be null
    RESULT (*startSsl)();
    void (*stopSsl)();
    // The agent's own services: a code ends the run with status 1.
    RESULT (*startServices)(AgentStart* start);
    void (*stopServices)();
    RESULT (*startConsoleAndSnmp)();
    void (*stopConsoleAndSnmp)();
    RESULT (*timerTick)();
};

// Runs the agent from its arguments to its end; returns the exit status (0, or 1 when the run ended with
// a result code). Main thread only, once per process.
int AgentShellMain(int argc, char** argv, const AgentShellHooks& hooks);
