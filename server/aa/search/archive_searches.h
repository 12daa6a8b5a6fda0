// Archive searches in the background: "/searcharchive" only records a search, the monitor's thread
// "QPAA-Search-Thread" runs it one page at a time against the month indexes (one page ahead of the client),
// and the client fetches each page with "/getarcresults". Searches that are left alone are given up and
// freed by the monitor; a session's searches end with it. No user can take the agent: the searches open
// per user and in all are bounded, so are a page's hits and bytes, and the thread serves the users in
// turn, one page per turn. The request routines may be called from any thread; they never wait for the
// index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/aa/store/archive_module.h"
#include "server/aa/store/archive_result_codes.h"
#include "server/base/fields.h"
#include "server/base/types.h"

struct QP_Engine;
struct ArchiveSearchMonitor;

// The search states the client sees.
enum : uint16_t {
    ARC_SEARCH_LAST_PAGE = 2,  // the last page is ready
    ARC_SEARCH_ABANDONED = 3,  // a ready page waited too long
    ARC_SEARCH_STOPPED = 4,
    ARC_SEARCH_FAILED = 5,    // the failure code is delivered at every fetch
    ARC_SEARCH_FINISHED = 6,  // last page delivered or given up
    ARC_SEARCH_PENDING = 7,   // waits for the search thread
    ARC_SEARCH_RUNNING = 8,
    ARC_SEARCH_PAGE_READY = 9,  // a page is ready and more may follow
};

// Time rules (seconds): a ready page not fetched is abandoned, a finished, failed or abandoned search given
// up, a stopped or finished one freed.
inline constexpr uint32_t ARC_SEARCH_PAGE_WAIT = 300;
inline constexpr uint32_t ARC_SEARCH_IDLE_LIMIT = 1200;
inline constexpr uint32_t ARC_SEARCH_FREE_DELAY = 5;
// The most hits one page holds: a larger page asked for is cut to it (and so are the pages after it).
inline constexpr uint32_t ARC_SEARCH_PAGE_MAX = 1000;
// The most bytes of results one page holds (whole sessions, or the results text): a page is cut after the
// hit that reaches it (it holds at least one hit), and the next page goes on from there.
inline constexpr size_t ARC_SEARCH_PAGE_BYTES = 2 * 1024 * 1024;
// Open searches (neither stopped nor finished) one user may have, and the agent in all; a search past
// either is refused with its code.
inline constexpr size_t ARC_SEARCH_USER_MAX = 8;
inline constexpr size_t ARC_SEARCH_TOTAL_MAX = 64;
inline constexpr const char ARC_SEARCH_THREAD_NAME[] = "QPAA-Search-Thread";

// The part of a logged-in archive session the searches use: the monitor it belongs to, the number that
// tells it from every other session (a search answers only the session that created it) and the user's DN
// (searches are counted and served per user).
struct ArchiveSession {
    uint16_t marker = 0xFF00;
    ArchiveSearchMonitor* monitor = nullptr;
    uint64_t id = 0;
    std::string dn;
};

// Creates the monitor over the engine (for directory look-ups; may be null: "@" values then stay user ids)
// and the module, and starts its thread. 0xD101 without a module or out-pointer; the thread's failure.
RESULT ArcSearchMonitorCreate(QP_Engine* engine, ArchiveModule* module, ArchiveSearchMonitor** monitor);
// How long the search thread sleeps when it finds nothing to run and nothing wakes it (ms; 0: the default
// 500). Only the time rules wait for it: a created search or a fetched page wakes the thread at once.
// For tests; set it while no monitor runs.
void ArcSetSearchIdlePause(uint32_t ms);
// Stops the thread (waiting for the page it runs), frees every search and the monitor; clears *monitor.
void ArcSearchMonitorDestroy(ArchiveSearchMonitor** monitor);

// "/searcharchive": takes the search type, maximum, start and finish out of *fields and records the search
// with the rest as its query; *fields becomes the reply (QP_A_UD_OBJECT_ID). 0xD201 without a monitor,
// 0xD10E for a missing number, 0xD242 / 0xD243 when the user's / the agent's open searches are at their
// bound, or a field failure.
RESULT ArcCreateSearch(ArchiveSession* session, FIELD** fields);
// "/getarcresults": the search's status into *reply, with a ready page handed over (the next one is then
// queued). 0xD10E without QP_A_UD_OBJECT_ID, 0xD121 for an unknown search or another session's; a failed search's code.
RESULT ArcGetSearchResults(ArchiveSession* session, FIELD* fields, FIELD** reply);
// "/stopsearch": 0, 0xD10E or 0xD121 (also for another session's search).
RESULT ArcStopSearch(ArchiveSession* session, FIELD* fields);
// Stops every search of the session (its logout or the end of its connection); their pages are dropped.
void ArcEndSearches(ArchiveSession* session);
// "/getarcsession": the stored conversation of a hit's summary, enciphered, into *reply. 0xD22C without the
// summary; archive codes mapped.
RESULT ArcGetSession(ArchiveSession* session, FIELD* fields, FIELD** reply);
// The same, and on success *read tells which conversation was read (its sid, conversation id, start and
// participants, as the stored record gives them) for the agent's log.
RESULT ArcGetSessionTold(ArchiveSession* session, FIELD* fields, FIELD** reply, std::string* read);
