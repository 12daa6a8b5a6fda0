// Dates and times: period boundaries. Days begin at 00:00:01 and end at 24:00:00.
#include <gtest/gtest.h>

#include <string>

#include "server/base/dates.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/tests/date_test_util.h"

using date_test::RefSecs;

namespace {

using Period = RESULT (*)(KTRD_TZ, uint32_t*);

// Pairs a period function with its name, so that a failure inside a loop tells which function it
// was.
struct Named {
    const char* name;
    Period fn;
};

// The order is a contract with the expected array in BoundariesWithoutARecord, which is matched by
// index: a new or moved entry needs the same change in each row there.
const Named kPeriods[] = {
    {"BeginToday", KtrdateBeginToday},         {"EndToday", KtrdateEndToday},
    {"BeginYesterday", KtrdateBeginYesterday}, {"EndYesterday", KtrdateEndYesterday},
    {"BeginTomorrow", KtrdateBeginTomorrow},   {"EndTomorrow", KtrdateEndTomorrow},
    {"BeginWeek", KtrdateBeginWeek},           {"EndWeek", KtrdateEndWeek},
    {"BeginMonth", KtrdateBeginMonth},         {"EndMonth", KtrdateEndMonth},
    {"BeginYear", KtrdateBeginYear},           {"EndYear", KtrdateEndYear},
};

// The period functions replace the seconds in place, so the by-value parameter serves as the
// working copy and the caller's time is kept. EXPECT is used because gtest's ASSERT macros can't
// be used in a function that returns a value.
uint32_t Apply(Period p, uint32_t secs, KTRD_TZ tz = nullptr)
{
    EXPECT_EQ(p(tz, &secs), 0);
    return secs;
}

}  // namespace

TEST(DatePeriods, BoundariesWithoutARecord)
{
    struct Case {
        const char* what;
        int64_t at;
        int64_t expected[12];  // in the order of kPeriods
    };
    // Ends are written as midnight of the following day, which is the same second as 24:00:00.
    // Weeks run from Sunday: Wednesday 17 March 2021 gives 14 March 00:00:01 to 21 March 00:00:00.
    // Midnight itself counts to the day it opens, so for 1 January 00:00:00 today begins one
    // second after the input. On the first day, a Thursday, the beginnings of yesterday and of the
    // week would lie before 1970 and become 0, while the week ends three days later, at 3 * 86400.
    const Case cases[] = {
        {"a Wednesday in March", RefSecs(2021, 3, 17, 15, 45, 30),
         {RefSecs(2021, 3, 17, 0, 0, 1), RefSecs(2021, 3, 18), RefSecs(2021, 3, 16, 0, 0, 1), RefSecs(2021, 3, 17),
          RefSecs(2021, 3, 18, 0, 0, 1), RefSecs(2021, 3, 19), RefSecs(2021, 3, 14, 0, 0, 1), RefSecs(2021, 3, 21),
          RefSecs(2021, 3, 1, 0, 0, 1), RefSecs(2021, 4, 1), RefSecs(2021, 1, 1, 0, 0, 1), RefSecs(2022, 1, 1)}},
        {"New Year's Day, a Friday", RefSecs(2021, 1, 1, 0, 0, 0),
         {RefSecs(2021, 1, 1, 0, 0, 1), RefSecs(2021, 1, 2), RefSecs(2020, 12, 31, 0, 0, 1), RefSecs(2021, 1, 1),
          RefSecs(2021, 1, 2, 0, 0, 1), RefSecs(2021, 1, 3), RefSecs(2020, 12, 27, 0, 0, 1), RefSecs(2021, 1, 3),
          RefSecs(2021, 1, 1, 0, 0, 1), RefSecs(2021, 2, 1), RefSecs(2021, 1, 1, 0, 0, 1), RefSecs(2022, 1, 1)}},
        {"a leap day, a Saturday", RefSecs(2020, 2, 29, 23, 59, 59),
         {RefSecs(2020, 2, 29, 0, 0, 1), RefSecs(2020, 3, 1), RefSecs(2020, 2, 28, 0, 0, 1), RefSecs(2020, 2, 29),
          RefSecs(2020, 3, 1, 0, 0, 1), RefSecs(2020, 3, 2), RefSecs(2020, 2, 23, 0, 0, 1), RefSecs(2020, 3, 1),
          RefSecs(2020, 2, 1, 0, 0, 1), RefSecs(2020, 3, 1), RefSecs(2020, 1, 1, 0, 0, 1), RefSecs(2021, 1, 1)}},
        {"a Sunday, New Year's Eve", RefSecs(2023, 12, 31, 12),
         {RefSecs(2023, 12, 31, 0, 0, 1), RefSecs(2024, 1, 1), RefSecs(2023, 12, 30, 0, 0, 1), RefSecs(2023, 12, 31),
          RefSecs(2024, 1, 1, 0, 0, 1), RefSecs(2024, 1, 2), RefSecs(2023, 12, 31, 0, 0, 1), RefSecs(2024, 1, 7),
          RefSecs(2023, 12, 1, 0, 0, 1), RefSecs(2024, 1, 1), RefSecs(2023, 1, 1, 0, 0, 1), RefSecs(2024, 1, 1)}},
        {"the first day", 0,
         {1, 86400, 0, 0, 86401, 2 * 86400, 0, 3 * 86400, 1, 31 * 86400, 1, 365 * 86400}},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < std::size(kPeriods); ++i) {
            SCOPED_TRACE(std::string(c.what) + ": " + kPeriods[i].name);
            EXPECT_EQ(Apply(kPeriods[i].fn, static_cast<uint32_t>(c.at)), c.expected[i]);
        }
    }
}

