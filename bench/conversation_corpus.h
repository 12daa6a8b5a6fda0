// A deterministic corpus of conversation records for the benchmarks: N conversations of 2-5
// participants drawn from 5000 users, 5-60 messages each of lognormal length, with Zipf-distributed
// words from Debian's word list (wamerican) and a few numbers, punctuation marks and URLs. Each
// conversation is written through the messaging agent's own WriteConversationXml, so the documents are
// exactly what the archive stores. The same seed always gives the same corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qpbench {

// The word list the corpus draws from (Debian's wamerican).
inline constexpr const char* kWordListPath = "/usr/share/dict/american-english";

struct Participant {
    std::string uid, given, surname;
};

struct Conversation {
    std::string sid;  // the record's object ID (the session)
    std::string cid;  // the conversation ID the document carries
    std::vector<const Participant*> participants;
    std::vector<std::string> messages;  // plain texts
    std::string document;               // the conversation XML as the archive stores it
};

class ConversationCorpus {
  public:
    // Loads the word list; false when it cannot be read or holds too few words.
    bool Load(std::uint64_t seed, const std::string& wordList = kWordListPath);

    // Conversation number `n` (from 0): the same for the same seed and n.
    Conversation Make(std::size_t n) const;
    // The same conversation begun at `start` (seconds since 1970) instead of its own time.
    Conversation Make(std::size_t n, std::uint32_t start) const;

    // The vocabulary in rank order (rank 0 most frequent) and the users.
    const std::vector<std::string>& Vocabulary() const { return m_words; }
    const std::vector<Participant>& Users() const { return m_users; }

  private:
    std::string Message(std::mt19937_64& random) const;
    const std::string& ZipfWord(std::mt19937_64& random) const;

    std::uint64_t m_seed = 0;
    std::vector<std::string> m_words;
    std::vector<double> m_zipfCdf;
    std::vector<Participant> m_users;
};

}  // namespace qpbench
