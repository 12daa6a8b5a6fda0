// Conferences: the shared record of every exchange of messages, with its identity (a GUID: creation
// time, conference number, the agent's address and port, and the number of the current conversation
// segment), the users taking part (participants) and those invited but not yet joined (invitees). The
// process-wide conference list holds every open conference; each user record lists the user's own
// conferences, so a request reaches only a conference its user belongs to. The conference monitor
// ("QPMA-CMThread") hands on the conversation segment of archived conferences that have been idle.
//
// References: the list holds one, every entry of a user's conference list one, and every operation one
// from its look-up to its end; the last one gone frees the conference (handing its segment on first).
// Lock order: conference list, conference, user table, user record (one at a time), session write lock.
// Results are 16-bit codes, 0 = success.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server/base/fields.h"
#include "server/base/guid.h"
#include "server/engine/session_events.h"
#include "server/engine/user_sessions.h"

inline constexpr uint32_t QP_CONF_ARCHIVED = 0x1;        // flags: an archived user takes part
inline constexpr uint32_t QP_CONF_CLOSED = 0x10000000;   // flags: closed by a reject or leave
inline constexpr uint8_t QP_CONF_JOINED = 0;             // method of a user's entry once taking part
inline constexpr uint8_t QP_CONF_INVITED = 5;            // method of a user's entry while only invited

inline constexpr RESULT QP_ERR_NOT_INVITED = 0xD10D;         // join or reject by a user who is no invitee
inline constexpr RESULT QP_ERR_NO_CONFERENCE = 0xD12B;       // no such conference among the user's own
inline constexpr RESULT QP_ERR_NOBODY_INVITED = 0xD135;      // an invitation reached nobody
// A user would have created more open conferences than the limit: the client's "server is busy" code, so
// the user's client asks for fewer conferences rather than failing outright.
inline constexpr RESULT QP_ERR_CONFERENCE_LIMIT = 0xD123;
inline constexpr uint32_t QP_CONFERENCE_LIMIT_DEFAULT = 1000;  // open conferences per creator

struct QP_Conference {
    QP_Engine* engine = nullptr;
    uint16_t segmentCounter = 0;
    Guid identity{};
    std::vector<QP_UserRecord*> participants;
    std::vector<QP_UserRecord*> invitees;
    uint32_t creationTime = 0;
    uint32_t lastActivity = 0;
    uint32_t flags = 0;
    FIELD* segment = nullptr;       // the current conversation segment, or none
    uint32_t segmentSize = 0;       // bytes of message bodies in it
    std::vector<FIELD*> unclaimed;  // finished segments the callback did not take, oldest first
    uint16_t archivedCount = 0;
    std::atomic<uint32_t> references{1};
    std::recursive_mutex lock;      // guards every field above but the references
    // The DN of the user it counts against under the limit while it is listed: set before it is listed,
    // never changed after, so read without the lock.
    std::string creator;

    ~QP_Conference();
};

// The conference's identity as text and its flags, as the event builders take them.
struct QpConferenceView {
    char guid[GUID_TEXT_LENGTH + 1] = {};
    QpEventConference event{guid, 0};
    explicit QpConferenceView(const QP_Conference& conference);
};

// ---- Service ---------------------------------------------------------------------------------------------

// Creates the conference list and starts the monitor with `idleMinutes` × 60 s (300 s for 0).
RESULT QP_ConferenceInit(QP_Engine* engine, uint16_t idleMinutes);
// Stops the monitor and flushes and frees every conference still allocated. Returns 0.
RESULT QP_ConferenceTerm(QP_Engine* engine);
// The number of open conferences into *count. 0xD101 null arguments.
RESULT QP_GetConferenceCount(QP_Engine* engine, uint32_t* count);
// Sets how many open conferences one user may have created (0: the default, 1000): a conference counts
// against its creator until it closes, whoever takes part or is invited, so nobody can fill another
// user's room. A creation past it is refused with 0xD123.
void QP_SetConferenceLimit(uint32_t limit);
// Replaces the monitor's idle time (seconds, 0 allowed): for tests that cannot wait minutes.
void QP_SetConferenceIdleSeconds(uint32_t seconds);
// One pass of the monitor: hands on the segment of every open archived conference idle for the idle time.
RESULT QP_ConferenceMonitorPass(QP_Engine* engine);

// ---- Requests --------------------------------------------------------------------------------------------

// The members are the creator and the users of the request's top-level QP_A_SZ_DN fields of method 0; every
// two of them must be allowed to reach each other (else 0xD139), and the creator must have room under the
// conference limit (else 0xD123). Reply: QP_A_FA_CONVERSATION with QP_A_SZ_OBJECT_ID and
// QP_A_SZ_OBJECT_FLAGS. 0xD101 null arguments or an identity with a part 1.
RESULT QP_CreateConference(QP_UserRecord* session, FIELD** request);
// Reply: QP_A_SZ_OBJECT_FLAGS, QP_A_FA_CONTACT_LIST (participants) and the remaining invitees.
RESULT QP_JoinConference(QP_UserRecord* session, FIELD** request);
RESULT QP_RejectConference(QP_UserRecord* session, FIELD* request);
RESULT QP_LeaveConference(QP_UserRecord* session, FIELD* request);

// ---- For the engine's other operations ---------------------------------------------------------------

// Leaves (or rejects) every conference of the user: at logout and when a session is taken over.
RESULT QP_LeaveAllConferences(QP_UserRecord* session);
// One more reference; null for null.
QP_Conference* QP_AddRefConference(QP_Conference* conference);
// Drops one reference (or, with `force`, frees the conference at once) and clears *conference.
RESULT QP_ReleaseConference(QP_Conference** conference, int force);
// The request's conference among the session's own (one reference taken), or without a session among
// all open conferences. 0xD12B not found.
RESULT QP_LookupConference(QP_UserRecord* session, FIELD* request, QP_Conference** conference);
// Adds the conference to the user's list (one more reference), invited (method 5) or taking part.
RESULT QP_AttachConference(QP_UserRecord* user, QP_Conference* conference, int invited);
// The current time, seconds since 1970.
uint32_t QP_ConferenceNow();
