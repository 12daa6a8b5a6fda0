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
#include <utility>
#include <vector>

#include "bench/conversation_corpus.h"
#include "bench/load_util.h"

namespace qpbench {

struct BuildSettings {
    std::size_t conversations = 10000;
    std::size_t batch = 1000;       // records per Generate
    std::size_t squeezeEvery = 10;  // batches between squeezes (and one at the end)
    std::string folder;             // the engine's own folder, empty at the start
    bool squeezeUpdate = true;      // squeeze after the update (else the main + incremental pair stays)
    bool ksiftPlainText = false;    // libksift fed the peers' text instead of the archive's XML
};

using Figures = std::map<std::string, double>;

// Each fills `out`; false (with out["error"]) when the engine failed.
bool BuildKsift(const ConversationCorpus& corpus, const BuildSettings& settings, Figures* out);
bool BuildXapian(const ConversationCorpus& corpus, const BuildSettings& settings, Figures* out);
bool BuildFts5(const ConversationCorpus& corpus, const BuildSettings& settings, Figures* out);

// The query classes, in the order of the numbers MakeQueries gives them.
inline constexpr const char* kQueryClasses[] = {"common", "rare", "AND", "phrase", "prefix"};
// 200 query strings (class, text) drawn deterministically from the vocabulary of the first
// `conversations`: 80 common words, 40 rare ones, 40 rare-and-common pairs, 20 phrases, 20 prefixes.
std::vector<std::pair<int, std::string>> MakeQueries(const ConversationCorpus& corpus, std::size_t conversations,
                                                     std::uint64_t seed);
using loadutil::Percentile;

// Times one query over the newest 1, 12 and 24 of `months` month indexes that the archive's own code
// fills with `perMonth` conversations each, in `folder`. 0, or 1 when the archive cannot be set up.
int RunMonths(const ConversationCorpus& corpus, int months, std::size_t perMonth, std::uint64_t seed,
              const std::string& folder);

// Times the same query strings on the indexes a build run left in `folder` and prints latency per
// query class with libksift/peer ratios and the count differences; with `cold`, also a first page after
// the page cache is dropped. `onlyClass` (a name of kQueryClasses) keeps that class's queries alone, for a
// profile of one class; empty keeps all. 0, or 1 when an index is missing.
int RunQueries(const ConversationCorpus& corpus, std::size_t conversations, std::uint64_t seed,
               const std::string& folder, bool cold, const std::string& onlyClass = {});

// The update every engine's index gets after its build: `apply` sees each added conversation (its number
// and record: 1 % new ones after the corpus) and then each deleted one (its number and null: every tenth).
void ForUpdate(const ConversationCorpus& corpus, const BuildSettings& settings,
               const std::function<void(std::size_t, const Conversation*)>& apply);

// The peers' text of a conversation: participants' names, then the messages, one a line.
std::string PeerNames(const Conversation& c);
std::string PeerBody(const Conversation& c);

// Seconds on a monotonic clock.
double Now();
// The size of a file or of everything below a folder, in bytes.
std::uint64_t DiskBytes(const std::string& path);

}  // namespace qpbench
