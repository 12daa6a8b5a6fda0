// Internal to the word register: the word level of a union (a register and the members of its
// deferred union) decoded once into an array, for the ordered operator, which moves each side to
// the other's next hit by searching the array instead of reading hit by hit through cursors. The
// hits are the ones the union cursor gives, in its order and with its relevances: single granules
// are read straight from the lists' steps without a hit object, and the rare overlaps between
// members are united as the cursor unites them. 12 bytes a hit; runs keep their granules beside.
// The side read first guides the other: hits that nothing follows closely enough are left out.
#pragma once

#include "search/retrieve/word_cursors.h"
#include "search/retrieve/word_register.h"

#include <cstdint>
#include <vector>

class WordRegister::FlatHits {
  public:
    struct Hit {
        std::uint32_t first;
        std::uint32_t last;
        std::uint32_t relevance;
    };
    // Decodes the union of `registers` (borrowed; the owner first) as a union cursor with `filter`
    // (may be null) reads it. With `followers`, only the hits that one of its hits starts 1..n
    // granules after (the only ones the ordered operator can pair with it): where a frequent word
    // comes before a rarer one, its array holds about as many hits as there are pairs. 0,
    // 0x8082F000, 0x8082F0CA for a level without one relevance per hit or a damaged list, or a
    // list's or the filter's failure.
    HRESULT Load(const std::vector<WordRegister*>& registers, WordRegister* filter,
                 const FlatHits* followers = nullptr, long n = 0);
    std::size_t Size() const { return m_all.hits.size(); }
    const Hit& At(std::size_t k) const { return m_all.hits[k]; }
    // The first hit from `from` on whose last granule is at or above `bound` (Size() when none), by
    // a search whose step widens from `from`: the sides mostly move a few hits at a time.
    std::size_t EndingFrom(std::size_t from, std::uint32_t bound) const
    {
        const Hit* hits = m_all.hits.data();
        return static_cast<std::size_t>(EndingAt(hits + from, hits + Size(), bound) - hits);
    }
    // Hit `k` as a granule hit. 0 or 0x8082F000.
    HRESULT Granules(std::size_t k, WordGranuleHit* out) const { return GranulesOf(m_all, k, out); }

  private:
    struct Run {
        std::size_t hit;
        WordGranuleHit granules;
    };
    // Hits in order; a hit whose first and last granule differ has its granules in `runs`.
    struct Member {
        std::vector<Hit> hits;
        std::vector<Run> runs;
        bool readRun = false;  // a run was read, kept or not
    };
    // The first hit of [from, end) whose last granule is at or above `bound`, `end` when none.
    static const Hit* EndingAt(const Hit* from, const Hit* end, std::uint32_t bound);
    // Whether a hit ending at `last` has a follower starting 1..n granules after it (always without
    // followers); asked in ascending order.
    struct Followed {
        const Hit* at = nullptr;  // the first follower not yet passed
        const Hit* end = nullptr;
        long long n = 0;
        bool all = true;
        bool Keep(std::uint32_t last)
        {
            if (all) return true;
            while (at != end && at->first <= last)
                ++at;
            return at != end && static_cast<long long>(at->first) - last <= n;
        }
    };
    // One member's hits; with `ranges` (ascending) only those whose first granule lies in one, and
    // only those `followed` keeps.
    static HRESULT Decode(WordRegister* owner, const std::vector<FilterRanges::Range>* ranges,
                          Followed followed, Member* out);
    static HRESULT Add(Member* out, const WordGranuleHit& hit, std::uint32_t relevance);
    static HRESULT GranulesOf(const Member& m, std::size_t k, WordGranuleHit* out);
    HRESULT Unite(std::vector<Member>& members);
    static HRESULT UniteTwo(const Member& a, const Member& b, Member* out);

    Member m_all;
};
