// Dates and times: calendar arithmetic on date records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/base/dates.h"
#include "server/base/result_codes.h"
#include "server/base/tests/date_test_util.h"

using date_test::Dur;
using date_test::Ymd;

namespace {

// Completes an expected record with its weekday, since the functions that move a date also refresh
// that field. The value comes from KtrdWeekDay itself, whose results the first test below pins to
// fixed numbers.
DATIM Wd(DATIM d)
{
    d.bWeekDay = static_cast<uint8_t>(KtrdWeekDay(&d));
    return d;
}

}  // namespace

TEST(DateCalendar, WeekDayDayOfYearAndMonth)
{
    struct Case {
        DATIM date;
        int weekDay, dayOfYear, firstOfMonth, lastDay;
    };
    // Weekdays count from Sunday as 0, so 1 January 1970, a Thursday, is 4. The dates lie on both
    // sides of the leap rules: 1 March is day 61 in 2000 and day 60 in 2021, and February 2100 has
    // 28 days because a century year must divide by 400 to be a leap year.
    const Case cases[] = {
        {Ymd(1970, 1, 1), 4, 1, 4, 31},      {Ymd(2000, 2, 29), 2, 60, 2, 29},
        {Ymd(2000, 3, 1), 3, 61, 3, 31},     {Ymd(2021, 3, 1), 1, 60, 1, 31},
        {Ymd(2020, 12, 31), 4, 366, 2, 31},  {Ymd(2021, 12, 31), 5, 365, 3, 31},
        {Ymd(2100, 2, 15), 1, 46, 1, 28},    {Ymd(2024, 2, 10), 6, 41, 4, 29},
        {Ymd(1600, 1, 1), 6, 1, 6, 31},      {Ymd(2106, 2, 7), 0, 38, 1, 28},
        {Ymd(2026, 12, 15), 2, 349, 2, 31},  {Ymd(2021, 4, 30), 5, 120, 4, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.date));
        EXPECT_EQ(KtrdWeekDay(&c.date), c.weekDay);
        EXPECT_EQ(KtrdDayOfYear(&c.date), c.dayOfYear);
        EXPECT_EQ(KtrdFirstOfMonth(&c.date), c.firstOfMonth);
        EXPECT_EQ(KtrdLastDayofMonth(&c.date), c.lastDay);
    }
    // Null gives 0 from all four. For the two weekday functions 0 is also a real answer, Sunday,
    // so a caller cannot recognise a null date by it. Days of the year and of the month start at
    // 1.
    EXPECT_EQ(KtrdWeekDay(nullptr), 0);
    EXPECT_EQ(KtrdDayOfYear(nullptr), 0);
    EXPECT_EQ(KtrdFirstOfMonth(nullptr), 0);
    EXPECT_EQ(KtrdLastDayofMonth(nullptr), 0);
    // A month outside the year has no last day and gives 0, not the length of some other month.
    const DATIM badMonth = Ymd(2021, 13, 1);
    EXPECT_EQ(KtrdLastDayofMonth(&badMonth), 0);
}

// ISO 8601: weeks from Monday, week 1 holds the year's first Thursday.
TEST(DateCalendar, WeekNumber)
{
    struct Case {
        DATIM date;
        int week;
    };
    // The Thursday of a date's week decides the year and the number. For 1 January 2021 it is 31
    // December 2020, day 366, and (366 - 1) / 7 + 1 is 53. For 31 December 2024 it is 2 January
    // 2025, so the week is already number 1.
    const Case cases[] = {
        {Ymd(2021, 1, 1), 53},   // a Friday: the last week of 2020
        {Ymd(2021, 1, 3), 53},   {Ymd(2021, 1, 4), 1},   {Ymd(2021, 1, 10), 1}, {Ymd(2021, 1, 11), 2},
        {Ymd(2024, 12, 31), 1},  // a Tuesday; 2025 begins on a Wednesday
        {Ymd(2024, 12, 29), 52}, {Ymd(2024, 12, 30), 1}, {Ymd(2020, 12, 31), 53}, {Ymd(2019, 12, 30), 1},
        {Ymd(2016, 1, 3), 53},   {Ymd(2008, 12, 29), 1}, {Ymd(2010, 1, 3), 53}, {Ymd(2005, 1, 1), 53},
        {Ymd(2006, 1, 1), 52},   {Ymd(2018, 12, 31), 1}, {Ymd(2026, 12, 15), 51}, {Ymd(1972, 1, 1), 52},
        {Ymd(2100, 12, 31), 52}, {Ymd(2015, 12, 31), 53}, {Ymd(2026, 1, 1), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.date));
        EXPECT_EQ(KtrdWeekNum(&c.date), c.week);
    }
    EXPECT_EQ(KtrdWeekNum(nullptr), 0);
}

