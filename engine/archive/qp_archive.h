// The engine's interface to the archive agent's search service: an archive user logged in on a
// connection of its own, searches over the archived conversations polled page by page, each hit's
// session summary, the archived session behind a hit with its events, and conference searches that
// gather every archived session of one conversation.
//
// Every object is a counted handle owned by the caller until its QPArcRelease... call. The objects keep
// their archive user in use: QPArcLogout closes the connection at once, and a later call on an object
// of that user answers 0x890F (its release still works). Results: 0, 0xD101 null handle or output, 0xD113
// running search, 0xD116 index beyond a list, 0xD10E missing value, 0xD11D text too long or buffer too
// small, 0xD120 not an archive search, 0xD122 no query, 0xD13B no summary, 0xD13C no session, 0xD13E no
// events, 0xD145 event without type, the archive's refusals (0xD13C, 0xD147, 0xD148 for its store codes)
// and transport codes 0x89xx. Texts cross in the engine's interface encoding; times are seconds since
// 1970 (UTC).
#pragma once

#include <cstdint>

#include "engine/session/qp_session.h"

#if defined(_WIN32) && !defined(QPENV1_BUILD)
#define QPENV1_ARCHIVE_API extern "C" __declspec(dllimport)
#else
#define QPENV1_ARCHIVE_API extern "C"
#endif

using QPArcUserHandle = MM_VOID;
using QPArcSearchHandle = MM_VOID;
using QPArcResultsHandle = MM_VOID;
using QPArcResultHandle = MM_VOID;
using QPArcSessionHandle = MM_VOID;
using QPArcEventHandle = MM_VOID;
using QPArcConferenceHandle = MM_VOID;

// Search states: 0 defined, 1 started, then the archive's: 2 complete, 3 expired, 4 stopped, 5 failed,
// 6 closed, 7 queued, 8 searching, 9 a page ready and more follow.
inline constexpr uint16_t QP_ARC_STATE_DEFINED = 0;
inline constexpr uint16_t QP_ARC_STATE_STARTED = 1;
inline constexpr uint16_t QP_ARC_STATE_COMPLETE = 2;
inline constexpr uint16_t QP_ARC_STATE_STOPPED = 4;
inline constexpr uint16_t QP_ARC_STATE_FAILED = 5;
inline constexpr uint16_t QP_ARC_STATE_QUEUED = 7;
inline constexpr uint16_t QP_ARC_STATE_SEARCHING = 8;
inline constexpr uint16_t QP_ARC_STATE_PAGE_READY = 9;

// Log-in on a new connection (TLS first); 0 or 0xD10B hand out the user, anything else none. The DN may
// be null. The callback sees only the connection's wait polls (type 120).
QPENV1_ARCHIVE_API QPResultCode QPArcLogin(const void* userId, const void* password, const void* dn,
                                           const void* server, uint16_t port, QPEventCallback callback,
                                           uintptr_t context, QPArcUserHandle* user);
// Sends "logout", closes the connection and clears the handle whatever the answer; the request's result.
QPENV1_ARCHIVE_API QPResultCode QPArcLogout(QPArcUserHandle* user);

QPENV1_ARCHIVE_API QPResultCode QPArcCreateSearch(QPArcUserHandle user, QPArcSearchHandle* search);
// Replaces the query (user ID and text may be null or empty; both times always go out).
QPENV1_ARCHIVE_API QPResultCode QPArcDefineQuery(QPArcSearchHandle search, const void* userId, uint32_t start,
                                                 uint32_t end, const void* text);
QPENV1_ARCHIVE_API QPResultCode QPArcAddParticipant(QPArcSearchHandle search, const void* userId);
// Starts the search for hits first .. first + count - 1, delivering at most up to hit first + max - 1.
QPENV1_ARCHIVE_API QPResultCode QPArcRangedSearch(QPArcSearchHandle search, uint32_t first, uint32_t count,
                                                  uint32_t max);
QPENV1_ARCHIVE_API QPResultCode QPArcSearch(QPArcSearchHandle search, uint32_t count, uint32_t max);
QPENV1_ARCHIVE_API QPResultCode QPArcGetSearchID(QPArcSearchHandle search, uint32_t* id);
// One poll: the state, a page of hits when one came (else null) and the page's hit count.
QPENV1_ARCHIVE_API QPResultCode QPArcGetResults(QPArcSearchHandle search, uint16_t* state,
                                                QPArcResultsHandle* results, uint32_t* count);
