// Word proximity: "within n words" and the ordered operator on the granule hits of two word
// registers. Two hits are near when the later-ending one starts at most n granules after the other
// ends (overlapping hits are always near). Unordered, the near pairs link hits into chains and each
// chain becomes one combined hit; ordered, each hit of this register pairs with the next hit of the
// other that starts 1..n granules after its end. Below the index's proximity limit documents are
// far enough apart that the map need not be asked; at or above it, pairs must share a document.
#include "search/retrieve/word_cursors.h"
#include "search/retrieve/word_flat_hits.h"
#include "search/retrieve/word_register.h"

#include <algorithm>
#include <deque>
#include <new>

namespace {

struct Held {
    WordGranuleHit hit;
    std::uint32_t relevance;
    int side;  // 0 this register, 1 the other
};

}  // namespace

HRESULT WordRegister::PrepareProximity(WordRegister* other)
{
    // A complement has no word positions: its materialised form has no granule hits.
    for (WordRegister* r : {this, other}) {
        if (!r->m_not) continue;
        if (const HRESULT hr = r->EnsureDocLevel(nullptr); FAILED(hr)) return hr;
        if (const HRESULT hr = r->Materialise(); FAILED(hr)) return hr;
    }
    return 0;
}

HRESULT WordRegister::Proximity(Register* other, long distance)
{
    return Combined(other, distance, false);
}

HRESULT WordRegister::ProximityOrder(Register* other, long distance)
{
    return Combined(other, distance, true);
}

