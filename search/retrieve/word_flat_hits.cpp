// Decoding a union's word level into an array, and searching it.
#include "search/retrieve/word_flat_hits.h"

#include "search/retrieve/word_cursors.h"

#include <algorithm>
#include <iterator>
#include <new>

HRESULT WordRegister::FlatHits::Load(const std::vector<WordRegister*>& registers, WordRegister* filter,
                                     const FlatHits* followers, long n)
{
    m_all = Member{};
    // A filtered union keeps the hits whose first granule lies in one of the filter's documents,
    // each member's on its own: the cursor drops the others before it unites anything.
    FilterRanges ranges;
    if (const HRESULT hr = ranges.Load(registers.front(), filter); FAILED(hr)) return hr;
    std::vector<Member> members;
    try {
        members.resize(registers.size());
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    const std::vector<FilterRanges::Range>* kept = ranges.On() ? &ranges.Ranges() : nullptr;
    Followed followed;
    if (followers != nullptr) {
        const std::vector<Hit>& hits = followers->m_all.hits;
        followed = Followed{hits.data(), hits.data() + hits.size(), n, false};
    }
    for (std::size_t k = 0; k < registers.size(); ++k)
        if (const HRESULT hr = Decode(registers[k], kept, followed, &members[k]); FAILED(hr)) return hr;
    // A hit left out could have been united with a kept one of another member, which changes that
    // one; only a run can overlap a hit of another list (a single granule in two lists is the same
    // hit, kept or left out in both), so members with runs are read again whole.
    const bool runs = std::any_of(members.begin(), members.end(), [](const Member& m) { return m.readRun; });
    if (followers != nullptr && members.size() > 1 && runs) {
        for (std::size_t k = 0; k < registers.size(); ++k) {
            members[k] = Member{};
            if (const HRESULT hr = Decode(registers[k], kept, Followed{}, &members[k]); FAILED(hr)) return hr;
        }
    }
    return Unite(members);
}

HRESULT WordRegister::FlatHits::Decode(WordRegister* owner, const std::vector<FilterRanges::Range>* ranges,
                                       Followed followed, Member* out)
{
    WordCompressedIndexStream* hits = owner->m_word.hits.get();
    WordHitInfoStream* relevances = owner->m_word.relevances.get();
    const bool constant = relevances->ConstantMode();
    if (!constant && relevances->StoredCount() != hits->HitCount()) return KS_E_RET_DAMAGED_LIST;
    hits->Rewind();
    relevances->Rewind();
    std::uint32_t relevance = 0;
    if (constant) relevances->GetNextHitInfo(&relevance);
    WordGranuleHit run;
    std::size_t r = 0;
    std::uint32_t below = 0;  // the hits that begin below it lie before the next range: passed
    // Whether granule `g` is to be kept; false past every range (then nothing later is).
    const auto keep = [&](std::uint32_t g, bool* past) {
        if (ranges == nullptr) return true;
        while (r < ranges->size() && (*ranges)[r].last < g)
            ++r;
        *past = r == ranges->size();
        return !*past && g >= (*ranges)[r].first;
    };
    std::uint32_t singles[256];
    try {
        for (;;) {
            if (below == 0) {
                // Filtered, a few at a time: the hits before the next document are passed in the
                // list, not decoded.
                const std::size_t n = hits->NextSingles(singles, ranges != nullptr ? 8 : std::size(singles));
                bool kept = true;
                for (std::size_t k = 0; k < n; ++k) {
                    if (!constant && relevances->GetNextHitInfo(&relevance) != 0)
                        return KS_E_RET_DAMAGED_LIST;
                    bool past = false;
                    kept = keep(singles[k], &past);
                    if (past) return 0;
                    if (kept && followed.Keep(singles[k]))
                        out->hits.push_back(Hit{singles[k], singles[k], relevance});
                }
                if (!kept) below = (*ranges)[r].first;
                if (n != 0) continue;
            }
            std::uint32_t granule = 0;
            HRESULT hr = 0;
            if (below == 0) {
                hr = hits->NextSingleOrRun(&granule, &run);
            } else {
                std::uint32_t skipped = 0;
                hr = hits->NextHit(&run, below, &skipped);
                for (; skipped > 0 && !constant; --skipped)
                    if (relevances->GetNextHitInfo(&relevance) != 0) return KS_E_RET_DAMAGED_LIST;
                if (hr == 0 && FAILED(run.Status())) return run.Status();
                if (hr == 0 && run.First() == run.Last())
                    granule = run.First();
                else if (hr == 0)
                    hr = WordCompressedIndexStream::kReadRun;
                below = 0;
            }
            if (FAILED(hr)) return hr;
            if (hr == 1) return 0;
            if (!constant && relevances->GetNextHitInfo(&relevance) != 0) return KS_E_RET_DAMAGED_LIST;
            bool past = false;
            if (!keep(hr == 0 ? granule : run.First(), &past)) {
                if (past) return 0;  // every later hit lies past the documents
                below = (*ranges)[r].first;
                continue;
            }
            out->readRun = out->readRun || hr == WordCompressedIndexStream::kReadRun;
            if (!followed.Keep(hr == 0 ? granule : run.Last())) continue;
            if (hr == 0) {
                out->hits.push_back(Hit{granule, granule, relevance});
            } else {
                out->runs.push_back(Run{out->hits.size(), run});
                out->hits.push_back(Hit{run.First(), run.Last(), relevance});
            }
        }
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
}

HRESULT WordRegister::FlatHits::Add(Member* out, const WordGranuleHit& hit, std::uint32_t relevance)
{
    try {
        if (hit.First() != hit.Last()) out->runs.push_back(Run{out->hits.size(), hit});
        out->hits.push_back(Hit{hit.First(), hit.Last(), relevance});
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    return 0;
}

HRESULT WordRegister::FlatHits::GranulesOf(const Member& m, std::size_t k, WordGranuleHit* out)
{
    const Hit& hit = m.hits[k];
    out->Reset();
    if (hit.first == hit.last) {
        out->SetFirstHit(hit.first);
        out->SetNextHit(hit.first);
        return out->Status();
    }
    const auto run = std::lower_bound(m.runs.begin(), m.runs.end(), k,
                                      [](const Run& r, std::size_t at) { return r.hit < at; });
    return out->Concat(run->granules);
}

// As the union cursor: the hits in order of their first granule (the earlier member first on a
// tie), a hit that the next one overlaps united with it under the relevance of the first. That is
// the sweep that unites overlapping hits, which gives the same hits taken two lists at a time.
HRESULT WordRegister::FlatHits::Unite(std::vector<Member>& members)
{
    m_all = std::move(members.front());
    for (std::size_t k = 1; k < members.size(); ++k) {
        Member united;
        if (const HRESULT hr = UniteTwo(m_all, members[k], &united); FAILED(hr)) return hr;
        m_all = std::move(united);
    }
    return 0;
}

HRESULT WordRegister::FlatHits::UniteTwo(const Member& a, const Member& b, Member* out)
{
    try {
        out->hits.reserve(a.hits.size() + b.hits.size());
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    const Hit *x = a.hits.data(), *xEnd = x + a.hits.size();
    const Hit *y = b.hits.data(), *yEnd = y + b.hits.size();
    std::size_t runA = 0, runB = 0;  // the first run of each side not yet copied whole
    // Copies the hits [from, to) of `m` as they stand, and their runs.
    const auto copy = [&](const Member& m, std::size_t* run, const Hit* from, const Hit* to) {
        const std::size_t at = static_cast<std::size_t>(from - m.hits.data());
        const std::size_t end = static_cast<std::size_t>(to - m.hits.data());
        const std::size_t base = out->hits.size();
        out->hits.insert(out->hits.end(), from, to);  // reserved
        for (; *run < m.runs.size() && m.runs[*run].hit < end; ++*run)
            if (m.runs[*run].hit >= at)
                out->runs.push_back(Run{base + m.runs[*run].hit - at, m.runs[*run].granules});
    };
    // The earlier of the two next hits, a's on a tie (none when both are used up).
    const auto earlier = [&]() -> const Hit* {
        if (x == xEnd) return y == yEnd ? nullptr : y;
        return y == yEnd || x->first <= y->first ? x : y;
    };
    const auto granules = [&](const Hit* h, WordGranuleHit* to) {
        return h >= a.hits.data() && h < xEnd
                   ? GranulesOf(a, static_cast<std::size_t>(h - a.hits.data()), to)
                   : GranulesOf(b, static_cast<std::size_t>(h - b.hits.data()), to);
    };
    WordGranuleHit united, member;
    try {
        for (const Hit* h = earlier(); h != nullptr; h = earlier()) {
            // The hits of one side that end before the other side's next one begins meet nothing
            // to unite: they are copied as a stretch (the other side's hits are mostly far apart).
            const bool onA = h == x;
            const Hit* other = onA ? (y == yEnd ? nullptr : y) : (x == xEnd ? nullptr : x);
            const Hit* end = onA ? xEnd : yEnd;
            const Hit* stop = other == nullptr ? end : EndingAt(h, end, other->first);
            if (stop != h) {
                copy(onA ? a : b, onA ? &runA : &runB, h, stop);
                (onA ? x : y) = stop;
                continue;
            }
            (onA ? x : y)++;
            const Hit* next = earlier();
            if (const HRESULT hr = granules(h, &united); FAILED(hr)) return hr;
            for (; next != nullptr && next->first <= united.Last(); next = earlier()) {
                (next == x ? x : y)++;
                if (const HRESULT hr = granules(next, &member); FAILED(hr)) return hr;
                if (const HRESULT hr = united.Merge(member); FAILED(hr)) return hr;
            }
            if (const HRESULT hr = Add(out, united, h->relevance); FAILED(hr)) return hr;
        }
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    return 0;
}

const WordRegister::FlatHits::Hit* WordRegister::FlatHits::EndingAt(const Hit* from, const Hit* end,
                                                                    std::uint32_t bound)
{
    if (from == end || from->last >= bound) return from;
    // from[low] ends below the bound; widen the step until a hit does not (or the end), then halve.
    std::size_t low = 0, step = 1;
    const auto size = static_cast<std::size_t>(end - from);
    while (low + step < size && from[low + step].last < bound) {
        low += step;
        step *= 2;
    }
    return std::partition_point(from + low + 1, from + std::min(low + step, size),
                                [bound](const Hit& h) { return h.last < bound; });
}
