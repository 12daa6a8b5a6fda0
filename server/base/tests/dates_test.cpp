// Dates and times: current time, conversions between seconds and dates without a time-zone
// record, durations and adding or subtracting durations.
#include "server/base/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "server/base/result_codes.h"
#include "server/base/tests/date_test_util.h"

using date_test::RefDate;
using date_test::RefSecs;
using date_test::Ymd;

namespace {

constexpr uint32_t kLatestSecs = 4294897200u;  // 6 February 2106 11:00:00

DATIM WithWeekDay(DATIM d, int weekDay)
{
    d.bWeekDay = static_cast<uint8_t>(weekDay);
    return d;
}

}  // namespace

TEST(DateSecs2Date, PlainBreakdown)
{
    struct Case {
        uint32_t secs;
        DATIM date;
    };
    const Case cases[] = {
        {0, WithWeekDay(Ymd(1970, 1, 1), 4)},
        {951782400, WithWeekDay(Ymd(2000, 2, 29), 2)},
        {946684799, WithWeekDay(Ymd(1999, 12, 31, 23, 59, 59), 5)},
        {68212800, WithWeekDay(Ymd(1972, 2, 29, 12), 2)},
        {3981398399u, WithWeekDay(Ymd(2096, 2, 29, 23, 59, 59), 3)},
        {2147483648u, WithWeekDay(Ymd(2038, 1, 19, 3, 14, 8), 2)},
        {kLatestSecs, WithWeekDay(Ymd(2106, 2, 6, 11), 6)},
        {0xFFFFFFFFu, WithWeekDay(Ymd(2106, 2, 7, 6, 28, 15), 0)},
        {31535999, WithWeekDay(Ymd(1970, 12, 31, 23, 59, 59), 4)},
        {31536000, WithWeekDay(Ymd(1971, 1, 1), 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secs);
        DATIM d;
        ASSERT_EQ(KtrdateSecs2Date(c.secs, &d, nullptr), 0);
        EXPECT_EQ(d, c.date);
    }
}

TEST(DateDate2Secs, PlainConversion)
{
    struct Case {
        DATIM date;
        uint32_t secs;
    };
    const Case cases[] = {
        {Ymd(1970, 1, 1), 0},
        {Ymd(1999, 12, 31, 23, 59, 59), 946684799},
        {Ymd(2000, 2, 29, 12), 951825600},
        {Ymd(2000, 3, 1), 951868800},
        {Ymd(2106, 2, 6, 11), kLatestSecs},
        // Later dates convert as the latest convertible date.
        {Ymd(2106, 2, 6, 11, 0, 0, 1), kLatestSecs},
        {Ymd(2106, 2, 6, 11, 0, 1), kLatestSecs},
        {Ymd(2106, 2, 7, 6, 28, 15), kLatestSecs},
        {Ymd(2500, 1, 1), kLatestSecs},
        {Ymd(2106, 2, 6, 10, 59, 59), kLatestSecs - 1},
        // Earlier than 1970 gives 0.
        {Ymd(1969, 12, 31, 23, 59, 59), 0},
        // Hours, minutes and seconds beyond their ranges count on linearly.
        {Ymd(2021, 3, 17, 24), static_cast<uint32_t>(RefSecs(2021, 3, 18))},
        {Ymd(2021, 3, 17, 0, 0, 90), static_cast<uint32_t>(RefSecs(2021, 3, 17, 0, 1, 30))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.date));
        uint32_t secs = 12345;
        ASSERT_EQ(KtrdateDate2Secs(&c.date, &secs, nullptr), 0);
        EXPECT_EQ(secs, c.secs);
    }
}

TEST(DateDate2Secs, IgnoresTheWeekDayField)
{
    DATIM d = Ymd(2021, 3, 17, 15, 45, 30);
    uint32_t a = 0, b = 0;
    ASSERT_EQ(KtrdateDate2Secs(&d, &a), 0);
    d.bWeekDay = 6;
    ASSERT_EQ(KtrdateDate2Secs(&d, &b), 0);
    EXPECT_EQ(a, b);
}

// A record whose year is 0 is a time of day; the number already in the out-value is the day count.
TEST(DateDate2Secs, YearZeroIsATimeOfDay)
{
    struct Case {
        uint32_t days;
        DATIM time;
        uint32_t secs;
    };
    const Case cases[] = {
        {0, date_test::Dur(0, 0, 0, 1, 2, 3), 3723},
        {3, date_test::Dur(0, 0, 0, 1, 2, 3), 3 * 86400 + 3723},
        {0, date_test::Dur(0, 4, 20, 0, 0, 0), 0},  // month and day are not counted
        {49710, date_test::Dur(0, 0, 0, 23, 0, 0), 0xFFFFFFFFu},  // too large: clamped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days);
        uint32_t secs = c.days;
        ASSERT_EQ(KtrdateDate2Secs(&c.time, &secs, nullptr), 0);
        EXPECT_EQ(secs, c.secs);
    }
}