HRESULT WordRegister::Combined(Register* otherBase, long distance, bool ordered)
{
    WordRegister* other = Operand(otherBase);
    if (other == nullptr) return KS_E_RET_NULL;
    // A deferred union is read as it would be written, unless a complement needs it made.
    if (m_not || other->m_not) {
        if (const HRESULT hr = Settle(); FAILED(hr)) return hr;
        if (const HRESULT hr = other->Settle(); FAILED(hr)) return hr;
    }
    if (const HRESULT hr = PrepareProximity(other); FAILED(hr)) return hr;
    const bool slow = static_cast<long long>(distance) >= static_cast<long long>(m_info->ProximityLimit());
    WordLevel out;
    DocLevel documentsOut;
    if (const HRESULT hr = MakeWordLevel(&out, 0); FAILED(hr)) return hr;
    if (const HRESULT hr = MakeDocLevel(&documentsOut); FAILED(hr)) return hr;
    std::vector<WordRegister*> mine, theirs;
    try {
        mine = UnionMembers();
        theirs = other->UnionMembers();
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    // The result's documents are made as its hits are written (in granule order), not read back
    // from them later, with the result's term count.
    const auto terms = static_cast<std::uint16_t>(m_terms + other->m_terms + 1);
    DocBuilder documents(this, &documentsOut, terms);
    HitWriter writer(&out, &documents);
    if (ordered) {
        FlatHits a, b;
        if (const HRESULT hr = b.Load(theirs, other->m_deferredFilter.get()); FAILED(hr)) return hr;
        if (const HRESULT hr = a.Load(mine, m_deferredFilter.get(), &b, distance); FAILED(hr)) return hr;
        if (const HRESULT hr = NearOrdered(other, distance, slow, a, b, writer); FAILED(hr)) return hr;
    } else {
        UnionCursor a(mine, m_deferredFilter.get());
        UnionCursor b(theirs, other->m_deferredFilter.get());
        if (const HRESULT hr = a.Start(); FAILED(hr)) return hr;
        if (const HRESULT hr = b.Start(); FAILED(hr)) return hr;
        if (const HRESULT hr = Near(other, distance, slow, a, b, writer); FAILED(hr)) return hr;
    }
    if (const HRESULT flushed = writer.Flush(); FAILED(flushed)) return flushed;
    if (const HRESULT closed = documents.Close(); FAILED(closed)) return closed;
    Adopt(out);
    Adopt(documentsOut);
    m_deferred.clear();
    m_deferredFilter.reset();
    m_terms = terms;
    m_docValid = true;
    m_docUnfiltered = true;
    return 0;
}

// Hits are taken in order of their first granule from both registers. A hit joins the open chain
// when it is near one of the chain's hits of the other register; otherwise it starts a new chain
// with the earliest waiting hit of the other register it is near (the waiting hits after that one
// lie between the two and are near one of them, so they join too); otherwise it waits. A waiting
// hit that ends more than n granules before the current one can never pair and is dropped. Hits
// that would only wait and be dropped are passed in their lists without being read one by one.
HRESULT WordRegister::Near(WordRegister* other, long distance, bool sameDocument, UnionCursor& a, UnionCursor& b,
                           HitWriter& writer)
{
    const long long n = distance;
    // `earlier` started no later than `later`: near when it ends at most n granules before.
    const auto reaches = [n](std::uint32_t earlierLast, std::uint32_t laterFirst) {
        return static_cast<long long>(earlierLast) + n >= static_cast<long long>(laterFirst);
    };
    const auto together = [&](std::uint32_t x, std::uint32_t y) {
        return !sameDocument || m_map->SameDoc(x, y) == 0;
    };
    std::deque<Held> waiting;
    WordGranuleHit chain;
    bool open = false;
    std::uint32_t chainLast[2] = {0, 0};
    std::uint32_t anchor = 0;
    const auto add = [&](const WordGranuleHit& hit, std::uint32_t relevance, int side, long gap) -> HRESULT {
        m_calculator->AddProximity(side == 0 ? relevance : 0, side == 0 ? 0 : relevance, gap);
        chainLast[side] = std::max(chainLast[side], hit.Last());
        if (chain.Empty() || hit.First() > chain.Last()) return chain.Concat(hit);
        WordGranuleHit copy = hit;
        return chain.Merge(copy);
    };
    const auto close = [&]() -> HRESULT {
        if (!open) return 0;
        open = false;
        const HRESULT hr = writer.Add(chain, m_calculator->EndProximity());
        chain.Reset();
        chainLast[0] = chainLast[1] = 0;
        return hr;
    };
    const auto gapAfter = [&](const WordGranuleHit& hit) {
        return static_cast<long>(static_cast<long long>(hit.First()) - chain.Last());
    };
    try {
        while (a.has || b.has) {
            const int side = a.has && (!b.has || a.First() <= b.First()) ? 0 : 1;
            UnionCursor& c = side == 0 ? a : b;
            UnionCursor& o = side == 0 ? b : a;
            const int opposite = 1 - side;
            // With nothing waiting, a hit that ends more than n before the other side's next hit
            // and cannot join the chain (nor can any later hit of either side, the chain's ends
            // being that far too) would wait unpaired until dropped, and never take part in a
            // chain: such hits are passed, a stretch of the list at a time.
            const long long ahead = o.has ? static_cast<long long>(o.First()) : 0;
            if (waiting.empty() && o.has && c.Last() + n < ahead &&
                (!open || (chainLast[side] + n < ahead && chainLast[opposite] + n < c.First()))) {
                if (const HRESULT hr = c.SkipTo(static_cast<std::uint32_t>(ahead - n)); FAILED(hr)) return hr;
                continue;
            }
            if (open && chainLast[opposite] != 0 && reaches(chainLast[opposite], c.First()) &&
                together(anchor, c.First())) {
                for (const Held& w : waiting)
                    if (const HRESULT hr = add(w.hit, w.relevance, w.side, gapAfter(w.hit)); FAILED(hr)) return hr;
                waiting.clear();
                if (const HRESULT hr = add(c.Hit(), c.relevance, side, gapAfter(c.Hit())); FAILED(hr)) return hr;
            } else {
                const auto partner = std::find_if(waiting.begin(), waiting.end(), [&](const Held& w) {
                    return w.side == opposite && reaches(w.hit.Last(), c.First()) && together(w.hit.First(), c.First());
                });
                if (partner != waiting.end()) {
                    if (const HRESULT hr = close(); FAILED(hr)) return hr;
                    m_calculator->StartProximity(m_terms, other->m_terms);
                    open = true;
                    anchor = partner->hit.First();
                    const long gap = static_cast<long>(static_cast<long long>(c.First()) - partner->hit.Last());
                    for (auto w = partner; w != waiting.end(); ++w)
                        if (const HRESULT hr = add(w->hit, w->relevance, w->side, w == partner ? gap : gapAfter(w->hit));
                            FAILED(hr))
                            return hr;
                    waiting.clear();
                    if (const HRESULT hr = add(c.Hit(), c.relevance, side, gapAfter(c.Hit())); FAILED(hr)) return hr;
                } else {
                    waiting.push_back(Held{c.Hit(), c.relevance, side});
                    while (!waiting.empty() && (!reaches(waiting.front().hit.Last(), c.First()) ||
                                                !together(waiting.front().hit.First(), c.First())))
                        waiting.pop_front();
                }
            }
            if (const HRESULT hr = c.Advance(); FAILED(hr)) return hr;
        }
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    return close();
}

// Each hit of this register pairs with the first following hit of the other that starts 1..n
// granules after its end (and, in the slow form, in the same document); both then move on. Each
// side's hits are decoded once into an array (this side's only where a hit of the other follows
// closely enough), and a side moves past what cannot pair with the other's current hit by a search.
HRESULT WordRegister::NearOrdered(WordRegister* other, long distance, bool sameDocument, const FlatHits& a,
                                  const FlatHits& b, HitWriter& writer)
{
    WordGranuleHit pair, left, right;
    std::size_t i = 0, j = 0;
    while (i < a.Size() && j < b.Size()) {
        const FlatHits::Hit& x = a.At(i);
        const FlatHits::Hit& y = b.At(j);
        const long long gap = static_cast<long long>(y.first) - x.last;
        // Hits that cannot pair with the other's current one are passed at once: the other's that end
        // before this one's end, this one's that end more than n before the other's start.
        if (gap < 1) {
            if (x.last == 0xFFFFFFFFu) break;  // nothing of the other follows it
            j = y.last <= x.last ? b.EndingFrom(j, x.last + 1) : j + 1;
        } else if (gap > distance) {
            const long long bound = static_cast<long long>(y.first) - distance;
            i = a.EndingFrom(i, static_cast<std::uint32_t>(std::min<long long>(bound, 0xFFFFFFFFll)));
        } else if (sameDocument && m_map->SameDoc(x.first, y.first) != 0) {
            ++i;
        } else {
            m_calculator->StartOrdering(m_terms, other->m_terms);
            m_calculator->AddOrdering(x.relevance, 0, static_cast<long>(gap));
            m_calculator->AddOrdering(0, y.relevance, static_cast<long>(gap));
            if (const HRESULT hr = a.Granules(i, &left); FAILED(hr)) return hr;
            if (const HRESULT hr = b.Granules(j, &right); FAILED(hr)) return hr;
            pair.Reset();
            if (const HRESULT hr = pair.Concat(left); FAILED(hr)) return hr;
            if (const HRESULT hr = pair.Concat(right); FAILED(hr)) return hr;
            if (const HRESULT hr = writer.Add(pair, m_calculator->EndOrdering()); FAILED(hr)) return hr;
            ++i;
            ++j;
        }
    }
    return 0;
}
