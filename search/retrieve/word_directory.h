// The word-list index of an index (packet 8) held in memory: where a term's word records begin is
// found by binary search over it instead of a walk from its first record. A retrieve object keeps
// the directories of the indexes it searched (WordDirectoryCache) so that a query pays for none.
// Index files are outside input: a word-list index that is damaged or out of order is searched
// record by record as it stands, with the answers and failures a walk over the file would give.
// One thread at a time.
#pragma once

#include "search/index/index_stream.h"
#include "search/retrieve/index_part_cache.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class IndexInfo;

class WordDirectory {
  public:
    // Reads the word-list index IndexInfo names whole through a clone of its main reader and takes
    // every record. 0, or ReadMainBytes's failure (the file ends inside the packet: look-ups then
    // walk the file); a damaged record ends the directory there and is kept as the answer for words
    // past it.
    HRESULT Load(const IndexInfo& info);
    // The word-list offset and ordinal (from 1) of the last record whose word sorts at or before
    // `word` (zero-terminated): offset 0 and ordinal 1 when none does. 0, or the failure of the
    // record a walk would have met first.
    HRESULT Find(unsigned short* word, std::uint32_t* offset, std::uint32_t* ordinal) const;
    std::size_t Records() const { return m_entries.size(); }

  private:
    struct Entry {
        std::uint32_t word;  // first character in m_chars
        std::uint32_t offset;
        std::uint32_t ordinal;
    };
    unsigned short* WordOf(const Entry& e) const { return const_cast<unsigned short*>(&m_chars[e.word]); }

    std::vector<unsigned short> m_chars;  // every record's word, zero-terminated, one after another
    std::vector<Entry> m_entries;
    bool m_sorted = true;     // each word sorts after the one before
    HRESULT m_tail = 0;       // what reading the record after the last entry gave, when a failure
};

// Directories of the indexes searched lately, by the index information that names the packet
// (place, length, checksum, record count). Indexes without a word-list checksum are not kept: a
// rewritten file could not be told from the one read before.
class WordDirectoryCache {
  public:
    // The directory of the index `info` describes, read now when it is not kept. Null with *hr set
    // when it cannot be read (the caller then reads the file as before).
    std::shared_ptr<const WordDirectory> Get(const IndexInfo& info, HRESULT* hr);

  private:
    IndexPartCache<WordDirectory> m_kept;
};
