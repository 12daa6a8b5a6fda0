// Random ascending lists round-trip through the hit-list encoder and decoder, in every gap class,
// with runs, dense and sparse, with and without the first number alone; no list comes out longer
// than its plain deltas.
#include "search/index/hit_lists.h"
#include "search/tests/index_test_streams.h"

#include <gtest/gtest.h>

#include <random>

using namespace kstest;

namespace {

// Bytes of each number written as a plain delta.
std::size_t PlainSize(const std::vector<std::uint32_t>& numbers)
{
    // Starting from 0 makes the first number count as a delta of its own value, so {64} takes 2
    // bytes.
    std::size_t size = 0;
    std::uint32_t previous = 0;
    for (const std::uint32_t n : numbers) {
        const std::uint32_t d = n - previous;
        // The classes hold 6, 12, 20 and 28 bits, and anything larger takes 5 bytes: 0x3F fits
        // into one byte, 0x40 needs two, 0x1000 needs three.
        size += d <= 0x3F ? 1 : d <= 0xFFF ? 2 : d <= 0xFFFFF ? 3 : d <= 0xFFFFFFF ? 4 : 5;
        previous = n;
    }
    return size;
}

// A list whose gaps are drawn from `gaps` (each an inclusive range), with runs mixed in.
std::vector<std::uint32_t> RandomList(std::mt19937& random,
                                      const std::vector<std::pair<std::uint32_t, std::uint32_t>>& gaps,
                                      std::size_t count, int runPercent)
{
    std::vector<std::uint32_t> numbers;
    // Kept in 64 bits so that a step past 0xFFFFFFFF is seen before the value is narrowed; in 32
    // bits it would wrap and break the ascending order.
    std::uint64_t current = 0;
    while (numbers.size() < count) {
        if (static_cast<int>(random() % 100) < runPercent) {
            // A run is 1 to 200 consecutive numbers, cut off once the list has `count` entries.
            const std::uint32_t run = 1 + random() % 200;
            for (std::uint32_t r = 0; r < run && numbers.size() < count; ++r) {
                if (current + 1 > 0xFFFFFFFFu) return numbers;
                numbers.push_back(static_cast<std::uint32_t>(++current));
            }
            continue;
        }
        const auto& [low, high] = gaps[random() % gaps.size()];
        // The span is computed in 64 bits, since high - low + 1 would wrap to 0 for the full
        // 32-bit range. For {64, 0xFFF} it is 4032, so gaps run from 64 to 4095. `low` must be at
        // least 1, or a number could repeat.
        const std::uint32_t gap =
            low + static_cast<std::uint32_t>(random() % (std::uint64_t{high} - low + 1));
        // The list ends early here, so it may hold fewer than `count` numbers; gaps of 0x10000000
        // and up allow at most 15 of them.
        if (current + gap > 0xFFFFFFFFu) return numbers;
        current += gap;
        numbers.push_back(static_cast<std::uint32_t>(current));
    }
    return numbers;
}

}  // namespace

TEST(KsHitListProperty, RoundTripNoLongerThanPlainDeltas)
{
    struct Shape {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> gaps;
        int runPercent;
    };
    // The single-range delta shapes follow the size classes in PlainSize, so each aims at one
    // class; the mixed shapes make the encoder change between them.
    const Shape shapes[] = {
        {"dense", {{1, 3}}, 10},
        {"window-sized gaps", {{1, 12}, {2, 30}}, 5},
        {"short deltas", {{2, 63}}, 0},
        {"two-byte deltas", {{64, 0xFFF}}, 10},
        {"three-byte deltas", {{0x1000, 0xFFFFF}}, 0},
        {"four-byte deltas", {{0x100000, 0xFFFFFFF}}, 20},
        {"five-byte deltas", {{0x10000000, 0x3FFFFFFF}}, 30},
        {"every class", {{1, 1}, {2, 8}, {9, 63}, {64, 0xFFF}, {0x1000, 0xFFFFF}, {0x100000, 0x1FFFFFF}}, 15},
        {"long runs", {{2, 9}}, 80},
    };
    // The fixed seed makes every run draw the same lists, so a failing shape and round can be
    // repeated.
    std::mt19937 random(20261217);
    for (const Shape& shape : shapes) {
        for (int round = 0; round < 40; ++round) {
            for (const bool firstAlone : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << shape.name << " round " << round << " alone " << firstAlone);
                // The first 20 rounds use 1 to 12 numbers, where the start and end of a list weigh
                // most; the others use up to 600.
                const std::size_t count = 1 + random() % (round < 20 ? 12 : 600);
                const std::vector<std::uint32_t> numbers =
                    RandomList(random, shape.gaps, count, shape.runPercent);
                if (numbers.empty()) continue;
                Bytes list;
                ASSERT_EQ(EncodeHits(numbers, firstAlone, &list), KS_INDEX_OK);
                ASSERT_EQ(DecodeHits(list), numbers);
                EXPECT_LE(list.size(), PlainSize(numbers));
            }
        }
    }
    // The largest number and runs at the 12-bit limit.
    std::vector<std::uint32_t> edge = {0xFFFFFFFEu, 0xFFFFFFFFu};
    // One buffer serves both encodings below, so the second check also needs EncodeHits to replace
    // what the buffer held.
    Bytes list;
    ASSERT_EQ(EncodeHits(edge, false, &list), KS_INDEX_OK);
    EXPECT_EQ(DecodeHits(list), edge);
    // A 12-bit count reaches 4095, so 9000 consecutive numbers cannot fit into one run: 4095 +
    // 4095 + 810.
    std::vector<std::uint32_t> longRun;
    for (std::uint32_t n = 1; n <= 9000; ++n)
        longRun.push_back(n);
    ASSERT_EQ(EncodeHits(longRun, true, &list), KS_INDEX_OK);
    EXPECT_EQ(DecodeHits(list), longRun);
}