QPENV1_ARCHIVE_API QPResultCode QPArcStopSearch(QPArcSearchHandle search);
QPENV1_ARCHIVE_API QPResultCode QPArcReleaseSearch(QPArcSearchHandle* search);

QPENV1_ARCHIVE_API QPResultCode QPArcGetAvailHits(QPArcResultsHandle results, uint32_t* hits);
QPENV1_ARCHIVE_API QPResultCode QPArcGetSearchResult(QPArcResultsHandle results, uint32_t index,
                                                     QPArcResultHandle* hit);
QPENV1_ARCHIVE_API QPResultCode QPArcReleaseResults(QPArcResultsHandle* results);

QPENV1_ARCHIVE_API QPResultCode QPArcGetSessionStartTime(QPArcResultHandle hit, uint32_t* time);
QPENV1_ARCHIVE_API QPResultCode QPArcGetParticipantCount(QPArcResultHandle hit, uint32_t* count);
QPENV1_ARCHIVE_API QPResultCode QPArcGetParticipant(QPArcResultHandle hit, uint32_t index, void* text,
                                                    uint32_t size);
QPENV1_ARCHIVE_API QPResultCode QPArcGetParticipantFirstName(QPArcResultHandle hit, uint32_t index, void* text,
                                                             uint32_t size);
QPENV1_ARCHIVE_API QPResultCode QPArcGetParticipantLastName(QPArcResultHandle hit, uint32_t index, void* text,
                                                            uint32_t size);
QPENV1_ARCHIVE_API QPResultCode QPArcGetParticipantFullName(QPArcResultHandle hit, uint32_t index, void* text,
                                                            uint32_t size);
// The summary's plain text: entities decoded, line ends removed.
QPENV1_ARCHIVE_API QPResultCode QPArcGetSummaryText(QPArcResultHandle hit, void* text, uint32_t size);
// The hit's archived session, fetched once and kept by the hit; each call is one more use of it.
QPENV1_ARCHIVE_API QPResultCode QPArcGetSession(QPArcResultHandle hit, QPArcSessionHandle* session);
QPENV1_ARCHIVE_API QPResultCode QPArcReleaseSearchResult(QPArcResultHandle* hit);

QPENV1_ARCHIVE_API QPResultCode QPArcSessionGetStartTime(QPArcSessionHandle session, uint32_t* time);
QPENV1_ARCHIVE_API QPResultCode QPArcSessionGetParticipantCount(QPArcSessionHandle session, uint32_t* count);
QPENV1_ARCHIVE_API QPResultCode QPArcSessionGetParticipant(QPArcSessionHandle session, uint32_t index, void* text,
                                                           uint32_t size);
QPENV1_ARCHIVE_API QPResultCode QPArcSessionGetParticipantFirstName(QPArcSessionHandle session, uint32_t index,
                                                                    void* text, uint32_t size);
QPENV1_ARCHIVE_API QPResultCode QPArcSessionGetParticipantLastName(QPArcSessionHandle session, uint32_t index,
                                                                   void* text, uint32_t size);
QPENV1_ARCHIVE_API QPResultCode QPArcSessionGetParticipantFullName(QPArcSessionHandle session, uint32_t index,
                                                                   void* text, uint32_t size);
QPENV1_ARCHIVE_API QPResultCode QPArcGetEventCount(QPArcSessionHandle session, uint32_t* count);
// Each event holds one use of its session.
QPENV1_ARCHIVE_API QPResultCode QPArcGetEvent(QPArcSessionHandle session, uint32_t index, QPArcEventHandle* event);
QPENV1_ARCHIVE_API QPResultCode QPArcSessionGetStartEvent(QPArcSessionHandle session, QPArcEventHandle* event);
QPENV1_ARCHIVE_API QPResultCode QPArcSessionGetEndEvent(QPArcSessionHandle session, QPArcEventHandle* event);
QPENV1_ARCHIVE_API QPResultCode QPArcReleaseSession(QPArcSessionHandle* session);

