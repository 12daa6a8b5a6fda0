// The messaging agent's part of the shared start-up: its record, message numbers and services.
#include "server/ma/agent_main.h"

#include "server/agent/console/snmp_registration.h"
#include "server/agent/shell/agent_steps.h"
#include "server/base/types.h"
#include "server/ma/agent_archive.h"
#include "server/ma/agent_console_state.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/agent_settings.h"
#include "server/ma/agent_ssl.h"
#include "server/ma/agent_switches.h"
#include "server/ma/cs_server.h"

namespace {

// The first of the four open-file limit reports.
constexpr uint16_t kFileLimit = 1162;

// The archive queue and its sender, then the client/server protocol server (whose failure is logged and
// stops the agent with status 0).
RESULT StartServices(AgentStart* start)
{
    if (RESULT rc = AgentStartArchiveQueue(); rc != 0) return rc;
    AgentStartMtpSender();
    if (RESULT rc = ClientServerStart(); rc != 0) {
        AppLogMessage(1, "TCP", MSG_TCP_START, rc);
        *start = AgentStart::Reported;
    }
    return 0;
}

void StopServices()
{
    ClientServerStop();
    AgentShutdownMtpSender();
    AgentStopArchive();
}

}  // namespace

const AgentShellHooks& MessagingAgentHooks()
{
    static const AgentShellHooks hooks = {
        .version = QPMA_VERSION,
        .record = AppGetData(),
        .messages = {.longName = MSG_LONG_NAME,
                     .configFailure = MSG_CONFIG_FAILURE,
                     .fileLimit = kFileLimit,
                     .started = MSG_STARTED,
                     .initFailure = MSG_INIT_FAILURE,
                     .failover = MSG_FAILOVER,
                     .failoverAddress = MSG_FAILOVER_ADDRESS,
                     .directoryAddress = MSG_DIRECTORY_ADDRESS,
                     .cleaningUp = MSG_CLEANING_UP,
                     .unloading = MSG_UNLOADING},
        .initFailureKind = 2,
        .languageAfterBadSwitches = true,
        .steps = ShellAgentSteps(),
        .maxConnections = &AppGetSettings()->maxConnections,
        .dirMaxConnections = &AppGetSettings()->dirMaxConnections,
        .dirDefaultConnections = 50,
        .logSettings =
            [] {
                return ShellLogSettingsOf(*AppGetSettings(), "qpa",
                                          {"QPMA-Log", MSG_TIME_FORMAT, MSG_LOG_FAILURE, MSG_LOG_WARNING,
                                           MSG_LOG_PATH_MISSING, MSG_CAUSE_NEWLINE});
            },
        // The client package is built from the version files before SSL starts.
        .beforeSsl =
            [] {
                AppReadVersionFiles();
                AgentBuildClientPackage();
            },
        .startServices = StartServices,
        .stopServices = StopServices,
        .startConsoleAndSnmp = AppStartConsoleAndSnmp,
        .stopConsoleAndSnmp = WebConsoleAndSnmpStop,
    };
    return hooks;
}