TEST(DateCalendar, LeapDaysSince1970)
{
    struct Case {
        int year, days;
    };
    // Counts the leap days between 1 January 1970 and 1 January of the year, so a leap year's own
    // day appears from the next year on: 1972 gives 0 and 1973 gives 1. The value stays at 32 from
    // 2100 to 2101, as 2100 has no leap day. Before 1970 the count is negative and includes the
    // year itself: 1960, 1964 and 1968 make -3.
    const Case cases[] = {{1970, 0}, {1971, 0}, {1972, 0}, {1973, 1}, {2000, 7},  {2001, 8},
                          {2100, 32}, {2101, 32}, {2106, 33}, {1960, -3}, {1601, -89}};
    for (const auto& c : cases) EXPECT_EQ(KtrdLeapDaysSince1970(c.year), c.days) << c.year;
}

TEST(DateCalendar, CopyParts)
{
    const DATIM src = Ymd(2021, 3, 17, 15, 45, 30, 250);
    struct Case {
        int part;
        RESULT rc;
        DATIM expected;
    };
    // The target differs from the source in each date and time field, so every part that is copied
    // or left alone can be seen.
    DATIM dst0 = Ymd(1999, 7, 4, 1, 2, 3, 4);
    dst0.bWeekDay = 1;
    DATIM datePart = Ymd(2021, 3, 17, 1, 2, 3, 4);
    DATIM timePart = Ymd(1999, 7, 4, 15, 45, 30, 4);
    // The weekday belongs to the date part. A copy of the time keeps the 1 set in the target,
    // while a copy of the date replaces it.
    timePart.bWeekDay = 1;
    // The last case is an unknown part: it is refused, and the target must stay exactly as it was.
    const Case cases[] = {
        {KTRD_PART_ALL, 0, src}, {KTRD_PART_DATE, 0, datePart}, {KTRD_PART_TIME, 0, timePart},
        {3, KTRMM_ERR_MEMORY, dst0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        DATIM dst = dst0;
        EXPECT_EQ(KtrdCopyDatim(&src, &dst, c.part), c.rc);
        EXPECT_EQ(dst, c.expected);
    }
    DATIM dst = dst0;
    EXPECT_EQ(KtrdCopyDatim(nullptr, &dst, 0), KTRMM_ERR_MEMORY);
    EXPECT_EQ(KtrdCopyDatim(&src, nullptr, 0), KTRMM_ERR_MEMORY);
}

TEST(DateCalendar, Compare)
{
    struct Case {
        DATIM a, b;
        int mode, result;
    };
    // Mode 0 compares date and time, and the first field that differs decides. That is why
    // 00:01:00 is later than 00:00:59 although its seconds are fewer.
    const Case cases[] = {
        {Ymd(2021, 3, 17, 10), Ymd(2021, 3, 17, 10), 0, 0},
        {Ymd(2020, 12, 31, 23), Ymd(2021, 1, 1, 0), 0, -1},
        {Ymd(2021, 2, 1), Ymd(2021, 1, 31), 0, 1},
        {Ymd(2021, 1, 2), Ymd(2021, 1, 1), 0, 1},
        {Ymd(2021, 1, 1, 0, 0, 0, 1), Ymd(2021, 1, 1), 0, 1},
        {Ymd(2021, 1, 1, 0, 1), Ymd(2021, 1, 1, 0, 0, 59), 0, 1},
        // Date only: the time does not count.
        {Ymd(2021, 1, 1, 23), Ymd(2021, 1, 1, 1), 1, 0},
        {Ymd(2021, 1, 1, 23), Ymd(2021, 1, 2, 1), 1, -1},
        // Time only: the date does not count.
        {Ymd(2021, 1, 1, 23), Ymd(2030, 1, 2, 1), 2, 1},
        {Ymd(2030, 1, 1, 1), Ymd(2021, 1, 2, 1), 2, 0},
        {Ymd(2030, 1, 1, 1, 0, 0, 5), Ymd(2021, 1, 2, 1, 0, 0, 6), 2, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b) + " mode " +
                     std::to_string(c.mode));
        EXPECT_EQ(KtrdCmpDate(&c.a, &c.b, c.mode), c.result);
        // Swapping the arguments has to flip the sign. This checks the opposite result of each
        // case without listing it.
        EXPECT_EQ(KtrdCmpDate(&c.b, &c.a, c.mode), -c.result);
    }
    const DATIM d = Ymd(2021, 1, 1);
    // Null sorts before any date, and two nulls are equal, so the order stays complete when a date
    // is missing.
    EXPECT_EQ(KtrdCmpDate(nullptr, &d, 0), -1);
    EXPECT_EQ(KtrdCmpDate(&d, nullptr, 0), 1);
    EXPECT_EQ(KtrdCmpDate(nullptr, nullptr, 0), 0);
}

