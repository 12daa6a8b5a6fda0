// Relevance arithmetic of single hits, set operations and proximity steps.
#include "search/retrieve/relevance.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Scores hits in unsigned integer arithmetic on relevance words. SingleRel builds a word from
// stored attributes, and the AND and OR methods merge two words into one score. Repeated or
// neighbouring hits go through Start, Add and End calls, in that order, because members hold the
// running state between them. The merge, proximity and ordering sequences send each pair through
// Step, and their End call turns the collected feature bits into a bonus. These three share
// m_stepWithoutE, which each Start clears, so one must end before another starts.
std::uint32_t Rel(std::uint32_t word)
{
    return word & kRelevanceMask;
}
std::uint32_t E(std::uint32_t word)
{
    return word >> 28 & 3;
}
std::uint32_t Sequence(std::uint32_t word)
{
    return word >> 14 & 3;
}
std::uint32_t Closeness(std::uint32_t word)
{
    return word >> 16 & 7;
}
// x scaled by the weight w (0-99).
std::uint32_t Scaled(std::uint32_t x, std::uint32_t w)
{
    // Weight 0 is answered first because 41 * 0 - 20 would wrap and leave 4076 of 4096, nearly
    // full weight. Weight 50 gives 2030, so 4095 becomes 2029.
    return w == 0 ? 0 : x * ((41 * w - 20) % 4096) >> 12;
}

}  // namespace

std::uint32_t ClosenessClass(long distance)
{
    const unsigned long n = static_cast<unsigned long>(std::labs(distance));
    if (n <= 1) return 7;
    if (n == 2) return 6;
    if (n <= 4) return 5;
    if (n <= 8) return 4;
    if (n <= 16) return 3;
    if (n <= 32) return 2;
    if (n <= 63) return 1;
    return 0;
}

std::uint32_t RelevanceCalculator::Combine(std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t x = Rel(a), y = Rel(b);
    // The largest case, 4095 with 4095, gives 8190 - 4094 = 4096, and the final minus 1 brings it
    // back into 12 bits. Combining with 0 therefore costs one: 500 and 0 give 499.
    const std::uint32_t sum = x + y - (x * y >> 12);
    return sum == 0 ? 0 : sum - 1;  // two zero relevances stay 0 rather than wrapping
}

std::uint32_t RelevanceCalculator::CombineBonus(std::uint32_t a, std::uint32_t b)
{
    return (a & ~kRelevanceMask) | Combine(a, b);
}

std::uint32_t RelevanceCalculator::Combine(std::uint32_t a, std::uint32_t ta, std::uint32_t c,
                                           std::uint32_t tc)
{
    if (ta == 0 && tc == 0) return Combine(a, c);
    const std::uint32_t x = Rel(a), y = Rel(c);
    // The side with the larger count enters in full, the other only in proportion: 2000 with count
    // 4 and 1000 with count 2 give 2 * 512 / 4 + 2000 = 2256, then 2255.
    const std::uint32_t sum = ta >= tc ? tc * (y - x * y / 4096) / ta + x : ta * (x - x * y / 4096) / tc + y;
    return std::min<std::uint32_t>(sum == 0 ? 0 : sum - 1, kRelevanceMask);
}

std::uint32_t RelevanceCalculator::SingleRel(std::uint32_t, std::uint32_t attributes)
{
    // Codes 0 to 2 are reordered: code 1 ranks lowest, then 2, then 0. The word stores the recoded
    // value.
    static constexpr std::uint32_t kRecodeC[8] = {2, 0, 1, 3, 4, 5, 6, 7};
    const std::uint32_t e = attributes >> 2 & 3;
    const std::uint32_t d = attributes >> 10 & 3;
    const std::uint32_t c = kRecodeC[attributes >> 12 & 7];
    const std::uint32_t b = attributes >> 16 & 1;
    // The highest sum is 41 + 1845 + 615 + 574 = 3075, so it cannot spill into the bits packed
    // above it.
    std::uint32_t relevance = 41 + 615 * e + 205 * d + 82 * c;
    if (b != 0) relevance -= relevance / 16;
    return relevance | e << 28 | d << 26 | c << 23 | b << 22 | kWordHitBit;
}

std::uint32_t RelevanceCalculator::WordANDRel(std::uint32_t a, std::uint32_t, std::uint32_t c, std::uint32_t)
{
    return Combine(a, c);
}

