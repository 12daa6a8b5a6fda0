// Internal to the word register: cursors that walk a register's granule hits with their
// relevances and its documents with their records, and the writer of a new word level. The walks
// check that each hit has its relevance, so a level whose counts disagree ends with 0x8082F0CA.
#pragma once

#include "search/retrieve/retrieve_results.h"
#include "search/retrieve/word_register.h"

#include <algorithm>
#include <new>
#include <vector>

class WordRegister::HitCursor {
  public:
    HitCursor(WordCompressedIndexStream* hits, WordHitInfoStream* relevances)
        : m_hits(hits), m_relevances(relevances)
    {
    }
    // Rewinds both streams and reads the first hit; 0x8082F0CA when the level does not hold one
    // relevance per hit.
    HRESULT Start()
    {
        if (!m_relevances->ConstantMode() && m_relevances->StoredCount() != m_hits->HitCount())
            return KS_E_RET_DAMAGED_LIST;
        m_hits->Rewind();
        m_relevances->Rewind();
        return Advance();
    }
    // Reads the next hit and its relevance; `has` turns false at the end.
    HRESULT Advance() { return AdvanceTo(0); }
    // Reads on to the next hit that begins at or after `bound`, as Advance would one hit at a time.
    HRESULT AdvanceTo(std::uint32_t bound)
    {
        std::uint32_t skipped = 0;
        const HRESULT hr = m_hits->NextHit(&hit, bound, &skipped);
        if (FAILED(hr)) return hr;
        if (FAILED(hit.Status())) return hit.Status();
        if (const HRESULT passed = PassRelevances(skipped); FAILED(passed)) return passed;
        has = hr == 0;
        if (!has) return 0;
        return m_relevances->GetNextHitInfo(&relevance) == 0 ? 0 : KS_E_RET_DAMAGED_LIST;
    }
    // Reads on past the hits that end below `bound` (at least the current one when it does), by
    // whole elements where the coding allows and hit by hit where it does not.
    HRESULT SkipTo(std::uint32_t bound)
    {
        if (has && hit.Last() >= bound) return 0;
        if (const HRESULT hr = PassRelevances(m_hits->PassBelow(bound)); FAILED(hr)) return hr;
        return Advance();
    }
    // Reads on past the hits that begin at or before `last` (the current one included) and counts
    // them in *passed, the single-granule ones by whole elements where the coding allows. Most
    // documents hold one or two of a word's hits, so the hit after the current one is read as
    // usual, and only the hits after a second one in the document are passed by elements.
    HRESULT PassThrough(std::uint32_t last, std::uint32_t* passed)
    {
        *passed = 0;
        for (bool second = false; has && hit.First() <= last; second = true) {
            ++*passed;
            if (second) {
                const std::uint32_t below = last == 0xFFFFFFFFu ? last : last + 1;
                const std::uint32_t skipped = m_hits->PassBelow(below);
                *passed += skipped;
                if (const HRESULT hr = PassRelevances(skipped); FAILED(hr)) return hr;
            }
            if (const HRESULT hr = Advance(); FAILED(hr)) return hr;
        }
        return 0;
    }
    std::uint32_t First() const { return hit.First(); }
    std::uint32_t Last() const { return hit.Last(); }

    bool has = false;
    WordGranuleHit hit;
    std::uint32_t relevance = 0;

  private:
    // The relevances of `skipped` hits passed in the list (a loaded list's relevance is one constant,
    // with nothing to read).
    HRESULT PassRelevances(std::uint32_t skipped)
    {
        for (; skipped > 0 && !m_relevances->ConstantMode(); --skipped)
            if (m_relevances->GetNextHitInfo(&relevance) != 0) return KS_E_RET_DAMAGED_LIST;
        return 0;
    }

    WordCompressedIndexStream* m_hits;
    WordHitInfoStream* m_relevances;
};

