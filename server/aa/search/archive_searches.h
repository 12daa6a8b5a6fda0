// Archive searches in the background: "/searcharchive" only records a search, the monitor's thread
// "QPAA-Search-Thread" runs it one page at a time against the month indexes (one page ahead of the client),
// and the client fetches each page with "/getarcresults". Searches that are left alone are given up and
// freed by the monitor. The request routines may be called from any thread; they never wait for the index.
#pragma once

#include <cstdint>

#include "server/aa/store/archive_module.h"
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
inline constexpr const char ARC_SEARCH_THREAD_NAME[] = "QPAA-Search-Thread";

// The part of a logged-in archive session the searches use: the monitor it belongs to and the number that
// tells it from every other session (a search answers only the session that created it).
struct ArchiveSession {
    uint16_t marker = 0xFF00;
    ArchiveSearchMonitor* monitor = nullptr;
    uint64_t id = 0;
};

// Creates the monitor over the engine (for directory look-ups; may be null: "@" values then stay user ids)
// and the module, and starts its thread. 0xD101 without a module or out-pointer; the thread's failure.
RESULT ArcSearchMonitorCreate(QP_Engine* engine, ArchiveModule* module, ArchiveSearchMonitor** monitor);
// Stops the thread (waiting for the page it runs), frees every search and the monitor; clears *monitor.
void ArcSearchMonitorDestroy(ArchiveSearchMonitor** monitor);

// "/searcharchive": takes the search type, maximum, start and finish out of *fields and records the search
// with the rest as its query; *fields becomes the reply (QP_A_UD_OBJECT_ID). 0xD201 without a monitor,
// 0xD10E for a missing number, or a field failure.
RESULT ArcCreateSearch(ArchiveSession* session, FIELD** fields);
// "/getarcresults": the search's status into *reply, with a ready page handed over (the next one is then
// queued). 0xD10E without QP_A_UD_OBJECT_ID, 0xD121 for an unknown search or another session's; a failed search's code.
RESULT ArcGetSearchResults(ArchiveSession* session, FIELD* fields, FIELD** reply);
// "/stopsearch": 0, 0xD10E or 0xD121 (also for another session's search).
RESULT ArcStopSearch(ArchiveSession* session, FIELD* fields);
// "/getarcsession": the stored conversation of a hit's summary, enciphered, into *reply. 0xD22C without the
// summary; archive codes mapped.
RESULT ArcGetSession(ArchiveSession* session, FIELD* fields, FIELD** reply);
