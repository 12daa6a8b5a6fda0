// Document-level registers, the register stack and the pointer list.
#include "search/retrieve/registers.h"

#include "search/base/sort.h"
#include "search/retrieve/retrieve_results.h"

#include <new>

// ---- Register ----------------------------------------------------------------------------------

ULONG Register::Release()
{
    // The count is copied because m_refs no longer exists after the delete. A new register starts
    // at 1, its creator's reference.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
}

int RegCompare(const void* a, const void* b, const void*)
{
    // The values are compared, not subtracted, since an unsigned difference would wrap. 300
    // against 200 gives -1 and so comes first.
    const auto x = static_cast<const SortedHit*>(a)->relevance;
    const auto y = static_cast<const SortedHit*>(b)->relevance;
    return x > y ? -1 : x < y ? 1 : 0;
}

// ---- DocRegister -------------------------------------------------------------------------------

HRESULT DocRegister::MakeLists(Lists* out, std::uint32_t constant)
{
    out->hits.reset(new (std::nothrow) DocCompressedIndexStream);
    out->relevances.reset(new (std::nothrow) DocHitInfoStream);
    if (!out->hits || !out->relevances) return KS_E_RET_MEMORY;
    if (FAILED(out->hits->Init(m_info)) || FAILED(out->relevances->Init(constant))) return KS_E_RET_MEMORY;
    return 0;
}

HRESULT DocRegister::Init(IndexInfo* info, GranuleHitToItem* table, RelevanceCalculator* calculator,
                          std::uint32_t order)
{
    // A register is initialised once; a present hit list is the sign that it has been.
    if (m_lists.hits) return KS_E_RET_ALREADY;
    m_info = info;
    m_table = table;
    m_calculator = calculator;
    m_order = order;
    // The lists are built aside and moved in only when complete, so a failed Init leaves m_lists
    // empty and may be tried again.
    Lists lists;
    if (const HRESULT hr = MakeLists(&lists, 0); FAILED(hr)) return hr;
    lists.hits->Rewind();  // an empty set, ready to read
    m_lists = std::move(lists);
    m_madeEmpty = true;
    return 0;
}

HRESULT DocRegister::Init(IndexInfo* info, GranuleHitToItem* table, RelevanceCalculator* calculator,
                          IOBufR* in, std::uint32_t offset, std::uint32_t length, std::uint32_t relevance,
                          std::uint32_t order, std::uint32_t hits)
{
    if (m_lists.hits) return KS_E_RET_ALREADY;
    m_info = info;
    m_table = table;
    m_calculator = calculator;
    m_order = order;
    Lists lists;
    // The relevance goes in as the list's constant, so the documents of the index list share one
    // value.
    if (const HRESULT hr = MakeLists(&lists, relevance); FAILED(hr)) return hr;
    if (const HRESULT hr = lists.hits->Init(info, in, offset, length, hits); FAILED(hr)) return hr;
    m_lists = std::move(lists);
    m_madeEmpty = false;
    return 0;
}

void DocRegister::StartReading()
{
    // Both lists go back together because ReadNext pairs a document with its relevance purely by
    // position.
    m_lists.hits->Rewind();
    m_lists.relevances->Rewind();
    // The documents of a complement have no stored relevance.
    if (m_negated) m_lists.relevances->Reset(m_calculator->DocNOTRel());
}

HRESULT DocRegister::ReadNext(std::uint32_t* document, std::uint32_t* relevance)
{
    GranuleHit hit;
    const HRESULT hr = m_lists.hits->GetNextGranuleHit(&hit);
    if (hr != 0) return hr;
    *document = hit.GetNextHit();
    // The hit list alone decides where the set ends. When no relevance can be read, the document
    // still counts, with 0.
    if (m_lists.relevances->GetNextHitInfo(relevance) != 0) *relevance = 0;
    return 0;
}

void DocRegister::Adopt(Lists& lists, const DocRegister& other)
{
    // The lists were just written, so they are set back to the start for NextHit, which reads on
    // from wherever they stand.
    lists.hits->Rewind();
    lists.relevances->Rewind();
    m_lists = std::move(lists);
    m_negated = false;  // the new list holds the documents themselves
    // The sorted array still describes the former set; clearing the flag makes the next
    // relevance-ordered NextHit build it again.
    m_sortDone = false;
    // Adds one for the join itself: two fresh registers with 0 each give 1, and joining a third
    // fresh one gives 2.
    m_terms = static_cast<std::uint16_t>(m_terms + other.m_terms + 1);
}