// EndToday is BeginTomorrow minus one second, whatever the time, with or without a record.
TEST(DatePeriods, EndOfTodayIsOneSecondBeforeTomorrow)
{
    KTRD_TZ europe = nullptr, fixed = nullptr;
    // Last Sunday of March to last Sunday of October, one hour of daylight time, standard GMT + 1.
    ASSERT_EQ(KtrdateCreateTZ(0, 5, 2, 0, 5, 9, 3600, 3600, 0, &europe), 0);
    // Fixed days, 15 March to 20 September, with 30 minutes of daylight time and standard GMT - 5
    // hours.
    ASSERT_EQ(KtrdateCreateTZOld(15, 2, 20, 8, 1800, -18000, 0, &fixed), 0);
    for (KTRD_TZ tz : {KTRD_TZ{nullptr}, europe, fixed}) {
        // The step is 3639463 seconds, a little over 42 days, so the time of day shifts from one
        // sample to the next. The range starts after the first day and stops some 56 days before
        // the latest convertible date, which keeps the clamped results at both ends out of these
        // exact comparisons.
        for (uint64_t s = 100000; s < 4290000000u; s += 3607u * 1009u) {
            SCOPED_TRACE(s);
            const uint32_t end = Apply(KtrdateEndToday, static_cast<uint32_t>(s), tz);
            const uint32_t begin = Apply(KtrdateBeginTomorrow, static_cast<uint32_t>(s), tz);
            ASSERT_EQ(end, begin - 1);
            // The + 1 is for a time of exactly midnight, where the day begins one second after it.
            ASSERT_LE(Apply(KtrdateBeginToday, static_cast<uint32_t>(s), tz), s + 1);
            ASSERT_GE(end, s);
            // Neighbouring days meet without a gap: yesterday's 24:00:00 is the second before
            // today's 00:00:01.
            ASSERT_EQ(Apply(KtrdateEndYesterday, static_cast<uint32_t>(s), tz),
                      Apply(KtrdateBeginToday, static_cast<uint32_t>(s), tz) - 1);
        }
    }
    EXPECT_EQ(KtrmmFree(europe), 0);
    EXPECT_EQ(KtrmmFree(fixed), 0);
}

