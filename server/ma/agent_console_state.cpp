// The running agent behind the web console and the SNMP registration.
#include "server/ma/agent_console_state.h"

#include <atomic>
#include <memory>

#include "server/base/event_log.h"
#include "server/engine/conversation_records.h"
#include "server/ma/archive_queue/archive_queue.h"
#include "server/ma/agent_archive.h"
#include "server/ma/agent_console_pages.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/agent_settings.h"
#include "server/ma/console_figures.h"
#include "server/ma/console_html.h"
#include "server/ma/console_server.h"
#include "server/ma/package_builder.h"
#include "server/ma/snmp_registration.h"

ConsoleSettings AgentConsoleState::Settings()
{
    const auto* data = AppGetData();
    const auto& s = data->settings;
    ConsoleSettings out = ConsoleSettingsOf(s);
    if (data->longName[0] != '\0') out.displayName = data->longName;
    out.objectDn = s.dn;
    out.parentDn = s.parentDn;
    out.version = std::string(QPMA_VERSION) + " ";
    out.sslKernel = data->sslKernel;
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
    return ConsoleReadTcpStatus();
}

ConsoleDirectoryStatus AgentConsoleState::Directory()
{
    return ConsoleDirectoryFromWords(AppGetData()->poolStatus16);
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
    // The engine's conversation-record memory: the flush threshold of one conference, the ceiling of all
    // and what they hold now.
    uint32_t threshold = 0, ceiling = 0, total = 0;
    if (QP_ArchiveStatsGet(AppGetData()->engine, &threshold, &ceiling, &total) == 0) {
        out.maxPerConference = threshold;
        out.maxTotal = ceiling;
        out.currentTotal = total;
    }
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
    ConsoleKeepLogSettings(AppGetData()->log, &AppGetData()->settings);
}

std::string AgentConsoleState::OsDescription()
{
    return AgentOsDescription();
}

namespace {

AgentConsoleState& State()
{
    static AgentConsoleState state;
    return state;
}

}  // namespace

void AgentBuildClientPackage()
{
    MakeClientExtractor(AppGetServerSettings()->softwarePath, AppGetData()->log);
}

RESULT AgentStartConsoleAndSnmp()
{
    return WebConsoleAndSnmpStart(State(), QpmaConsoleProfile());
}

void AgentStopConsoleAndSnmp()
{
    WebConsoleAndSnmpStop();
}
