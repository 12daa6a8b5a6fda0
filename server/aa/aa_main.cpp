// Start-up, main loop and shutdown of the archive agent. The archive search service joins both sequences
// where marked.
#include "server/aa/aa_main.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "server/aa/aa_archive.h"
#include "server/aa/aa_callback.h"
#include "server/aa/aa_console_state.h"
#include "server/aa/aa_data.h"
#include "server/aa/aa_messages.h"
#include "server/aa/aa_receiving.h"
#include "server/aa/aa_searches.h"
#include "server/aa/aa_settings.h"
#include "server/aa/aa_switches.h"
#include "server/aa/arcp/arcp_server.h"
#include "server/agent/shell/shell_process.h"
#include "server/agent/shell/shell_startup.h"
#include "server/agent/shell/shell_text.h"
#include "server/base/event_log.h"
#include "server/base/language.h"
#include "server/engine/engine.h"
#include "server/net/tcp_agent/tcp_agent.h"

namespace {

// The directory line after the start banner.
void LogDirectoryAddress()
{
    auto* data = AppGetData();
    std::lock_guard guard(data->directoryLock);
    if ((data->directoryFlags & 1u) == 0)
        AppLogFormat(2, "CFG", MSG_AA_DIRECTORY_ADDRESS, data->directoryAddress);
    else if (data->directoryAddress[0] != '\0')
        AppLogFormat(1, "CFG", MSG_AA_FAILOVER_ADDRESS, data->directoryAddress);
    else
        AppLogFormat(1, "CFG", MSG_AA_FAILOVER);
}

// Steps 6 onwards; returns a result code only for the failures that end the process with status 1, else
// 0 (also after a stop whose reason was reported).
RESULT StartAndRun(int argc, char** argv)
{
    auto* data = AppGetData();
    auto& config = *AppGetConfig();
    uint32_t help = 0;
    char errorWord[256] = {};
    if (ParseSwitches(argc, argv, nullptr, &help, errorWord, sizeof errorWord) != 0) return 0;
    if (AppStartLanguage() != 0) return 0;
    char name[64] = {};
    ZdpLangGetMessage(data->language, MSG_AA_LONG_NAME, name, sizeof name);
    ShellCopyText(data->longName, name);
    ShellCopyText(data->version, QPAA_VERSION);
    if (help != 0) {
        AppPrintHelp();
        return 0;
    }
    if (RESULT rc = AppReadSettings(); rc != 0) {
        char text[256];
        AppFormat(text, sizeof text, MSG_AA_CONFIG_FAILURE, unsigned(rc));
        AppReportError(1, text, rc, nullptr);
        return 0;
    }
    ShellFileLimit limit;
    ShellRaiseFileLimit(&config.maxConnections, config.dirMaxConnections != 0 ? config.dirMaxConnections : 5, &limit);
    if (ShellOpenEventLog({config.logPath, config.logPrefix, config.logMaxSize, config.logMaxAge, "QPAA-Log",
                           config.logLevel, &config.logToDisk, MSG_AA_TIME_FORMAT, MSG_AA_LOG_FAILURE,
                           MSG_AA_LOG_WARNING, MSG_AA_LOG_PATH_MISSING, MSG_AA_CAUSE_NEWLINE}) != 0)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (ShellReportFileLimit(limit, MSG_AA_FILE_LIMIT) != 0) return 0;
    AppLogFormat(1, nullptr, MSG_AA_INITIALIZING);
    LogDirectoryAddress();
    AppLogConfiguration();
    if (AppCheckServices() != 0) return 0;
    if (AppStartSSL() != 0) return 0;
    // The framework behind the archive search service finds its messages ten higher in this table.
    TcpASetMessageShift(QPAA_FRAMEWORK_SHIFT);
    // Archive module, archive worker, MTP receiver, archive search service, web console and SNMP
    // registration start here, in that order.
    if (RESULT rc = AppStartArchiveModule(); rc != 0) return rc;
    if (RESULT rc = MTPWorkerStart(); rc != 0) return rc;
    MTPReceiverStart();  // a failure was logged; the agent goes on without MTP
    if (RESULT rc = AppStartArchiveSearches(); rc != 0) return rc;
    if (RESULT rc = ArcpStart(); rc != 0) return rc;
    // A console failure was logged; the agent stops. An SNMP registration failure is only logged.
    if (AppStartConsoleAndSnmp() != 0) return 0;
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

int ArchiveAgentMain(int argc, char** argv)
{
    ShellBlockSignals();
    if (ShellDetachIfAsked(argc, argv) < 0) return 1;
    if (ShellStartMemory() != 0) return 1;
    if (AppIsDaemon()) ShellRemoveErrorFile();

    auto* data = AppGetData();
    RESULT status = AppInitData();
    const bool haveData = status == 0;
    if (status == 0) status = QP_EngineCreate(&AppCallback, 0, &data->engine);
    if (status == 0) status = AppSetProgramPath(argv[0]);
    if (status == 0) status = StartAndRun(argc, argv);

    if (status != 0 && data->language != nullptr) {
        char text[256];
        AppFormat(text, sizeof text, MSG_AA_INIT_FAILURE, unsigned(status));
        AppReportError(1, text, status, nullptr);
    }
    AppConsoleMessage(MSG_AA_CLEANING_UP);
    if (haveData) {
        AppStopConsoleAndSnmp();
        // The archive search service, MTP receiver, archive worker and archive module stop here.
        ArcpStop();
        AppStopArchiveSearches();
        MTPReceiverStop();
        MTPWorkerStop();
        AppStopArchiveModule();
        if (data->log != nullptr) ZdpLogClose(&data->log);
        AppStopSSL();
        AppConsoleMessage(MSG_AA_UNLOADING);
        if (data->language != nullptr) ZdpLangDestroy(&data->language);
        QP_EngineDestroy(&data->engine);
        AppFreeData();
    }
    g_fExiting = 0;
    ShellStopMemory();
    ShellRemovePidFile();
    return status != 0 ? 1 : 0;
}
