// The word register's levels, its set algebra (And, Or, Not, N-way Or) and its hit delivery.
#include "search/retrieve/word_register.h"

#include "search/base/sort.h"
#include "search/retrieve/word_cursors.h"

#include <algorithm>
#include <new>

namespace {

// Widens `into` by the range of `from`; a side that does not know its range adds nothing.
void Widen(WordDocRecord* into, const WordDocRecord& from)
{
    // An unknown range has to be passed over before the min and max below, which would otherwise
    // mix a meaningless first and last into a good range.
    if (from.item == kItemUnknown) return;
    if (into->item == kItemUnknown) {
        into->item = from.item;
        into->first = from.first;
        into->last = from.last;
        return;
    }
    // Both ranges are known here, so the result spans both: 10 to 19 widened by 15 to 24 gives 10
    // to 24. The item stays that of `into`.
    into->first = std::min(into->first, from.first);
    into->last = std::max(into->last, from.last);
}

// The document relevance the calculator gives a loaded list (one relevance for every hit) for its
// number of hits in a document, worked out once per list and number: most documents hold one or
// two of a word's hits.
class ListRelevances {
  public:
    // Sizes the table for `lists` lists and marks all entries as not worked out. It must run
    // before Get, which indexes the table without checking the list number.
    HRESULT Start(std::size_t lists)
    {
        try {
            m_known.assign(lists * kCounts, 0);
        } catch (const std::bad_alloc&) {
            return KS_E_RET_MEMORY;
        }
        return 0;
    }
    std::uint32_t Get(RelevanceCalculator* calculator, std::size_t list, std::uint32_t relevance,
                      std::uint16_t terms, std::uint32_t count)
    {
        // Each list owns a run of 32 entries, so list 2 with 3 hits uses entry 2 * 32 + 3 = 67.
        // Counts of 32 and more have no entry and are worked out anew at each call.
        std::uint64_t* known = count < kCounts ? &m_known[list * kCounts + count] : nullptr;
        // The cast drops bit 32 and leaves the relevance itself.
        if (known != nullptr && *known != 0) return static_cast<std::uint32_t>(*known);
        calculator->StartPushToDoc(0, terms);
        calculator->AddRelevances(relevance, count);
        const std::uint32_t worked = calculator->EndPushToDoc();
        // The mark in bit 32 keeps a worked relevance of 0 apart from an entry that was not worked
        // out yet. A relevance of 500 is stored as 2^32 + 500.
        if (known != nullptr) *known = std::uint64_t{1} << 32 | worked;
        return worked;
    }

  private:
    static constexpr std::uint32_t kCounts = 32;
    std::vector<std::uint64_t> m_known;  // bit 32 set: known
};

}  // namespace

// Makes the deferred unions of the operands of a set operation (the filter's too).
HRESULT WordRegister::SettleAll(WordRegister* a, WordRegister* b, Register* filter)
{
    // The operands are settled before an operation reads their streams, because a deferred or kept
    // result is not in those streams yet. The first failure ends the call, with the operands
    // before it already settled.
    if (const HRESULT hr = a->Settle(); FAILED(hr)) return hr;
    if (const HRESULT hr = b->Settle(); FAILED(hr)) return hr;
    // The cast gives null for a missing filter and for a register of another kind; both count as
    // nothing to settle.
    if (auto* f = dynamic_cast<WordRegister*>(filter); f != nullptr) return f->Settle();
    return 0;
}

// ---- Levels ------------------------------------------------------------------------------------

HRESULT WordRegister::MakeWordLevel(WordLevel* out, std::uint32_t constant)
{
    // The streams are built in the caller's own level, not in the register. The register changes
    // only when the finished level is handed to Adopt, so a failure on the way leaves the old
    // level in place.
    out->hits.reset(new (std::nothrow) WordCompressedIndexStream);
    out->relevances.reset(new (std::nothrow) WordHitInfoStream);
    if (!out->hits || !out->relevances) return KS_E_RET_MEMORY;
    if (FAILED(out->hits->Init(m_info)) || FAILED(out->relevances->Init(constant))) return KS_E_RET_MEMORY;
    return 0;
}

// Makes an empty pair of streams that are written in step: the n-th record belongs to the n-th
// document number. Code that appends to one must append to the other.
HRESULT WordRegister::MakeDocLevel(DocLevel* out)
{
    out->documents.reset(new (std::nothrow) DocCompressedIndexStream);
    out->records.reset(new (std::nothrow) WordDocHitInfoStream);
    if (!out->documents || !out->records) return KS_E_RET_MEMORY;
    if (FAILED(out->documents->Init(m_info)) || FAILED(out->records->Init(0))) return KS_E_RET_MEMORY;
    return 0;
}

// Takes over a finished level and sets it to its start for the next reader. The streams held
// before are given up here, so a cursor made over the old level must not be used afterwards.
void WordRegister::Adopt(WordLevel& level)
{
    level.hits->Rewind();
    level.relevances->Rewind();
    m_word = std::move(level);
}

// Besides taking the streams, this drops what was derived from the old documents: the sorted hits
// and the delivery position. It leaves m_docValid alone; a caller that turns an invalid level into
// a valid one sets that itself.
void WordRegister::Adopt(DocLevel& level)
{
    level.documents->Rewind();
    level.records->Rewind();
    m_doc = std::move(level);
    m_docUnfiltered = false;
    m_sortDone = false;
    m_delivering = false;
}

// In constant mode one relevance serves all hits, so there is no count to compare. Otherwise there
// must be one stored relevance per hit, since the two streams are read side by side.
HRESULT WordRegister::CheckWordLevel() const
{
    if (!m_word.hits) return KS_E_RET_NULL;
    if (m_word.relevances->ConstantMode()) return 0;
    return m_word.relevances->StoredCount() == m_word.hits->HitCount() ? 0 : KS_E_RET_DAMAGED_LIST;
}

// ---- Making ------------------------------------------------------------------------------------

HRESULT WordRegister::Init(IndexInfo* info, GranuleHitToItem* table, RelevanceCalculator* calculator,
                           std::uint32_t order)
{
    // A register is made once. m_made is set as the last step, so after a failed Init the register
    // still counts as unmade and the other methods refuse it.
    if (m_made) return KS_E_RET_ALREADY;
    // The cast also turns a null table or one of another kind into null, and the check below
    // catches both.
    m_map = dynamic_cast<WGranuleHitToItem*>(table);
    if (info == nullptr || m_map == nullptr || calculator == nullptr) return KS_E_RET_NULL;
    m_info = info;
    m_calculator = calculator;
    m_order = order;
    DocLevel doc;
    WordLevel word;
    if (const HRESULT hr = MakeDocLevel(&doc); FAILED(hr)) return hr;
    if (const HRESULT hr = MakeWordLevel(&word, 0); FAILED(hr)) return hr;
    Adopt(doc);
    Adopt(word);
    // An empty register has an empty document level that is already right, so nothing needs to be
    // rebuilt from hits.
    m_docValid = true;
    m_made = true;
    return 0;
}

