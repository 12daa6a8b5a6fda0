// The running agent behind the web console and the SNMP registration.
#include "server/ma/agent_console_state.h"

#include <atomic>
#include <memory>

#include "server/agent/archive_queue/archive_queue.h"
#include "server/agent/console/console_figures.h"
#include "server/agent/console/console_html.h"
#include "server/agent/console/console_server.h"
#include "server/agent/console/snmp_registration.h"
#include "server/base/event_log.h"
#include "server/engine/conversation_records.h"
#include "server/ma/agent_archive.h"
#include "server/ma/agent_console_pages.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/agent_settings.h"
#include "server/ma/package_builder.h"

// Presents the running agent to the console by reading its process-wide record, the engine and the
// archive services on demand. The shared base supplies the common part of the settings and
// counters, and the overrides add what only this agent has. The archive queue is not owned here:
// start-up publishes its pointer and shutdown withdraws it before destroying the queue.
AgentConsoleState::AgentConsoleState()
    : RecordConsoleState(*AppGetData(), AppGetData()->settings, AppLogConfiguration)
{
}

ConsoleSettings AgentConsoleState::Settings()
{
    const auto& s = AppGetData()->settings;
    ConsoleSettings out = RecordSettings(s, QPMA_VERSION, nullptr);
    out.objectDn = s.dn;
    out.parentDn = s.parentDn;
    return out;
}

ConsoleCounters AgentConsoleState::Counters()
{
    const auto& own = AppGetData()->ownCounters;
    ConsoleCounters out = RecordCounters();
    // These three come from the agent's own counters and are laid over the shared ones already
    // filled in.
    out.conversations = own.conferences;
    out.messages = own.messages;
    out.sessionsTransferred = own.archived;
    return out;
}

namespace {

// Atomic because it is set by start-up and shutdown but read when a status is requested.
std::atomic<ZdpQueue*> g_consoleQueue{nullptr};

}  // namespace

void AgentConsoleSetQueue(ZdpQueue* queue)
{
    g_consoleQueue = queue;
}

ConsoleArchiveStatus AgentConsoleState::Archive()
{
    ConsoleArchiveStatus out;
    // Takes the hand-off's lock shared, so it waits while the hand-off is being made or ended, and
    // gives 0 when there is none.
    out.heldRecords = AgentArchiveHeldCount();
    // The engine's conversation-record memory: the flush threshold of one conference, the ceiling of all
    // and what they hold now.
    uint32_t threshold = 0, ceiling = 0, total = 0;
    // On failure the three memory figures keep their defaults, and the queue figures are still
    // tried.
    if (QP_ArchiveStatsGet(AppGetData()->engine, &threshold, &ceiling, &total) == 0) {
        out.maxPerConference = threshold;
        out.maxTotal = ceiling;
        out.currentTotal = total;
    }
    // Loaded once into a local, so the null test and the call use the same pointer even if the
    // published one changes in between.
    if (ZdpQueue* queue = g_consoleQueue.load()) {
        uint32_t count = 0, kilobytes = 0;
        if (ZdpQueueGetStats(queue, &count, &kilobytes) == 0) {
            out.queueEntries = count;
            out.queueKilobytes = kilobytes;
        }
    }
    return out;
}

void AgentBuildClientPackage()
{
    MakeClientExtractor(AppGetServerSettings()->softwarePath, AppGetData()->log);
}

RESULT AppStartConsoleAndSnmp()
{
    // Constructed on the first call and kept until the process exits, because the console goes on
    // using it after this function returns.
    static AgentConsoleState state;
    return WebConsoleAndSnmpStart(state, QpmaConsoleProfile());
}
