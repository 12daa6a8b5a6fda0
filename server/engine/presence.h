// Presence: a user's status with its status and auto-reply texts, the privacy decision of who may see a
// user, the changes of the privacy settings, and the counted watch lists through which status changes
// reach the users that follow them (event 103).
//
// Status values travel as decimal text (QP_A_SZ_STATUS): 0 hidden by privacy, 1 offline, 2 available,
// 3 busy, 4 away, 5 idle, 6 unknown (no directory entry). A client may set only these values.
//
// Every mutual change locks one user record at a time (lock order: user table, user record, session write
// lock); "locked" arguments are records the caller holds. Results are 16-bit codes, 0 = success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/base/fields.h"
#include "server/engine/user_sessions.h"

inline constexpr uint16_t QP_STATUS_HIDDEN = 0;
inline constexpr uint16_t QP_STATUS_OFFLINE = 1;
inline constexpr uint16_t QP_STATUS_AVAILABLE = 2;
inline constexpr uint16_t QP_STATUS_BUSY = 3;
inline constexpr uint16_t QP_STATUS_AWAY = 4;
inline constexpr uint16_t QP_STATUS_IDLE = 5;
inline constexpr uint16_t QP_STATUS_UNKNOWN = 6;

// ---- Status --------------------------------------------------------------------------------------------

// Sets status, status text and auto-reply text from QP_A_SZ_STATUS, QP_A_SZ_STATUS_TEXT and
// QP_A_SZ_MESSAGE_BODY (an absent text clears it) and tells the watchers. 0xD101 a status that is no
// number or lies outside 0..6 (nothing changes then).
RESULT QP_SetStatus(QP_UserRecord* session, FIELD* request);
// QP_A_SZ_STATUS (0 when the requester may not see the user) and, when visible and set, the status text as
// QP_A_SZ_MESSAGE_BODY, appended to *out.
RESULT QP_GetStatus(const char* requesterDn, QP_UserRecord* user, FIELD** out);
// The same two fields for contact lists and search results: status 0 without text when `visible` is 0;
// else from `locked` or the record found by `dn` (not in the table: 1; busy: 0).
RESULT QP_AddStatusFields(QP_UserRecord* locked, const char* dn, int visible, FIELD** out);
// The auto-reply a message to `locked` earns its sender: true with the text when the user is busy or away
// and has one.
bool QP_GetAutoReply(QP_UserRecord* locked, std::string* text) QP_REQUIRES(locked->lock);

// ---- Privacy -------------------------------------------------------------------------------------------

// Whether `requesterDn` may see the user with `settings` (privacy mode and the allow or deny lists).
RESULT QP_PrivacyDecide(const char* requesterDn, FIELD* settings, uint32_t* allowed);
// Whether `viewer` may see the user (`locked`, or found or read by `userDn`). A user always sees itself.
RESULT QP_CheckPrivacy(QP_Engine* engine, QP_UserRecord* viewer, QP_UserRecord* locked, const char* userDn,
                       uint32_t* allowed);
// Whether `viewer` may have the user's client address.
RESULT QP_GetClientAddress(QP_Engine* engine, QP_UserRecord* viewer, QP_UserRecord* user, uint32_t* allowed);
// *allowed 1 when the user may change its privacy settings (vqpBlocking not locked).
RESULT QP_CanUseBlocking(QP_UserRecord* record, uint32_t* allowed);
// Adds one name (QP_A_SZ_BLOCKING_ALLOW_ITEM or QP_A_SZ_BLOCKING_DENY_ITEM) to the user's own list; *out
// receives the modification written. A denied user that watches stops receiving the user's status.
// 0xD11C privacy locked; 0xD128 the user's own DN; 0xD127 already listed; 0xD10E another item tag.
RESULT QP_CreateBlock(QP_UserRecord* session, FIELD* item, FIELD** out);
// Writes a change of the privacy mode or of the user's own lists (modification methods); watchers the
// change shuts out are cut. 0xD11C privacy locked, or the administrator's lists named.
RESULT QP_UpdateBlocking(QP_UserRecord* session, FIELD* request);
// Before the first own privacy change: writes the privacy values the user sees into its own entry.
RESULT QP_StoreDefaultPrivacy(QP_UserRecord* record, FIELD* modification);
// Ends the watching of `user` by a user now denied (`blocked`, or found by `blockedDn`); the blocked user
// receives status 0 once.
RESULT QP_CutWatcher(QP_UserRecord* user, QP_UserRecord* blocked, const char* blockedDn);

