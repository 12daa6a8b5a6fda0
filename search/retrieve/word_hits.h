// Hit lists of a word-level index, where hits are word positions (granules): WordGranuleHit is one
// hit (a single granule or a run of granules that belong together), WordCompressedIndexStream a
// list of such hits in the compressed coding (a run stands between the markers -1 and -2),
// ROVirtualWordCompressedIndexStream the same list read in place from the index file through a
// buffer of its own, WordHitInfoStream one relevance per hit and WordDocHitInfoStream one record
// per document of a word register.
//
// Lists read from an index are outside input: a run cut short, a marker out of place or numbers
// that do not ascend end the list with 0x8082F0CA instead of being taken as hits. One thread at a
// time; no exceptions.
#pragma once

#include "search/retrieve/hit_streams.h"
#include "search/retrieve/retrieve_results.h"

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

// Lists of this many bytes or more are read in place rather than loaded.
inline constexpr std::uint32_t kInPlaceListBytes = 100001;
inline constexpr ULONG kInPlaceBuffer = 20000;

class WordGranuleHit final : public GranuleHit {
  public:
    // An empty hit. 0.
    HRESULT Init();
    // The first granule (0 when empty).
    std::uint32_t GetNextHit() override { return m_first; }
    // Both inline: every granule read or written passes them.
    void Reset() override
    {
        m_first = m_last = 0;
        m_granules.clear();
        m_status = 0;
    }
    // Appends granule `g` (and makes it the last). A failed allocation is kept for Status().
    void SetNextHit(std::uint32_t g) override
    {
        try {
            m_granules.push_back(g);
            m_last = g;
        } catch (const std::bad_alloc&) {
            m_status = KS_E_RET_MEMORY;
        }
    }
    std::uint32_t GetFirstHit() override { return m_first; }
    void SetFirstHit(std::uint32_t g) override { m_first = g; }
    std::uint32_t First() const { return m_first; }
    std::uint32_t Last() const { return m_last; }
    bool Empty() const { return m_first == 0; }
    const std::vector<std::uint32_t>& Granules() const { return m_granules; }

    // Appends `other` after this hit: granules of `other` not above this hit's last are dropped.
    // 0, or 0x8082F000 when memory runs out.
    HRESULT Concat(const WordGranuleHit& other);
    // Unites `other` into this hit (each granule once, ascending). `other` may be emptied.
    // 0, or 0x8082F000.
    HRESULT Merge(WordGranuleHit& other);
    // 0, or 0x8082F000 once an append failed since the last Reset.
    HRESULT Status() const { return m_status; }
    // Exchanges the two hits' granules (no copy).
    void Swap(WordGranuleHit& other) noexcept
    {
        std::swap(m_first, other.m_first);
        std::swap(m_last, other.m_last);
        m_granules.swap(other.m_granules);
        std::swap(m_status, other.m_status);
    }

  private:
    std::uint32_t m_first = 0;
    std::uint32_t m_last = 0;
    std::vector<std::uint32_t> m_granules;
    HRESULT m_status = 0;
};

class WordCompressedIndexStream : public CompressedIndexStream {
  public:
    // An empty, writable list. 0 or a store failure.
    HRESULT Init(IndexInfo* info);
    // Loads the `length` bytes at `offset` (past the index's hit-list base) of `in`; `hits` is the
    // word record's hit count. As CompressedIndexStream::Init.
    virtual HRESULT Init(IndexInfo* info, IOBufR* in, std::uint32_t offset, std::uint32_t length,
                         std::uint32_t hits);

    // 0 with the next hit in `hit` (a WordGranuleHit receives every granule of a run, another
    // GranuleHit its first granule); 1 at the end; 0x8082F0CA for a run without its closing
    // marker, a misplaced marker or granules that do not ascend; 0x8004F050 for a damaged coding.
    HRESULT GetNextGranuleHit(GranuleHit* hit) override;
    // GetNextGranuleHit for a word hit known as such, passing over the hits that begin below `bound`
    // (counted in *skipped).
    HRESULT NextHit(WordGranuleHit* hit, std::uint32_t bound, std::uint32_t* skipped);
    // The next hit for a reader that takes single granules apart (nearly every hit is one): 0 with
    // the granule in *single when the hit is one granule (`run` is then left as it was), kReadRun
    // with the hit in `run` when it holds several; else as NextHit (1 at the end, or the damage).
    static constexpr HRESULT kReadRun = 2;
    HRESULT NextSingleOrRun(std::uint32_t* single, WordGranuleHit* run);
    // The next hits while they are single granules coded as plain steps, up to `room`, into `out`:
    // how many (0 when the next hit is coded otherwise, for NextSingleOrRun).
    std::size_t NextSingles(std::uint32_t* out, std::size_t room)
    {
        const std::size_t n = m_broken ? 0 : NextSteps(m_readLast, out, room);
        if (n != 0) m_readLast = out[n - 1];
        return n;
    }
    // Passes over the single-granule hits below `bound` that follow the last hit read, as far as
    // whole elements of the coding allow (it stops at a run); returns how many it passed. The next
    // NextHit reads on from there.
    std::uint32_t PassBelow(std::uint32_t bound)
    {
        if (m_broken || bound <= m_readLast + 1) return 0;
        return SkipBelow(bound, m_readLast, &m_readLast);
    }
    // Appends `hit` (as a run when it holds more than one granule). 0, or 0x8082F0CA (nothing
    // written) for a hit that does not start after the last one written.
    HRESULT SetNextGranuleHit(GranuleHit* hit) override;
    // SetNextGranuleHit for a word hit known as such.
    HRESULT AppendHit(const WordGranuleHit& hit);
    void Rewind() override;
    // Hits appended (or the word record's count for a loaded list).
    std::uint32_t HitCount() const { return m_hits; }

