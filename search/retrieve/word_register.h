// WordRegister: the result set of a word-level index, held on two levels at once: granule hits
// (word positions and runs of them, one relevance each) and documents (relevance, item and the
// document's granule range). And, Or, Not and the N-way Or combine both levels; Proximity and
// ProximityOrder keep only hits close enough to each other ("within n words", ordered). A NOT
// register keeps its positive streams and is complemented only when an operation needs it.
// A register may hold a union of just-loaded word lists not yet made (DeferUnion): the first
// operation that needs it makes it, and a proximity operation reads it without writing it (only the
// hits in the filter's documents, when the union was to be filtered).
// A register belongs to one search and one thread; failures are returned as codes.
#pragma once

#include "search/retrieve/position_map.h"
#include "search/retrieve/registers.h"
#include "search/retrieve/word_hits.h"

#include <cstdint>
#include <memory>
#include <vector>

class WordRegister final : public Register {
  public:
    int IsNot() override { return m_not ? 1 : 0; }
    // A deferred union counts as valid: made, its document level is.
    int IsDocLevelValid() override { return m_docValid || !m_deferred.empty() ? 1 : 0; }
    // Rebuilds the documents from the granule hits; with a filter register (not this one) only the
    // filter's documents are kept. 0, a map or stream failure, 0x8082F0CE for a map whose document
    // numbers do not ascend with the granules.
    HRESULT UpdateDocLevel(Register* filter) override;
    // An empty register. `table` must be a WGranuleHitToItem. 0x8082F03D when already made;
    // 0x8082F03A for a missing argument; 0x8082F000 no memory.
    HRESULT Init(IndexInfo* info, GranuleHitToItem* table, RelevanceCalculator* calculator,
                 std::uint32_t order) override;
    // The register of one word: its hit list of `length` bytes at `offset` (loaded when shorter than
    // 100001 bytes, else read in place), every hit at `relevance`. As above, or the list's read
    // failure.
    HRESULT Init(IndexInfo* info, GranuleHitToItem* table, RelevanceCalculator* calculator, IOBufR* in,
                 std::uint32_t offset, std::uint32_t length, std::uint32_t relevance, std::uint32_t order,
                 std::uint32_t hits) override;
    // Set operations into this register; `other` is consumed (its streams may be rewritten) and the
    // caller releases it. 0x8082F03A when `other` is not another word register; 0x8082F0CA when a
    // list is damaged; map and stream failures.
    HRESULT And(Register* other, Register* filter) override;
    HRESULT Or(Register* other) override;
    // list[0] is this register; every register of the list is united into it. A non-zero `flags`
    // keeps documents only (no granule hits). The word-level union keeps every hit: a union cut
    // short would leave documents whose hits later proximity and phrase operators never see.
    HRESULT OrNWay(long count, Register** list, Register* filter, std::uint32_t flags) override;
    // OrNWay(count, list, filter, 0) deferred: this register keeps a reference to each of list[1..]
    // (and to the filter, when given) and stands for their union from now on, made when an operation
    // first needs it. false (nothing kept) when the registers are not all just loaded from word
    // records, as OrNWay's one-walk union needs, or the filter is not a word register; the caller
    // then calls OrNWay. list[0] must be this register.
    bool DeferUnion(long count, Register** list, Register* filter = nullptr);
    HRESULT Not() override;
    // A new register (the caller releases it) of this register's documents and their records, with
    // no granule hits: a filter that stays as it is while this register goes on as an operand.
    // 0x8082F03A for a null `out` or an unmade register; 0x8082F000; a failure of making the levels.
    HRESULT CopyDocuments(Register** out);
    // Hits of this register and `other` within `distance` granules of each other (ProximityOrder:
    // the other's hit after this one's), combined into one hit each. Below the index's proximity
    // limit the map is not consulted; at or above it, both hits must lie in one document.
    HRESULT Proximity(Register* other, long distance) override;
    HRESULT ProximityOrder(Register* other, long distance) override;
    // 0 and the next document (by relevance with the sort flag, else ascending); 1 at the end.
    HRESULT NextHit(DocumentHit* hit) override;
    HRESULT GetHitCount(std::uint32_t* count) override;
    HRESULT DoSort();
    // 0 when the word level holds exactly one relevance per granule hit, else 0x8082F0CA.
    HRESULT CheckWordLevel() const;
    // The granule hits, for reading after Rewind (borrowed; replaced by the next operation); null
    // when a deferred union cannot be made.
    WordCompressedIndexStream* GranuleHits() { return FAILED(Settle()) ? nullptr : m_word.hits.get(); }