// Makes a register over one loaded list. Only the word level is filled: the hits come from `in`
// and share the one constant `relevance`. The document level stays empty and marked invalid until
// an operation or delivery asks for it.
HRESULT WordRegister::Init(IndexInfo* info, GranuleHitToItem* table, RelevanceCalculator* calculator,
                           IOBufR* in, std::uint32_t offset, std::uint32_t length, std::uint32_t relevance,
                           std::uint32_t order, std::uint32_t hits)
{
    if (m_made) return KS_E_RET_ALREADY;
    m_map = dynamic_cast<WGranuleHitToItem*>(table);
    if (info == nullptr || m_map == nullptr || calculator == nullptr || in == nullptr) return KS_E_RET_NULL;
    m_info = info;
    m_calculator = calculator;
    m_order = order;
    DocLevel doc;
    WordLevel word;
    if (const HRESULT hr = MakeDocLevel(&doc); FAILED(hr)) return hr;
    // The length alone decides which stream class reads the list; a list of exactly
    // kInPlaceListBytes already takes the first branch. Both are used through the same interface
    // afterwards.
    if (length >= kInPlaceListBytes)
        word.hits.reset(new (std::nothrow) ROVirtualWordCompressedIndexStream);
    else
        word.hits.reset(new (std::nothrow) WordCompressedIndexStream);
    word.relevances.reset(new (std::nothrow) WordHitInfoStream);
    if (!word.hits || !word.relevances) return KS_E_RET_MEMORY;
    if (const HRESULT hr = word.relevances->Init(relevance); FAILED(hr)) return hr;
    if (const HRESULT hr = word.hits->Init(info, in, offset, length, hits); FAILED(hr)) return hr;
    Adopt(doc);
    Adopt(word);
    // Besides asking for a later rebuild, the invalid mark together with the constant relevance is
    // what lets Fusable accept this register for the one-pass union.
    m_docValid = false;
    m_made = true;
    return 0;
}

// Accepts a register as the other side of an operation. Null comes back for another kind of
// register, for this register itself, and when either side is unmade, so callers need one check
// for all of these.
WordRegister* WordRegister::Operand(Register* other)
{
    auto* o = dynamic_cast<WordRegister*>(other);
    if (o == nullptr || o == this || !m_made || !o->m_made) return nullptr;
    return o;
}

// Flips a flag and leaves the lists as they are; the complement is made later, by Materialise, or
// avoided by And and Or when both sides are negated. Calling it twice in a row restores the first
// state.
HRESULT WordRegister::Not()
{
    if (!m_made) return KS_E_RET_NULL;
    // A deferred union must be made first, so that the flag applies to the united result and not
    // to this register's own list alone.
    if (const HRESULT hr = Settle(); FAILED(hr)) return hr;
    m_not = !m_not;
    return 0;
}

// Counts documents, not single word hits. Kept documents are counted where they are; otherwise the
// document level is counted as it stands, without being built from the hits here. The result 1
// means that there is no document level to count.
HRESULT WordRegister::GetHitCount(std::uint32_t* count)
{
    if (count == nullptr) return KS_E_RET_NULL;
    if (m_inKept) {
        *count = static_cast<std::uint32_t>(m_kept.size());
        return 0;
    }
    if (const HRESULT hr = Settle(); FAILED(hr)) return hr;
    if (!m_doc.documents) return 1;
    *count = m_doc.documents->DocumentCount();
    return 0;
}

// ---- Document level ----------------------------------------------------------------------------

HRESULT WordRegister::Complete(std::uint32_t document, WordDocRecord* record)
{
    // Operations may pass on records without an item and a range. The lookup goes from document to
    // granule to item data and is skipped when the record is filled already, so calling this
    // repeatedly on the same record is cheap.
    if (record->item != kItemUnknown) return 0;
    std::uint32_t granule = 0;
    if (const HRESULT hr = m_map->ChangeDocToWordGran(document, &granule); FAILED(hr)) return hr;
    return m_map->GetItemData(granule, nullptr, &record->item, &record->first, &record->last);
}

// Rebuilds the document level in one pass over the hits, which come in ascending order. With a
// filter, its documents are walked alongside, so neither list is read twice. The register's old
// document level stays in place until the new one is complete.
HRESULT WordRegister::UpdateDocLevel(Register* filterBase)
{
    if (!m_made) return KS_E_RET_NULL;
    // A deferred union made now makes its documents from its hits as they are written, as the
    // rebuild below would from reading them back.
    if (filterBase == nullptr && !m_inKept && !m_deferred.empty()) return Settle(true);
    // This also writes out kept documents, so that the code below deals with streams alone.
    if (const HRESULT hr = Settle(); FAILED(hr)) return hr;
    auto* filter = dynamic_cast<WordRegister*>(filterBase);
    if (filter != nullptr && filter != this) {
        if (const HRESULT hr = filter->Settle(); FAILED(hr)) return hr;
    }
    // A NOT filter would need its complement; the operation that follows narrows the result anyway.
    if (filter == this || (filter != nullptr && filter->m_not)) filter = nullptr;
    // The filter's own document level is built without a filter, which also keeps this call from
    // nesting further.
    if (filter != nullptr && !filter->m_docValid) {
        if (const HRESULT hr = filter->UpdateDocLevel(nullptr); FAILED(hr)) return hr;
    }
    DocLevel out;
    if (const HRESULT hr = MakeDocLevel(&out); FAILED(hr)) return hr;
    HitCursor hits(m_word.hits.get(), m_word.relevances.get());
    if (const HRESULT hr = hits.Start(); FAILED(hr)) return hr;
    std::unique_ptr<DocCursor> filterDocs;
    if (filter != nullptr) {
        filterDocs = std::make_unique<DocCursor>(filter->m_doc.documents.get(), filter->m_doc.records.get());
        if (const HRESULT hr = filterDocs->Start(); FAILED(hr)) return hr;
    }
    DocBuilder documents(this, &out, m_terms);
    while (hits.has) {
        if (filterDocs) {
            // A filter document that ends before the current hit cannot hold a later hit either,
            // so it is dropped for good. With filter documents 50 to 80 and 100 to 130, a hit at
            // 90 drops the first and is then passed itself, while a hit at 120 falls into the
            // second.
            while (filterDocs->has) {
                if (const HRESULT hr = Complete(filterDocs->document, &filterDocs->record); FAILED(hr)) return hr;
                if (filterDocs->record.last >= hits.First()) break;
                if (const HRESULT hr = filterDocs->Advance(); FAILED(hr)) return hr;
            }
            // Once the filter has no documents left, none of the remaining hits can lie inside
            // one, so the walk ends early.
            if (!filterDocs->has) break;
            // A hit outside the filter's documents is passed.
            if (hits.First() >= filterDocs->record.first) {
                if (const HRESULT hr = documents.AddIn(filterDocs->document, filterDocs->record, hits.relevance);
                    FAILED(hr))
                    return hr;
            }
        } else if (const HRESULT hr = documents.Add(hits.First(), hits.relevance); FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = hits.Advance(); FAILED(hr)) return hr;
    }
    // The builder holds the last document open until it is closed, so this must come before the
    // level is adopted.
    if (const HRESULT hr = documents.Close(); FAILED(hr)) return hr;
    Adopt(out);
    // The pass above left the hit streams at their end; the next reader expects them at the start.
    m_word.hits->Rewind();
    m_word.relevances->Rewind();
    m_docValid = true;
    return 0;
}

