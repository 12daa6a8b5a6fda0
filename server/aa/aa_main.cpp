// Start-up and shutdown of the archive agent. The start-up ends after the help check for now: the
// settings, the log and the services join it as they are built.
#include "server/aa/aa_main.h"


#include "server/aa/aa_data.h"
#include "server/aa/aa_messages.h"
#include "server/aa/aa_switches.h"
#include "server/base/language.h"
#include "server/ma/agent_shell/shell_process.h"

namespace {

// Steps 6 onwards: 0, also for the stops whose reason was already reported.
RESULT StartAndRun(int argc, char** argv)
{
    auto* data = AppGetData();
    uint32_t help = 0;
    char errorWord[256] = {};
    if (ParseSwitches(argc, argv, nullptr, &help, errorWord, sizeof errorWord) != 0) return 0;
    if (AppStartLanguage() != 0) return 0;
    char name[64] = {};
    ZdpLangGetMessage(data->language, MSG_AA_LONG_NAME, name, sizeof name);
    qpaa::CopyText(data->longName, name);
    qpaa::CopyText(data->version, QPAA_VERSION);
    if (help != 0) {
        AppPrintHelp();
        return 0;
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
    if (status == 0) status = AppSetProgramPath(argv[0]);
    if (status == 0) status = StartAndRun(argc, argv);

    if (status != 0 && data->language != nullptr) {
        char text[256];
        AppFormat(text, sizeof text, MSG_AA_INIT_FAILURE, unsigned(status));
        AppReportError(1, text, status, nullptr);
    }
    AppConsoleMessage(MSG_AA_CLEANING_UP);
    AppConsoleMessage(MSG_AA_UNLOADING);
    if (data->language != nullptr) ZdpLangDestroy(&data->language);
    g_fExiting = 0;
    ShellStopMemory();
    ShellRemovePidFile();
    return status != 0 ? 1 : 0;
}
