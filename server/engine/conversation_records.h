// Conversation records for archiving: while an archived user takes part in a conference, its events are
// kept as a field array (a header with the conference identity and its members, then one event array per
// join, rejection, leave, invitation, message or end), cut into segments. A finished segment is lent to
// the program through the application callback (code 10, data: the address of the segment pointer); the
// program takes it by clearing the pointer. A segment the callback refused (non-zero status, pointer
// kept) is reported through code 1000 and handed on again before the next segment.
//
// Every routine runs with the conference locked by its caller. Results are 16-bit codes, 0 = success.
#pragma once

#include <cstdint>

#include "common/conversation/conversation_format.h"  // the event types
#include "server/engine/conferences.h"

inline constexpr uint32_t QP_ARCHIVE_THRESHOLD = 51200;   // message bytes past which a segment is handed on
inline constexpr uint32_t QP_ARCHIVE_CEILING = 0xA00000;  // total of open segments, only reported

// Process-wide accounting. A ceiling above 0x100000 and a threshold above 51200 replace the built-in ones.
RESULT QP_ArchiveStatsInit(QP_Engine* engine, uint32_t ceiling, uint32_t threshold);
RESULT QP_ArchiveStatsTerm();
RESULT QP_ArchiveStatsGet(QP_Engine* engine, uint32_t* threshold, uint32_t* ceiling, uint32_t* total);

// Begins a segment when an archived user takes part. 0xD101 without conference.
RESULT QP_StartConversation(QP_Conference* conference, uint32_t time);
// Each does nothing while no archived user takes part, and begins a segment first when none is open.
RESULT QP_ConversationAddJoin(QP_Conference* conference, const char* dn, const char* givenName,
                              const char* surname, const char* fullName, uint32_t time);
RESULT QP_ConversationAddReject(QP_Conference* conference, const char* dn, const char* givenName,
                                const char* surname, const char* fullName, uint32_t time);
RESULT QP_ConversationAddLeave(QP_Conference* conference, const char* dn, uint32_t time);
// `invitee` is locked by the caller.
RESULT QP_ConversationAddInvite(QP_Conference* conference, const char* inviterDn, uint32_t time,
                                QP_UserRecord* invitee);
RESULT QP_ConversationAddMessage(QP_Conference* conference, const char* senderDn, uint32_t time, const char* body,
                                 uint32_t messageType, const char* plainText);
// Only with an open segment.
RESULT QP_ConversationAddCloseEvent(QP_Conference* conference, uint32_t time);
// Hands the current segment (and any the callback refused before) on; resets the size.
RESULT QP_FlushConversation(QP_Conference* conference);
// Frees the current segment without handing it on (a failed creation).
RESULT QP_FreeConversation(QP_Conference* conference);

// A user's details as records carry them: the DN and the first values of "Given Name", "Surname" and
// "Full Name" (locked user).
struct QpUserDetails {
    std::string dn, givenName, surname, fullName;
};
QpUserDetails QP_CopyUserDetails(QP_UserRecord* user, size_t limit);
