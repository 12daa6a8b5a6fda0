// RelevanceCalculator: the relevance word of every hit during evaluation, in unsigned integer
// arithmetic only. A relevance word's low 12 bits are the relevance (0-4095, reported to hosts as
// (value + 20) / 41 percent); bits 12-19 are proximity features (adjacency 12, word hit 13,
// sequence length 14-15, closeness class 16-18) and bits 22-29 the hit's stored attributes
// (B 22, C 23-25, D 26-27, E 28-29). One calculator serves one search on one thread.
#pragma once

#include "platform/com/com_base.h"

#include <cstdint>

inline constexpr std::uint32_t kRelevanceMask = 0xFFF;
inline constexpr std::uint32_t kFeatureMask = 0xFF000;
inline constexpr std::uint32_t kWordHitBit = 1u << 13;
inline constexpr std::uint32_t kAdjacentBit = 1u << 12;

// The percentage a host sees for a relevance word.
inline std::uint32_t RelevancePercent(std::uint32_t word)
{
    return ((word & kRelevanceMask) + 20) / 41;
}
// The closeness class 1-7 of a distance (0 for 64 and more, which do not count).
std::uint32_t ClosenessClass(long distance);

class RelevanceCalculator {
  public:
    HRESULT Init() { return 0; }

    // x + y - (x*y >> 12) - 1 over the low 12 bits (never below 0).
    static std::uint32_t Combine(std::uint32_t a, std::uint32_t b);
    // Combine's relevance with a's other bits.
    static std::uint32_t CombineBonus(std::uint32_t a, std::uint32_t b);
    // The term-count weighted combination; with both counts 0 the plain Combine.
    static std::uint32_t Combine(std::uint32_t a, std::uint32_t ta, std::uint32_t c, std::uint32_t tc);

    // Word level.
    std::uint32_t SingleRel(std::uint32_t unused, std::uint32_t attributes);
    std::uint32_t WordANDRel(std::uint32_t a, std::uint32_t ta, std::uint32_t c, std::uint32_t tc);
    std::uint32_t WordORRel(std::uint32_t a, std::uint32_t ta, std::uint32_t wa, std::uint32_t c,
                            std::uint32_t tc, std::uint32_t wc);
    std::uint32_t WordSetORRel(std::uint32_t a, std::uint32_t b, int first);
    void StartPushToDoc(std::uint32_t base, std::uint16_t n);
    void AddRelevance(std::uint32_t r);
    // AddRelevance(r) `times` times.
    void AddRelevances(std::uint32_t r, std::uint32_t times);
    std::uint32_t EndPushToDoc();
    void StartMoveAndMerge(std::uint32_t first, std::uint16_t n);
    std::uint32_t MoveAndMerge(std::uint32_t flags2, std::uint32_t flags, long distance);
    std::uint32_t EndMoveAndMerge();
    void StartProximity(std::uint32_t, std::uint32_t);
    std::uint32_t AddProximity(std::uint32_t flags2, std::uint32_t flags, long distance);
    std::uint32_t EndProximity();
    void StartOrdering(std::uint32_t, std::uint32_t);
    std::uint32_t AddOrdering(std::uint32_t a, std::uint32_t b, long distance);
    std::uint32_t EndOrdering();

    // Document level.
    std::uint32_t DocANDRel(std::uint32_t a, std::uint32_t ta, std::uint32_t c, std::uint32_t tc);
    std::uint32_t DocORRel(std::uint32_t a, std::uint32_t ta, std::uint32_t wa, std::uint32_t c,
                           std::uint32_t tc, std::uint32_t wc);
    std::uint32_t DocNOTRel() { return 205; }

  private:
    // One proximity step: the step word with its sequence, closeness and adjacency updated; false
    // when the distance does not count.
    bool Step(std::uint32_t* word, long distance, bool adjacencyNeedsWordHit, std::uint32_t* accumulator);
    static std::uint32_t ProximityBonus(std::uint32_t word);

    std::uint16_t m_pushCount = 0;
    std::uint32_t m_pushBest = 0;
    std::uint32_t m_pushBase = 0;
    std::uint16_t m_pushLimit = 0;
    std::uint16_t m_mergeCount = 0;
    std::uint32_t m_mergeAccumulator = 0;
    std::uint16_t m_mergeLimit = 0;
    bool m_stepWithoutE = false;
    std::uint32_t m_proximityAccumulator = 0;
    std::uint16_t m_proximityCount = 0;
    std::uint32_t m_orderingAccumulator = 0;
    std::uint16_t m_orderingCount = 0;
    std::uint32_t m_featureMask = kFeatureMask;
    std::uint32_t m_bestOfSet = 0;
};
