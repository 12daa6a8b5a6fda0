// The events of conferences and conference traffic: the conference identity, then per type its flags, a
// text or a file's name and size.
#include "common/wire/client_result_codes.h"
#include "server/engine/session_event_writer.h"
#include "server/engine/session_events.h"

using session_event_writer::EventFrame;
using session_event_writer::WriteEvent;

namespace {

// Turns conference happenings into events for one user's session: each public function picks an
// event type and payload shape, fills an EventFrame and passes it to WriteEvent, whose result goes
// back unchanged. A conference that is null or has no identity text is refused before a payload is
// started. Parts are appended in a fixed order, identity first, so reordering the calls changes
// the event's layout. No lock is taken here; the callers in conference_traffic.cpp hold the
// receiving user's record lock around each call.
bool Usable(const QpEventConference* conference)
{
    return conference != nullptr && conference->guidText != nullptr;
}

RESULT IdentityOnly(QP_UserRecord* session, uint32_t type, const QpEventConference* conference, const char* source)
{
    if (!Usable(conference)) return QP_ERR_BAD_PARAMETER;
    EventFrame payload;
    payload.Conference(*conference);
    return WriteEvent(session, type, source, payload);
}

RESULT WithFlags(QP_UserRecord* session, uint32_t type, const QpEventConference* conference, const char* source)
{
    if (!Usable(conference)) return QP_ERR_BAD_PARAMETER;
    EventFrame payload;
    payload.Conference(*conference);
    // The flags are those in the event structure. QpConferenceView copies them when it is built,
    // so a later change to the conference isn't seen here.
    payload.Word(conference->flags);
    return WriteEvent(session, type, source, payload);
}

RESULT WithFlagsAndText(QP_UserRecord* session, uint32_t type, const QpEventConference* conference,
                        const char* source, const char* text)
{
    if (!Usable(conference)) return QP_ERR_BAD_PARAMETER;
    EventFrame payload;
    payload.Conference(*conference);
    payload.Word(conference->flags);
    payload.Text(text);
    return WriteEvent(session, type, source, payload);
}

}  // namespace

RESULT QP_EventUndeliverable(QP_UserRecord* session, const QpEventConference* conference, const char* source)
{
    // QP_SendMessage passes the DN of the recipient who was not reached as `source`, and the event
    // goes back to the sender.
    return IdentityOnly(session, QP_EVENT_UNDELIVERABLE, conference, source);
}

RESULT QP_EventTyping(QP_UserRecord* session, const QpEventConference* conference, const char* source)
{
    return IdentityOnly(session, QP_EVENT_TYPING, conference, source);
}

RESULT QP_EventNotTyping(QP_UserRecord* session, const QpEventConference* conference, const char* source)
{
    return IdentityOnly(session, QP_EVENT_NOT_TYPING, conference, source);
}

RESULT QP_EventInviteNotify(QP_UserRecord* session, const QpEventConference* conference, const char* source)
{
    // Here `source` is the newcomer's DN, not the inviter's: QP_SendInvite sends one such event to
    // each participant for each newcomer.
    return IdentityOnly(session, QP_EVENT_INVITE_NOTIFY, conference, source);
}

RESULT QP_EventRejected(QP_UserRecord* session, const QpEventConference* conference, const char* source)
{
    return IdentityOnly(session, QP_EVENT_REJECTED, conference, source);
}

RESULT QP_EventConferenceClosed(QP_UserRecord* session, const QpEventConference* conference, const char* source)
{
    return IdentityOnly(session, QP_EVENT_CONFERENCE_CLOSED, conference, source);
}

RESULT QP_EventJoined(QP_UserRecord* session, const QpEventConference* conference, const char* source)
{
    return WithFlags(session, QP_EVENT_JOINED, conference, source);
}

RESULT QP_EventLeft(QP_UserRecord* session, const QpEventConference* conference, const char* source)
{
    return WithFlags(session, QP_EVENT_LEFT, conference, source);
}

RESULT QP_EventAutoReply(QP_UserRecord* session, const QpEventConference* conference, const char* recipientDn,
                         const char* text)
{
    // Tested here because WithFlagsAndText passes its text on without a null check.
    if (text == nullptr) return QP_ERR_BAD_PARAMETER;
    return WithFlagsAndText(session, QP_EVENT_AUTO_REPLY, conference, recipientDn, text);
}

RESULT QP_EventInvite(QP_UserRecord* session, const QpEventConference* conference, const char* inviterDn,
                      const char* text)
{
    if (!Usable(conference)) return QP_ERR_BAD_PARAMETER;
    EventFrame payload;
    payload.Conference(*conference);
    // Unlike the auto-reply, an invitation carries no flags word, and its text may be null:
    // QP_SendInvite passes null once the request has fewer texts than invitees.
    payload.Text(text);
    return WriteEvent(session, QP_EVENT_INVITE, inviterDn, payload);
}

RESULT QP_EventFile(QP_UserRecord* session, const QpEventConference* conference, const char* senderDn,
                    const char* fileName, uint32_t fileSize)
{
    // Only a null name is refused. An empty one passes, which is what QP_SendFile hands over when
    // the request has no file name.
    if (!Usable(conference) || fileName == nullptr) return QP_ERR_BAD_PARAMETER;
    EventFrame payload;
    payload.Conference(*conference);
    payload.Word(conference->flags);
    payload.Text(fileName);
    // The size follows the name, after identity and flags. QP_SendFile gives 0 when the size is
    // absent or can't be parsed.
    payload.Word(fileSize);
    return WriteEvent(session, QP_EVENT_FILE, senderDn, payload);
}
