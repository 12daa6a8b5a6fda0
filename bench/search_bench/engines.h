// The engines the search benchmark builds indexes with: libksift as the archive drives it, and two
// peers (Xapian, SQLite FTS5) given the same participants' names and message texts. Each run writes its
// figures as "key value" lines; the driver runs each in a child process of its own to measure its
// peak memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "bench/conversation_corpus.h"

namespace qpbench {

struct BuildSettings {
    std::size_t conversations = 10000;
    std::size_t batch = 1000;       // records per Generate
    std::size_t squeezeEvery = 10;  // batches between squeezes (and one at the end)
    std::string folder;             // the engine's own folder, empty at the start
    bool squeezeUpdate = true;      // squeeze after the update (else the main + incremental pair stays)
};

using Figures = std::map<std::string, double>;

// Each fills `out`; false (with out["error"]) when the engine failed.
bool BuildKsift(const ConversationCorpus& corpus, const BuildSettings& settings, Figures* out);
bool BuildXapian(const ConversationCorpus& corpus, const BuildSettings& settings, Figures* out);
bool BuildFts5(const ConversationCorpus& corpus, const BuildSettings& settings, Figures* out);

// Times the same query strings on the indexes a build run left in `folder` and prints latency per
// query class with libksift/peer ratios and the count differences. 0, or 1 when an index is missing.
int RunQueries(const ConversationCorpus& corpus, std::size_t conversations, std::uint64_t seed,
               const std::string& folder);

// The peers' text of a conversation: participants' names, then the messages, one a line.
std::string PeerNames(const Conversation& c);
std::string PeerBody(const Conversation& c);

// Seconds on a monotonic clock.
double Now();
// The size of a file or of everything below a folder, in bytes.
std::uint64_t DiskBytes(const std::string& path);

}  // namespace qpbench