// Secs2Date agrees with an independent calendar, and Date2Secs inverts it, over the whole range.
TEST(DateConversion, RoundTripsOverTheRange)
{
    std::vector<uint32_t> values = {0, 1, 59, 60, 86399, 86400, kLatestSecs - 1, kLatestSecs};
    // Leap days and the days around them.
    for (int year : {1972, 1996, 2000, 2004, 2024, 2096, 2104}) {
        for (int64_t s : {RefSecs(year, 2, 28, 23, 59, 59), RefSecs(year, 2, 29), RefSecs(year, 2, 29, 12, 34, 56),
                          RefSecs(year, 3, 1), RefSecs(year, 12, 31, 23, 59, 59)})
            values.push_back(static_cast<uint32_t>(s));
    }
    // Century years that are not leap years.
    values.push_back(static_cast<uint32_t>(RefSecs(2100, 2, 28, 23, 59, 59)));
    values.push_back(static_cast<uint32_t>(RefSecs(2100, 3, 1)));
    // A spread over the range.
    for (uint64_t s = 0; s < kLatestSecs; s += 7919u * 1013u) values.push_back(static_cast<uint32_t>(s));
    for (uint32_t s : values) {
        SCOPED_TRACE(s);
        DATIM d;
        ASSERT_EQ(KtrdateSecs2Date(s, &d), 0);
        ASSERT_EQ(d, RefDate(s));
        uint32_t back = 0;
        ASSERT_EQ(KtrdateDate2Secs(&d, &back), 0);
        EXPECT_EQ(back, s);
    }
    // Past the latest convertible date the way back is clamped.
    for (uint32_t s : {kLatestSecs + 1, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
        DATIM d;
        ASSERT_EQ(KtrdateSecs2Date(s, &d), 0);
        EXPECT_EQ(d, RefDate(s));
        uint32_t back = 0;
        ASSERT_EQ(KtrdateDate2Secs(&d, &back), 0);
        EXPECT_EQ(back, kLatestSecs);
    }
}

TEST(DateSecs2Time, Durations)
{
    struct Case {
        uint32_t secs;
        int days, hours, minutes, seconds;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},          {59, 0, 0, 0, 59},          {3600, 0, 1, 0, 0},
        {90061, 1, 1, 1, 1},      {255 * 86400 + 86399, 255, 23, 59, 59},
        {256 * 86400 + 5, 255, 0, 0, 5},  // more days than the field holds
        {0xFFFFFFFFu, 255, 6, 28, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secs);
        DATIM d;
        std::memset(&d, 0x5A, sizeof d);
        ASSERT_EQ(KtrdSecs2Time(c.secs, &d), 0);
        EXPECT_EQ(d, date_test::Dur(0, 0, c.days, c.hours, c.minutes, c.seconds));
    }
}

TEST(DateAddSubGMT, DurationsWithoutARecord)
{
    const uint32_t base = static_cast<uint32_t>(RefSecs(2021, 3, 17, 15, 45, 30));
    struct Case {
        uint32_t secs;
        uint32_t duration;
        int64_t added;
        int64_t subtracted;
    };
    const Case cases[] = {
        {base, 0, base, base},
        {base, 1, base + 1, base - 1},
        {base, 3600, base + 3600, base - 3600},
        {base, 86400 * 10 + 7, base + 86400 * 10 + 7, base - 86400 * 10 - 7},
        // Across month ends and leap days, below a month: exact.
        {static_cast<uint32_t>(RefSecs(2020, 2, 28, 12)), 86400, RefSecs(2020, 2, 29, 12), RefSecs(2020, 2, 27, 12)},
        {static_cast<uint32_t>(RefSecs(2021, 3, 4, 12)), 4 * 86400, RefSecs(2021, 3, 8, 12), RefSecs(2021, 2, 28, 12)},
        {static_cast<uint32_t>(RefSecs(2021, 3, 1)), 2 * 86400 + 1, RefSecs(2021, 3, 3, 0, 0, 1),
         RefSecs(2021, 2, 26, 23, 59, 59)},
        {static_cast<uint32_t>(RefSecs(2020, 12, 31, 23)), 30 * 86400, RefSecs(2021, 1, 30, 23),
         RefSecs(2020, 12, 1, 23)},
        {static_cast<uint32_t>(RefSecs(2021, 1, 1)), 1, RefSecs(2021, 1, 1, 0, 0, 1), RefSecs(2020, 12, 31, 23, 59, 59)},
        // A date-form duration of a month or more moves by calendar months: 40 days are 1 month and 9 days.
        {static_cast<uint32_t>(RefSecs(2021, 2, 1)), 40 * 86400, RefSecs(2021, 3, 10), RefSecs(2020, 12, 23)},
        // 365 days are one year.
        {static_cast<uint32_t>(RefSecs(2020, 2, 1)), 365 * 86400, RefSecs(2021, 2, 1), RefSecs(2019, 2, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.secs) + " +/- " + std::to_string(c.duration));
        uint32_t out = 0;
        ASSERT_EQ(KtrdateAddGMT(c.secs, c.duration, nullptr, &out), 0);
        EXPECT_EQ(out, c.added);
        ASSERT_EQ(KtrdateSubGMT(c.secs, c.duration, nullptr, &out), 0);
        EXPECT_EQ(out, c.subtracted);
    }
}