TEST(DateCalendar, AddDatim)
{
    struct Case {
        const char* what;
        DATIM base, amount;
        int mode;
        DATIM result;
    };
    // Months are added first and the surplus days then run on: 31 January plus a month is 31
    // February, which is 3 March in 2021 and 2 March in 2020. In mode 0 the time carries into the
    // date, so 23:00 plus 25 hours is 48 hours, two days on. Mode 2 has no date to carry into, so
    // 22:00 plus 3 hours stops at 23:59:59.
    const Case cases[] = {
        {"31 Jan + 1 month carries the day overflow", Ymd(2021, 1, 31), Dur(0, 1, 0), 1, Ymd(2021, 3, 3)},
        {"... in a leap year", Ymd(2020, 1, 31), Dur(0, 1, 0), 1, Ymd(2020, 3, 2)},
        {"mode 1 keeps the base's time", Ymd(2021, 1, 31, 10, 20, 30), Dur(0, 1, 0, 23, 59, 59), 1,
         Ymd(2021, 3, 3, 10, 20, 30)},
        {"a millisecond carries into the next year", Ymd(2021, 12, 31, 23, 59, 59, 999), Dur(0, 0, 0, 0, 0, 0, 1),
         0, Ymd(2022, 1, 1)},
        {"hours carry into days", Ymd(2021, 2, 28, 20), Dur(0, 0, 0, 5, 30), 0, Ymd(2021, 3, 1, 1, 30)},
        {"months carry into years", Ymd(2021, 11, 15), Dur(1, 2, 0), 0, Ymd(2023, 1, 15)},
        {"days past two months", Ymd(2021, 1, 1), Dur(0, 0, 59), 0, Ymd(2021, 3, 1)},
        {"large amounts", Ymd(2021, 1, 1), Dur(0, 0, 0, 0, 0, 255), 0, Ymd(2021, 1, 1, 0, 4, 15)},
        {"25 hours", Ymd(2021, 1, 1, 23), Dur(0, 0, 0, 25), 0, Ymd(2021, 1, 3)},
        {"mode 2 adds the time only", Ymd(2021, 5, 5, 10), Dur(3, 4, 5, 2, 30), 2, Ymd(2021, 5, 5, 12, 30)},
        {"mode 2 stops at 23:59:59", Ymd(2021, 5, 5, 22), Dur(0, 0, 0, 3), 2, Ymd(2021, 5, 5, 23, 59, 59)},
        {"mode 2 exactly to the end", Ymd(2021, 5, 5, 22), Dur(0, 0, 0, 1, 59, 59), 2, Ymd(2021, 5, 5, 23, 59, 59)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DATIM out;
        ASSERT_EQ(KtrdAddDatim(&c.base, &c.amount, &out, c.mode), 0);
        EXPECT_EQ(out, Wd(c.result));
        // The output may be the base.
        DATIM inPlace = c.base;
        // With base and output in one record, a field written too early would spoil the carries
        // still to be worked out from the base.
        ASSERT_EQ(KtrdAddDatim(&inPlace, &c.amount, &inPlace, c.mode), 0);
        EXPECT_EQ(inPlace, Wd(c.result));
    }
    // One record can stand in for all the arguments, since each call has one null and must be
    // refused for it.
    DATIM d = Ymd(2021, 1, 1);
    EXPECT_EQ(KtrdAddDatim(nullptr, &d, &d, 0), KTRMM_ERR_MEMORY);
    EXPECT_EQ(KtrdAddDatim(&d, nullptr, &d, 0), KTRMM_ERR_MEMORY);
    EXPECT_EQ(KtrdAddDatim(&d, &d, nullptr, 0), KTRMM_ERR_MEMORY);
}

TEST(DateCalendar, SubDatimBorrows)
{
    struct Case {
        const char* what;
        DATIM a, b;
        int mode;
        DATIM difference;
    };
    // A day borrow adds the length of the month before. For 1 March less 31 January, 1 - 31 is
    // -30, plus 28 for February is -2, plus 31 for January is 29. For 15 February 2021 less 20
    // November 2020, -5 + 31 is 26 days, and the months borrow 12 from the year to give 2. The
    // case with hour 25 first becomes 11 May 01:00 and 11 May 00:01, 59 minutes apart.
    const Case cases[] = {
        {"a day borrows the month before (February)", Ymd(2021, 3, 1), Ymd(2021, 2, 28), 0, Dur(0, 0, 1)},
        {"... in a leap year", Ymd(2020, 3, 1), Ymd(2020, 2, 28), 0, Dur(0, 0, 2)},
        {"a second borrows through every field", Ymd(2021, 1, 1), Ymd(2020, 12, 31, 23, 59, 59), 0,
         Dur(0, 0, 0, 0, 0, 1)},
        {"milliseconds borrow", Ymd(2021, 1, 1, 0, 0, 1, 200), Ymd(2021, 1, 1, 0, 0, 0, 700), 0,
         Dur(0, 0, 0, 0, 0, 0, 500)},
        {"borrowing twice walks back two months", Ymd(2021, 3, 1), Ymd(2021, 1, 31), 0, Dur(0, 0, 29)},
        {"months borrow from years", Ymd(2021, 2, 15), Ymd(2020, 11, 20), 0, Dur(0, 2, 26)},
        {"whole years", Ymd(2024, 6, 1, 12), Ymd(2021, 6, 1, 12), 0, Dur(3, 0, 0)},
        {"inputs are normalised first", Ymd(2021, 5, 10, 25), Ymd(2021, 5, 11, 0, 0, 60), 0, Dur(0, 0, 0, 0, 59)},
        {"mode 1 leaves the time 0", Ymd(2021, 3, 1, 1), Ymd(2021, 2, 28, 23), 1, Dur(0, 0, 1)},
        {"mode 2 leaves the date 0", Ymd(2000, 1, 1, 10, 30), Ymd(2030, 1, 1, 8, 45), 2, Dur(0, 0, 0, 1, 45)},
        {"equal", Ymd(2021, 3, 1, 5), Ymd(2021, 3, 1, 5), 0, Dur(0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DATIM out;
        // Fills the record with a pattern, so a field the call does not write is noticed. This
        // matters for modes 1 and 2, which must set the unused half to 0 themselves.
        std::memset(&out, 0x5A, sizeof out);
        EXPECT_EQ(KtrdSubDatim(&c.a, &c.b, &out, c.mode), 0);
        // Compared without Wd, because a difference is an amount of time and has no weekday.
        EXPECT_EQ(out, c.difference);
        // The other way round gives the same difference and tells that the first was the earlier one.
        const int swapped = KtrdCmpDate(&c.a, &c.b, c.mode) == 0 ? 0 : 1;
        EXPECT_EQ(KtrdSubDatim(&c.b, &c.a, &out, c.mode), swapped);
        EXPECT_EQ(out, c.difference);
    }
    // A null argument also returns 0, unlike KtrdAddDatim with its error code, and leaves the
    // output as it was. A result of 0 therefore does not show that a difference was written.
    DATIM d = Ymd(2021, 1, 1), out = Ymd(1999, 1, 1);
    EXPECT_EQ(KtrdSubDatim(nullptr, &d, &out, 0), 0);
    EXPECT_EQ(KtrdSubDatim(&d, nullptr, &out, 0), 0);
    EXPECT_EQ(out, Ymd(1999, 1, 1));
    EXPECT_EQ(KtrdSubDatim(&d, &d, nullptr, 0), 0);
}

TEST(DateCalendar, MonthMoves)
{
    struct Case {
        DATIM date;
        int count;
        DATIM added, subtracted;
    };
    // The count is split into years and months: 25 months after May 2021 is June 2023, and 25
    // before it is April 2019. A negative count turns each function into the other. All dates are
    // on the 15th, a day every month has, so nothing here settles what happens to a 31st.
    const Case cases[] = {
        {Ymd(2021, 3, 15), 1, Ymd(2021, 4, 15), Ymd(2021, 2, 15)},
        {Ymd(2021, 12, 15), 1, Ymd(2022, 1, 15), Ymd(2021, 11, 15)},
        {Ymd(2021, 1, 15), 1, Ymd(2021, 2, 15), Ymd(2020, 12, 15)},
        {Ymd(2021, 5, 15), 25, Ymd(2023, 6, 15), Ymd(2019, 4, 15)},
        {Ymd(2021, 5, 15), -3, Ymd(2021, 2, 15), Ymd(2021, 8, 15)},
        {Ymd(2021, 5, 15, 10, 11, 12), 0, Ymd(2021, 5, 15, 10, 11, 12), Ymd(2021, 5, 15, 10, 11, 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.date) + " by " + std::to_string(c.count));
        DATIM d = c.date;
        KtrdAddDatimMonth(&d, c.count);
        EXPECT_EQ(d, Wd(c.added));
        d = c.date;
        KtrdSubDatimMonth(&d, c.count);
        EXPECT_EQ(d, Wd(c.subtracted));
    }
    // Neither function returns anything, so for null the check is simply that the call comes back.
    KtrdAddDatimMonth(nullptr, 1);
    KtrdSubDatimMonth(nullptr, 1);
}

TEST(DateCalendar, ResolveDay)
{
    const KTRD_LIMITS limits = {Ymd(2021, 1, 10), Ymd(2021, 12, 20)};
    struct Case {
        DATIM date;
        int step;
        const KTRD_LIMITS* limits;
        DATIM result;
        int clamped;
    };
    // Step 1 moves a day, 2 a week, 3 a month and 4 a year, with the sign as direction; 0 and 5
    // leave the date alone. Month and year steps cut the day to the last one of the new month, so
    // 31 January goes to 28 February, where KtrdAddDatim would run on into March. Limits are
    // inclusive and clamp the date but not the time: 15 January less a week is the 8th, which
    // becomes the 10th with result 1.
    const Case cases[] = {
        {Ymd(2021, 3, 31, 9, 30), 1, nullptr, Ymd(2021, 4, 1, 9, 30), 0},
        {Ymd(2021, 3, 1), -1, nullptr, Ymd(2021, 2, 28), 0},
        {Ymd(2021, 1, 1), -1, nullptr, Ymd(2020, 12, 31), 0},
        {Ymd(2020, 12, 28), 2, nullptr, Ymd(2021, 1, 4), 0},
        {Ymd(2020, 3, 4), -2, nullptr, Ymd(2020, 2, 26), 0},
        {Ymd(2021, 1, 31), 3, nullptr, Ymd(2021, 2, 28), 0},
        {Ymd(2020, 3, 31), -3, nullptr, Ymd(2020, 2, 29), 0},
        {Ymd(2021, 12, 15), 3, nullptr, Ymd(2022, 1, 15), 0},
        {Ymd(2020, 2, 29), 4, nullptr, Ymd(2021, 2, 28), 0},
        {Ymd(2020, 2, 29), -4, nullptr, Ymd(2019, 2, 28), 0},
        {Ymd(2021, 6, 6), 0, nullptr, Ymd(2021, 6, 6), 0},
        {Ymd(2021, 6, 6), 5, nullptr, Ymd(2021, 6, 6), 0},
        // Limits.
        {Ymd(2021, 6, 6), 1, &limits, Ymd(2021, 6, 7), 0},
        {Ymd(2021, 1, 10), -1, &limits, Ymd(2021, 1, 10), 1},
        {Ymd(2021, 1, 15), -2, &limits, Ymd(2021, 1, 10), 1},
        {Ymd(2021, 12, 1, 8), 3, &limits, Ymd(2021, 12, 20, 8), 1},
        {Ymd(2021, 12, 20), 1, &limits, Ymd(2021, 12, 20), 1},
        {Ymd(2021, 12, 20), 0, &limits, Ymd(2021, 12, 20), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.date) + " step " + std::to_string(c.step));
        DATIM d = c.date;
        EXPECT_EQ(KtrdResolveDay(&d, c.step, 0, c.limits), c.clamped);
        EXPECT_EQ(d, Wd(c.result));
    }
    // With the day-0 flag the day fields count from 0.
    DATIM d = Ymd(2021, 1, 30);  // 31 January
    EXPECT_EQ(KtrdResolveDay(&d, 1, 1, nullptr), 0);
    EXPECT_EQ(d.bMonth, 1);
    EXPECT_EQ(d.bDay, 0);  // 1 February
    EXPECT_EQ(d.bWeekDay, 1);
    // The limits have to use the same day base as the date. The upper one here is 1 February, so a
    // step from that day to the 2nd is pulled back and reported.
    const KTRD_LIMITS zeroBased = {Ymd(2021, 1, 0), Ymd(2021, 2, 0)};
    d = Ymd(2021, 2, 0);
    EXPECT_EQ(KtrdResolveDay(&d, 1, 1, &zeroBased), 1);
    EXPECT_EQ(d.bMonth, 1);
    EXPECT_EQ(d.bDay, 0);  // clamped to 1 February
    EXPECT_EQ(d.bWeekDay, 1);
    EXPECT_EQ(KtrdResolveDay(nullptr, 1, 0, nullptr), 0);
}

TEST(DateCalendar, DayOfWeek)
{
    const KTRD_LIMITS limits = {Ymd(2021, 3, 1), Ymd(2021, 3, 31)};
    struct Case {
        DATIM date;
        int weekDay, mode;
        const KTRD_LIMITS* limits;
        DATIM result;
        int stopped;
    };
    // 17 March 2021 is a Wednesday; 1 March a Monday, 31 March a Wednesday.
    const Case cases[] = {
        {Ymd(2021, 3, 17, 8), 1, 1, nullptr, Ymd(2021, 3, 15, 8), 0},  // back to Monday
        {Ymd(2021, 3, 17), 5, 1, nullptr, Ymd(2021, 3, 17), 0},         // Friday is not earlier: no move
        {Ymd(2021, 3, 2), 0, 1, nullptr, Ymd(2021, 3, 1), 0},           // stops on the 1st
        {Ymd(2021, 3, 17), 1, 2, nullptr, Ymd(2021, 3, 22), 0},         // forwards to Monday
        {Ymd(2021, 3, 17), 3, 2, nullptr, Ymd(2021, 3, 17), 0},         // already a Wednesday
        {Ymd(2021, 3, 17), 5, 3, nullptr, Ymd(2021, 3, 12), 0},         // back to Friday
        {Ymd(2021, 3, 1), 6, 3, nullptr, Ymd(2021, 2, 27), 0},          // across the month
        {Ymd(2021, 3, 29), 6, 4, nullptr, Ymd(2021, 3, 31), 0},         // stops at the month's end
        {Ymd(2021, 3, 17), 6, 4, nullptr, Ymd(2021, 3, 20), 0},
        {Ymd(2021, 3, 3), 6, 5, nullptr, Ymd(2021, 3, 1), 0},           // stops at the month's start
        {Ymd(2021, 3, 17), 0, 5, nullptr, Ymd(2021, 3, 14), 0},
        {Ymd(2021, 3, 29), 6, 2, &limits, Ymd(2021, 3, 31), 1},         // a limit stops it
        {Ymd(2021, 3, 2), 6, 3, &limits, Ymd(2021, 3, 1), 1},
        {Ymd(2021, 3, 17), 7, 2, nullptr, Ymd(2021, 3, 17), 0},         // bad weekday
        {Ymd(2021, 3, 17), 1, 6, nullptr, Ymd(2021, 3, 17), 0},         // bad mode
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.date) + " to " + std::to_string(c.weekDay) + " mode " +
                     std::to_string(c.mode));
        DATIM out;
        // The result is 1 when one of the limits cut the move short. Stopping at the edge of the
        // month in modes 1, 4 and 5 still gives 0, and so does a bad weekday or mode, which copies
        // the date unchanged.
        EXPECT_EQ(KtrdDayOfWeek(&c.date, &out, c.weekDay, c.mode, c.limits), c.stopped);
        EXPECT_EQ(out, Wd(c.result));
        DATIM inPlace = c.date;
        EXPECT_EQ(KtrdDayOfWeek(&inPlace, &inPlace, c.weekDay, c.mode, c.limits), c.stopped);
        EXPECT_EQ(inPlace, Wd(c.result));
    }
    DATIM d = Ymd(2021, 1, 1);
    EXPECT_EQ(KtrdDayOfWeek(nullptr, &d, 0, 2, nullptr), 0);
    EXPECT_EQ(KtrdDayOfWeek(&d, nullptr, 0, 2, nullptr), 0);
}

