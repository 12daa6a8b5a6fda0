// quqsort and is_sorted: random arrays against std::sort, and the comparison counts that show
// the algorithm's shape (none for 0 or 1 element, one for 2, one pass for all-equal input).
#include "search/base/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Handed to the sort as its user pointer, so one comparison function serves both directions and
// counts its calls.
struct Counter {
    int comparisons = 0;
    bool descending = false;
};

int CompareInts(const void* a, const void* b, const void* user)
{
    // The user pointer is const only in the callback's signature; the Counter behind it is a plain
    // variable, so writing to it is valid.
    auto* counter = static_cast<Counter*>(const_cast<void*>(user));
    ++counter->comparisons;
    const int x = *static_cast<const int*>(a);
    const int y = *static_cast<const int*>(b);
    // Gives -1, 0 or 1 without the overflow that x - y could run into.
    const int order = (x > y) - (x < y);
    return counter->descending ? -order : order;
}

// A record larger than a word, to exercise byte-wise exchange.
struct Wide {
    int key;
    char payload[13];
};

int CompareWide(const void* a, const void* b, const void*)
{
    // The subtraction cannot overflow, as the keys run from 0 to 49.
    return static_cast<const Wide*>(a)->key - static_cast<const Wide*>(b)->key;
}

}  // namespace

TEST(KsQuqsort, SortsRandomArraysLikeStdSort)
{
    // A fixed seed repeats the same arrays in each run, so a failing round can be run again.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 199, so empty arrays can occur.
        const auto count = static_cast<unsigned>(random() % 200);
        const int range = round % 3 == 0 ? 3 : 1000;  // many duplicates in every third round
        std::vector<int> values(count);
        for (auto& v : values)
            v = static_cast<int>(random() % range);
        std::vector<int> expected = values;
        Counter counter;
        counter.descending = round % 2 == 1;
        if (counter.descending)
            std::sort(expected.rbegin(), expected.rend());
        else
            std::sort(expected.begin(), expected.end());
        quqsort(values.data(), count, sizeof(int), CompareInts, &counter);
        ASSERT_EQ(values, expected) << "round " << round;
        // Uses the same counter and therefore the same direction as the sort.
        EXPECT_EQ(is_sorted(values.data(), count, sizeof(int), CompareInts, &counter), 1);
    }
}

TEST(KsQuqsort, SortsRecordsOfAnySize)
{
    std::vector<Wide> records(50);
    for (int i = 0; i < 50; ++i) {
        // 37 and 50 share no factor, so each key from 0 to 49 occurs once: 0, 37, 24, 11 and so
        // on. After sorting, record i must hold key i.
        records[i].key = (i * 37) % 50;
        std::fill(std::begin(records[i].payload), std::end(records[i].payload),
                  static_cast<char>(records[i].key));
    }
    quqsort(records.data(), 50, sizeof(Wide), CompareWide, nullptr);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(records[i].key, i);
        EXPECT_EQ(records[i].payload[12], static_cast<char>(i));  // moved whole
    }
}

TEST(KsQuqsort, ComparisonCounts)
{
    struct Case {
        std::vector<int> values;
        int maxComparisons;
    };
    const Case cases[] = {
        {{}, 0},
        {{5}, 0},
        {{2, 1}, 1},
        {std::vector<int>(100, 4), 2 * 100},  // one partition pass, not n log n
    };
    for (const auto& c : cases) {
        std::vector<int> values = c.values;
        Counter counter;
        quqsort(values.data(), static_cast<unsigned>(values.size()), sizeof(int), CompareInts, &counter);
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        // Short arrays must match the count exactly; the 100 equal values only have to stay within
        // 200, where n log n would be over 600.
        if (values.size() < 3)
            EXPECT_EQ(counter.comparisons, c.maxComparisons) << values.size();
        else
            EXPECT_LE(counter.comparisons, c.maxComparisons);
    }
    int one = 1;
    Counter counter;
    // The count of 5 goes beyond the single int, but with size 0 no element is compared.
    quqsort(&one, 5, 0, CompareInts, &counter);  // size 0: nothing
    EXPECT_EQ(counter.comparisons, 0);
}

TEST(KsQuqsort, IsSortedAndExchange)
{
    Counter counter;
    std::vector<int> values = {1, 2, 2, 3};
    // Equal neighbours count as sorted.
    EXPECT_EQ(is_sorted(values.data(), 4, sizeof(int), CompareInts, &counter), 1);
    EXPECT_EQ(is_sorted(values.data(), 1, sizeof(int), CompareInts, &counter), 1);
    values = {1, 3, 2};
    EXPECT_EQ(is_sorted(values.data(), 3, sizeof(int), CompareInts, &counter), 0);
    Exchange(&values[0], &values[1], sizeof(int));
    // Exchange swapped the first two of 1, 3, 2 and left the third alone.
    EXPECT_EQ(values, (std::vector<int>{3, 1, 2}));
}
