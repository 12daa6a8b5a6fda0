// Writing events: each event built as one frame and handed to the program's writer.
#include "server/engine/session_events.h"
#include "server/engine/session_event_writer.h"

#include <cstring>
#include <string>

#include "common/wire/client_result_codes.h"
#include "server/base/little_endian.h"
#include "server/engine/engine.h"

namespace {

// The socket layer's codes for a connection that is gone, as event writers report them.
constexpr RESULT kNotSocket = 88;
constexpr RESULT kClosed = 0x890F;
constexpr RESULT kSendFailed = 0x8911;
constexpr RESULT kWriteTimedOut = 0x8913;

}  // namespace

namespace session_event_writer {

RESULT WriteEvent(QP_UserRecord* session, uint32_t type, const char* source, const EventFrame& payload)
{
    if (session == nullptr || source == nullptr) return QP_ERR_BAD_PARAMETER;
    if (!session->connected) return kSendFailed;
    QP_Engine* engine = session->engine;
    MM_VOID connection = session->connection;
    if (connection == nullptr || !session->hasWriteLock || engine == nullptr || engine->eventWriter == nullptr)
        return QP_OK;
    // The frame: the type, the source text (length with its NUL, the text and its NUL), the payload. Most
    // are small and made on the stack.
    const size_t sourceLength = std::strlen(source) + 1;
    const std::string& rest = payload.bytes();
    const size_t size = 8 + sourceLength + rest.size();
    char small[1024];
    std::string large;
    char* frame = small;
    if (size > sizeof small) {
        large.resize(size);
        frame = large.data();
    }
    PutFixed32(reinterpret_cast<uint8_t*>(frame), type);
    PutFixed32(reinterpret_cast<uint8_t*>(frame) + 4, uint32_t(sourceLength));
    std::memcpy(frame + 8, source, sourceLength);
    if (!rest.empty()) std::memcpy(frame + 8 + sourceLength, rest.data(), rest.size());
    const RESULT rc = engine->eventWriter(engine->eventWriterContext, connection, frame, uint32_t(size));
    if (QP_IsLostConnection(rc)) session->connected = false;
    return rc;
}

}  // namespace session_event_writer

using session_event_writer::EventFrame;
using session_event_writer::WriteEvent;

bool QP_IsLostConnection(RESULT rc)
{
    // A timed-out write (0x8913) leaves part of an event on the stream: the connection is as good as lost.
    return rc == kNotSocket || (rc >= kClosed && rc <= kSendFailed) || rc == kWriteTimedOut;
}

RESULT QP_EventOtherLogin(QP_UserRecord* session)
{
    if (session == nullptr) return QP_ERR_BAD_PARAMETER;
    return WriteEvent(session, QP_EVENT_LOGGED_IN_ELSEWHERE, session->dn.c_str(), {});
}

RESULT QP_EventServerStop(QP_UserRecord* session)
{
    if (session == nullptr) return QP_ERR_BAD_PARAMETER;
    return WriteEvent(session, QP_EVENT_CONNECTION_LOST, session->dn.c_str(), {});
}

RESULT QP_EventInvalidRecipient(QP_UserRecord* session, const char* text)
{
    return WriteEvent(session, QP_EVENT_INVALID_RECIPIENT, text, {});
}

RESULT QP_EventStatusChange(QP_UserRecord* session, const char* dn, uint16_t status, const char* statusText)
{
    EventFrame payload;
    payload.Short(status);
    payload.Text(statusText);
    return WriteEvent(session, QP_EVENT_STATUS_CHANGE, dn, payload);
}

RESULT QP_EventMessage(QP_UserRecord* session, const QpEventConference* conference, const char* senderDn,
                       const char* body)
{
    if (conference == nullptr || conference->guidText == nullptr || body == nullptr) return QP_ERR_BAD_PARAMETER;
    EventFrame payload;
    payload.Conference(*conference);
    payload.Word(conference->flags);
    payload.Text(body);
    return WriteEvent(session, QP_EVENT_MESSAGE, senderDn, payload);
}