class WordRegister::DocCursor {
  public:
    DocCursor(DocCompressedIndexStream* documents, WordDocHitInfoStream* records)
        : m_documents(documents), m_records(records)
    {
    }
    HRESULT Start()
    {
        m_documents->Rewind();
        m_records->Rewind();
        return Advance();
    }
    HRESULT Advance()
    {
        GranuleHit number;
        const HRESULT hr = m_documents->GetNextGranuleHit(&number);
        if (FAILED(hr)) return hr;
        has = hr == 0;
        if (!has) return 0;
        document = number.GetNextHit();
        return m_records->GetNextHitInfo(&record) == 0 ? 0 : KS_E_RET_DAMAGED_LIST;
    }

    bool has = false;
    std::uint32_t document = 0;
    WordDocRecord record;

  private:
    DocCompressedIndexStream* m_documents;
    WordDocHitInfoStream* m_records;
};

// Makes a document level from granule hits given in granule order: one record per document, its
// relevance pushed from its hits' relevances. A hit inside the open document's range belongs to it
// (the map would answer the same), so the map is asked only for a hit that leaves it.
class WordRegister::DocBuilder {
  public:
    DocBuilder(WordRegister* owner, DocLevel* out, std::uint16_t terms) : m_owner(owner), m_out(out), m_terms(terms)
    {
    }
    // A hit beginning at granule `first`. 0, the map's failure or 0x8082F0CE (see AddIn).
    HRESULT Add(std::uint32_t first, std::uint32_t relevance)
    {
        if (m_open && first >= m_record.first && first <= m_record.last) {
            m_owner->m_calculator->AddRelevance(relevance);
            return 0;
        }
        std::uint32_t document = 0;
        WordDocRecord found;
        if (const HRESULT hr = m_owner->m_map->ItemDataOf(first, &document, &found.item, &found.first, &found.last);
            FAILED(hr))
            return hr;
        return AddIn(document, found, relevance);
    }
    // A hit of `document`, whose record the caller knows. 0x8082F0CE when the documents do not
    // ascend: the stream keeps ascending numbers only, and a map that goes back would lose documents.
    HRESULT AddIn(std::uint32_t document, const WordDocRecord& found, std::uint32_t relevance)
    {
        if (!m_open || document != m_current) {
            if (const HRESULT hr = Close(); FAILED(hr)) return hr;
            if (document == 0 || (m_current != 0 && document <= m_current)) return KS_E_RET_DOCUMENT_RANGE;
            GranuleHit number;
            number.SetNextHit(document);
            m_out->documents->SetNextGranuleHit(&number);
            m_owner->m_calculator->StartPushToDoc(0, m_terms);
            m_current = document;
            m_record = found;
            m_open = true;
        }
        m_owner->m_calculator->AddRelevance(relevance);
        return 0;
    }
    // Writes the open document's record.
    HRESULT Close()
    {
        if (!m_open) return 0;
        m_open = false;
        m_record.relevance = m_owner->m_calculator->EndPushToDoc();
        return m_out->records->SetNextHitInfo(m_record);
    }

  private:
    WordRegister* m_owner;
    DocLevel* m_out;
    std::uint16_t m_terms;
    bool m_open = false;
    std::uint32_t m_current = 0;
    WordDocRecord m_record;
};

// Appends hits to a new word level, uniting a hit with the one before it when they overlap, so the
// level stays strictly ascending with one relevance per hit (a united hit keeps the relevance of
// its first member). Given a document builder, it hands each hit written to it as well.
class WordRegister::HitWriter {
  public:
    explicit HitWriter(WordLevel* level, DocBuilder* documents = nullptr) : m_level(level), m_documents(documents)
    {
    }
    HRESULT Add(const WordGranuleHit& hit, std::uint32_t relevance)
    {
        if (hit.Empty()) return 0;
        if (!m_pending.Empty() && hit.First() <= m_pending.Last()) {
            WordGranuleHit copy = hit;
            return m_pending.Merge(copy);
        }
        if (const HRESULT hr = Flush(); FAILED(hr)) return hr;
        m_relevance = relevance;
        return m_pending.Concat(hit);
    }
    HRESULT Flush()
    {
        if (m_pending.Empty()) return 0;
        if (const HRESULT hr = m_level->hits->AppendHit(m_pending); FAILED(hr)) return hr;
        if (m_documents != nullptr) {
            if (const HRESULT hr = m_documents->Add(m_pending.First(), m_relevance); FAILED(hr)) return hr;
        }
        const HRESULT hr = m_level->relevances->SetNextHitInfo(m_relevance);
        m_pending.Reset();
        return hr;
    }
    std::uint32_t Written() const { return m_level->hits->HitCount(); }