TEST(DateCalendar, DivTime)
{
    struct Case {
        DATIM a, b;
        int64_t quotient, remainder;
    };
    // Both dates are taken as minutes since 1 January 1600, so that day at 01:00 stands for 60.
    // The second case is 1441 / 60, which is 24 with remainder 1. A divisor of 0 minutes gives
    // quotient 0 and the whole dividend as remainder. From 1600 to 1970 there are 370 * 365 + 90 =
    // 135140 days of 1440 minutes.
    const Case cases[] = {
        {Ymd(1600, 1, 1, 2), Ymd(1600, 1, 1, 1), 2, 0},
        {Ymd(1600, 1, 2, 0, 1), Ymd(1600, 1, 1, 1), 24, 1},
        {Ymd(1601, 1, 1), Ymd(1600, 1, 2), 366, 0},  // 1600 was a leap year
        {Ymd(1600, 1, 1, 0, 30), Ymd(1600, 1, 1, 1), 0, 30},
        {Ymd(1600, 1, 1, 0, 30), Ymd(1600, 1, 1), 0, 30},  // a zero divisor
        {Ymd(1970, 1, 1), Ymd(1600, 1, 1, 0, 1), 135140 * 1440LL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " / " + testing::PrintToString(c.b));
        const KTRD_DIVTIME r = KtrdDivTime(&c.a, &c.b);
        EXPECT_EQ(r.quotient, c.quotient);
        EXPECT_EQ(r.remainder, c.remainder);
    }
}
