// Read-only accessors of user records and sessions: the page of logged-in sessions for the web console,
// the name fields other users see (also as the details lists of conferences), the session fields the
// messaging agent shows or logs, the archive flag, and the per-user limits checked against the counts the
// record keeps of its contact list.
//
// Each accessor takes the record lock itself (re-entrant, so a caller that holds it may call them), except
// those noted as taking only the memory lock. Copies into a caller's buffer take at most size - 1 bytes
// and leave the buffer terminated. Results are 16-bit codes, 0 = success.
#pragma once

#include <cstdint>

#include "common/wire/client_result_codes.h"
#include "server/base/fields.h"
#include "server/engine/user_sessions.h"

// One page of logged-in sessions (login time not 0) in table order from *position into `handles` (room
// for *count). On return *count holds the number of handles, *position where the next page starts and
// *more 1 when entries remain. Nothing (0) when an argument is missing or *count is 0; a start beyond the
// table gives an empty page at position 0.
RESULT QP_ListSessions(QP_UserRecord** handles, uint32_t* count, uint32_t* position, int* more);

// The settings value "Full Name", "Given Name" or "Surname" (the first of several); nothing and 0 when
// absent, 0xD132 when empty.
RESULT QP_GetUserFullName(QP_UserRecord* user, char* buffer, uint32_t size);
RESULT QP_GetUserGivenName(QP_UserRecord* user, char* buffer, uint32_t size);
RESULT QP_GetUserSurname(QP_UserRecord* user, char* buffer, uint32_t size);
// A new copy of the user's DN into *dn (free it with MemFree_t).
RESULT QP_CopySessionDN(QP_UserRecord* user, char** dn);
// Appends under `tag` a nested array: QP_A_SZ_DN (type 13), then "Given Name", "Surname" and "Full Name"
// (type 10) as far as present.
RESULT QP_AddUserDetails(QP_UserRecord* user, const char* tag, FIELD** array);
// Over a numeric-tag array whose values are user handles (entries without one skipped): one QP_A_SZ_DN
// per user, or one QP_A_FA_USER_DETAILS per user, appended to *out.
RESULT QP_ListUserDNs(N_FIELD* users, FIELD** out);
RESULT QP_ListUserDetails(N_FIELD* users, FIELD** out);
// *archived = 1 when the user's setting vqpArchive is exactly "1".
RESULT QP_IsArchived(QP_UserRecord* user, uint32_t* archived);

// Session fields.
RESULT QP_GetSessionAddress(QP_UserRecord* session, char* buffer, uint32_t size);
// The user-ID value (*isDn 0) or, without one, the DN (*isDn 1). Memory lock only: never waits for a
// busy record.
RESULT QP_GetSessionDisplayName(QP_UserRecord* session, char* buffer, uint32_t size, int* isDn);
// The client's release text and date: no request carries them, so they read as empty and 0.
RESULT QP_GetSessionClient(QP_UserRecord* session, char* buffer, uint32_t size, uint32_t* releaseDate);
RESULT QP_GetSessionUserAgent(QP_UserRecord* session, char* buffer, uint32_t size);
RESULT QP_GetSessionEngine(QP_UserRecord* session, QP_Engine** engine);

// The limits of the user's settings against the record's contact and folder counts (counted from the
// cached contact list while they are 0): 0xD129 when `adding` more contacts, 0xD12C when one more folder
// would pass the limit.
RESULT QP_CheckContactLimit(QP_UserRecord* user, uint32_t adding);
RESULT QP_CheckFolderLimit(QP_UserRecord* user);
// *locked = 1 when `attribute` is one of the user's vqpLockedAttrList values (any case).
RESULT QP_IsAttributeLocked(QP_UserRecord* user, const char* attribute, uint32_t* locked);
