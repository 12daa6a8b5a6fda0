// The archive path with the benchmarks' conversation corpus: N conversations spread over the twelve
// months of one year go from the messaging agent's archive queue through its MTP sender, the archive
// agent's receiver and worker into an archive store with its month indexes, and the month indexes are
// updated (after the store, or as conversations arrive) until every conversation is searchable. Reports conversations/s end to end, counts the
// conversations back, archive bytes per conversation (store and index files apart), and the search
// latency of a query set (bench/archive_search_latency.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "bench/archive_tls_latency.h"

namespace archcorpus {

struct CorpusRunSettings {
    std::size_t conversations = 100000;
    std::uint64_t seed = 31;
    bool passphrase = true;
    std::uint32_t pageHits = 10;  // the archive client's page
    int repeat = 100;             // timed runs of each query and page
    // AM_KSUpdateSeconds: 0 updates the month indexes once after the last conversation is stored; more runs
    // the maintenance thread meanwhile, which updates them as conversations arrive, that many seconds
    // after its last update ended.
    std::uint32_t updateSeconds = 0;
    std::uint32_t connections = 1;  // the messaging agent's sender connections
    std::filesystem::path folder;  // emptied first; kept afterwards with `keep`
    bool keep = false;
    // Only the searches, over the store and month indexes that an earlier run of the same corpus (N, seed,
    // passphrase) kept in `folder`: nothing is written, sent or updated, and the folder stays.
    bool searchesOnly = false;
    // With a port: only the search latency through that running archive agent's search service over TLS,
    // whose store holds this corpus (N, seed); nothing is opened or written here.
    archsearch::ServiceTarget service;
    bool freshSearches = true;  // through the service: each timed search as a query not asked before
};

// 0, or 1 when the corpus, the archive or the path cannot be set up or conversations were lost.
int RunCorpus(const CorpusRunSettings& settings);

}  // namespace archcorpus