// ---- Watchers and subscriptions -----------------------------------------------------------------------

// 0xD139 when the target's privacy refuses the watcher; else counts the watcher up in the target.
RESULT QP_AddWatcher(QP_UserRecord* watcher, QP_UserRecord* lockedTarget) QP_REQUIRES(lockedTarget->lock);
RESULT QP_AddSubscription(QP_UserRecord* lockedUser, QP_UserRecord* target, int* isNew)
    QP_REQUIRES(lockedUser->lock);
RESULT QP_RemoveWatcher(QP_UserRecord* watcher, QP_UserRecord* lockedTarget) QP_REQUIRES(lockedTarget->lock);
// 0xD10E when the user does not follow the target.
RESULT QP_RemoveSubscription(QP_UserRecord* lockedUser, QP_UserRecord* target) QP_REQUIRES(lockedUser->lock);
// Remove at once whatever the count.
RESULT QP_DropWatcher(QP_UserRecord* lockedTarget, QP_UserRecord* watcher) QP_REQUIRES(lockedTarget->lock);
RESULT QP_DropSubscription(QP_UserRecord* target, QP_UserRecord* lockedUser) QP_REQUIRES(lockedUser->lock);
// Counts of one entry (0 when absent); for tests and the console.
uint32_t QP_WatcherCount(QP_UserRecord* lockedTarget, QP_UserRecord* watcher) QP_REQUIRES(lockedTarget->lock);

// Sends the user's status to every watcher (status 0 to a watcher its privacy no longer lets see it).
RESULT QP_NotifyWatchers(QP_UserRecord* user);
// At logout: status 1, texts dropped, watchers told, the contacts no longer followed.
RESULT QP_SetOffline(QP_UserRecord* user);
// After a login reply: the user follows every contact of the reply's QP_A_FA_CONTACT_LIST that lets it.
RESULT QP_WatchContacts(QP_UserRecord* session, FIELD* loginReply);
// Every top-level text of `request` is a DN to follow; each followed user's status reaches the requester
// as event 103 before the reply.
RESULT QP_SubscribeNotify(QP_UserRecord* session, FIELD* request);
RESULT QP_Unsubscribe(QP_UserRecord* session, FIELD* request);
// `user` follows each of `targets` that lets it (watchers first, one target at a time, then the
// subscriptions under the user's lock; a failed half is taken back). Returns the targets now followed.
std::vector<QP_UserRecord*> QP_FollowUsers(QP_UserRecord* user, const std::vector<QP_UserRecord*>& targets);
// Stops following the contacts (method 0 or 2) of the QP_A_FA_CONTACT_LIST in `array`.
RESULT QP_UnwatchContacts(QP_UserRecord* user, FIELD* array);

// Conferences: every participant follows every other (a status event for each new subscription); a
// joining user and the others follow each other; a leaving user and the others stop; all stop at the end.
RESULT QP_ExchangeStatus(const std::vector<QP_UserRecord*>& participants);
RESULT QP_WatchParticipants(QP_UserRecord* user, const std::vector<QP_UserRecord*>& participants);
RESULT QP_UnwatchConference(QP_UserRecord* user, const std::vector<QP_UserRecord*>& participants);
RESULT QP_UnwatchParticipants(const std::vector<QP_UserRecord*>& participants);
