// Search latency through a running archive agent's search service over TLS, asked as qparc asks it
// (common/wire/arc_search_client.h): one log-in, then for each search "/searcharchive" and the first page
// awaited with qparc's pauses, the next page likewise, and the search stopped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/archive_search_latency.h"

namespace archsearch {

struct ServiceTarget {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: no service to time
    std::string ca, user, password;
    std::uint32_t maxHits = 100;  // QP_A_UD_ARC_MAX_HITS, qparc's --max
};

// Times every query (one warm-up, then `repeat` runs of each page) and prints the hits the service
// counted and the p50 / p99 of the first and next page in ms. The agent keeps the dated hits of a month's
// last few queries; with `pushOut` queries (never timed) asked between the runs, each first page is timed
// as a query not asked before. False when the log-in or a search fails.
bool TimeTlsQueries(const ServiceTarget& target, const std::vector<LatencyQuery>& queries,
                    const LatencySettings& settings, const std::vector<LatencyQuery>& pushOut);

}  // namespace archsearch
