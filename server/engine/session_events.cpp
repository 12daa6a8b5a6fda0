// Writing events: the items collected in order, then written piece by piece under the session write lock.
#include "server/engine/session_events.h"
#include "server/engine/session_event_writer.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/memory_manager.h"
#include "server/engine/engine_result_codes.h"
#include "server/net/socket/socket.h"
#include "server/net/tcp_agent/tcp_agent.h"

namespace {

constexpr RESULT kNotConnected = 0x8911;

}  // namespace

namespace session_event_writer {

RESULT WriteEvent(QP_UserRecord* session, uint32_t type, const char* source, const EventPieces& payload)
{
    if (session == nullptr || source == nullptr) return QP_ERR_BAD_PARAMETER;
    if (!session->connected) return kNotConnected;
    if (session->connection == nullptr || !session->hasWriteLock) return QP_OK;
    EventPieces head;
    head.Word(type);
    head.Text(source);
    RESULT rc = QP_OK;
    {
        std::lock_guard write(session->writeLock);
        KtrmmLockGuard<SV_SOCKET> socket(session->connection);
        if (!socket) return 0x8101;
        for (const auto* list : {&head.pieces(), &payload.pieces()}) {
            for (const std::string& piece : *list) {
                int32_t written = 0;
                rc = svTcpWrite(socket.get(), piece.data(), int32_t(piece.size()), &written);
                if (rc != QP_OK) break;
            }
            if (rc != QP_OK) break;
        }
    }
    if (QP_IsLostConnection(rc)) session->connected = false;
    return rc;
}

}  // namespace session_event_writer

using session_event_writer::EventPieces;
using session_event_writer::WriteEvent;

bool QP_IsLostConnection(RESULT rc)
{
    // A timed-out write (0x8913) leaves part of an event on the stream: the connection is as good as lost.
    return rc == TCPA_RESULT_NOT_SOCKET || (rc >= 0x890F && rc <= 0x8911) || rc == 0x8913;
}

RESULT QP_EventOtherLogin(QP_UserRecord* session)
{
    if (session == nullptr) return QP_ERR_BAD_PARAMETER;
    return WriteEvent(session, QP_EVENT_OTHER_LOGIN, session->dn.c_str(), {});
}

RESULT QP_EventServerStop(QP_UserRecord* session)
{
    if (session == nullptr) return QP_ERR_BAD_PARAMETER;
    return WriteEvent(session, QP_EVENT_SERVER_STOP, session->dn.c_str(), {});
}

RESULT QP_EventInvalidRecipient(QP_UserRecord* session, const char* text)
{
    return WriteEvent(session, QP_EVENT_INVALID_RECIPIENT, text, {});
}

RESULT QP_EventStatusChange(QP_UserRecord* session, const char* dn, uint16_t status, const char* statusText)
{
    EventPieces payload;
    payload.Short(status);
    payload.Text(statusText);
    return WriteEvent(session, QP_EVENT_STATUS_CHANGE, dn, payload);
}

RESULT QP_EventMessage(QP_UserRecord* session, const QpEventConference* conference, const char* senderDn,
                       const char* body)
{
    if (conference == nullptr || conference->guidText == nullptr || body == nullptr) return QP_ERR_BAD_PARAMETER;
    EventPieces payload;
    payload.Conference(*conference);
    payload.Word(conference->flags);
    payload.Text(body);
    return WriteEvent(session, QP_EVENT_MESSAGE, senderDn, payload);
}
