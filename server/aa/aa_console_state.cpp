// The running archive agent seen through the console's state interface.
#include "server/aa/aa_console_state.h"

#include <atomic>
#include <ctime>

#include "server/aa/aa_data.h"
#include "server/aa/aa_http.h"
#include "server/aa/aa_receiving.h"
#include "server/aa/aa_settings.h"
#include "server/agent/console/agent_threads.h"
#include "server/agent/console/console_figures.h"
#include "server/agent/console/console_html.h"
#include "server/agent/console/snmp_registration.h"

namespace {

std::atomic<AaUserPageSource> g_userSource{nullptr};

}  // namespace

ConsoleSettings AaConsoleState::Settings()
{
    const auto* data = AppGetData();
    const auto& c = *AppGetSettings();
    ConsoleSettings out = ConsoleSettingsOf(c);
    out.displayName = data->longName[0] != '\0' ? data->longName : "Varden Quillpost Archive Agent";
    out.xmlAgentName = "Varden Quillpost Archive Agent";
    out.pageWidth = "600";
    out.objectDn = c.dottedDn;
    out.parentDn = c.dottedServerDn;
    out.version = std::string(QPAA_VERSION) + " ";
    out.sslKernel = data->sslKernel;
    if (data->languageCode[0] != '\0') out.languageCode = data->languageCode;
    return out;
}

ConsoleCounters AaConsoleState::Counters()
{
    const auto& c = AppGetData()->counters;
    ConsoleCounters out;
    out.currentUsers = c.currentUsers;
    out.totalUsers = c.totalLogins;
    out.peakUsers = c.peakUsers;
    out.csRequests = uint64_t(c.requestsSucceeded) + c.requestsFailed;
    out.queries = c.searches;
    out.archivedSessions = c.archivedSessions;
    out.archiveProblems = c.archiveFailures;
    return out;
}

ConsoleTcpStatus AaConsoleState::Tcp()
{
    return ConsoleReadTcpStatus();
}

std::vector<ConsoleThread> AaConsoleState::Threads()
{
    return AgentListThreads();
}

std::vector<ConsoleSession> AaConsoleState::Sessions(uint32_t offset, uint32_t count, bool* more)
{
    *more = false;
    const AaUserPageSource source = g_userSource.load();
    return source ? source(offset, count, more) : std::vector<ConsoleSession>{};
}

void AaConsoleSetUserSource(AaUserPageSource source)
{
    g_userSource = source;
}

ConsoleDirectoryStatus AaConsoleState::Directory()
{
    return ConsoleDirectoryFromWords(AppGetData()->poolStatus16);
}

ConsoleArchiveStatus AaConsoleState::Archive()
{
    ConsoleArchiveStatus out;
    uint32_t entries = 0, kilobytes = 0;
    MTPWorkerQueueStats(&entries, &kilobytes);
    out.queueEntries = entries;
    out.queueKilobytes = kilobytes;
    return out;
}

std::time_t AaConsoleState::StartTime()
{
    const uint32_t start = AppGetData()->startTime;
    return start != 0 ? std::time_t(start) : std::time(nullptr);
}

MM_VOID AaConsoleState::EventLog()
{
    return AppGetData()->log;
}

void AaConsoleState::LogCycled()
{
    AppLogConfiguration();
}

void AaConsoleState::LogSettingsChanged()
{
    ConsoleKeepLogSettings(AppGetData()->log, AppGetSettings());
}

std::string AaConsoleState::OsDescription()
{
    return AgentOsDescription();
}

namespace {

AaConsoleState& State()
{
    static AaConsoleState state;
    return state;
}

}  // namespace

RESULT AppStartConsoleAndSnmp()
{
    return WebConsoleAndSnmpStart(State(), QpaaConsoleProfile());
}

void AppStopConsoleAndSnmp()
{
    WebConsoleAndSnmpStop();
}