std::uint32_t RelevanceCalculator::WordORRel(std::uint32_t a, std::uint32_t, std::uint32_t wa,
                                             std::uint32_t c, std::uint32_t, std::uint32_t wc)
{
    if (wa == 101 || wc == 101) {
        // Weight 101 on either side picks the stronger word whole, upper bits included; on a tie a
        // wins only if it carries feature bits.
        if (Rel(a) != Rel(c)) return Rel(a) > Rel(c) ? a : c;
        return (a & m_featureMask) != 0 ? a : c;
    }
    const std::uint32_t r = wc == 100 ? Rel(c) : Scaled(Rel(c), wc);
    if (Rel(a) == 0) return Rel(c) == 0 ? 0 : r - r / 16;
    const std::uint32_t l = wa == 100 ? Rel(a) : Scaled(Rel(a), wa);
    if (Rel(c) == 0) return l - l / 16;
    // The right side closes only a quarter of the remaining gap, so operand order matters: 2000
    // with 1000 gives 2127, but 1000 with 2000 gives 1377.
    return l + ((4096 - l) * r >> 14);
}

std::uint32_t RelevanceCalculator::WordSetORRel(std::uint32_t a, std::uint32_t b, int first)
{
    // A call with first == 1 starts a new set; in later calls only a can replace the best word,
    // whose upper bits go into the result.
    if (first == 1)
        m_bestOfSet = Rel(a) >= Rel(b) ? a : b;
    else if (Rel(a) > Rel(m_bestOfSet))
        m_bestOfSet = a;
    const std::uint32_t x = Rel(a), y = Rel(b);
    return (m_bestOfSet & ~kRelevanceMask) | (std::max(x, y) + Combine(a, b)) / 2;
}

void RelevanceCalculator::StartPushToDoc(std::uint32_t base, std::uint16_t n)
{
    m_pushBase = base;
    m_pushLimit = n;
    m_pushCount = 0;
    m_pushBest = 0;
}

void RelevanceCalculator::AddRelevance(std::uint32_t r)
{
    if (m_pushCount == 0 || Rel(r) > Rel(m_pushBest)) m_pushBest = r;
    if (m_pushCount < 0xFFFF) ++m_pushCount;
}

void RelevanceCalculator::AddRelevances(std::uint32_t r, std::uint32_t times)
{
    if (times == 0) return;
    if (m_pushCount == 0 || Rel(r) > Rel(m_pushBest)) m_pushBest = r;
    m_pushCount = static_cast<std::uint16_t>(std::min<std::uint32_t>(0xFFFFu, m_pushCount + times));
}

std::uint32_t RelevanceCalculator::EndPushToDoc()
{
    const std::uint32_t e = E(m_pushBest);
    const std::uint32_t n = m_pushCount;
    std::uint32_t bonus = 0;
    // E 0 earns no bonus and E 1 needs more than 8 hits. With E 2, 2 hits earn 82, 3 earn 164, 5
    // earn 246, 9 earn 328 and 17 earn 492.
    if (e > 0) {
        if (n > 16)
            bonus = 82 * e * (e + 1);
        else if (n > 8)
            bonus = 82 * e * e;
        else if (e >= 2)
            bonus = n > 4 ? 246 * (e - 1) : n > 2 ? 82 * e : n == 2 ? 82 * (e - 1) : 0;
    }
    // A zero bonus bypasses CombineBonus, which would take one off the score.
    std::uint32_t best = bonus != 0 ? CombineBonus(m_pushBest, bonus) : m_pushBest;
    if (m_pushBase != 0) best = (m_pushBase & ~kRelevanceMask) | Rel(best);
    m_pushBase = best;
    return best;
}

bool RelevanceCalculator::Step(std::uint32_t* word, long distance, bool adjacencyNeedsWordHit,
                               std::uint32_t* accumulator)
{
    if (distance >= 64 || distance <= -64) return false;
    std::uint32_t w = *word;
    if (E(w) == 0) m_stepWithoutE = true;
    std::uint32_t cls = ClosenessClass(distance);
    std::uint32_t sequence = Sequence(w);
    // A run grows only when the distance is exactly one more than its length, so length 1 at
    // distance 2 becomes 2; negative distances never extend it.
    if (sequence <= 2 && distance == static_cast<long>(sequence) + 1) {
        sequence = static_cast<std::uint32_t>(distance);
        cls = 7;
    }
    if (sequence == 3) cls = 7;
    const std::uint32_t old = Closeness(w);
    // 0 means no closeness yet; after that the loosest step counts, so class 6 followed by class 4
    // leaves 4.
    const std::uint32_t closeness = old == 0 ? cls : std::min(old, cls);
    const bool adjacent = m_stepWithoutE && cls == 7 && (!adjacencyNeedsWordHit || (w & kWordHitBit) != 0);
    w = (w & ~(kAdjacentBit | 3u << 14 | 7u << 16)) | sequence << 14 | closeness << 16 |
        (adjacent ? kAdjacentBit : 0);
    // The features are compared as one number, so closeness outweighs sequence, then word hit,
    // then adjacency.
    if ((w & m_featureMask) > (*accumulator & m_featureMask))
        *accumulator = (*accumulator & ~m_featureMask) | (w & m_featureMask);
    *word = w;
    return true;
}