TEST(DateArguments, NullPointersGive0x8101)
{
    DATIM d = Ymd(2021, 1, 1);
    uint32_t secs = 0;
    int flag = 0;
    EXPECT_EQ(KtrdGetLocalTime(nullptr), KTRMM_ERR_MEMORY);
    EXPECT_EQ(KtrdateGetGMT(nullptr, nullptr), KTRMM_ERR_MEMORY);
    EXPECT_EQ(KtrdateSecs2Date(0, nullptr, nullptr), KTRMM_ERR_MEMORY);
    EXPECT_EQ(KtrdateDate2Secs(nullptr, &secs, nullptr), KTRMM_ERR_MEMORY);
    EXPECT_EQ(KtrdateDate2Secs(&d, nullptr, nullptr), KTRMM_ERR_MEMORY);
    EXPECT_EQ(KtrdSecs2Time(0, nullptr), KTRMM_ERR_MEMORY);
    EXPECT_EQ(KtrdateAddGMT(0, 0, nullptr, nullptr), KTRMM_ERR_MEMORY);
    EXPECT_EQ(KtrdateSubGMT(0, 0, nullptr, nullptr), KTRMM_ERR_MEMORY);
    EXPECT_EQ(KtrdateIsStandardTime(0, nullptr, nullptr), KTRMM_ERR_MEMORY);
    EXPECT_EQ(KtrdateIsStandardTime(0, nullptr, &flag), 0);
    EXPECT_EQ(flag, 1);  // no record: always standard time
}

// ---- Current time -----------------------------------------------------------------------------------------

namespace {

void SetTimeZone(const char* tz)
{
#if defined(_WIN32)
    _putenv_s("TZ", tz ? tz : "");
    _tzset();
#else
    if (tz)
        setenv("TZ", tz, 1);
    else
        unsetenv("TZ");
    tzset();
#endif
}

// Sets TZ for the life of the guard and restores the previous value.
class TimeZoneGuard {
public:
    explicit TimeZoneGuard(const char* tz)
    {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        SetTimeZone(tz);
    }
    ~TimeZoneGuard() { SetTimeZone(had_ ? old_.c_str() : nullptr); }

private:
    bool had_ = false;
    std::string old_;
};

}  // namespace

TEST(DateCurrentTime, MachineGMTIsTheSystemClock)
{
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const int64_t now = KtrdateGetMachineGMT();
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

// Whatever the machine's zone, the local time differs from GMT by a whole number of quarter hours of
// at most 14 hours, and the weekday and milliseconds are filled in.
TEST(DateCurrentTime, LocalTimeIsConsistentWithTheClock)
{
    DATIM local;
    ASSERT_EQ(KtrdGetLocalTime(&local), 0);
    const int64_t machine = KtrdateGetMachineGMT();
    uint32_t localSecs = 0, gmt = 0;
    ASSERT_EQ(KtrdateDate2Secs(&local, &localSecs), 0);
    ASSERT_EQ(KtrdateGetGMT(&gmt), 0);
    EXPECT_EQ(local.wMillisecond, 0);
    EXPECT_EQ(local.bWeekDay, KtrdWeekDay(&local));
    const int64_t offset = static_cast<int64_t>(localSecs) - machine;
    EXPECT_LE(offset < 0 ? -offset : offset, 14 * 3600 + 5);
    const int64_t fromQuarter = ((offset % 900) + 900 + 5) % 900;
    EXPECT_LE(fromQuarter, 10) << "offset " << offset;
    EXPECT_GE(gmt, localSecs);
    EXPECT_LE(gmt, localSecs + 5);
}

// With TZ set, the local time is that zone's.
TEST(DateCurrentTime, LocalTimeFollowsTZ)
{
    struct Case {
        const char* tz;
        int64_t offset;
    };
    const Case cases[] = {{"UTC0", 0}, {"XYZ-3", 3 * 3600}, {"ABC+5", -5 * 3600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        TimeZoneGuard zone(c.tz);
        const int64_t machine = KtrdateGetMachineGMT();
        uint32_t gmt = 0;
        ASSERT_EQ(KtrdateGetGMT(&gmt), 0);
        const int64_t offset = static_cast<int64_t>(gmt) - machine;
        EXPECT_GE(offset, c.offset - 2);
        EXPECT_LE(offset, c.offset + 2);
    }
}
