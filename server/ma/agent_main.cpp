// Start-up, main loop and shutdown of the messaging agent.
#include "server/ma/agent_main.h"

#include <signal.h>
#include <sys/resource.h>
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
#include "server/ma/agent_ssl.h"
#include "server/ma/agent_switches.h"
#include "server/ma/cs_server.h"

namespace {

struct AgentFileLimit {
    uint32_t wanted = 0;
    uint32_t previous = 0;
    uint32_t asked = 0;
    int error = 0;
};

void AppRaiseFileLimit(AgentFileLimit* limit)
{
    auto& s = *AppGetSettings();
    const uint32_t directory = s.dirMaxConnections != 0 ? s.dirMaxConnections : 50;
    limit->wanted = 100 + s.maxConnections + directory;
    rlimit current{};
    getrlimit(RLIMIT_NOFILE, &current);
    if (current.rlim_cur >= limit->wanted) {
        limit->wanted = 0;
        return;
    }
    limit->previous = uint32_t(current.rlim_cur);
    rlimit next = current;
    next.rlim_cur = limit->wanted;
    if (limit->wanted >= current.rlim_max) next.rlim_max = limit->wanted;
    if (setrlimit(RLIMIT_NOFILE, &next) == 0) return;
    limit->error = errno;
    const int64_t connections = int64_t(limit->previous) - directory - 100;
    if (connections > 0) {
        s.maxConnections = uint32_t(connections);
        limit->wanted = uint32_t(connections);
    } else {
        limit->asked = limit->wanted;
        limit->wanted = 0;
    }
}

int AppReportFileLimit(const AgentFileLimit& limit)
{
    if (limit.error != 0 && limit.wanted == 0) {
        char text[256];
        AppFormat(text, sizeof text, 1164, unsigned(limit.asked));
        AppReportError(2, text, 0, nullptr);
        return -1;
    }
    if (limit.error != 0)
        AppLogFormat(1, "CFG", limit.error == EPERM ? 1162 : 1163, unsigned(limit.wanted));
    else if (limit.wanted != 0)
        AppLogFormat(1, "CFG", 1165, unsigned(limit.wanted), unsigned(limit.previous));
    return 0;
}

RESULT OpenEventLog()
{
    auto* data = AppGetData();
    auto& s = *AppGetSettings();
    RESULT rc = ZdpLogOpen(&data->log, s.logPath, 0, "qpa", s.logMaxSize, s.logMaxAge, "QPMA-Log", s.logLevel,
                           s.logToDisk, data->language, MSG_TIME_FORMAT, &AppLogShowText);
    if (rc == 0x9409) {
        s.logToDisk = 0;
        ZdpLogSetDiskLogging(data->log, 0);
        char warning[256], cause[1280], text[2048];
        AppFormat(warning, sizeof warning, MSG_LOG_WARNING, unsigned(rc));
        AppFormat(cause, sizeof cause, MSG_LOG_PATH_MISSING, s.logPath);
        AppFormat(text, sizeof text, MSG_CAUSE_NEWLINE, warning, cause);
        AppReportError(2, text, 0, nullptr);
        return 0;
    }
    if (rc != 0) {
        char text[256];
        AppFormat(text, sizeof text, MSG_LOG_FAILURE, unsigned(rc));
        AppReportError(1, text, 0, nullptr);
    }
    return rc;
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
    AgentFileLimit limit;
    AppRaiseFileLimit(&limit);
    if (OpenEventLog() != 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (AppReportFileLimit(limit) != 0) return 0;
    AppLogFormat(1, nullptr, MSG_STARTED);
    {
        std::lock_guard guard(data->directoryLock);
        if ((data->directoryFlags & 1u) != 0) {
            if (data->directoryAddress[0] != '\0')
                AppLogFormat(1, "CFG", 1001, data->directoryAddress);
            else
                AppLogFormat(1, "CFG", 1000);
        } else {
            AppLogFormat(2, "CFG", 1005, data->directoryAddress);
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
