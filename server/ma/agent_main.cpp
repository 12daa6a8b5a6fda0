// Start-up, main loop and shutdown of the messaging agent.
#include "server/ma/agent_main.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "server/base/event_log.h"
#include "server/base/field_allocator.h"
#include "server/base/fields.h"
#include "server/base/language.h"
#include "server/base/memory_manager.h"
#include "server/base/system_paths.h"
#include "server/engine/engine.h"
#include "server/ma/agent_archive.h"
#include "server/ma/agent_console_state.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/agent_paths.h"
#include "server/ma/agent_settings.h"
#include "server/ma/agent_shell/shell_startup.h"
#include "server/ma/agent_ssl.h"
#include "server/ma/agent_switches.h"
#include "server/ma/cs_server.h"

namespace {

RESULT OpenEventLog()
{
    auto& s = *AppGetSettings();
    return ShellOpenEventLog({s.logPath, "qpa", s.logMaxSize, s.logMaxAge, "QPMA-Log", s.logLevel, &s.logToDisk,
                              MSG_TIME_FORMAT, MSG_LOG_FAILURE, MSG_LOG_WARNING, MSG_LOG_PATH_MISSING,
                              MSG_CAUSE_NEWLINE});
}

// Steps 6 onwards; returns the run's status: a result code only for the failures that end the process
// with status 1, else 0 (after the failure's report).
RESULT StartAndRun(int argc, char** argv)
{
    auto* data = AppGetData();
    uint32_t help = 0;
    char errorWord[256] = {};
    if (ParseSwitches(argc, argv, nullptr, &help, errorWord, sizeof errorWord) != 0) {
        AppLoadLanguage();
        return 0;
    }
    if (AppLoadLanguage() != 0) return 0;
    char name[64] = {};
    ZdpLangGetMessage(data->language, MSG_LONG_NAME, name, sizeof name);
    qpma::CopyText(data->longName, name);
    qpma::CopyText(data->version, QPMA_VERSION);
    if (help != 0) {
        AppShowHelp();
        return 0;
    }
    if (RESULT rc = AppReadSettings(); rc != 0) {
        char text[256];
        AppFormat(text, sizeof text, MSG_CONFIG_FAILURE, unsigned(rc));
        AppReportError(1, text, rc, nullptr);
        return 0;
    }
    ShellFileLimit limit;
    auto& settings = *AppGetSettings();
    ShellRaiseFileLimit(&settings.maxConnections, settings.dirMaxConnections != 0 ? settings.dirMaxConnections : 50,
                        &limit);
    if (OpenEventLog() != 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (ShellReportFileLimit(limit, 1162) != 0) return 0;
    AppLogFormat(1, nullptr, MSG_STARTED);
    {
        std::lock_guard guard(data->directoryLock);
        if ((data->directoryFlags & 1u) != 0) {
            if (data->directoryAddress[0] != '\0')
                AppLogFormat(1, "CFG", MSG_FAILOVER_ADDRESS, data->directoryAddress);
            else
                AppLogFormat(1, "CFG", MSG_FAILOVER);
        } else {
            AppLogFormat(2, "CFG", MSG_DIRECTORY_ADDRESS, data->directoryAddress);
        }
    }
    AppLogConfiguration();
    if (AppCheckServices() != 0) return 0;
    AppReadVersionFiles();
    AgentBuildClientPackage();
    if (AppStartSSL() != 0) return 0;
    if (RESULT rc = AgentStartArchiveQueue(); rc != 0) return rc;
    AgentStartMtpSender();
    if (RESULT rc = ClientServerStart(); rc != 0) {
        AppLogMessage(1, "TCP", MSG_TCP_START, rc);
        return 0;
    }
    if (AgentStartConsoleAndSnmp() != 0) return 0;
    AppInstallSignalHandlers();
    ShellWritePidFile();
    while (true) {
        AppTimerTick();
        if (g_fExiting != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

}  // namespace

int AgentMain(int argc, char** argv)
{
    ShellBlockSignals();
    if (ShellDetachIfAsked(argc, argv) < 0) return 1;
    if (ShellStartMemory() != 0) return 1;
    if (AppIsDaemon()) ShellRemoveErrorFile();

    auto* data = AppGetData();
    RESULT status = AppInitData();
    bool haveData = status == 0;
    if (status == 0) status = QP_EngineCreate(&AppCallback, 0, &data->engine);
    if (status == 0) status = AppSetProgramPath(argv[0]);
    if (status == 0) status = StartAndRun(argc, argv);

    if (status == 0) {
        AppConsoleMessage(MSG_CLEANING_UP);
    } else if (data->language != nullptr) {
        char text[256];
        AppFormat(text, sizeof text, MSG_INIT_FAILURE, unsigned(status));
        AppReportError(2, text, status, nullptr);
        AppConsoleMessage(MSG_CLEANING_UP);
    }
    if (haveData) {
        AgentStopConsoleAndSnmp();
        ClientServerStop();
        AgentShutdownMtpSender();
        AgentStopArchive();
        if (data->log != nullptr) ZdpLogClose(&data->log);
        AppStopSSL();
        AppConsoleMessage(MSG_UNLOADING);
        if (data->language != nullptr) ZdpLangDestroy(&data->language);
        QP_EngineDestroy(&data->engine);
        AppFreeData();
    }
    g_fExiting = 0;
    ShellStopMemory();
    ShellRemovePidFile();
    return status != 0 ? 1 : 0;
}