// Event types: 1 joined, 2 declined, 3 left, 4 invited another user, 5 status, 6 message, 7 file,
// 8 undeliverable, 9 conversation closed.
QPENV1_ARCHIVE_API QPResultCode QPArcGetEventType(QPArcEventHandle event, uint32_t* type);
QPENV1_ARCHIVE_API QPResultCode QPArcGetEventTime(QPArcEventHandle event, uint32_t* time);
QPENV1_ARCHIVE_API QPResultCode QPArcGetEventTextType(QPArcEventHandle event, uint32_t* type);
QPENV1_ARCHIVE_API QPResultCode QPArcGetEventTextLength(QPArcEventHandle event, uint32_t* size);
QPENV1_ARCHIVE_API QPResultCode QPArcGetEventText(QPArcEventHandle event, void* text, uint32_t size);
// Texts with a length: a null buffer only stores the size the text needs in *size.
QPENV1_ARCHIVE_API QPResultCode QPArcGetEventClearText(QPArcEventHandle event, void* text, uint32_t* size);
QPENV1_ARCHIVE_API QPResultCode QPArcGetEventSourceLength(QPArcEventHandle event, uint32_t* size);
QPENV1_ARCHIVE_API QPResultCode QPArcGetEventSource(QPArcEventHandle event, void* text, uint32_t size);
QPENV1_ARCHIVE_API QPResultCode QPArcGetEventSourceFirstName(QPArcEventHandle event, void* text, uint32_t* size);
QPENV1_ARCHIVE_API QPResultCode QPArcGetEventSourceLastName(QPArcEventHandle event, void* text, uint32_t* size);
QPENV1_ARCHIVE_API QPResultCode QPArcGetEventSourceFullName(QPArcEventHandle event, void* text, uint32_t* size);
QPENV1_ARCHIVE_API QPResultCode QPArcGetEventTarget(QPArcEventHandle event, void* text, uint32_t* size);
QPENV1_ARCHIVE_API QPResultCode QPArcGetEventTargetFirstName(QPArcEventHandle event, void* text, uint32_t* size);
QPENV1_ARCHIVE_API QPResultCode QPArcGetEventTargetLastName(QPArcEventHandle event, void* text, uint32_t* size);
QPENV1_ARCHIVE_API QPResultCode QPArcGetEventTargetFullName(QPArcEventHandle event, void* text, uint32_t* size);
QPENV1_ARCHIVE_API QPResultCode QPArcReleaseEvent(QPArcEventHandle* event);

// A started search for every archived session of the hit's conversation within two days of the hit.
QPENV1_ARCHIVE_API QPResultCode QPArcCreateRangedConferenceSearch(QPArcResultHandle hit, uint32_t first,
                                                                  uint32_t count, uint32_t max,
                                                                  QPArcSearchHandle* search);
QPENV1_ARCHIVE_API QPResultCode QPArcCreateConferenceSearch(QPArcResultHandle hit, uint32_t count, uint32_t max,
                                                            QPArcSearchHandle* search);
// One poll; a null *conference receives a new record, a given one collects the new sessions.
QPENV1_ARCHIVE_API QPResultCode QPArcGetConferenceResults(QPArcSearchHandle search, uint16_t* state,
                                                          QPArcConferenceHandle* conference, uint32_t* count);
QPENV1_ARCHIVE_API QPResultCode QPArcConferenceGetAvailHits(QPArcConferenceHandle conference, uint32_t* hits);
QPENV1_ARCHIVE_API QPResultCode QPArcConferenceGetStartTime(QPArcConferenceHandle conference, uint32_t* time);
QPENV1_ARCHIVE_API QPResultCode QPArcConferenceGetEndTime(QPArcConferenceHandle conference, uint32_t* time);
QPENV1_ARCHIVE_API QPResultCode QPArcConferenceGetParticipantCount(QPArcConferenceHandle conference,
                                                                   uint32_t* count);
QPENV1_ARCHIVE_API QPResultCode QPArcConferenceGetParticipant(QPArcConferenceHandle conference, uint32_t index,
                                                              void* text, uint32_t size);
QPENV1_ARCHIVE_API QPResultCode QPArcConferenceGetParticipantFirstName(QPArcConferenceHandle conference,
                                                                       uint32_t index, void* text, uint32_t size);
QPENV1_ARCHIVE_API QPResultCode QPArcConferenceGetParticipantLastName(QPArcConferenceHandle conference,
                                                                      uint32_t index, void* text, uint32_t size);
QPENV1_ARCHIVE_API QPResultCode QPArcConferenceGetParticipantFullName(QPArcConferenceHandle conference,
                                                                      uint32_t index, void* text, uint32_t size);
QPENV1_ARCHIVE_API QPResultCode QPArcConferenceGetSessionCount(QPArcConferenceHandle conference, uint32_t* count);
// A new session record (not kept by the conference); an entry without text gives a null session.
QPENV1_ARCHIVE_API QPResultCode QPArcConferenceGetSession(QPArcConferenceHandle conference, uint32_t index,
                                                          QPArcSessionHandle* session);
QPENV1_ARCHIVE_API QPResultCode QPArcReleaseConference(QPArcConferenceHandle* conference);
