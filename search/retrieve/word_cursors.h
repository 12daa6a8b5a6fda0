// Internal to the word register: cursors that walk a register's granule hits with their
// relevances and its documents with their records, and the writer of a new word level. The walks
// check that each hit has its relevance, so a level whose counts disagree ends with 0x8082F0CA.
#pragma once

#include "search/retrieve/retrieve_results.h"
#include "search/retrieve/word_register.h"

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
    HRESULT Advance()
    {
        const HRESULT hr = m_hits->NextHit(&hit);
        if (FAILED(hr)) return hr;
        if (FAILED(hit.Status())) return hit.Status();
        has = hr == 0;
        if (!has) return 0;
        return m_relevances->GetNextHitInfo(&relevance) == 0 ? 0 : KS_E_RET_DAMAGED_LIST;
    }
    std::uint32_t First() const { return hit.First(); }
    std::uint32_t Last() const { return hit.Last(); }

    bool has = false;
    WordGranuleHit hit;
    std::uint32_t relevance = 0;

  private:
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

// Appends hits to a new word level, uniting a hit with the one before it when they overlap, so the
// level stays strictly ascending with one relevance per hit (a united hit keeps the relevance of
// its first member).
class WordRegister::HitWriter {
  public:
    explicit HitWriter(WordLevel* level) : m_level(level) {}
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
        const HRESULT hr = m_level->relevances->SetNextHitInfo(m_relevance);
        m_pending.Reset();
        return hr;
    }
    std::uint32_t Written() const { return m_level->hits->HitCount(); }

  private:
    WordLevel* m_level;
    WordGranuleHit m_pending;
    std::uint32_t m_relevance = 0;
};