// Walks both lists in ascending order: documents in both (And) or in either (Or) are kept with
// the operation's relevance.
HRESULT DocRegister::Combine(Register* otherBase, bool unite)
{
    auto* other = dynamic_cast<DocRegister*>(otherBase);
    // A register cannot be combined with itself, as both sides of the walk would advance the same
    // streams. The cast also yields null for a null `otherBase`.
    if (other == nullptr || other == this || !m_lists.hits || !other->m_lists.hits) return KS_E_RET_NULL;
    Lists out;
    if (const HRESULT hr = MakeLists(&out, 0); FAILED(hr)) return hr;
    // Both operands are read from the start, so `other` loses its reading position even though its
    // set stays the same.
    StartReading();
    other->StartReading();
    std::uint32_t da = 0, ra = 0, db = 0, rb = 0;
    HRESULT ha = ReadNext(&da, &ra);
    HRESULT hb = other->ReadNext(&db, &rb);
    const std::uint32_t ta = m_terms, tb = other->m_terms, wa = m_weight, wb = other->m_weight;
    // Or goes on until both lists have ended, while And can stop at the first end because no
    // further document can be in both.
    while (unite ? ha == 0 || hb == 0 : ha == 0 && hb == 0) {
        if (FAILED(ha)) return ha;
        if (FAILED(hb)) return hb;
        // On equal documents both flags are set, which merges the pair into one hit. For {2, 5}
        // and {2, 7}, Or writes 2, 5, 7; And writes 2, drops 5 and stops when the first list ends.
        const bool takeA = ha == 0 && (hb != 0 || da <= db);
        const bool takeB = hb == 0 && (ha != 0 || db <= da);
        if (unite || (takeA && takeB)) {
            // A side that lacks the document enters the OR formula with relevance 0.
            const std::uint32_t x = takeA ? ra : 0, y = takeB ? rb : 0;
            GranuleHit hit;
            hit.SetNextHit(takeA ? da : db);
            out.hits->SetNextGranuleHit(&hit);
            const std::uint32_t relevance =
                unite ? m_calculator->DocORRel(x, ta, wa, y, tb, wb) : m_calculator->DocANDRel(x, ta, y, tb);
            if (const HRESULT hr = out.relevances->SetNextHitInfo(relevance); FAILED(hr)) return hr;
        }
        if (takeA) ha = ReadNext(&da, &ra);
        if (takeB) hb = other->ReadNext(&db, &rb);
    }
    // A failed read also ends the loop. Returning it here, before Adopt, keeps a cut-off result
    // from replacing this register's lists.
    if (FAILED(ha)) return ha;
    if (FAILED(hb)) return hb;
    Adopt(out, *other);
    // The weights have already gone into the OR relevances. Left in place, they would be applied a
    // second time by Scaled on output.
    if (unite) m_weight = other->m_weight = kRegisterFullWeight;
    return 0;
}

HRESULT DocRegister::And(Register* other, Register*)
{
    return Combine(other, false);
}

HRESULT DocRegister::Or(Register* other)
{
    return Combine(other, true);
}

HRESULT DocRegister::OrNWay(long count, Register** list, Register*, std::uint32_t)
{
    if (list == nullptr && count > 1) return KS_E_RET_NULL;
    // Starts at 1 because list[0] is this register, which Combine would refuse. If a later entry
    // fails, the ones before it stay merged.
    for (long k = 1; k < count; ++k)
        if (const HRESULT hr = Or(list[k]); FAILED(hr)) return hr;
    return 0;
}

HRESULT DocRegister::Not()
{
    if (!m_lists.hits) return KS_E_RET_NULL;
    // The stream is inverted in place and no document is listed here. The flag makes the readers
    // use the calculator's NOT relevance, and a second call clears it again.
    m_lists.hits->Invert();
    m_negated = !m_negated;
    return 0;
}

std::uint32_t WeightedScore(std::uint32_t relevance, std::uint16_t weight)
{
    std::uint32_t low = relevance & kRelevanceMask;
    // Weight 50 gives the factor 41 * 50 - 20 = 2030, so a score of 4095 becomes 2029. Weight 0
    // needs its own case: the unsigned subtraction would wrap and leave a factor of 4076, nearly
    // the full score.
    if (weight != kRegisterFullWeight && weight != kRegisterUnweighted)
        low = weight == 0 ? 0 : low * ((41u * weight - 20) % 4096) / 4096;
    return low;
}