  private:
    WordLevel* m_level;
    DocBuilder* m_documents;
    WordGranuleHit m_pending;
    std::uint32_t m_relevance = 0;
};

// The hit cursors of several registers' word levels, kept in the order of their current hits' first
// granules, the earlier register first on a tie: the order the one-walk union takes hits in.
class WordRegister::CursorHeap {
  public:
    // Starts a cursor over each register's word level (borrowed). 0, 0x8082F000, or a cursor's failure.
    HRESULT Start(const std::vector<WordRegister*>& registers)
    {
        try {
            for (WordRegister* r : registers)
                m_cursors.emplace_back(r->m_word.hits.get(), r->m_word.relevances.get());
            m_heap.reserve(m_cursors.size());
        } catch (const std::bad_alloc&) {
            return KS_E_RET_MEMORY;
        }
        for (std::size_t k = 0; k < m_cursors.size(); ++k) {
            if (const HRESULT hr = m_cursors[k].Start(); FAILED(hr)) return hr;
            if (m_cursors[k].has) m_heap.push_back(k);
        }
        std::make_heap(m_heap.begin(), m_heap.end(), Later{&m_cursors});
        return 0;
    }
    bool Empty() const { return m_heap.empty(); }
    std::size_t Size() const { return m_cursors.size(); }
    // The register whose cursor holds the next hit.
    std::size_t Top() const { return m_heap.front(); }
    HitCursor& Cursor(std::size_t k) { return m_cursors[k]; }
    // Takes the top cursor out of the order to read it on; Restore puts it back.
    std::size_t Take()
    {
        std::pop_heap(m_heap.begin(), m_heap.end(), Later{&m_cursors});
        return m_heap.back();
    }
    // After Take: the taken cursor's hit still comes before every other cursor's.
    bool StillFirst(std::size_t k) const { return m_heap.size() == 1 || Later{&m_cursors}(m_heap.front(), k); }
    // After Take: the taken cursor back in order, or left out at its end.
    void Restore()
    {
        if (m_cursors[m_heap.back()].has)
            std::push_heap(m_heap.begin(), m_heap.end(), Later{&m_cursors});
        else
            m_heap.pop_back();
    }
    // After the top cursor read on (without Take): it goes down to its place, or out at its end.
    // One pass down instead of Take's and Restore's two.
    void Sink()
    {
        const Later later{&m_cursors};
        if (!m_cursors[m_heap.front()].has) {
            m_heap.front() = m_heap.back();
            m_heap.pop_back();
            if (m_heap.empty()) return;
        }
        const std::size_t item = m_heap.front(), n = m_heap.size();
        std::size_t at = 0;
        for (std::size_t child = 1; child < n; child = 2 * at + 1) {
            if (child + 1 < n && later(m_heap[child], m_heap[child + 1])) ++child;  // the earlier child
            if (!later(item, m_heap[child])) break;
            m_heap[at] = m_heap[child];
            at = child;
        }
        m_heap[at] = item;
    }
    // The cursors that still hold a hit.
    std::size_t Live() const { return m_heap.size(); }
    // The first granule of the hit that follows the top cursor's in order (all ones when no other
    // cursor holds a hit): the second in a heap is one of the top's two children.
    std::uint32_t SecondFirst() const
    {
        std::uint32_t first = 0xFFFFFFFFu;
        for (std::size_t k = 1; k < 3 && k < m_heap.size(); ++k)
            first = std::min(first, m_cursors[m_heap[k]].First());
        return first;
    }

  private:
    struct Later {
        const std::vector<HitCursor>* cursors;
        bool operator()(std::size_t a, std::size_t b) const
        {
            const std::uint32_t fa = (*cursors)[a].First(), fb = (*cursors)[b].First();
            return fa != fb ? fa > fb : a > b;
        }
    };
    std::vector<HitCursor> m_cursors;
    std::vector<std::size_t> m_heap;
};

