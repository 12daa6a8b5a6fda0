// Word terms: a query word (with its field, flags and wildcards) stands for every word record of
// the index's word list that matches it. SingleWord walks the word list from the block the
// word-list index names for the word (or its part before the first wildcard) and yields one
// register per matching record; SimpleSingleWord matches the exact word; AllSingleWord stands for
// every word. WordSet picks the term for a query word, unites the registers of its records into one
// (in batches of 50 on a word-level index) and adds up hit counts for estimates. One search, one
// thread; failures are returned as codes.
#pragma once

#include "search/index/word_records.h"
#include "search/retrieve/position_map.h"
#include "search/retrieve/registers.h"

#include <cstdint>
#include <memory>
#include <vector>

// The site's answer that stops a word's expansion and keeps what was gathered.
inline constexpr HRESULT KS_E_EXPANSION_STOPPED = static_cast<HRESULT>(0x8087F05Eu);
// Registers united per N-way call.
inline constexpr std::size_t kWordSetBatch = 50;

// 1 exact word, 3 wildcard word, 4 range word, 5 every word (a word of "*" and "?" only).
int ComputeWordSetType(const unsigned short* word, long field, std::uint32_t flags);

// One record of the word list that matches a query word.
struct TermRecord {
    std::uint32_t attributes = 0;  // the record's stream attribute bits
    std::uint32_t hitOffset = 0;
    std::uint32_t hitLength = 0;
    std::uint32_t hits = 0;
    bool required = false;  // the record has every flag the word requires
};

// What one walk of the word list found for a query word: the matching records in word-list order,
// how the walk ended (1 past the last candidate, KS_E_EXPANSION_STOPPED when the site stopped it, or
// a failure) and the hits of every record found, required flags or not (the word's estimate).
struct TermRecords {
    std::vector<TermRecord> records;
    HRESULT end = 1;
    std::uint32_t hits = 0;
};

class SingleWord {
  public:
    SingleWord() = default;
    SingleWord(const SingleWord&) = delete;
    SingleWord& operator=(const SingleWord&) = delete;
    virtual ~SingleWord();
    // Borrowed arguments. 0, 0x8082F03A without info, or the reader clone's failure.
    HRESULT Init(IndexInfo* info, GranuleHitToItem* map, RelevanceCalculator* calculator);
    // Positions the term at the word-list block of `word` (zero-terminated, borrowed). `field` -1
    // is any field; `streams` 0 any stream. 0 or the look-up's or seek's failure.
    virtual HRESULT SetWordSet(unsigned short* word, long field, std::uint32_t streams, std::uint32_t required,
                               std::uint32_t flags, std::uint32_t sortFlag);
    // 0 and a new register (the caller releases it) for the next matching record, with its stream
    // attributes; 1 when no record is left; a read failure or the site's negative answer.
    virtual HRESULT Next(Register** out, std::uint32_t* attributes);
    // The next matching record without the required-flag check and without a register: 0 or 1.
    HRESULT NextWordRecord();
    const KS_WORD_RECORD& Record() const { return *m_record; }
    std::uint32_t RecordsRead() const { return m_read; }

  protected:
    // The current record against the query word: positive reads on, negative ends, 0 matches.
    virtual int Compare();
    HRESULT ReadMatching(bool checkRequired, std::uint32_t* attributes);
    // Stores the arguments and positions the reader at the word-list block of `key`.
    HRESULT Start(unsigned short* word, unsigned short* key, long field, std::uint32_t streams,
                  std::uint32_t required, std::uint32_t flags, std::uint32_t sortFlag);

    std::uint32_t m_statusEvery = 50;  // records between progress reports

    unsigned short* m_word = nullptr;
    std::vector<unsigned short> m_prefix;  // empty: the word has no wildcard
    long m_field = -1;
    std::uint32_t m_streams = 0;
    std::uint32_t m_required = 0;
    std::uint32_t m_flags = 0;
    std::uint32_t m_sortFlag = 0;
    std::uint32_t m_records = 0;
    std::uint32_t m_read = 0;
    std::uint32_t m_sinceStatus = 0;
    IndexInfo* m_info = nullptr;
    GranuleHitToItem* m_map = nullptr;
    RelevanceCalculator* m_calculator = nullptr;
    std::unique_ptr<WordIndex> m_index;
    IOBufR m_reader;
    std::unique_ptr<KS_WORD_RECORD> m_record;
};

class SimpleSingleWord final : public SingleWord {
  protected:
    int Compare() override;
};

// A range word: every word between two bounds (a field's words from a value on, up to a value, or
// between two values). Bound modes: 1 lower <= w <= upper, 2 lower <= w < upper, 3 lower < w <=
// upper, 4 lower < w < upper.
class RangeSingleWord final : public SingleWord {
  public:
    HRESULT SetWordSet(unsigned short* word, long field, std::uint32_t streams, std::uint32_t required,
                       std::uint32_t flags, std::uint32_t sortFlag) override;
    int Mode() const { return m_mode; }

  protected:
    int Compare() override;

  private:
    std::vector<unsigned short> m_lower;
    std::vector<unsigned short> m_upper;
    int m_mode = 1;
};

class AllSingleWord final : public SingleWord {
  public:
    HRESULT Next(Register**, std::uint32_t*) override { return 1; }
};

class WordSet {
  public:
    HRESULT Init(IndexInfo* info, GranuleHitToItem* map, RelevanceCalculator* calculator);
    // One register (the caller releases it) for `word`, at weight 100: the union of the registers
    // of every matching record, an empty register when none matches, and for a word of "*" and "?"
    // only the complement of an empty one. 0x8082F03A for a null word or `out`; term and register
    // failures; the site's negative answer (0x8087F05E only stops the expansion).
    HRESULT GetResult(unsigned short* word, long field, std::uint32_t flags, Register** out,
                      std::uint32_t sortFlag);
    HRESULT GetResultNWay(unsigned short* word, long field, std::uint32_t flags, Register** out,
                          std::uint32_t sortFlag, Register* filter, std::uint32_t documentsOnly);
    // The sum of the hit counts of the matching records (0 for a null word or on failure).
    std::uint32_t CheckWordResult(unsigned short* word, long field, std::uint32_t flags, std::uint32_t sortFlag);

    // Walks the word list once for an exact or wildcard word (kinds 1 and 3) and keeps what matched,
    // so that the estimate and the word's register need no second walk. A failure to start the walk
    // is kept in out->end as well.
    void FindRecords(unsigned short* word, long field, std::uint32_t flags, TermRecords* out);
    // GetResultNWay over the records FindRecords kept for a word with these `flags`: the same
    // register, the same site calls between registers, the walk's failure where the walk met it.
    HRESULT GetResultNWay(const TermRecords& term, std::uint32_t flags, Register** out, std::uint32_t sortFlag,
                          Register* filter, std::uint32_t documentsOnly);

  private:
    HRESULT RecordRegister(const TermRecord& record, std::uint32_t flags, std::uint32_t sortFlag, Register** out);
    // The term object FindRecords walks with, kept for the next word.
    std::unique_ptr<SingleWord> m_walker;

    HRESULT EmptyRegister(std::uint32_t sortFlag, Register** out);
    IndexInfo* m_info = nullptr;
    GranuleHitToItem* m_map = nullptr;
    RelevanceCalculator* m_calculator = nullptr;
};
