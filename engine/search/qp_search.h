// The engine's interface to directory user searches: a search object made by QPCreateSearch for a user
// who may search, a query on names, user ID, title and department, started on the agent ("createsearch")
// and polled ("getresults"), each user found given as a contact. States: 0 defined, 1 running, 4 stopped
// here, else what the agent last reported (2 and 4 finished, 3 and 5 failed).
#pragma once

#include <cstdint>

#include "engine/objects/qp_objects.h"

#if defined(_WIN32) && !defined(QPENV1_BUILD)
#define QPENV1_SEARCH_API extern "C" __declspec(dllimport)
#else
#define QPENV1_SEARCH_API extern "C"
#endif

using QPSearchHandle = MM_VOID;

inline constexpr uint32_t QP_SEARCH_NO_INDEX = 0xFFFFFFFF;
// Match operators of query fields.
inline constexpr uint8_t QP_MATCH_BEGINS = 19;
inline constexpr uint8_t QP_MATCH_CONTAINS = 17;
inline constexpr uint8_t QP_MATCH_EQUALS = 4;

// A new search of the user with one use; 0xD11C for a user who may not search.
QPENV1_SEARCH_API QPResultCode QPCreateSearch(QPUserHandle user, QPSearchHandle* search);
// A query on first name, last name and full name beginning with the text ("*" removed; nothing left: no
// query). 0xD113 while the search runs.
QPENV1_SEARCH_API QPResultCode QPDefineBasicQuery(QPSearchHandle search, const void* text);
// A query on the given texts (null or empty ones left out), each with its operator.
QPENV1_SEARCH_API QPResultCode QPDefineFullQuery(QPSearchHandle search, const void* firstName, uint8_t firstOp,
                                                 const void* lastName, uint8_t lastOp, const void* userId,
                                                 uint8_t userIdOp, const void* title, uint8_t titleOp,
                                                 const void* department, uint8_t departmentOp);
QPENV1_SEARCH_API QPResultCode QPDefineQuery(QPSearchHandle search, uint8_t op, const void* userId,
                                             const void* firstName, const void* lastName);
// Starts the search on the agent; 0xD122 without a query, 0xD113 while it runs.
QPENV1_SEARCH_API QPResultCode QPSearch(QPSearchHandle search);
// Polls a running search and gives its state, the number of users found and (for an index below it) that
// user as a contact with one more use. Outputs may be null.
QPENV1_SEARCH_API QPResultCode QPGetSearchResults(QPSearchHandle search, uint32_t index, uint16_t* state,
                                                  QPContactHandle* contact, uint32_t* count);
QPENV1_SEARCH_API QPResultCode QPGetSearchStatus(QPSearchHandle search, uint16_t* state);
// Stops a running search here (state 4); the agent is not told; results stay readable.
QPENV1_SEARCH_API QPResultCode QPStopSearch(QPSearchHandle search);
// Drops one use and clears the handle; the last frees the search.
QPENV1_SEARCH_API QPResultCode QPReleaseSearch(QPSearchHandle* search);