// With a record the boundaries are those of the local day.
TEST(DatePeriods, BoundariesOfTheLocalDay)
{
    KTRD_TZ plus5 = nullptr, europe = nullptr;
    ASSERT_EQ(KtrdateCreateTZOld(1, 0, 1, 0, 0, 5 * 3600, 0, &plus5), 0);  // no daylight period
    ASSERT_EQ(KtrdateCreateTZ(0, 5, 2, 0, 5, 9, 3600, 3600, 0, &europe), 0);
    struct Case {
        const char* what;
        KTRD_TZ tz;
        Period fn;
        int64_t at, expected;
    };
    // The input only selects the local period; each boundary is then converted with the offset
    // valid at that boundary. On 28 March 2021 the day begins at GMT + 1 (23:00:01 the evening
    // before) and ends at GMT + 2 (22:00), and the year end asked for in July still uses the
    // winter offset, 23:00 GMT. For the month, 31 March 20:00 GMT is already 1 April at GMT + 5,
    // so the answer is the end of April.
    const Case cases[] = {
        // 20:00 GMT on 17 March is 01:00 on 18 March at GMT + 5.
        {"local today begins", plus5, KtrdateBeginToday, RefSecs(2021, 3, 17, 20), RefSecs(2021, 3, 17, 19, 0, 1)},
        {"local today ends", plus5, KtrdateEndToday, RefSecs(2021, 3, 17, 20), RefSecs(2021, 3, 18, 19)},
        {"local month ends", plus5, KtrdateEndMonth, RefSecs(2021, 3, 31, 20), RefSecs(2021, 4, 30, 19)},
        // The day daylight time begins has 23 hours, the day it ends 25.
        {"short day begins", europe, KtrdateBeginToday, RefSecs(2021, 3, 28, 12), RefSecs(2021, 3, 27, 23, 0, 1)},
        {"short day ends", europe, KtrdateEndToday, RefSecs(2021, 3, 28, 12), RefSecs(2021, 3, 28, 22)},
        {"long day begins", europe, KtrdateBeginToday, RefSecs(2021, 10, 31, 12), RefSecs(2021, 10, 30, 22, 0, 1)},
        {"long day ends", europe, KtrdateEndToday, RefSecs(2021, 10, 31, 12), RefSecs(2021, 10, 31, 23)},
        {"summer week", europe, KtrdateBeginWeek, RefSecs(2021, 7, 1, 12), RefSecs(2021, 6, 26, 22, 0, 1)},
        {"year", europe, KtrdateEndYear, RefSecs(2021, 7, 1, 12), RefSecs(2021, 12, 31, 23)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Apply(c.fn, static_cast<uint32_t>(c.at), c.tz), c.expected);
    }
    EXPECT_EQ(KtrmmFree(plus5), 0);
    EXPECT_EQ(KtrmmFree(europe), 0);
}

TEST(DatePeriods, NullSecondsGive0x8101)
{
    // A null record is valid and means GMT, so the error comes from the null seconds alone.
    for (const auto& p : kPeriods) EXPECT_EQ(p.fn(nullptr, nullptr), KTRMM_ERR_MEMORY) << p.name;
}

// Near the latest convertible date the boundaries are clamped to it.
TEST(DatePeriods, LatestConvertibleDate)
{
    const uint32_t latest = 4294897200u;  // 6 February 2106 11:00:00
    // The beginning lies 11 hours earlier, within the range, and is not clamped.
    EXPECT_EQ(Apply(KtrdateBeginToday, latest), RefSecs(2106, 2, 6, 0, 0, 1));
    // The day would end 13 hours later, past the limit, so the input itself comes back.
    EXPECT_EQ(Apply(KtrdateEndToday, latest), latest);
    // Here the input is already 70095 seconds past the limit; the call still succeeds and gives
    // the latest date.
    EXPECT_EQ(Apply(KtrdateEndYear, 0xFFFFFFFFu), latest);
}