  protected:
    void SetLoadedHits(std::uint32_t hits) { m_hits = hits; }

  private:
    template <class Hit>
    HRESULT ReadHit(Hit* hit, std::uint32_t bound, std::uint32_t* skipped);
    HRESULT Broken();
    std::uint32_t m_hits = 0;
    std::uint32_t m_readLast = 0;   // last granule delivered
    std::uint32_t m_writeLast = 0;  // last granule written
    bool m_broken = false;
};

class ROVirtualWordCompressedIndexStream final : public WordCompressedIndexStream {
  public:
    ROVirtualWordCompressedIndexStream() = default;
    ~ROVirtualWordCompressedIndexStream() override;
    // Clones `in` with a 20000-byte buffer and reads the list there. 0, a clone or seek failure.
    HRESULT Init(IndexInfo* info, IOBufR* in, std::uint32_t offset, std::uint32_t length,
                 std::uint32_t hits) override;
    // 0 and the next byte; 1 past the list's last byte or when the file ends early.
    HRESULT GetCharFromStream(unsigned char* out) override;
    void Rewind() override;

  protected:
    HRESULT ReadBytes(unsigned char* out, ULONG length, ULONG* got) override;

  private:
    IOBufR m_clone;
    std::uint32_t m_start = 0;
    std::uint32_t m_length = 0;
    std::uint32_t m_left = 0;
};

// One relevance per granule hit.
class WordHitInfoStream final : public DocHitInfoStream {};

// One record per document of a word register.
struct WordDocRecord {
    std::uint32_t relevance = 0;
    std::uint32_t item = 0xFFFFFFFFu;  // not yet known
    std::uint32_t first = 0;           // the document's first and last granule
    std::uint32_t last = 0;
};
inline constexpr std::uint32_t kItemUnknown = 0xFFFFFFFFu;

// The records are kept in one array: a register writes one for each of its documents, and a
// block store's 4 KiB blocks per level cost more than the records of most levels.
class WordDocHitInfoStream {
  public:
    // Constant mode: every read gives {constant, unknown item, 0, 0}. 0.
    HRESULT Init(std::uint32_t constant);
    HRESULT Reset(std::uint32_t constant);
    // 0 and the next record; 1 past the last one; 0x8089F0C8 before the first Rewind.
    HRESULT GetNextHitInfo(WordDocRecord* out)
    {
        if (m_constantMode) {
            *out = WordDocRecord{m_constant, kItemUnknown, 0, 0};
            return 0;
        }
        if (!m_rewound) return KS_E_BLOCK_PHASE;
        if (m_read == m_records.size()) return 1;
        *out = m_records[m_read++];
        return 0;
    }
    // Leaves constant mode and appends. 0; 0x8082F000 when memory runs out; 0x8089F0C8 once
    // reading began (the first Rewind ends the writing until the next Reset).
    HRESULT SetNextHitInfo(const WordDocRecord& record)
    {
        m_constantMode = false;
        if (m_rewound) return KS_E_BLOCK_PHASE;
        try {
            m_records.push_back(record);
        } catch (const std::bad_alloc&) {
            return KS_E_RET_MEMORY;
        }
        return 0;
    }
    void Rewind()
    {
        if (m_constantMode) return;
        m_rewound = true;
        m_read = 0;
    }
    bool ConstantMode() const { return m_constantMode; }

  private:
    std::vector<WordDocRecord> m_records;
    std::size_t m_read = 0;
    bool m_rewound = false;
    bool m_constantMode = true;
    std::uint32_t m_constant = 0;
};
