// Frequency thresholds and field weights of word records.
#include "search/index/word_frequency.h"

#include <gtest/gtest.h>

namespace {

using ksift::index::WordFrequency;

TEST(WordFrequencyTest, ThresholdsFollowHitsAndItems)
{
    struct Case {
        std::uint64_t hits, items;
        bool positions;
        std::uint32_t t0, t1, t2;
    } cases[] = {
        {65536, 1, true, 512, 64, 8},                          // positions, small total
        {65537 * 16, 1, true, 4096, 256, 16},                  // positions, large total
        {16001, 10, false, 14000, 8000, 1000},                 // N * 1600 < T
        {8000, 10, false, 4000, 2000, 250},                    // N * 400 < T
        {4000, 10, false, 1000, 500, 62},                      // otherwise
        {0xF0000000u, 1, false, 0xD2000000u, 0x78000000u, 0x0F000000u},  // 7T beyond 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hits);
        // Without positions the thresholds are fractions of the hits, rounded down. 16001 hits
        // give 7/8, 1/2 and 1/16; 8000 give 1/2, 1/4 and 1/32; 4000 give 1/4, 1/8 and 1/64, where
        // 62.5 becomes 62. The limits are strict: with 10 items 4000 is not above 10 * 400, so it
        // takes the last rule.
        const WordFrequency f = WordFrequency::Make(c.hits, c.items, c.positions);
        EXPECT_EQ(f.t0, c.t0);
        EXPECT_EQ(f.t1, c.t1);
        EXPECT_EQ(f.t2, c.t2);
    }
    // The thresholds here are 1000, 500 and 62. A count equal to a threshold already belongs to
    // the more frequent class, so 62 is class 2 and 61 is class 3.
    const WordFrequency f = WordFrequency::Make(4000, 10, false);
    EXPECT_EQ(f.Class(1000), 0u);
    EXPECT_EQ(f.Class(999), 1u);
    EXPECT_EQ(f.Class(500), 1u);
    EXPECT_EQ(f.Class(62), 2u);
    EXPECT_EQ(f.Class(61), 3u);
}

TEST(WordFrequencyTest, WeightsAndFlags)
{
    const WordFrequency f = WordFrequency::Make(4000, 10, false);
    for (const auto& [type, weight] : std::vector<std::pair<std::uint32_t, unsigned>>{
             {0, 0}, {1, 2}, {2, 1}, {26, 3}, {48, 2}, {100, 3}, {102, 1}, {103, 0}})
        EXPECT_EQ(f.Weight(type), weight) << type;
    // Class and weight replace the old ones; other bits stay.
    EXPECT_EQ(f.Apply(0xFFFFFFFFu, 1000, 26), (0xFFFFFFFFu & ~0xC0Cu) | 0u << 2 | 3u << 10);
    // 10 hits lie below 62, so the class is 3, stored from bit 2; type 2 has weight 1, stored from
    // bit 10. The result is 0x1 + 0xC + 0x400 = 0x40D. The mask 0xC0C above covers just these two
    // pairs of bits.
    EXPECT_EQ(f.Apply(0x1, 10, 2), 0x1u | 3u << 2 | 1u << 10);
}

}  // namespace
