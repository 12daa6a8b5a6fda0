// Retrieval tests' opened index: an index made by the test-side index maker (or given bytes), held
// in an in-memory stream with its reader and IndexInfo.
#pragma once

#include "search/retrieve/index_info.h"
#include "search/tests/index_maker.h"
#include "search/tests/test_host.h"

#include <memory>

namespace kstest {

class OpenedIndex {
  public:
    // Opens `bytes` as the main index (and `second` as the second one when not empty); *hr receives
    // IndexInfo::Init's result.
    OpenedIndex(const Bytes& bytes, HRESULT* hr, const Bytes& second = {});
    ~OpenedIndex();
    OpenedIndex(const OpenedIndex&) = delete;
    OpenedIndex& operator=(const OpenedIndex&) = delete;

    IndexInfo* Info() { return &m_info; }
    IOBufR* Reader() { return &m_main; }

  private:
    HostState m_host;
    MemoryStream* m_stream = nullptr;
    MemoryStream* m_secondStream = nullptr;
    IOBufR m_main;
    IOBufR m_second;
    IndexInfo m_info;
};

// A one-granule-per-document index: item k (from 1) holds the word "w" exactly when k is in `docs`
// ("z" otherwise), so hit lists of "w" are document numbers.
Bytes DocumentIndex(std::uint32_t documents, const std::vector<std::uint32_t>& docs,
                    const MakerOptions& options = {});

}  // namespace kstest

namespace kstest {

// Where the hit list of `word` lies (relative to the hit-list base) and its hit count; false when the
// index has no such word.
struct WordHitList {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t hits = 0;
};
bool FindWordHits(const Bytes& index, const std::u16string& word, WordHitList* out);

// An index of one item whose word "w" has the hits `numbers`, and where its list lies; empty bytes
// when the maker refuses the numbers.
Bytes OneListIndex(const std::vector<std::uint32_t>& numbers, const MakerOptions& options, WordHitList* list);

}  // namespace kstest