std::uint32_t DocRegister::Scaled(std::uint32_t relevance) const
{
    return WeightedScore(relevance, m_weight);
}

HRESULT DocRegister::DoSort()
{
    StartReading();
    m_sorted.clear();
    m_sortPosition = 0;
    std::uint32_t document = 0, relevance = 0;
    HRESULT hr;
    while ((hr = ReadNext(&document, &relevance)) == 0) {
        std::uint32_t value = 0, item = 0;
        // The table turns the register's document number into the item; the document value stored
        // in the entry is not used.
        if (const HRESULT t = m_table->GetItemData(document, &value, &item, nullptr, nullptr); FAILED(t))
            return t;
        try {
            // The unweighted score is kept. One weight applies to the whole register, so scaling
            // on output cannot reverse the order.
            m_sorted.push_back(SortedHit{document, item, relevance & kRelevanceMask});
        } catch (const std::bad_alloc&) {
            return KS_E_RET_MEMORY;
        }
    }
    if (FAILED(hr)) return hr;
    quqsort(m_sorted.data(), static_cast<unsigned>(m_sorted.size()), sizeof(SortedHit), RegCompare, nullptr);
    // Set only after the whole set was read and sorted, so a failure makes the next NextHit start
    // over.
    m_sortDone = true;
    return 0;
}

HRESULT DocRegister::NextHit(DocumentHit* hit)
{
    if (hit == nullptr || !m_lists.hits || m_table == nullptr) return KS_E_RET_NULL;
    if (m_order == kOrderByRelevance) {
        if (!m_sortDone) {
            if (const HRESULT hr = DoSort(); FAILED(hr)) return hr;
        }
        if (m_sortPosition >= m_sorted.size()) return 1;
        // The output divides the 12-bit score by 41 with rounding: 4095 gives 4115 / 41 = 100, 21
        // gives 1 and 20 gives 0.
        const SortedHit& s = m_sorted[m_sortPosition++];
        *hit = DocumentHit{s.item, s.document, (Scaled(s.relevance) + 20) / 41};
        return 0;
    }
    // This path reads on from the streams' current place in document order. It does not pass
    // through StartReading, so the complement's relevance is set before each read.
    if (m_negated) m_lists.relevances->Reset(m_calculator->DocNOTRel());
    std::uint32_t document = 0, relevance = 0;
    if (const HRESULT hr = ReadNext(&document, &relevance); hr != 0) return hr;
    std::uint32_t value = 0, item = 0;
    if (const HRESULT hr = m_table->GetItemData(document, &value, &item, nullptr, nullptr); FAILED(hr))
        return hr;
    *hit = DocumentHit{item, document, (Scaled(relevance) + 20) / 41};
    return 0;
}

HRESULT DocRegister::GetHitCount(std::uint32_t* count)
{
    if (count == nullptr) return KS_E_RET_NULL;
    // Without a hit list the caller's count is left untouched.
    if (!m_lists.hits) return 1;
    *count = m_lists.hits->DocumentCount();
    return 0;
}

// ---- RegisterStack -----------------------------------------------------------------------------

RegisterStack::~RegisterStack()
{
    // The stack owns one reference for each register it holds, so those never popped are given up
    // here.
    while (m_count > 0)
        m_slots[--m_count]->Release();
}

HRESULT RegisterStack::Push(Register* r)
{
    // When the stack is full nothing is taken over, and the caller still has to release `r`.
    if (m_count == kSlots) return KS_E_RET_STACK_FULL;
    m_slots[m_count++] = r;
    return 0;
}

HRESULT RegisterStack::Pop(Register** out)
{
    if (out == nullptr) return KS_E_RET_NULL;
    if (m_count == 0) return KS_E_RET_STACK_EMPTY;
    *out = m_slots[--m_count];
    // The reference now belongs to the caller, so the slot keeps no second pointer to it.
    m_slots[m_count] = nullptr;
    return 0;
}

// ---- CPtrList ----------------------------------------------------------------------------------

HRESULT CPtrList::Add(void* p)
{
    try {
        // Only the pointer is stored; the list never frees what it points to.
        m_cells.push_back(p);
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    return 0;
}

HRESULT CPtrList::Next(void** out)
{
    if (out == nullptr) return KS_E_RET_NULL;
    // The cursor is an index, so it stays valid when Add makes the vector move its cells, and
    // pointers added after the end was reached are still returned.
    if (m_cursor >= m_cells.size()) {
        *out = nullptr;
        return 1;
    }
    *out = m_cells[m_cursor++];
    return 0;
}
