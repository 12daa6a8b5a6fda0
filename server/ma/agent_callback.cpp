// The messaging engine's application callback: directory status, diagnostics and ended sessions.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "server/base/event_log.h"
#include "server/directory/directory.h"
#include "server/engine/engine.h"
#include "server/engine/user_sessions.h"
#include "server/ma/agent_archive.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/agent_settings.h"
#include "server/ma/client_output.h"
#include "server/ma/deferred_replies.h"
#include "server/net/tcp_agent.h"

namespace {

void LogText(uint16_t level, const char* category, const char* format, const char* text)
{
    MM_VOID log = AppGetData()->log;
    if (log == nullptr || text == nullptr) return;
    char line[256];
    std::snprintf(line, sizeof line, format, text);
    ZdpLogWriteText(log, level, category, line, 0);
}

void SetAddress(const void* data)
{
    if (data == nullptr) return;
    auto* record = AppGetData();
    std::lock_guard guard(record->directoryLock);
    qpma::CopyText(record->directoryAddress, static_cast<const char*>(data));
}

}  // namespace

uint32_t AppCallback(uintptr_t /*context*/, uint16_t code, void* data)
{
    auto* record = AppGetData();
    switch (code) {
        case 1:
            if (data != nullptr) {
                const auto* stats = static_cast<const DirPoolStats*>(data);
                const uint16_t words[8] = {stats->totalSlots, stats->defaultInUse, stats->userInUse,
                                           stats->idleDefault, stats->idleUser, stats->pendingWork,
                                           stats->inUseNoSession, stats->neverOpened};
                for (int i = 0; i < 8; ++i) record->poolStatus16[i] = words[i];
                record->poolStatus32[0] = stats->idleUserCounters;
                record->poolStatus32[1] = stats->idleDefaultCounters;
            }
            break;
        case 4: LogText(3, "DBG", "%s authenticated clear LDAP", static_cast<const char*>(data)); break;
        case 5: LogText(3, "DBG", "%s authenticated SSL LDAP", static_cast<const char*>(data)); break;
        case 6: LogText(3, "DBG", "%s authenticated with TESSEL direct", static_cast<const char*>(data)); break;
        case 10: return AgentArchiveConversation(static_cast<FIELD**>(data));
        case 21:
            if (data != nullptr) AppLogFormat(1, "CFG", 842, static_cast<const char*>(data));
            break;
        case 23: {
            std::lock_guard guard(record->directoryLock);
            record->directoryAddress[0] = '\0';
            record->directoryFlags = 0;
            break;
        }
        case 24:
            record->directoryFlags |= 1u;
            SetAddress(data);
            break;
        case 25:
            record->directoryFlags |= 2u;
            if (data != nullptr) AppLogFormat(2, "CFG", 1004, static_cast<const char*>(data));
            break;
        case 26: SetAddress(data); break;
        case 1000: LogText(3, "DBG", "%s", static_cast<const char*>(data)); break;
        case 1001: {
            // The engine calls with the old session's record held: its connection forgets the session.
            auto* session = static_cast<QP_UserRecord*>(data);
            MM_VOID connection = nullptr;
            if (session != nullptr && QP_GetSessionConnection(session, &connection) == 0 && connection != nullptr)
                TcpAClearConnectionContext(connection);
            AppUpdateCounters(2);
            break;
        }
        case 1002: {
            // Data: the connection of a session forced off after a failed write.
            MM_VOID connection = data;
            if (connection != nullptr) {
                TcpAClearConnectionContext(connection);
                qpma::AppDeferredReplies().Drop(connection);  // nothing may be written to it afterwards
                qpma::AppClientOutputs().End(connection);
                TcpACloseConnection(&connection);
            }
            AppUpdateCounters(2);
            break;
        }
        default: break;
    }
    return 0;
}
