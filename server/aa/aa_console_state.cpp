// The running archive agent seen through the console's state interface.
#include "server/aa/aa_console_state.h"

#include <atomic>

#include "server/aa/aa_data.h"
#include "server/aa/aa_http.h"
#include "server/aa/aa_receiving.h"
#include "server/aa/aa_settings.h"
#include "server/agent/console/console_figures.h"
#include "server/agent/console/console_html.h"
#include "server/agent/console/snmp_registration.h"

namespace {

// Presents the agent's static records to the console through the state interface. Settings and
// counters start from the shared record's figures and then get this agent's own values laid over
// them, while the queue figures are fetched at each call. The user list comes through one atomic
// function pointer, which may change while console threads read it.
std::atomic<AaUserPageSource> g_userSource{nullptr};

}  // namespace

AgentConsoleState::AgentConsoleState() : RecordConsoleState(*AppGetData(), *AppGetSettings(), AppLogConfiguration)
{
}

ConsoleSettings AgentConsoleState::Settings()
{
    const auto& c = *AppGetSettings();
    ConsoleSettings out = RecordSettings(c, QPAA_VERSION, "Varden Quillpost Archive Agent");
    out.xmlAgentName = "Varden Quillpost Archive Agent";
    out.pageWidth = "600";
    out.objectDn = c.dottedDn;
    out.parentDn = c.dottedServerDn;
    return out;
}

ConsoleCounters AgentConsoleState::Counters()
{
    const auto& own = AppGetData()->ownCounters;
    ConsoleCounters out = RecordCounters();
    out.archivedSessions = own.archivedSessions;
    out.archiveProblems = own.archiveFailures;
    return out;
}

std::vector<ConsoleSession> AgentConsoleState::Sessions(uint32_t offset, uint32_t count, bool* more)
{
    *more = false;
    // One load serves both the test and the call, so a source cleared in between cannot turn into
    // a call through null.
    const AaUserPageSource source = g_userSource.load();
    return source ? source(offset, count, more) : std::vector<ConsoleSession>{};
}

void AaConsoleSetUserSource(AaUserPageSource source)
{
    g_userSource = source;
}

ConsoleArchiveStatus AgentConsoleState::Archive()
{
    ConsoleArchiveStatus out;
    uint32_t entries = 0, kilobytes = 0;
    MTPWorkerQueueStats(&entries, &kilobytes);
    out.queueEntries = entries;
    out.queueKilobytes = kilobytes;
    return out;
}

RESULT AppStartConsoleAndSnmp()
{
    // Static, because console threads go on using the state after this function has returned.
    static AgentConsoleState state;
    return WebConsoleAndSnmpStart(state, QpaaConsoleProfile());
}
