// Search latency over an archive module's month indexes, asked the way the archive search service asks
// them for one search: the query fields prepared once (a DN given as user id, a quoted phrase), the query
// text built from them, then for the first page the hit count and the page of hits, for the next page the
// next page of hits (server/aa/search: ArcPrepareQueryFields, BuildArchiveQuery, QPArcCountHits,
// QPArcSearchIndexes). The fields are given plain: the service's deciphering of them is left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/aa/store/archive_module.h"

namespace archsearch {

struct LatencyQuery {
    std::string name;
    std::uint32_t from = 0, to = 0;  // seconds since 1970
    std::string user;                // QP_A_SZ_USERID: a user id, or a DN
    std::string text;                // QP_A_SZ_MESSAGE_BODY: words, or a quoted phrase
    long expected = -1;              // the hits the corpus says it has (-1: not known)
};

struct LatencySettings {
    std::uint32_t pageHits = 10;
    int repeat = 100;
};

// Counts `query`'s hits as the service does (-1 on failure).
long CountHits(ArchiveModule* module, const LatencyQuery& query);
// Times every query (one warm-up, then `repeat` runs of each page) and prints a table of hits and the
// p50 / p99 of the first and next page in ms, and of the first page asked again. Each first page is timed
// after the months dropped what they kept of earlier searches (KSIndex::ForgetSearches), as a query never
// asked before. False when a query fails.
bool TimeQueries(ArchiveModule* module, const std::vector<LatencyQuery>& queries, const LatencySettings& settings);

// The same queries through the archive search service in this process, as qparc asks it (its transport
// left out): "/searcharchive" with the fields enciphered as a client sends them, then "/getarcresults"
// asked at once and again after pauses of 2 ms doubling to 100 ms until the page is ready; the next page
// likewise after the first was fetched, each search after the months dropped what they kept. Prints the
// p50 / p99 of both in ms. False when a query fails.
bool TimeServiceQueries(ArchiveModule* module, const std::vector<LatencyQuery>& queries,
                        const LatencySettings& settings);

}  // namespace archsearch