// The granule ranges of a filter's documents, read once, asked about granules in ascending order:
// a hit counts in a filtered union when its first granule lies in one of them, as the one-walk
// union with that filter decides.
class WordRegister::FilterRanges {
  public:
    enum class Where { kInside, kBefore, kPast };
    // Reads the documents of `filter` (a complement filters nothing), their ranges completed
    // through `owner`'s map. 0, 0x8082F000, or a failure of making or reading the filter's levels.
    HRESULT Load(WordRegister* owner, WordRegister* filter)
    {
        m_on = filter != nullptr && !filter->m_not;
        if (!m_on) return 0;
        if (const HRESULT hr = filter->EnsureDocLevel(nullptr); FAILED(hr)) return hr;
        DocCursor docs(filter->m_doc.documents.get(), filter->m_doc.records.get());
        if (const HRESULT hr = docs.Start(); FAILED(hr)) return hr;
        try {
            for (; docs.has;) {
                if (const HRESULT hr = owner->Complete(docs.document, &docs.record); FAILED(hr)) return hr;
                m_ranges.push_back({docs.record.first, docs.record.last});
                if (const HRESULT hr = docs.Advance(); FAILED(hr)) return hr;
            }
        } catch (const std::bad_alloc&) {
            return KS_E_RET_MEMORY;
        }
        return 0;
    }
    bool On() const { return m_on; }
    // Where granule `g` lies; kBefore sets *next to the first granule of the next document.
    Where Find(std::uint32_t g, std::uint32_t* next)
    {
        while (m_at < m_ranges.size() && m_ranges[m_at].last < g)
            ++m_at;
        if (m_at == m_ranges.size()) return Where::kPast;
        if (g >= m_ranges[m_at].first) return Where::kInside;
        *next = m_ranges[m_at].first;
        return Where::kBefore;
    }

    struct Range {
        std::uint32_t first;
        std::uint32_t last;
    };
    // The documents' ranges in granule order (none when the filter is off).
    const std::vector<Range>& Ranges() const { return m_ranges; }

  private:
    bool m_on = false;
    std::vector<Range> m_ranges;
    std::size_t m_at = 0;
};

