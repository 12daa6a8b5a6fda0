// Events pushed onto a session's client connection outside the request/reply flow. Wire form: 4-byte
// little-endian type, 4-byte length of the source text with its NUL, the source text and its NUL, then the
// type's items (conference identity as a 39-byte GUID text, flags, texts with their length words, a 2-byte
// status, a 4-byte size). Each event is built as one frame and handed to the program's event writer
// (QP_SetEventWriter), which owns the connection's output; a lost-connection result clears the session's
// connected flag, so later events to it fail at once with 0x8911.
//
// Callers hold the recipient's record lock (and the conference's lock for conference events).
#pragma once

#include <cstdint>

#include "common/wire/event_types.h"
#include "server/engine/user_sessions.h"

// What a conference event needs of its conference: the GUID text (38 characters) and its flags word.
struct QpEventConference {
    const char* guidText;
    uint32_t flags;
};

// True for the write results that mean the client is gone (88, 0x890F-0x8911, and a timed-out write).
bool QP_IsLostConnection(RESULT rc);

RESULT QP_EventOtherLogin(QP_UserRecord* session);
RESULT QP_EventServerStop(QP_UserRecord* session);
RESULT QP_EventInvalidRecipient(QP_UserRecord* session, const char* text);
RESULT QP_EventStatusChange(QP_UserRecord* session, const char* dn, uint16_t status, const char* statusText);
RESULT QP_EventMessage(QP_UserRecord* session, const QpEventConference* conference, const char* senderDn,
                       const char* body);

// ---- Conference events -----------------------------------------------------------------------------------

// Conference identity only. 0xD101 also for a missing conference.
RESULT QP_EventUndeliverable(QP_UserRecord* session, const QpEventConference* conference, const char* source);
RESULT QP_EventTyping(QP_UserRecord* session, const QpEventConference* conference, const char* source);
RESULT QP_EventNotTyping(QP_UserRecord* session, const QpEventConference* conference, const char* source);
RESULT QP_EventInviteNotify(QP_UserRecord* session, const QpEventConference* conference, const char* source);
RESULT QP_EventRejected(QP_UserRecord* session, const QpEventConference* conference, const char* source);
RESULT QP_EventConferenceClosed(QP_UserRecord* session, const QpEventConference* conference, const char* source);
// Conference identity and flags.
RESULT QP_EventJoined(QP_UserRecord* session, const QpEventConference* conference, const char* source);
RESULT QP_EventLeft(QP_UserRecord* session, const QpEventConference* conference, const char* source);
// Conference identity, flags and the auto-reply text.
RESULT QP_EventAutoReply(QP_UserRecord* session, const QpEventConference* conference, const char* recipientDn,
                         const char* text);
// Conference identity and the invitation text (null: written as absent).
RESULT QP_EventInvite(QP_UserRecord* session, const QpEventConference* conference, const char* inviterDn,
                      const char* text);
// Conference identity, flags, file name and size.
RESULT QP_EventFile(QP_UserRecord* session, const QpEventConference* conference, const char* senderDn,
                    const char* fileName, uint32_t fileSize);
