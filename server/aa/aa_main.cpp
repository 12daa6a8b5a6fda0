// The archive agent's part of the shared start-up: its record, message numbers and services. The archive
// search service joins the services where marked.
#include "server/aa/aa_main.h"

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
#include "server/agent/console/snmp_registration.h"
#include "server/agent/shell/agent_steps.h"
#include "server/net/tcp_agent/tcp_agent.h"

namespace {

// Archive module, archive worker, MTP receiver, archive search service, in that order.
RESULT StartServices(AgentStart* /*start*/)
{
    // The framework behind the archive search service finds its messages ten higher in this table.
    TcpASetMessageShift(QPAA_FRAMEWORK_SHIFT);
    if (RESULT rc = AppStartArchiveModule(); rc != 0) return rc;
    if (RESULT rc = MTPWorkerStart(); rc != 0) return rc;
    MTPReceiverStart();  // a failure was logged; the agent goes on without MTP
    if (RESULT rc = AppStartArchiveSearches(); rc != 0) return rc;
    return ArcpStart();
}

// The archive search service, MTP receiver, archive worker and archive module.
void StopServices()
{
    ArcpStop();
    AppStopArchiveSearches();
    MTPReceiverStop();
    MTPWorkerStop();
    AppStopArchiveModule();
}

}  // namespace

const AgentShellHooks& ArchiveAgentHooks()
{
    static const AgentShellHooks hooks = {
        .version = QPAA_VERSION,
        .record = AppGetData(),
        .messages = {.longName = MSG_AA_LONG_NAME,
                     .configFailure = MSG_AA_CONFIG_FAILURE,
                     .fileLimit = MSG_AA_FILE_LIMIT,
                     .started = MSG_AA_INITIALIZING,
                     .initFailure = MSG_AA_INIT_FAILURE,
                     .failover = MSG_AA_FAILOVER,
                     .failoverAddress = MSG_AA_FAILOVER_ADDRESS,
                     .directoryAddress = MSG_AA_DIRECTORY_ADDRESS,
                     .cleaningUp = MSG_AA_CLEANING_UP,
                     .unloading = MSG_AA_UNLOADING},
        .initFailureKind = 1,
        .languageAfterBadSwitches = false,
        .steps = ShellAgentSteps(),
        .maxConnections = &AppGetSettings()->maxConnections,
        .dirMaxConnections = &AppGetSettings()->dirMaxConnections,
        .dirDefaultConnections = 5,
        .logSettings =
            [] {
                auto& s = *AppGetSettings();
                return ShellLogSettingsOf(s, s.logPrefix,
                                          {"QPAA-Log", MSG_AA_TIME_FORMAT, MSG_AA_LOG_FAILURE, MSG_AA_LOG_WARNING,
                                           MSG_AA_LOG_PATH_MISSING, MSG_AA_CAUSE_NEWLINE});
            },
        .beforeSsl = nullptr,
        .startServices = StartServices,
        .stopServices = StopServices,
        .startConsoleAndSnmp = AppStartConsoleAndSnmp,
        .stopConsoleAndSnmp = WebConsoleAndSnmpStop,
    };
    return hooks;
}