std::uint32_t RelevanceCalculator::ProximityBonus(std::uint32_t word)
{
    const std::uint32_t cls = Closeness(word);
    return 410 * Sequence(word) + ((word & kWordHitBit) ? 205 : 0) + ((word & kAdjacentBit) ? 164 : 0) +
           (cls > 2    ? 205 * cls - 410
            : cls == 2 ? 82
                       : 0);
}

void RelevanceCalculator::StartMoveAndMerge(std::uint32_t first, std::uint16_t n)
{
    m_mergeAccumulator = first;
    m_mergeLimit = n;
    m_mergeCount = 0;
    m_stepWithoutE = false;
}

std::uint32_t RelevanceCalculator::MoveAndMerge(std::uint32_t flags2, std::uint32_t flags, long distance)
{
    // The fallback word loses its word-hit bit, so Step cannot mark it adjacent here.
    std::uint32_t word = flags2 != 0 ? flags2 : flags & ~kWordHitBit;
    if (!Step(&word, distance, true, &m_mergeAccumulator)) return word;
    if (m_mergeCount < 0xFFFF) ++m_mergeCount;
    return word;
}

std::uint32_t RelevanceCalculator::EndMoveAndMerge()
{
    if (m_mergeCount == 0) return 82;
    return CombineBonus(m_mergeAccumulator, ProximityBonus(m_mergeAccumulator));
}

void RelevanceCalculator::StartProximity(std::uint32_t, std::uint32_t)
{
    m_proximityAccumulator = 0;
    m_proximityCount = 0;
    m_stepWithoutE = false;
}

std::uint32_t RelevanceCalculator::AddProximity(std::uint32_t flags2, std::uint32_t flags, long distance)
{
    std::uint32_t word = flags2 != 0 ? flags2 : flags & ~kWordHitBit;
    std::uint32_t features = m_proximityAccumulator;
    if (!Step(&word, distance, true, &features)) return word;
    // The first counted word is stored as it is; combining it with the empty accumulator would
    // cost one and lose its attribute bits.
    m_proximityAccumulator = m_proximityCount == 0 ? word : CombineBonus(features, word);
    if (m_proximityCount < 0xFFFF) ++m_proximityCount;
    return word;
}

std::uint32_t RelevanceCalculator::EndProximity()
{
    return CombineBonus(m_proximityAccumulator, ProximityBonus(m_proximityAccumulator));
}

void RelevanceCalculator::StartOrdering(std::uint32_t, std::uint32_t)
{
    m_orderingAccumulator = 0;
    m_orderingCount = 0;
    m_stepWithoutE = false;
}

std::uint32_t RelevanceCalculator::AddOrdering(std::uint32_t a, std::uint32_t b, long distance)
{
    std::uint32_t word = a != 0 ? a : b;
    std::uint32_t features = m_orderingAccumulator;
    if (!Step(&word, distance, false, &features)) return word;
    m_orderingAccumulator = m_orderingCount == 0 ? word : CombineBonus(features, word);
    if (m_orderingCount < 0xFFFF) ++m_orderingCount;
    return word;
}

std::uint32_t RelevanceCalculator::EndOrdering()
{
    return CombineBonus(m_orderingAccumulator, ProximityBonus(m_orderingAccumulator));
}

std::uint32_t RelevanceCalculator::DocANDRel(std::uint32_t a, std::uint32_t ta, std::uint32_t c,
                                             std::uint32_t tc)
{
    return WordANDRel(a, ta, c, tc);
}

std::uint32_t RelevanceCalculator::DocORRel(std::uint32_t a, std::uint32_t ta, std::uint32_t wa,
                                            std::uint32_t c, std::uint32_t tc, std::uint32_t wc)
{
    return WordORRel(a, ta, wa, c, tc, wc);
}
