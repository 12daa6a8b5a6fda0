/*
 * Checks how the memory-test option text is parsed and how the parsed leak range picks the
 * allocations to skip. ParseMemoryTestWords turns the text into a set of switches plus a range,
 * and LeakTestSkips applies that range to one allocation number.
 */
#include "engine/memory/memory_options.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using qpenv::LeakTestSkips;
using qpenv::ParseMemoryTestWords;

TEST(MemoryTestWords, SwitchesAndSeparators)
{
    struct Case {
        const char* text;
        // An empty optional means that the text did not mention the switch, which differs from
        // switching it off.
        std::optional<bool> test, stack, shuffle, checksum;
        bool leak;
    };
    // Words are matched whole and without regard to case, so "onx" sets nothing. Later words
    // override earlier ones: "all,nostack" turns everything on and then stack off again.
    const Case cases[] = {
        {nullptr, {}, {}, {}, {}, false},
        {"ON", true, {}, {}, {}, false},
        {"on,stack", true, true, {}, {}, false},
        {"off;Shuffle \tchecksum", false, {}, true, true, false},
        {"all,nostack", true, false, true, true, false},
        {"all none", false, false, false, false, false},
        {"onx,leak", {}, {}, {}, {}, true},
        {",,;  ", {}, {}, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        const auto w = ParseMemoryTestWords(c.text);
        EXPECT_EQ(w.testMode, c.test);
        EXPECT_EQ(w.stack, c.stack);
        EXPECT_EQ(w.shuffle, c.shuffle);
        EXPECT_EQ(w.checksum, c.checksum);
        EXPECT_EQ(w.leak, c.leak);
    }
}

TEST(MemoryTestWords, LeakRange)
{
    struct Case {
        const char* text;
        uint32_t first, last, step;
    };
    // A range needs exactly three numbers. Otherwise leak stays on with the default range, as for
    // "leak=5:9". A step of 0 becomes 1, which keeps it usable as a divisor.
    const Case cases[] = {
        {"leak", 0, 0xFFFFFFFF, 1000},
        {"leak=5:9:2", 5, 9, 2},
        {"leak=5:9:0", 5, 9, 1},
        {"leak=5:9", 0, 0xFFFFFFFF, 1000},
        {"leak=a:9:2", 0, 0xFFFFFFFF, 1000},
        {"leak=1:2:3:4", 0, 0xFFFFFFFF, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto w = ParseMemoryTestWords(c.text);
        EXPECT_TRUE(w.leak);
        EXPECT_EQ(w.leakFirst, c.first);
        EXPECT_EQ(w.leakLast, c.last);
        EXPECT_EQ(w.leakStep, c.step);
    }
}

TEST(MemoryTestWords, LeakSkipsNamedAllocations)
{
    const auto w = ParseMemoryTestWords("on,leak=5:9:2");
    // (n + first) a multiple of step, n within [first, last].
    const bool expected[] = {false, false, false, false, false, true, false, true, false, true, false};
    // For n = 5 the sum 5 + 5 = 10 is a multiple of 2, so it is skipped; n = 6 gives 11 and is
    // not. n = 3 gives 8, also a multiple, but lies below first.
    for (uint32_t n = 0; n <= 10; ++n)
        EXPECT_EQ(LeakTestSkips(w, n), expected[n]) << n;
    EXPECT_FALSE(LeakTestSkips(ParseMemoryTestWords("on"), 0));
}

}  // namespace
