// The running agent behind the web console and the SNMP registration.
#include "server/ma/agent_console_state.h"

#include <sys/utsname.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "server/base/event_log.h"
#include "server/ma/archive_queue/archive_queue.h"
#include "server/ma/agent_archive.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/agent_settings.h"
#include "server/ma/console_html.h"
#include "server/ma/console_server.h"
#include "server/ma/package_builder.h"
#include "server/ma/snmp_registration.h"
#include "server/net/tcp_agent/tcp_agent.h"

namespace {

uint32_t TcpStatistic(uint16_t option)
{
    uintptr_t value = 0;
    return TcpAGetOption(option, &value) == 0 ? uint32_t(value) : 0;
}

}  // namespace

ConsoleSettings AgentConsoleState::Settings()
{
    const auto* data = AppGetData();
    const auto& s = data->settings;
    ConsoleSettings out;
    if (data->longName[0] != '\0') out.displayName = data->longName;
    out.objectDn = s.dn;
    out.parentDn = s.parentDn;
    out.description = s.description;
    out.version = std::string(QPMA_VERSION) + " ";
    out.address = s.address;
    out.bindToAddress = s.bindAddress != 0;
    out.port = uint16_t(s.port);
    out.workPath = s.workPath;
    out.useSsl = s.ssl != 0;
    out.sslCertificatePath = s.certPath;
    out.sslCertificateFile = s.certFile;
    out.sslKeyFile = s.keyFile;
    out.useSnmp = s.snmp != 0;
    out.webPort = s.webPort;
    out.webSsl = s.webSsl != 0;
    out.sslKernel = data->sslKernel;
    out.credentials = s.webCredentials;
    if (data->languageCode[0] != '\0') out.languageCode = data->languageCode;
    return out;
}

ConsoleCounters AgentConsoleState::Counters()
{
    const auto& c = AppGetData()->counters;
    ConsoleCounters out;
    out.currentUsers = c.currentSessions;
    out.totalUsers = c.totalLogins;
    out.peakUsers = c.peakSessions;
    out.csRequests = uint64_t(c.requests) + c.requestErrors;
    out.queries = c.searches;
    out.conversations = c.conferences;
    out.messages = c.messages;
    out.sessionsTransferred = c.archived;
    return out;
}

ConsoleTcpStatus AgentConsoleState::Tcp()
{
    ConsoleTcpStatus out;
    out.physicalConnections = TcpStatistic(TCPA_GET_OPEN);
    out.handlerThreads = TcpStatistic(TCPA_GET_HANDLERS);
    out.busyThreads = TcpStatistic(TCPA_GET_BUSY_HANDLERS);
    out.requestsHandled = TcpStatistic(TCPA_GET_POSTED);
    out.requestsPending = TcpStatistic(TCPA_GET_QUEUED);
    return out;
}

ConsoleDirectoryStatus AgentConsoleState::Directory()
{
    const auto* data = AppGetData();
    ConsoleDirectoryStatus out;
    // Words as the engine callback stores them: total, default in use, user in use, idle default, idle
    // user, pending work, in use without session, never opened.
    out.inUse[0] = data->poolStatus16[1];
    out.inUse[1] = data->poolStatus16[2];
    out.inUse[2] = data->poolStatus16[6];
    out.idle[0] = data->poolStatus16[3];
    out.idle[1] = data->poolStatus16[4];
    out.unusable = data->poolStatus16[7];
    out.other = data->poolStatus16[5];
    return out;
}

namespace {

std::atomic<ZdpQueue*> g_consoleQueue{nullptr};

}  // namespace

void AgentConsoleSetQueue(ZdpQueue* queue)
{
    g_consoleQueue = queue;
}

ConsoleArchiveStatus AgentConsoleState::Archive()
{
    ConsoleArchiveStatus out;
    out.heldRecords = AgentArchiveHeldCount();
    if (ZdpQueue* queue = g_consoleQueue.load()) {
        uint32_t count = 0, kilobytes = 0;
        if (ZdpQueueGetStats(queue, &count, &kilobytes) == 0) {
            out.queueEntries = count;
            out.queueKilobytes = kilobytes;
        }
    }
    return out;
}

std::time_t AgentConsoleState::StartTime()
{
    const uint32_t start = AppGetData()->startTime;
    return start != 0 ? std::time_t(start) : std::time(nullptr);
}

MM_VOID AgentConsoleState::EventLog()
{
    return AppGetData()->log;
}

void AgentConsoleState::LogCycled()
{
    AppLogConfiguration();
}

void AgentConsoleState::LogSettingsChanged()
{
    auto& s = AppGetData()->settings;
    const ConsoleLogSettings now = ReadLogSettings(AppGetData()->log);
    s.logToDisk = now.diskLogging;
    s.logLevel = now.level;
    s.logMaxAge = now.maxAgeDays;
    s.logMaxSize = now.maxSizeMb;
}

std::string AgentOsDescription()
{
    struct utsname names {};
    if (uname(&names) != 0 || names.sysname[0] == '\0') return "Unknown Linux Operating System";
    return std::string(names.sysname) + " Kernel " + names.release + " Version " + names.version;
}

std::string AgentConsoleState::OsDescription()
{
    return AgentOsDescription();
}

namespace {

struct ConsoleServices {
    AgentConsoleState state;
    std::unique_ptr<SnmpRegistration> snmp;
};

ConsoleServices& Services()
{
    static ConsoleServices services;
    return services;
}

}  // namespace

void AgentBuildClientPackage()
{
    MakeClientExtractor(AppGetServerSettings()->softwarePath, AppGetData()->log);
}

RESULT AgentStartConsoleAndSnmp()
{
    ConsoleServices& services = Services();
    WebConsoleAttach(&services.state);
    if (RESULT rc = WebConsoleStart(0); rc != 0) {
        AppLogFormat(1, "WEB", MSG_WEB_CONSOLE_FAILED, unsigned(rc));
        return rc;
    }
    services.snmp = std::make_unique<SnmpRegistration>(services.state, *WebConsoleInstance(), SnmpOptionsPath());
    if (RESULT rc = services.snmp->Register(); rc != 0) AppLogFormat(1, "SMP", MSG_SNMP_FAILED, unsigned(rc));
    return 0;
}

void AgentStopConsoleAndSnmp()
{
    ConsoleServices& services = Services();
    if (services.snmp) services.snmp->Unregister();
    services.snmp.reset();
    WebConsoleStop();
    WebConsoleAttach(nullptr);
}
