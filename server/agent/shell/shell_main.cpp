// The agents' start-up, main loop and shutdown.
#include "server/agent/shell/shell_main.h"

#include <chrono>
#include <thread>

#include "server/agent/shell/shell_messages.h"
#include "server/agent/shell/shell_process.h"
#include "server/agent/shell/shell_text.h"
#include "server/base/event_log.h"
#include "server/base/language.h"

namespace {

// The directory line after the start banner: the failover connection (with its address when known) or
// the primary address.
void LogDirectoryAddress(const AgentShellHooks& hooks)
{
    AgentRecordBase& record = *hooks.record;
    const AgentShellMainMessages& m = hooks.messages;
    // Held over the test and the logging, so that the flag and the address text are read as one
    // state.
    std::lock_guard guard(record.directoryLock);
    if ((record.directoryFlags.load() & 1u) == 0)
        AppLogFormat(2, "CFG", m.directoryAddress, record.directoryAddress);
    else if (record.directoryAddress[0] != '\0')
        AppLogFormat(1, "CFG", m.failoverAddress, record.directoryAddress);
    else
        AppLogFormat(1, "CFG", m.failover);
}

// Steps 6 onwards; returns a result code only for the failures that end the process with status 1, else
// 0 (also after a stop whose reason was reported).
RESULT StartAndRun(int argc, char** argv, const AgentShellHooks& hooks)
{
    AgentRecordBase& record = *hooks.record;
    const AgentShellSteps& step = hooks.steps;
    const AgentShellMainMessages& m = hooks.messages;
    uint32_t help = 0;
    char errorWord[256] = {};
    // Bad switches end the run with status 0. Starting the language module here still lets
    // AgentShellMain print its closing console messages, which stay silent without it.
    if (step.parseSwitches(argc, argv, nullptr, &help, errorWord, sizeof errorWord) != 0) {
        if (hooks.languageAfterBadSwitches) step.startLanguage();
        return 0;
    }
    if (step.startLanguage() != 0) return 0;
    char name[64] = {};
    ZdpLangGetMessage(record.language, m.longName, name, sizeof name);
    ShellCopyText(record.longName, name);
    ShellCopyText(record.version, hooks.version);
    if (help != 0) {
        step.printHelp();
        return 0;
    }
    if (RESULT rc = step.readSettings(); rc != 0) {
        char text[256];
        AppFormat(text, sizeof text, m.configFailure, unsigned(rc));
        AppReportError(1, text, rc, nullptr);
        return 0;
    }
    ShellFileLimit limit;
    // A setting of 0 means not set, so the limit is then reckoned with the default.
    const uint16_t directory =
        *hooks.dirMaxConnections != 0 ? *hooks.dirMaxConnections : hooks.dirDefaultConnections;
    // The limit is raised before the event log is open, so the outcome is kept in `limit` and
    // reported by ShellReportFileLimit once there is a log to write to.
    ShellRaiseFileLimit(hooks.maxConnections, uint32_t(directory), &limit);
    if (ShellOpenEventLog(hooks.logSettings()) != 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (ShellReportFileLimit(limit, m.fileLimit) != 0) return 0;
    AppLogFormat(1, nullptr, m.started);
    LogDirectoryAddress(hooks);
    step.logConfiguration();
    if (step.checkServices() != 0) return 0;
    if (hooks.beforeSsl != nullptr) hooks.beforeSsl();
    if (step.startSsl() != 0) return 0;
    AgentStart start = AgentStart::Running;
    // The two failure forms differ in the exit status: a returned code gives 1 and a further
    // report from AgentShellMain, while AgentStart::Reported ends quietly with 0.
    if (RESULT rc = hooks.startServices(&start); rc != 0) return rc;
    if (start == AgentStart::Reported) return 0;
    // A console failure was reported; the agent stops. An SNMP registration failure is only logged.
    if (hooks.startConsoleAndSnmp() != 0) return 0;
    // This also unblocks the signals held back since AgentShellMain began. A SIGTERM sent during
    // start-up is delivered here, sets g_fExiting and ends the loop below after one tick.
    AppInstallSignalHandlers();
    ShellWritePidFile();
    while (true) {
        // The tick runs before the flag is tested, so it runs at least once. A stop request is
        // noticed after at most the 100 ms sleep and one more tick.
        step.timerTick();
        if (g_fExiting != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

}  // namespace

int AgentShellMain(int argc, char** argv, const AgentShellHooks& hooks)
{
    // Blocked before the later steps can create threads, because a new thread inherits its
    // creator's mask; only the main thread unblocks them afterwards.
    ShellBlockSignals();
    // The fork comes before memory, data and engine exist, so all of them are created in the
    // process that goes on running. AppIsDaemon below also depends on it.
    if (ShellDetachIfAsked(argc, argv) < 0) return 1;
    if (ShellStartMemory() != 0) return 1;
    if (AppIsDaemon()) ShellRemoveErrorFile();

    AgentRecordBase& record = *hooks.record;
    const AgentShellSteps& step = hooks.steps;
    const AgentShellMainMessages& m = hooks.messages;
    RESULT status = step.initData();
    // Decides the clean-up: after a failed initData none of the stop steps run. After any later
    // failure all of them run, so they must cope with services that were never started.
    const bool haveData = status == 0;
    if (status == 0) status = QP_EngineCreate(step.callback, 0, &record.engine);
    if (status == 0) status = step.setProgramPath(argv[0]);
    if (status == 0) status = StartAndRun(argc, argv, hooks);

    // The report is worded by the language module, so a failure before startLanguage shows only in
    // the exit status.
    if (status != 0 && record.language != nullptr) {
        char text[256];
        AppFormat(text, sizeof text, m.initFailure, unsigned(status));
        AppReportError(hooks.initFailureKind, text, status, nullptr);
    }
    // Says nothing before the language module is started.
    AppConsoleMessage(m.cleaningUp);
    if (haveData) {
        hooks.stopConsoleAndSnmp();
        hooks.stopServices();
        // The log closes after the services that may still write to it, and the language module
        // goes only after the last console message has been worded.
        if (record.log != nullptr) ZdpLogClose(&record.log);
        step.stopSsl();
        AppConsoleMessage(m.unloading);
        if (record.language != nullptr) ZdpLangDestroy(&record.language);
        QP_EngineDestroy(&record.engine);
        step.freeData();
    }
    g_fExiting = 0;
    ShellStopMemory();
    ShellRemovePidFile();
    return status != 0 ? 1 : 0;
}