// Builds the document level on first need and then reuses it. A level that was narrowed by one
// filter stays as it is for later calls, whatever filter they bring.
HRESULT WordRegister::EnsureDocLevel(Register* filter)
{
    if (const HRESULT hr = Settle(); FAILED(hr)) return hr;
    // A level made beside the hits holds every document: a filter still narrows it as before.
    if (m_docValid && !(m_docUnfiltered && filter != nullptr)) return 0;
    return UpdateDocLevel(filter);
}

// Makes a new register that holds this one's documents but none of its hits; its word level is the
// empty one from Init. The caller owns the register returned in `out`, which stays null when the
// copying fails.
HRESULT WordRegister::CopyDocuments(Register** out)
{
    if (out == nullptr || !m_made) return KS_E_RET_NULL;
    *out = nullptr;
    if (const HRESULT hr = EnsureDocLevel(nullptr); FAILED(hr)) return hr;
    std::unique_ptr<WordRegister, ReleaseRegister> copy(new (std::nothrow) WordRegister);
    if (!copy) return KS_E_RET_MEMORY;
    // Init marks the empty document level as valid, and that mark goes on to hold for the level
    // adopted below.
    if (const HRESULT hr = copy->Init(m_info, m_map, m_calculator, m_order); FAILED(hr)) return hr;
    DocLevel level;
    if (const HRESULT hr = MakeDocLevel(&level); FAILED(hr)) return hr;
    DocCursor docs(m_doc.documents.get(), m_doc.records.get());
    // Start and Advance share one failure check: the loop header fetches, the body tests the
    // result first and then whether a document came.
    for (HRESULT hr = docs.Start();; hr = docs.Advance()) {
        if (FAILED(hr)) return hr;
        if (!docs.has) break;
        GranuleHit number;
        number.SetNextHit(docs.document);
        level.documents->SetNextGranuleHit(&number);
        if (const HRESULT written = level.records->SetNextHitInfo(docs.record); FAILED(written)) return written;
    }
    m_doc.documents->Rewind();
    m_doc.records->Rewind();
    copy->Adopt(level);
    // The complement is not worked out here. The flag travels with the copy, together with the
    // terms and the weight that later relevance sums and percentages are worked out from.
    copy->m_not = m_not;
    copy->m_terms = m_terms;
    copy->m_weight = m_weight;
    *out = copy.release();
    return 0;
}

// ---- Deferred union ----------------------------------------------------------------------------