// The word level of a union read without writing it: the hits of several registers' levels in
// granule order (the earlier register first on a tie), a hit that overlaps the one before it merged
// into it with the relevance of the first, just as the one-walk union's writer would store them;
// with a filter, only the hits that union would keep. Over one register without a filter it is
// that register's own level.
class WordRegister::UnionCursor {
  public:
    // The registers and the filter (may be null) are borrowed. Start reports 0x8082F000 when the
    // cursors cannot be had, and the filter's failures.
    UnionCursor(const std::vector<WordRegister*>& registers, WordRegister* filter = nullptr)
        : m_registers(registers), m_filter(filter)
    {
    }
    HRESULT Start()
    {
        if (const HRESULT hr = m_ranges.Load(m_registers.front(), m_filter); FAILED(hr)) return hr;
        if (const HRESULT hr = m_heap.Start(m_registers); FAILED(hr)) return hr;
        return Advance();
    }
    HRESULT Advance()
    {
        if (m_sole != kNone) {
            HitCursor& only = m_heap.Cursor(m_sole);
            if (m_started) {
                if (const HRESULT hr = only.Advance(); FAILED(hr)) return hr;
            }
            m_started = true;
            has = only.has;
            relevance = only.relevance;
            return 0;
        }
        if (m_from != kNone) {
            if (const HRESULT hr = PassHandedHit(); FAILED(hr)) return hr;
        }
        // Once one member alone has hits left (and no filter), its hits are the union's as they
        // stand: a list's hits never overlap, so none would be merged. Its cursor holds the next
        // hit already.
        if (m_heap.Live() == 1 && !m_ranges.On()) {
            m_sole = m_heap.Top();
            m_started = false;
            return Advance();
        }
        // A hit that no other member's next hit reaches would be united with nothing: it is handed
        // out as it stands in its member's cursor (nearly every hit of a word's variants), and
        // its member reads on at the next Advance.
        if (!m_ranges.On() && !m_heap.Empty()) {
            const std::size_t top = m_heap.Top();
            const HitCursor& c = m_heap.Cursor(top);
            if (m_heap.SecondFirst() > c.Last()) {
                m_from = top;
                has = true;
                relevance = c.relevance;
                return 0;
            }
        }
        m_united.Reset();
        has = false;
        while (!m_heap.Empty() && !m_past) {
            HitCursor& c = m_heap.Cursor(m_heap.Top());
            if (has && c.First() > m_united.Last()) break;
            std::uint32_t next = 0;
            if (m_ranges.On()) {
                const FilterRanges::Where where = m_ranges.Find(c.First(), &next);
                if (where == FilterRanges::Where::kPast) {
                    m_past = true;  // every later hit lies past the filter's documents
                    break;
                }
                if (where == FilterRanges::Where::kBefore) {
                    if (const HRESULT hr = c.AdvanceTo(next); FAILED(hr)) return hr;
                    m_heap.Sink();
                    continue;
                }
            }
            if (!has) {
                m_united.Swap(c.hit);  // the cursor reads its next hit into it anew
                relevance = c.relevance;
                has = true;
            } else if (const HRESULT hr = m_united.Merge(c.hit); FAILED(hr)) {
                return hr;
            }
            if (const HRESULT hr = c.Advance(); FAILED(hr)) return hr;
            m_heap.Sink();
        }
        return 0;
    }
    // Reads on past the hits that end below `bound` (at least the current one when it does), as
    // Advance would one by one. The members' single-granule hits below the bound are passed in
    // their lists without being read; a run among the members' hits stops that (united with a
    // granule of another member it would change the united hit), and Advance takes the rest.
    HRESULT SkipTo(std::uint32_t bound)
    {
        if (!has || Last() >= bound) return 0;
        if (m_sole != kNone) {
            HitCursor& only = m_heap.Cursor(m_sole);
            if (const HRESULT hr = only.SkipTo(bound); FAILED(hr)) return hr;
            has = only.has;
            relevance = only.relevance;
            return 0;
        }
        if (m_from != kNone) {
            if (const HRESULT hr = PassHandedHit(); FAILED(hr)) return hr;
        }
        bool singles = true;
        for (std::size_t k = 0; k < m_heap.Size(); ++k)
            if (m_heap.Cursor(k).has && m_heap.Cursor(k).First() != m_heap.Cursor(k).Last()) singles = false;
        while (singles && !m_heap.Empty() && !m_past) {
            HitCursor& c = m_heap.Cursor(m_heap.Top());
            if (c.Last() >= bound) break;
            if (const HRESULT hr = c.SkipTo(bound); FAILED(hr)) return hr;
            singles = !c.has || c.First() == c.Last();
            m_heap.Sink();
        }
        return Advance();
    }
    const WordGranuleHit& Hit()
    {
        if (m_sole != kNone) return m_heap.Cursor(m_sole).hit;
        return m_from != kNone ? m_heap.Cursor(m_from).hit : m_united;
    }
    std::uint32_t First() { return Hit().First(); }
    std::uint32_t Last() { return Hit().Last(); }

    bool has = false;
    std::uint32_t relevance = 0;

  private:
    // The member whose hit was handed out reads on past it.
    HRESULT PassHandedHit()
    {
        HitCursor& c = m_heap.Cursor(m_from);
        m_from = kNone;
        if (const HRESULT hr = c.Advance(); FAILED(hr)) return hr;
        m_heap.Sink();
        return 0;
    }

    std::vector<WordRegister*> m_registers;
    WordRegister* m_filter;
    FilterRanges m_ranges;
    CursorHeap m_heap;
    static constexpr std::size_t kNone = ~std::size_t{0};
    WordGranuleHit m_united;
    std::size_t m_sole = kNone;  // the member whose hits alone are the union's from now on
    std::size_t m_from = kNone;  // the member whose current hit is the union's, handed out as it stands
    bool m_started = false;
    bool m_past = false;
};
