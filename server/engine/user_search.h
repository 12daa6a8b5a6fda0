// User search: a user with the search right (vqpQuery "1") creates a search with one request and polls
// its results by search ID. The search runs with the user's scope profile over the directory; each user
// found comes back as a contact (the public view of its effective settings, its DN and its status as far
// as its privacy lets the searcher see it).
//
// The directory filter is built only from the terms a search may use: the person attributes and the
// user-ID attribute, compared with the filter operators (equal, range, presence, contains, begins, ends)
// and grouped with and/or/not; every value is escaped. Anything else in a request is refused.
//
// Results are 16-bit codes, 0 = success.
#pragma once

#include <cstdint>
#include <string>

#include "common/wire/client_result_codes.h"
#include "server/base/fields.h"
#include "server/engine/engine_fields.h"
#include "server/engine/user_sessions.h"

inline constexpr uint16_t QP_SEARCH_CREATED = 0;
inline constexpr uint16_t QP_SEARCH_RUNNING = 1;
inline constexpr uint16_t QP_SEARCH_NOTHING_FOUND = 2;
inline constexpr uint16_t QP_SEARCH_FINISHED = 5;

inline constexpr RESULT QP_ERR_SEARCH_STALE_ID = 0xD114;

// One session's search; guarded by its user's record lock.
struct QP_SearchRecord {
    uint32_t id = 0;
    engine_fields::FieldArray request;
    engine_fields::FieldArray results;
    uint16_t state = QP_SEARCH_CREATED;
    RESULT result = 0;
};

// Checks the right and moves the request into the session's search record (*request is emptied).
// 0xD11C without the right; 0xD101 null arguments.
RESULT QP_CreateSearch(QP_UserRecord* session, FIELD** request);
// Runs the created search on the calling thread; returns the search's result code.
RESULT QP_RunSearch(QP_UserRecord* session);
// State, number of results and the results (a copy while running, else the results themselves).
// 0xD101 no search record; 0xD114 a non-zero ID that is not the record's; else the search's result.
RESULT QP_GetSearchResults(QP_UserRecord* session, uint32_t searchId, uint16_t* state, FIELD** results,
                           uint32_t* count);
RESULT QP_FreeSearch(QP_UserRecord* session);

// The directory filter of a search request into *filter (tags in the engine's naming). A QP_A_SZ_USERID
// value holding "=" without a user-ID attribute is a DN to read directly: *readDn receives it and the
// filter stays empty. Otherwise, on a direct-access connection (`directAccess`) without a user-ID attribute,
// the user ID is also an F_SZ_RDN term with the same value and method. 0xD101 for a term outside what a
// search may use.
RESULT QP_BuildSearchFilter(FIELD* request, const char* userIdAttribute, bool directAccess, FIELD** filter,
                            std::string* readDn);
