// The position map of a word-level index (packet 5): which document and item a granule belongs to,
// and the granule range of that document. One map entry covers 2^s granules; 16-byte entries hold
// {document, first granule, item, last granule}, 12-byte entries {document, unused, item} and the
// range is then worked out from a table of document starts built on first need. Entries are
// outside input: every read stays inside the entry count IndexInfo checked against the packet.
// One thread at a time.
#pragma once

#include "search/index/index_format.h"
#include "search/retrieve/index_info.h"
#include "search/retrieve/position_map_entries.h"

#include <cstdint>
#include <memory>
#include <vector>

class WGranuleHitToItem final : public GranuleHitToItem {
  public:
    // Takes the reader, entry size, shift and entry count from `info` (borrowed). 0; 0x8082F03A
    // without info; 0x8082F000 when the entry buffer cannot be had.
    HRESULT Init(IndexInfo* info) override;
    // Document, item and the document's first and last granule for granule `g` (any out-parameter
    // may be null). 0; 0x8082F0CE for granule 0, a granule beyond the map or an entry whose range
    // does not hold `g`; read and seek failures.
    HRESULT GetItemData(std::uint32_t g, std::uint32_t* document, std::uint32_t* item, std::uint32_t* first,
                        std::uint32_t* last) override;
    // GetItemData inline for the usual case (none of the out-parameters null): 16-byte entries of a
    // map kept whole in memory and an entry whose range holds `g`; everything else goes GetItemData's way.
    HRESULT ItemDataOf(std::uint32_t g, std::uint32_t* document, std::uint32_t* item, std::uint32_t* first,
                       std::uint32_t* last)
    {
        if (m_entrySize == 16 && m_tableWhole != nullptr && g != 0 && EntryOf(g) <= m_entries) {
            const std::uint8_t* entry = m_tableWhole + std::size_t{EntryOf(g) - 1} * 16;
            const std::uint32_t f = ksift::index::GetU32(entry + 4), l = ksift::index::GetU32(entry + 12);
            if (f <= g && g <= l) {
                *document = ksift::index::GetU32(entry);
                *item = ksift::index::GetU32(entry + 8);
                *first = f;
                *last = l;
                return 0;
            }
        }
        return GetItemData(g, document, item, first, last);
    }
    // The entry of `g` without the cache; first and last as stored (0 with 12-byte entries).
    HRESULT GetItemDataForced(std::uint32_t g, std::uint32_t* document, std::uint32_t* item,
                              std::uint32_t* first, std::uint32_t* last);
    // 0 when granules a and b lie in one document, 1 when not (or when either lies beyond the map
    // or the document table cannot be built).
    int SameDoc(std::uint32_t a, std::uint32_t b);
    // The first granule of document `document` (counted from 1 in granule order). 0; 0x8082F0CE
    // (granule 1) when the map is empty; 0x8082F063 when the map has fewer documents.
    HRESULT ChangeDocToWordGran(std::uint32_t document, std::uint32_t* granule);
    // Builds the table of document starts. 0 or a read failure.
    HRESULT LoadSameDocTable();

  private:
    static constexpr std::uint32_t kRun = 1024;
    bool Starts(std::uint32_t entry) const { return (m_starts[(entry - 1) / 64] >> ((entry - 1) % 64)) & 1; }
    // With the table of starts: the last entry at or before `entry` that begins a document (1 when
    // none does), and the first after it that does (the entry count + 1 when none does).
    std::uint32_t StartAtOrBefore(std::uint32_t entry) const;
    std::uint32_t StartAfter(std::uint32_t entry) const;
    // The number of documents begun in entries 1..entry.
    std::uint32_t DocumentOrdinal(std::uint32_t entry) const;
    std::uint32_t EntryOf(std::uint32_t g) const { return ((g - 1) >> m_shift) + 1; }
    std::uint32_t FirstGranuleOf(std::uint32_t entry) const { return ((entry - 1) << m_shift) + 1; }

    // The entry `at` bytes into the kept map while not all of it has been read, its block read when
    // not yet: null when it cannot be (the file is then read as without the map).
    const std::uint8_t* PartlyKeptEntry(std::size_t at);

    IOBufR* m_reader = nullptr;
    const IndexInfo* m_info = nullptr;
    std::shared_ptr<const PositionMapEntries> m_table;  // read instead of the file when there
    const std::uint8_t* m_tableWhole = nullptr;          // the kept map once all of it has been read
    std::uint32_t m_entrySize = 0;
    std::uint32_t m_map = 0;
    std::uint32_t m_shift = 0;
    std::uint32_t m_entries = 0;
    std::vector<std::uint8_t> m_entry;
    std::vector<std::uint64_t> m_starts;     // bit k-1: entry k begins a document
    std::vector<std::uint32_t> m_runStarts;  // documents begun before each run of 1024 entries
    bool m_loaded = false;
    // The last look-up.
    std::uint32_t m_cacheFirst = 0;
    std::uint32_t m_cacheLast = 0;
    std::uint32_t m_cacheItem = 0;
    std::uint32_t m_cacheDocument = 0xFFFFFFFFu;
};

// The sparse index of the word list (packet 8): where to start reading word records for a word.
class WordIndex {
  public:
    WordIndex() = default;
    WordIndex(const WordIndex&) = delete;
    WordIndex& operator=(const WordIndex&) = delete;
    ~WordIndex();
    // Clones the index reader of `info` (2048-byte buffer) and takes its word-list index in memory
    // when there is one. 0 or the clone's failure.
    HRESULT Init(IndexInfo* info);
    // The word-list offset and ordinal (from 1) of the last index record whose word sorts at or
    // before `word` (zero-terminated): offset 0 and ordinal 1 when none does. 0, or the index
    // record reader's failure.
    HRESULT GetWordListOffset(unsigned short* word, std::uint32_t* offset, std::uint32_t* ordinal);

  private:
    IOBufR m_reader;
    std::uint32_t m_start = 0;
    std::uint32_t m_length = 0;
    std::uint32_t m_records = 0;
    int m_scramble = 0;
    std::shared_ptr<const WordDirectory> m_directory;  // searched instead of the file when there
};