  private:
    struct WordLevel {
        std::unique_ptr<WordCompressedIndexStream> hits;
        std::unique_ptr<WordHitInfoStream> relevances;
    };
    struct DocLevel {
        std::unique_ptr<DocCompressedIndexStream> documents;
        std::unique_ptr<WordDocHitInfoStream> records;
    };
    class HitCursor;
    class DocCursor;
    class DocBuilder;
    class HitWriter;
    class CursorHeap;
    class FilterRanges;
    class UnionCursor;
    class FlatHits;
    struct ReleaseRegister {
        void operator()(WordRegister* r) const { r->Release(); }
    };

    // Makes a deferred union, or writes the kept documents into the document level. 0, OrNWay's
    // failure or 0x8082F000. `documentsFromHits`: the union's documents as UpdateDocLevel(nullptr)
    // makes them from its hits, not as the union of its members' documents.
    HRESULT Settle(bool documentsFromHits = false);
    // A documents-only union keeps its documents in memory rather than coding them: the next batch
    // of a word's union reads them as they stand, and they are counted and handed out from there.
    // KeepDocuments reads a document level into them (0, 0x8082F000 or a read failure); WriteKept
    // codes them into the document level (0 or 0x8082F000).
    struct KeptDocument {
        std::uint32_t document;
        WordDocRecord record;
    };
    HRESULT KeepDocuments();
    HRESULT WriteKept();
    static HRESULT SettleAll(WordRegister* a, WordRegister* b, Register* filter);
    // This register and the lists of its deferred union, in union order.
    std::vector<WordRegister*> UnionMembers();

    HRESULT MakeWordLevel(WordLevel* out, std::uint32_t constant);
    HRESULT MakeDocLevel(DocLevel* out);
    void Adopt(WordLevel& level);
    void Adopt(DocLevel& level);
    WordRegister* Operand(Register* other);
    HRESULT EnsureDocLevel(Register* filter);
    // The complement of the documents, with empty granule streams.
    HRESULT Materialise();
    // Fills the item and range of a record that does not know them yet.
    HRESULT Complete(std::uint32_t document, WordDocRecord* record);
    HRESULT AppendDocument(DocLevel* out, std::uint32_t document, WordDocRecord record);
    HRESULT DoDoc(WordRegister* other, bool unite);
    HRESULT DoWord(WordRegister* other, bool recompute);
    HRESULT OrDoDocNWay(const std::vector<WordRegister*>& registers);
    HRESULT NWayDoWord(const std::vector<WordRegister*>& registers, bool documentsOnly);
    // OrNWay of registers just loaded from word records (word level only, one relevance each, none
    // NOT): one walk over all their hits in granule order builds the united document level and the
    // united word level together, as OrNWay's steps would one after the other. With `madeFirst` (a
    // documents-only union) the first register may already hold documents: the union so far of a
    // word's earlier batch, whose documents the walk takes in order beside the lists' hits.
    bool Fusable(const std::vector<WordRegister*>& registers, const WordRegister* filter,
                 bool madeFirst = false) const;
    HRESULT FusedOrNWay(const std::vector<WordRegister*>& registers, WordRegister* filter, bool documentsOnly,
                        bool documentsFromHits = false);
    HRESULT Combined(Register* other, long distance, bool ordered);
    HRESULT Near(WordRegister* other, long distance, bool sameDocument, UnionCursor& a, UnionCursor& b,
                 HitWriter& writer);
    HRESULT NearOrdered(WordRegister* other, long distance, bool sameDocument, const FlatHits& a,
                        const FlatHits& b, HitWriter& writer);
    HRESULT PrepareProximity(WordRegister* other);
    std::uint32_t Percent(std::uint32_t relevance) const;

    bool m_made = false;
    bool m_docValid = false;
    bool m_docUnfiltered = false;  // the document level was made beside the hits, every document kept
    bool m_not = false;
    bool m_materialised = false;
    bool m_delivering = false;
    IndexInfo* m_info = nullptr;
    WGranuleHitToItem* m_map = nullptr;
    RelevanceCalculator* m_calculator = nullptr;
    DocLevel m_doc;
    WordLevel m_word;
    std::vector<SortedHit> m_sorted;
    bool m_sortDone = false;
    std::size_t m_sortPosition = 0;
    std::vector<KeptDocument> m_kept;  // the document level while m_inKept (m_doc is then empty)
    bool m_inKept = false;
    std::size_t m_keptAt = 0;  // the next kept document to hand out
    std::vector<std::unique_ptr<WordRegister, ReleaseRegister>> m_deferred;  // list[1..] of a deferred union
    std::unique_ptr<WordRegister, ReleaseRegister> m_deferredFilter;         // and its filter, if any
};