bool WordRegister::DeferUnion(long count, Register** list, Register* filterBase)
{
    // True means that the union is now promised and Settle will make it; false means that nothing
    // was changed and the union is still to be made. The checks therefore all come before the
    // first change. A register that already has a deferred union of its own is refused, here and
    // in the list.
    if (count < 2 || list == nullptr || list[0] != this || !m_made || !m_deferred.empty()) return false;
    WordRegister* filter = nullptr;
    if (filterBase != nullptr && (filter = Operand(filterBase)) == nullptr) return false;
    std::vector<WordRegister*> registers;
    try {
        registers.push_back(this);
        for (long k = 1; k < count; ++k) {
            WordRegister* r = Operand(list[k]);
            if (r == nullptr || !r->m_deferred.empty()) return false;
            registers.push_back(r);
        }
        if (!Fusable(registers, filter)) return false;
        // Making room now is what keeps the promise of changing nothing on failure: the appends
        // below then need no memory, after terms and weights have already been altered.
        m_deferred.reserve(registers.size() - 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // What OrNWay does besides the union itself is done now.
    std::uint32_t terms = 1;
    for (WordRegister* r : registers) {
        terms += r->m_terms;
        r->m_weight = kRegisterUnweighted;
    }
    m_terms = static_cast<std::uint16_t>(terms);
    for (std::size_t k = 1; k < registers.size(); ++k) {
        // The references keep the members alive until Settle reads them. Their hits are read at
        // that time and not now, so a change to a member's lists before then shows in the union.
        registers[k]->AddRef();
        m_deferred.emplace_back(registers[k]);
    }
    if (filter != nullptr) {
        filter->AddRef();
        m_deferredFilter.reset(filter);
    }
    return true;
}

// This register comes first and the others follow in the order they were given, the same order
// OrNWay builds from its list. The order matters because relevances are united in it.
std::vector<WordRegister*> WordRegister::UnionMembers()
{
    std::vector<WordRegister*> members{this};
    for (const auto& r : m_deferred)
        members.push_back(r.get());
    return members;
}

// Moves the documents from the coded streams into a plain array, which a further union can read
// and replace without decoding and coding again. WriteKept is the way back.
HRESULT WordRegister::KeepDocuments()
{
    std::vector<KeptDocument> kept;
    DocCursor docs(m_doc.documents.get(), m_doc.records.get());
    try {
        for (HRESULT hr = docs.Start();; hr = docs.Advance()) {
            if (FAILED(hr)) return hr;
            if (!docs.has) break;
            kept.push_back(KeptDocument{docs.document, docs.record});
        }
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    // The empty level is made before anything is switched over, so if memory runs out the coded
    // documents are still there and m_inKept is still false.
    DocLevel empty;
    if (const HRESULT hr = MakeDocLevel(&empty); FAILED(hr)) return hr;
    Adopt(empty);
    m_kept = std::move(kept);
    m_inKept = true;
    m_keptAt = 0;
    return 0;
}

// Codes the kept documents into a fresh document level. On failure the array and its flag are
// untouched, so the call can be repeated.
HRESULT WordRegister::WriteKept()
{
    DocLevel out;
    if (const HRESULT hr = MakeDocLevel(&out); FAILED(hr)) return hr;
    for (const KeptDocument& d : m_kept)
        if (const HRESULT hr = AppendDocument(&out, d.document, d.record); FAILED(hr)) return hr;
    Adopt(out);
    // Swapping with an empty vector gives the memory back, where clear() would hold on to the
    // capacity.
    std::vector<KeptDocument>().swap(m_kept);
    m_inKept = false;
    m_keptAt = 0;
    return 0;
}

// Brings the register into the plain state in which its streams hold the result. Kept documents
// are written out, a deferred union is made, and otherwise nothing happens, so it is cheap to call
// at the head of any operation. `documentsFromHits` matters for a deferred union alone.
HRESULT WordRegister::Settle(bool documentsFromHits)
{
    if (m_inKept) return WriteKept();
    if (m_deferred.empty()) return 0;
    std::vector<WordRegister*> registers;
    try {
        registers = UnionMembers();
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    if (const HRESULT hr = FusedOrNWay(registers, m_deferredFilter.get(), false, documentsFromHits); FAILED(hr))
        return hr;
    // The members are let go only after the union succeeded; after a failure they are still listed
    // and a later call tries again.
    m_deferred.clear();
    m_deferredFilter.reset();
    return 0;
}

// Replaces a negated register by the actual list of the documents it does not hold, all with the
// one relevance DocNOTRel gives. The document level must be valid on entry, since it is what gets
// inverted. The hits are dropped, because they lie in the documents that were just excluded.
HRESULT WordRegister::Materialise()
{
    WordLevel empty;
    // The one step that can fail comes first, so a failure leaves the flag and the documents as
    // they were.
    if (const HRESULT hr = MakeWordLevel(&empty, 0); FAILED(hr)) return hr;
    m_not = false;
    m_doc.documents->Invert();
    m_doc.records->Reset(m_calculator->DocNOTRel());
    m_docUnfiltered = false;
    Adopt(empty);
    m_sortDone = false;
    return 0;
}

// Adds one document to both streams of a level, which keeps them in step. The record is taken by
// value, so filling in its range does not touch the caller's. Callers hand over the documents in
// ascending order.
HRESULT WordRegister::AppendDocument(DocLevel* out, std::uint32_t document, WordDocRecord record)
{
    if (const HRESULT hr = Complete(document, &record); FAILED(hr)) return hr;
    GranuleHit number;
    number.SetNextHit(document);
    out->documents->SetNextGranuleHit(&number);
    return out->records->SetNextHitInfo(record);
}

// Walks both document lists in ascending order: documents in both (And) or in either (Or) are
// kept with the operation's relevance and the united range.
HRESULT WordRegister::DoDoc(WordRegister* other, bool unite)
{
    DocLevel out;
    if (const HRESULT hr = MakeDocLevel(&out); FAILED(hr)) return hr;
    DocCursor a(m_doc.documents.get(), m_doc.records.get());
    DocCursor b(other->m_doc.documents.get(), other->m_doc.records.get());
    if (const HRESULT hr = a.Start(); FAILED(hr)) return hr;
    if (const HRESULT hr = b.Start(); FAILED(hr)) return hr;
    // Terms and weights are read once from the state before the operation; And and Or raise
    // m_terms after both levels are merged.
    const std::uint32_t ta = m_terms, tb = other->m_terms, wa = m_weight, wb = other->m_weight;
    // An Or runs until both lists are used up. An And can stop at the end of either, since no
    // later document can be in both.
    while (unite ? a.has || b.has : a.has && b.has) {
        // The lower document is taken, or both when they are equal. With a at 5 and b at 8 only a
        // is taken: an Or writes 5 with relevance 0 for b, an And just steps a forward.
        const bool takeA = a.has && (!b.has || a.document <= b.document);
        const bool takeB = b.has && (!a.has || b.document <= a.document);
        if (unite || (takeA && takeB)) {
            WordDocRecord record = takeA ? a.record : b.record;
            const std::uint32_t ra = takeA ? a.record.relevance : 0, rb = takeB ? b.record.relevance : 0;
            record.relevance = unite ? m_calculator->WordORRel(ra, ta, wa, rb, tb, wb)
                                     : m_calculator->WordANDRel(ra, ta, rb, tb);
            // The record started as a copy of a's, so it needs b's range only when both have the
            // document.
            if (takeA && takeB) Widen(&record, b.record);
            if (const HRESULT hr = AppendDocument(&out, takeA ? a.document : b.document, record); FAILED(hr))
                return hr;
        }
        if (takeA) {
            if (const HRESULT hr = a.Advance(); FAILED(hr)) return hr;
        }
        if (takeB) {
            if (const HRESULT hr = b.Advance(); FAILED(hr)) return hr;
        }
    }
    Adopt(out);
    return 0;
}

// Merges both word levels document by document over this register's (new) document list. Hits of
// the two registers that overlap become one hit; every hit is written once, in ascending order,
// with one relevance.
HRESULT WordRegister::DoWord(WordRegister* other, bool recompute)
{
    // DoDoc must have run before, because its united document list decides which hits are kept and
    // in which document they are counted. The hits still come from the old word levels of both
    // registers.
    WordLevel out;
    if (const HRESULT hr = MakeWordLevel(&out, 0); FAILED(hr)) return hr;
    // The document numbers stay the same here, but relevances may change, so a second record
    // stream is written while the first is still being read.
    std::unique_ptr<WordDocHitInfoStream> records(new (std::nothrow) WordDocHitInfoStream);
    if (!records) return KS_E_RET_MEMORY;
    if (const HRESULT hr = records->Init(0); FAILED(hr)) return hr;
    DocCursor docs(m_doc.documents.get(), m_doc.records.get());
    HitCursor a(m_word.hits.get(), m_word.relevances.get());
    HitCursor b(other->m_word.hits.get(), other->m_word.relevances.get());
    if (const HRESULT hr = docs.Start(); FAILED(hr)) return hr;
    if (const HRESULT hr = a.Start(); FAILED(hr)) return hr;
    if (const HRESULT hr = b.Start(); FAILED(hr)) return hr;
    HitWriter writer(&out);
    while (docs.has) {
        WordDocRecord record = docs.record;
        if (const HRESULT hr = Complete(docs.document, &record); FAILED(hr)) return hr;
        // Hits ahead of the document belong to documents that the operation dropped, as an And
        // does, and are read past in both registers.
        for (HitCursor* c : {&a, &b})
            while (c->has && c->First() < record.first)
                if (const HRESULT hr = c->Advance(); FAILED(hr)) return hr;
        // A hit belongs to the document only when both of its ends lie within the range.
        const auto inside = [&](const HitCursor& c) {
            return c.has && c.First() >= record.first && c.Last() <= record.last;
        };
        bool started = false;
        // The value 10000 stands in for a distance when the other register has no hit left in this
        // document.
        long lastDistance = 10000;
        while (inside(a) || inside(b)) {
            const bool ia = inside(a), ib = inside(b);
            // The sum is opened at the first hit found and not per document, so a document without
            // hits opens none and is not closed below either.
            if (recompute && !started) m_calculator->StartMoveAndMerge(record.relevance, m_terms);
            started = true;
            HRESULT hr = 0;
            // This register's hit lies wholly before the other's, so it goes out first. With a at
            // 10 to 11 and b starting at 15, the distance handed to the calculator is 4. The next
            // branch is the mirror image.
            if (ia && (!ib || a.Last() < b.First())) {
                lastDistance = ib ? static_cast<long>(b.First()) - static_cast<long>(a.Last()) : 10000;
                const std::uint32_t entry = m_calculator->MoveAndMerge(a.relevance, 0, lastDistance);
                // Without recompute the hit keeps the relevance it came with and the calculator's
                // entry is not used.
                if (hr = writer.Add(a.hit, recompute ? entry : a.relevance); FAILED(hr)) return hr;
                hr = a.Advance();
            } else if (ib && (!ia || b.Last() < a.First())) {
                lastDistance = ia ? static_cast<long>(a.First()) - static_cast<long>(b.Last()) : 10000;
                const std::uint32_t entry = m_calculator->MoveAndMerge(0, b.relevance, lastDistance);
                if (hr = writer.Add(b.hit, recompute ? entry : b.relevance); FAILED(hr)) return hr;
                hr = b.Advance();
            } else {  // the two hits overlap: this register's hit absorbs the other's
                const std::uint32_t entry = m_calculator->MoveAndMerge(a.relevance, b.relevance, lastDistance);
                // This has to be noted before Merge, which changes a's hit.
                const bool same = a.First() == b.First() && a.Last() == b.Last();
                if (hr = a.hit.Merge(b.hit); FAILED(hr)) return hr;
                if (hr = writer.Add(a.hit, recompute ? entry : a.relevance); FAILED(hr)) return hr;
                if (hr = b.Advance(); FAILED(hr)) return hr;
                // If the hits differed, a stays where it is so that it can meet b's next hit too.
                // With a at 10 to 14 and b at 11 to 12 and then 13, a takes in both before it
                // moves on. Identical hits are finished on both sides, so both cursors step.
                if (same) hr = a.Advance();
            }
            if (FAILED(hr)) return hr;
        }
        // A document without hits of its own (from a complement) keeps its document relevance.
        if (recompute && started) record.relevance = m_calculator->EndMoveAndMerge();
        if (const HRESULT hr = records->SetNextHitInfo(record); FAILED(hr)) return hr;
        if (const HRESULT hr = docs.Advance(); FAILED(hr)) return hr;
    }
    // The writer may still hold the last hit, so it is flushed before the level is adopted.
    if (const HRESULT hr = writer.Flush(); FAILED(hr)) return hr;
    Adopt(out);
    records->Rewind();
    // The document cursor was reading the old records up to here, so they can be replaced only
    // after the loop. The document numbers are kept and merely rewound.
    m_doc.records = std::move(records);
    m_docUnfiltered = false;
    m_doc.documents->Rewind();
    return 0;
}

// ---- And, Or, N-way Or -------------------------------------------------------------------------

HRESULT WordRegister::And(Register* otherBase, Register* filter)
{
    WordRegister* other = Operand(otherBase);
    if (other == nullptr) return KS_E_RET_NULL;
    // All deferred work is done first, and then both sides get a document level narrowed by the
    // same filter. Documents outside the filter are lost by this, which suits an And whose result
    // is narrowed anyway.
    if (const HRESULT hr = SettleAll(this, other, filter); FAILED(hr)) return hr;
    if (const HRESULT hr = EnsureDocLevel(filter); FAILED(hr)) return hr;
    if (const HRESULT hr = other->EnsureDocLevel(filter); FAILED(hr)) return hr;
    if (m_not && other->m_not) {
        // NOT a AND NOT b is NOT (a OR b).
        m_not = other->m_not = false;
        // With both flags cleared Or takes its normal path, so the two methods do not call each
        // other endlessly. Or also updates the terms and weights, which is why this branch returns
        // at once. The other register is left without its NOT.
        if (const HRESULT hr = Or(other); FAILED(hr)) return hr;
        m_not = true;
        return 0;
    }
    // If both sides are unweighted, the hits keep their own relevances; a weight on either side
    // makes DoWord work out hit and document relevances anew.
    const bool recompute = m_weight != kRegisterUnweighted || other->m_weight != kRegisterUnweighted;
    // At most one side is negated at this point, and its complement must exist as a document list
    // before DoDoc can walk it.
    if (m_not) {
        if (const HRESULT hr = Materialise(); FAILED(hr)) return hr;
    } else if (other->m_not) {
        if (const HRESULT hr = other->Materialise(); FAILED(hr)) return hr;
    }
    if (const HRESULT hr = DoDoc(other, false); FAILED(hr)) return hr;
    if (const HRESULT hr = DoWord(other, recompute); FAILED(hr)) return hr;
    // The operation itself counts as one more term, so 3 and 2 terms make 6. This comes last
    // because DoDoc and DoWord read the old m_terms.
    m_terms = static_cast<std::uint16_t>(m_terms + other->m_terms + 1);
    return 0;
}

HRESULT WordRegister::Or(Register* otherBase)
{
    WordRegister* other = Operand(otherBase);
    if (other == nullptr) return KS_E_RET_NULL;
    // No filter is passed on in an Or; document levels that do not exist yet are made in full.
    if (const HRESULT hr = SettleAll(this, other, nullptr); FAILED(hr)) return hr;
    if (const HRESULT hr = EnsureDocLevel(nullptr); FAILED(hr)) return hr;
    if (const HRESULT hr = other->EnsureDocLevel(nullptr); FAILED(hr)) return hr;
    if (m_not && other->m_not) {
        // NOT a OR NOT b is NOT (a AND b).
        m_not = other->m_not = false;
        // And takes its normal path since both flags are cleared, and it adds up the terms. It
        // does not set weights, so the full weight that an Or leaves behind is set here.
        if (const HRESULT hr = And(other, nullptr); FAILED(hr)) return hr;
        m_not = true;
        m_weight = other->m_weight = kRegisterFullWeight;
        return 0;
    }
    const bool recompute = m_weight != kRegisterUnweighted || other->m_weight != kRegisterUnweighted;
    if (m_not) {
        if (const HRESULT hr = Materialise(); FAILED(hr)) return hr;
    } else if (other->m_not) {
        if (const HRESULT hr = other->Materialise(); FAILED(hr)) return hr;
    }
    // The document union comes first, as DoWord walks its result. Both registers leave with full
    // weight, so the weights are to be read, for `recompute` and inside DoDoc, before they are
    // overwritten.
    if (const HRESULT hr = DoDoc(other, true); FAILED(hr)) return hr;
    if (const HRESULT hr = DoWord(other, recompute); FAILED(hr)) return hr;
    m_terms = static_cast<std::uint16_t>(m_terms + other->m_terms + 1);
    m_weight = other->m_weight = kRegisterFullWeight;
    return 0;
}

// Unites the registers into this one, which must be the first in the list; a list of just this
// register is accepted. A nonzero `flags` asks for the documents alone, without the hits. Plain
// loaded lists go through one fused pass; other registers take the longer way over their document
// levels.
HRESULT WordRegister::OrNWay(long count, Register** list, Register* filter, std::uint32_t flags)
{
    if (count < 1 || list == nullptr || list[0] != this || !m_made) return KS_E_RET_NULL;
    std::vector<WordRegister*> registers;
    try {
        registers.push_back(this);
        for (long k = 1; k < count; ++k) {
            WordRegister* r = Operand(list[k]);
            if (r == nullptr) return KS_E_RET_NULL;
            registers.push_back(r);
        }
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    auto* wordFilter = dynamic_cast<WordRegister*>(filter);
    for (WordRegister* r : registers) {
        if (r == this && flags != 0 && m_inKept) continue;  // a union so far, read as it is kept
        if (const HRESULT hr = r->Settle(); FAILED(hr)) return hr;
    }
    if (wordFilter != nullptr) {
        if (const HRESULT hr = wordFilter->Settle(); FAILED(hr)) return hr;
    }
    std::uint32_t terms = 1;
    if (Fusable(registers, wordFilter, flags != 0)) {
        for (WordRegister* r : registers)
            terms += r->m_terms;
        // The terms are summed before the pass but stored after it, because the pass reads each
        // register's own m_terms for its relevances.
        if (const HRESULT hr = FusedOrNWay(registers, wordFilter, flags != 0); FAILED(hr)) return hr;
        for (WordRegister* r : registers)
            r->m_weight = kRegisterUnweighted;
        m_terms = static_cast<std::uint16_t>(terms);
        return 0;
    }
    for (WordRegister* r : registers) {
        if (const HRESULT hr = r->EnsureDocLevel(filter); FAILED(hr)) return hr;
        // A negated register is turned into its real document list here, since the merges below
        // read lists and know nothing of the flag.
        if (r->m_not) {
            if (const HRESULT hr = r->Materialise(); FAILED(hr)) return hr;
        }
        // The count starts at 1 for the operation, so three registers of one term each give 4,
        // however many are united at once.
        terms += r->m_terms;
    }
    if (const HRESULT hr = OrDoDocNWay(registers); FAILED(hr)) return hr;
    if (const HRESULT hr = NWayDoWord(registers, flags != 0); FAILED(hr)) return hr;
    for (WordRegister* r : registers)
        r->m_weight = kRegisterUnweighted;
    m_terms = static_cast<std::uint16_t>(terms);
    return 0;
}

// Tells whether the union can be made straight from the hits. That needs plain loaded lists: not
// negated, not also used as the filter, without documents of their own, and with one constant
// relevance. A register whose documents are made may hold some that its hits do not show, as a
// complement does. With `madeFirst` the first register may have such documents, because they are
// read as well.
bool WordRegister::Fusable(const std::vector<WordRegister*>& registers, const WordRegister* filter,
                           bool madeFirst) const
{
    for (const WordRegister* r : registers) {
        if (r->m_not || r == filter) return false;
        if (madeFirst && r == registers.front() && r->m_docValid) continue;
        if (r->m_docValid || !r->m_word.relevances->ConstantMode()) return false;
    }
    return true;
}

// Makes the union in a single pass. A heap of hit cursors yields the hits of all lists in granule
// order; hits in the same document are counted per list, and when the document changes `close`
// turns the counts into one record. The results are collected aside and replace the register's
// levels at the very end.
HRESULT WordRegister::FusedOrNWay(const std::vector<WordRegister*>& registers, WordRegister* filter,
                                  bool documentsOnly, bool documentsFromHits)
{
    // The filter as each register's UpdateDocLevel would take it.
    if (filter != nullptr) {
        if (const HRESULT hr = filter->Settle(); FAILED(hr)) return hr;
    }
    if (filter != nullptr && filter->m_not) filter = nullptr;
    if (filter != nullptr && !filter->m_docValid) {
        if (const HRESULT hr = filter->UpdateDocLevel(nullptr); FAILED(hr)) return hr;
    }
    DocLevel docsOut;
    WordLevel wordsOut;
    if (const HRESULT hr = MakeDocLevel(&docsOut); FAILED(hr)) return hr;
    if (const HRESULT hr = MakeWordLevel(&wordsOut, 0); FAILED(hr)) return hr;
    // A first register that holds documents already (documents only) is read by its kept documents;
    // the hit cursors walk the lists after it, cursor k standing for register k + lists. A documents-
    // only union keeps what it makes.
    WordRegister* const made = documentsOnly && registers.front()->m_docValid ? registers.front() : nullptr;
    const std::size_t lists = made != nullptr ? 1 : 0;
    if (made != nullptr && !made->m_inKept) {
        if (const HRESULT hr = made->KeepDocuments(); FAILED(hr)) return hr;
    }
    std::vector<KeptDocument> kept;
    if (documentsOnly) {
        // A list's hits lie in as many documents at most: room for all of them saves the copies of
        // growing (a failure to make room only leaves it growing).
        std::uint64_t bound = made != nullptr ? made->m_kept.size() : 0;
        // With 40 kept documents and lists of 300 and 500 hits the bound is 840, cut down to the
        // index's own document bound if that is smaller.
        for (std::size_t k = lists; k < registers.size(); ++k)
            bound += registers[k]->m_word.hits->HitCount();
        try {
            kept.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bound, m_info->DocumentBound())));
        } catch (const std::bad_alloc&) {
        }
    }
    DocBuilder fromHits(this, &docsOut, m_terms);
    // Finished documents go one of three ways: dropped when the builder makes them from the hits,
    // coded into the new level, or appended to the kept array.
    const auto emit = [&](std::uint32_t document, const WordDocRecord& r) -> HRESULT {
        if (documentsFromHits) return 0;  // the writer hands its hits to `fromHits` instead
        if (!documentsOnly) return AppendDocument(&docsOut, document, r);
        try {
            kept.push_back(KeptDocument{document, r});
        } catch (const std::bad_alloc&) {
            return KS_E_RET_MEMORY;
        }
        return 0;
    };
    // One count per cursor for the open document. A count of 0 also means that the cursor is not
    // in `touched` yet, so `close` has to reset the counts along with that list.
    std::vector<std::uint32_t> counts(registers.size() - lists, 0);
    std::vector<std::size_t> touched;  // cursors with hits in the open document
    std::vector<WordRegister*> walked;
    try {
        touched.reserve(registers.size());
        walked.assign(registers.begin() + static_cast<std::ptrdiff_t>(lists), registers.end());
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    CursorHeap heap;
    if (const HRESULT hr = heap.Start(walked); FAILED(hr)) return hr;
    ListRelevances relevances;
    if (const HRESULT hr = relevances.Start(walked.size()); FAILED(hr)) return hr;
    // The made register's documents not yet passed; those before `document` go out as they stand
    // (no list has hits in them).
    const KeptDocument* madeNext = made != nullptr ? made->m_kept.data() : nullptr;
    const KeptDocument* const madeEnd = made != nullptr ? madeNext + made->m_kept.size() : nullptr;
    // The bound is 64 bits wide so that the last call can pass 2^32, which lies above every 32-bit
    // document number and lets the whole rest out.
    const auto madeBefore = [&](std::uint64_t document) -> HRESULT {
        for (; madeNext != madeEnd && madeNext->document < document; ++madeNext)
            if (const HRESULT hr = emit(madeNext->document, madeNext->record); FAILED(hr)) return hr;
        return 0;
    };
    std::unique_ptr<DocCursor> filterDocs;
    if (filter != nullptr) {
        filterDocs = std::make_unique<DocCursor>(filter->m_doc.documents.get(), filter->m_doc.records.get());
        if (const HRESULT hr = filterDocs->Start(); FAILED(hr)) return hr;
    }
    bool open = false;
    std::uint32_t current = 0;
    WordDocRecord record;
    // Each register's relevance in the document (as its own document level gives it), united in
    // register order (as the document union does).
    const auto close = [&]() -> HRESULT {
        if (!open) return 0;
        open = false;
        if (documentsFromHits) {
            // The record is the builder's; its relevances are pushed while this document's are not.
            for (const std::size_t k : touched)
                counts[k] = 0;
            touched.clear();
            return 0;
        }
        // Lists were noted in the order of their first hit in the document, but the relevances are
        // to be united in register order.
        if (touched.size() > 1) std::sort(touched.begin(), touched.end());
        // Counts the relevances already united. The first one is taken as it is, the second is
        // joined with 1, the third with 2, the same numbers OrDoDocNWay hands over. A made
        // register's record counts as the first.
        int merged = 0;
        // Earlier made documents went out when this one was opened, so the next one is either this
        // document or a later one.
        if (madeNext != madeEnd && madeNext->document == current) {
            // The made register comes first in register order, with its record as it stands.
            record = madeNext->record;
            merged = 1;
            ++madeNext;
        }
        for (const std::size_t k : touched) {
            const std::uint32_t relevance =
                relevances.Get(m_calculator, k, heap.Cursor(k).relevance, walked[k]->m_terms, counts[k]);
            record.relevance = merged == 0 ? relevance : m_calculator->WordSetORRel(record.relevance, relevance, merged);
            ++merged;
            counts[k] = 0;
        }
        touched.clear();
        return emit(current, record);
    };
    HitWriter writer(&wordsOut, documentsFromHits && !documentsOnly ? &fromHits : nullptr);
    bool pastFilter = false;  // every later hit lies past the filter's documents
    while (!heap.Empty() && !pastFilter) {
        const std::size_t k = heap.Take();
        HitCursor& c = heap.Cursor(k);
        // The cursor taken stays the next in granule order until it passes the others' first hit,
        // so it is read on without going through the heap for each hit.
        for (;;) {
            const std::uint32_t g = c.First();
            std::uint32_t document = 0;
            WordDocRecord found;
            bool inside = true;
            if (filterDocs) {
                while (filterDocs->has) {
                    // The completed record is stored back in the cursor, so for the following hits
                    // in the same filter document this costs one comparison.
                    if (const HRESULT hr = Complete(filterDocs->document, &filterDocs->record); FAILED(hr))
                        return hr;
                    if (filterDocs->record.last >= g) break;
                    if (const HRESULT hr = filterDocs->Advance(); FAILED(hr)) return hr;
                }
                if (!filterDocs->has) {
                    // The heap is left as it is here, since the outer loop ends as well and reads
                    // nothing more from it.
                    pastFilter = true;
                    break;
                }
                inside = g >= filterDocs->record.first;
                document = filterDocs->document;
                found = filterDocs->record;
            } else if (open && g >= record.first && g <= record.last) {
                document = current;  // still in the open document: the map would answer the same
            } else if (const HRESULT hr = m_map->ItemDataOf(g, &document, &found.item, &found.first, &found.last);
                       FAILED(hr)) {
                return hr;
            }
            HRESULT hr = 0;
            if (inside) {
                if (!open || document != current) {
                    if (hr = close(); FAILED(hr)) return hr;
                    // Document numbers must rise, and 0 is not a valid one; `current` is 0 only
                    // until the first document opens. A map that answers out of order is reported
                    // instead of producing an unsorted list.
                    if (document == 0 || (current != 0 && document <= current)) return KS_E_RET_DOCUMENT_RANGE;
                    if (madeNext != madeEnd) {
                        // The made register's documents between the last one and this one go out
                        // now, after `close` and before the new document, which keeps the output
                        // ascending.
                        if (hr = madeBefore(document); FAILED(hr)) return hr;
                    }
                    current = document;
                    record = found;
                    open = true;
                }
                if (counts[k] == 0) touched.push_back(k);
                if (documentsOnly) {
                    // Only how many of the register's hits lie in the document counts: they are
                    // passed together, without handing out each.
                    std::uint32_t passed = 0;
                    // In a document from 100 to 199, a cursor with hits at 120, 150 and 230 passes
                    // two at once and then stands at 230.
                    hr = c.PassThrough(record.last, &passed);
                    counts[k] += passed;
                } else {
                    ++counts[k];
                    if (hr = writer.Add(c.hit, c.relevance); FAILED(hr)) return hr;
                    hr = c.Advance();
                }
            } else {
                // Hits before the filter's document are read past at once: none of them counts.
                hr = c.AdvanceTo(filterDocs->record.first);
            }
            // The relevance of a loaded list is one constant: reading on keeps it.
            if (FAILED(hr)) return hr;
            // The heap is put in order only when this cursor has run out or another one now has
            // the lower hit.
            if (!c.has || !heap.StillFirst(k)) {
                heap.Restore();
                break;
            }
        }
    }
    // The loop closes a document when the next one opens, so the last one is still open here. The
    // made register's remaining documents follow it, also those past the filter's end.
    if (const HRESULT hr = close(); FAILED(hr)) return hr;
    if (const HRESULT hr = madeBefore(std::uint64_t{1} << 32); FAILED(hr)) return hr;
    if (const HRESULT hr = writer.Flush(); FAILED(hr)) return hr;
    // The flush above may still hand the writer's last hit to the builder, so the builder is
    // closed after it.
    if (const HRESULT hr = fromHits.Close(); FAILED(hr)) return hr;
    Adopt(docsOut);  // empty with documents only: they are kept
    Adopt(wordsOut);
    // For a documents-only union the result lives in this array and both coded levels are empty;
    // otherwise the array is empty and m_inKept is false.
    m_kept = std::move(kept);
    m_inKept = documentsOnly;
    m_keptAt = 0;
    m_docValid = true;
    return 0;
}

// Unites the document levels by repeatedly taking the lowest document among the cursors. A record
// is held back until a different document comes up, because later registers may still add to it.
HRESULT WordRegister::OrDoDocNWay(const std::vector<WordRegister*>& registers)
{
    DocLevel out;
    if (const HRESULT hr = MakeDocLevel(&out); FAILED(hr)) return hr;
    std::vector<DocCursor> cursors;
    try {
        for (WordRegister* r : registers)
            cursors.emplace_back(r->m_doc.documents.get(), r->m_doc.records.get());
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    for (DocCursor& c : cursors)
        if (const HRESULT hr = c.Start(); FAILED(hr)) return hr;
    bool building = false;
    std::uint32_t document = 0;
    WordDocRecord record;
    int merged = 0;
    auto write = [&]() -> HRESULT { return building ? AppendDocument(&out, document, record) : 0; };
    for (;;) {
        DocCursor* next = nullptr;
        // The strict comparison lets the earliest register win a tie, so equal documents are
        // merged in register order.
        for (DocCursor& c : cursors)
            if (c.has && (next == nullptr || c.document < next->document)) next = &c;
        if (next == nullptr) break;
        if (building && next->document == document) {
            // The count is raised before the call: a document found in three registers starts with
            // the first one's record and is then joined with 1 and 2.
            record.relevance = m_calculator->WordSetORRel(record.relevance, next->record.relevance, ++merged);
            Widen(&record, next->record);
        } else {
            if (const HRESULT hr = write(); FAILED(hr)) return hr;
            building = true;
            document = next->document;
            record = next->record;
            merged = 0;
        }
        if (const HRESULT hr = next->Advance(); FAILED(hr)) return hr;
    }
    // The last document is still held back when the cursors run out; with no documents at all
    // `write` does nothing.
    if (const HRESULT hr = write(); FAILED(hr)) return hr;
    Adopt(out);
    return 0;
}

// Writes the hits of all registers that lie in the united documents, in ascending order and with
// the relevances they came with; nothing is recomputed, unlike in DoWord. With `documentsOnly` the
// new word level stays empty, so this register's old hits are dropped.
HRESULT WordRegister::NWayDoWord(const std::vector<WordRegister*>& registers, bool documentsOnly)
{
    WordLevel out;
    if (const HRESULT hr = MakeWordLevel(&out, 0); FAILED(hr)) return hr;
    if (!documentsOnly) {
        std::vector<HitCursor> cursors;
        try {
            for (WordRegister* r : registers)
                cursors.emplace_back(r->m_word.hits.get(), r->m_word.relevances.get());
        } catch (const std::bad_alloc&) {
            return KS_E_RET_MEMORY;
        }
        for (HitCursor& c : cursors)
            if (const HRESULT hr = c.Start(); FAILED(hr)) return hr;
        DocCursor docs(m_doc.documents.get(), m_doc.records.get());
        if (const HRESULT hr = docs.Start(); FAILED(hr)) return hr;
        HitWriter writer(&out);
        while (docs.has) {
            WordDocRecord record = docs.record;
            if (const HRESULT hr = Complete(docs.document, &record); FAILED(hr)) return hr;
            // Hits before the document lie outside the united list, for example because a filter
            // removed their document, and are passed.
            for (HitCursor& c : cursors)
                while (c.has && c.First() < record.first)
                    if (const HRESULT hr = c.Advance(); FAILED(hr)) return hr;
            for (;;) {
                HitCursor* next = nullptr;
                // Picks the lowest hit that starts within the document; on a tie the earlier
                // register goes first.
                for (HitCursor& c : cursors)
                    if (c.has && c.First() <= record.last && (next == nullptr || c.First() < next->First()))
                        next = &c;
                if (next == nullptr) break;
                if (const HRESULT hr = writer.Add(next->hit, next->relevance); FAILED(hr)) return hr;
                if (const HRESULT hr = next->Advance(); FAILED(hr)) return hr;
            }
            if (const HRESULT hr = docs.Advance(); FAILED(hr)) return hr;
        }
        if (const HRESULT hr = writer.Flush(); FAILED(hr)) return hr;
    }
    Adopt(out);
    m_doc.documents->Rewind();
    m_doc.records->Rewind();
    return 0;
}

// ---- Delivery ----------------------------------------------------------------------------------

std::uint32_t WordRegister::Percent(std::uint32_t relevance) const
{
    // Adding 20 before dividing by 41 rounds to the nearest whole number: a score of 4080 gives
    // 100, while 4079 gives 99.
    return (WeightedScore(relevance, m_weight) + 20) / 41;
}

// Collects the documents into an array and sorts it for delivery by relevance. The document level
// must be valid already, which NextHit sees to. Adopting another document level clears m_sortDone,
// so the order is worked out again after an operation.
HRESULT WordRegister::DoSort()
{
    if (const HRESULT hr = Settle(); FAILED(hr)) return hr;
    DocCursor docs(m_doc.documents.get(), m_doc.records.get());
    m_sorted.clear();
    m_sortPosition = 0;
    for (HRESULT hr = docs.Start();; hr = docs.Advance()) {
        if (FAILED(hr)) return hr;
        if (!docs.has) break;
        // Delivery needs the item, so a record without one is looked up now, before it is copied
        // into the array.
        if (const HRESULT c = Complete(docs.document, &docs.record); FAILED(c)) return c;
        try {
            m_sorted.push_back(SortedHit{docs.document, docs.record.item, docs.record.relevance & kRelevanceMask});
        } catch (const std::bad_alloc&) {
            return KS_E_RET_MEMORY;
        }
    }
    quqsort(m_sorted.data(), static_cast<unsigned>(m_sorted.size()), sizeof(SortedHit), RegCompare, nullptr);
    m_sortDone = true;
    return 0;
}

// Delivers one document per call: 0 with a hit, 1 at the end, or a failure. Kept documents are
// read straight from their array, relevance order goes through the sorted array, and otherwise the
// document level is read from its streams.
HRESULT WordRegister::NextHit(DocumentHit* hit)
{
    if (hit == nullptr || !m_made) return KS_E_RET_NULL;
    if (m_inKept && m_order != kOrderByRelevance) {
        if (m_keptAt == m_kept.size()) {
            m_keptAt = 0;  // as the coded level, a later call starts over
            return 1;
        }
        KeptDocument& d = m_kept[m_keptAt++];
        // The range is filled in within the kept array itself, so a second walk over it needs no
        // lookup.
        if (const HRESULT hr = Complete(d.document, &d.record); FAILED(hr)) return hr;
        *hit = DocumentHit{d.record.item, d.document, Percent(d.record.relevance)};
        return 0;
    }
    if (const HRESULT hr = EnsureDocLevel(nullptr); FAILED(hr)) return hr;
    // A negated register delivers the documents it does not hold, so the complement has to be made
    // before the first one is read.
    if (m_not && !m_materialised) {
        if (const HRESULT hr = Materialise(); FAILED(hr)) return hr;
        m_materialised = true;
    }
    if (m_order == kOrderByRelevance) {
        if (!m_sortDone) {
            if (const HRESULT hr = DoSort(); FAILED(hr)) return hr;
        }
        // Here the position stays at the end, so further calls go on returning 1 until the
        // documents are sorted again.
        if (m_sortPosition >= m_sorted.size()) return 1;
        const SortedHit& s = m_sorted[m_sortPosition++];
        *hit = DocumentHit{s.item, s.document, Percent(s.relevance)};
        return 0;
    }
    // The first call of a walk starts from the beginning, wherever an operation left the streams.
    // Between calls the position lives in the streams themselves, so reading or rewinding them
    // elsewhere would disturb the walk.
    if (!m_delivering) {
        m_doc.documents->Rewind();
        m_doc.records->Rewind();
        m_delivering = true;
    }
    GranuleHit number;
    HRESULT hr = m_doc.documents->GetNextGranuleHit(&number);
    // The end of the list and a failure both end the walk and pass the stream's own result on; the
    // next call then begins a new walk.
    if (hr != 0) {
        m_delivering = false;
        m_materialised = false;
        return hr;
    }
    WordDocRecord record;
    // There is one record per document, so a document number without its record means that the two
    // streams do not match.
    if (m_doc.records->GetNextHitInfo(&record) != 0) return KS_E_RET_DAMAGED_LIST;
    const std::uint32_t document = number.GetNextHit();
    if (hr = Complete(document, &record); FAILED(hr)) return hr;
    *hit = DocumentHit{record.item, document, Percent(record.relevance)};
    return 0;
}
