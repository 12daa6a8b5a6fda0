// Writing events: the items collected in order, then written piece by piece under the session write lock.
#include "server/engine/session_events.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/memory_manager.h"
#include "server/engine/engine_result_codes.h"
#include "server/net/socket.h"
#include "server/net/tcp_agent.h"

namespace {

constexpr RESULT kNotConnected = 0x8911;

// One event as the pieces it is written in.
class EventPieces {
  public:
    void Word(uint32_t value)
    {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i) bytes[i] = char((value >> (8 * i)) & 0xFF);
        pieces_.push_back(std::move(bytes));
    }
    void Short(uint16_t value) { pieces_.push_back(std::string{char(value & 0xFF), char(value >> 8)}); }
    // Length word with the NUL, then the text and its NUL; an absent text is a length of 0 and nothing.
    void Text(const char* text)
    {
        if (text == nullptr) {
            Word(0);
            return;
        }
        std::string bytes(text, std::strlen(text) + 1);
        Word(uint32_t(bytes.size()));
        pieces_.push_back(std::move(bytes));
    }
    void Conference(const QpEventConference& conference)
    {
        std::string guid(39, '\0');
        std::memcpy(guid.data(), conference.guidText, std::min<size_t>(38, std::strlen(conference.guidText)));
        Word(39);
        pieces_.push_back(std::move(guid));
    }
    const std::vector<std::string>& pieces() const { return pieces_; }

  private:
    std::vector<std::string> pieces_;
};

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

}  // namespace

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
