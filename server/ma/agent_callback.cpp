// The messaging engine's application callback: directory status, diagnostics and ended sessions.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "server/agent/console/deferred_replies.h"
#include "server/agent/shell/shell_engine_status.h"
#include "server/agent/wire/client_output.h"
#include "server/base/event_log.h"
#include "server/directory/directory.h"
#include "server/engine/engine.h"
#include "server/engine/user_sessions.h"
#include "server/ma/agent_archive.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/agent_settings.h"
#include "server/net/tcp_agent/tcp_agent.h"

namespace {

// Turns the messaging engine's application callbacks into agent actions. Directory pool figures
// are copied into the process-wide record, then shared status handling gets the first chance at
// each code, and what it leaves goes through a switch that logs logins, hands conversation records
// to the archive, or detaches a connection from its ended session. Log lines are built in a
// 256-byte buffer, so longer text is cut, and a null log or text writes nothing.
void LogText(uint16_t level, const char* category, const char* format, const char* text)
{
    MM_VOID log = AppGetData()->log;
    if (log == nullptr || text == nullptr) return;
    char line[256];
    std::snprintf(line, sizeof line, format, text);
    ZdpLogWriteText(log, level, category, line, 0);
}

}  // namespace

uint32_t AppCallback(uintptr_t /*context*/, uint16_t code, void* data)
{
    auto* record = AppGetData();
    // Stored before the shared handler runs, because that handler may claim the same code and end
    // the call.
    if (code == DIR_CB_POOL_STATS && data != nullptr) {
        const auto* stats = static_cast<const DirPoolStats*>(data);
        record->poolStatus32[0] = stats->idleUserCounters;
        record->poolStatus32[1] = stats->idleDefaultCounters;
    }
    // A view onto the record's directory fields, which the shared handler works on.
    const ShellDirectoryStatus status{record->directoryLock, record->directoryAddress, record->directoryFlags,
                                      record->poolStatus16};
    if (ShellEngineStatus(status, code, data, 842, 1004)) return 0;
    switch (code) {
        case DIR_CB_AUTH_LDAP:
            LogText(3, "DBG", "%s authenticated clear LDAP", static_cast<const char*>(data));
            break;
        case DIR_CB_AUTH_LDAPS:
            LogText(3, "DBG", "%s authenticated SSL LDAP", static_cast<const char*>(data));
            break;
        case DIR_CB_AUTH_DIRECT:
            LogText(3, "DBG", "%s authenticated with TESSEL direct", static_cast<const char*>(data));
            break;
        // The one case whose result reaches the engine: 1 means the record was neither written nor
        // kept for later.
        case QP_CB_CONVERSATION_RECORD: return AgentArchiveConversation(static_cast<FIELD**>(data));
        case QP_CB_SESSION_TAKEN_OVER: {
            // The engine calls with the old session's record held: its connection forgets the session.
            auto* session = static_cast<QP_UserRecord*>(data);
            MM_VOID connection = nullptr;
            // A null session, a failed lookup or a session without a connection skips the
            // clearing, but the ended session is still counted below.
            if (session != nullptr && QP_GetSessionConnection(session, &connection) == 0 && connection != nullptr)
                TcpAClearConnectionContext(connection);
            AppUpdateCounters(CounterEvent::SessionEnded);
            break;
        }
        case QP_CB_SESSION_FORCED_OFF: {
            // Data: the connection of a session forced off after a failed write.
            MM_VOID connection = data;
            if (connection != nullptr) {
                // The context goes first, then the replies and output still keyed by this
                // connection. Closing comes last because the steps before it need the handle.
                TcpAClearConnectionContext(connection);
                qpma::AppDeferredReplies().Drop(connection);  // nothing may be written to it afterwards
                qpma::AppClientOutputs().End(connection);
                TcpACloseConnection(&connection);
            }
            // Counted even when no connection was passed, since the session has ended either way.
            AppUpdateCounters(CounterEvent::SessionEnded);
            break;
        }
        default: break;
    }
    return 0;
}
