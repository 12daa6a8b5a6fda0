// Calendar arithmetic and language codes of the date controls (native and under Wine).
#include "client/win32/datectrl/calendar.h"
#include "client/win32/datectrl/language_codes.h"

#include <gtest/gtest.h>

namespace qpcd {
namespace {

// Weekdays count from 0 for Sunday, so 6 is a Saturday. The years cover both century rules: 1600
// and 2000 are leap years, 1900 is not.
TEST(DateCtrlCalendar, WeekdaysOfJanuary1)
{
    struct Case { int year; int weekday; };
    const Case cases[] = {{1600, 6}, {2000, 6}, {1900, 1}, {2010, 5}, {2008, 2}, {2026, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        EXPECT_EQ(WeekdayOfJanuary1(c.year), c.weekday);
        EXPECT_EQ(WeekdayOf(c.year, 1, 1), c.weekday);
    }
    // December 17 is day 334 + 17 = 351 of 2026. The 350 days since January 1 are exactly 50
    // weeks, so the weekday is again 4.
    EXPECT_EQ(WeekdayOf(2026, 12, 17), 4);  // a Thursday
    // August 1 is day 213 of 2005, whose January 1 was a Saturday: (6 + 212) mod 7 = 1.
    EXPECT_EQ(WeekdayOf(2005, 8, 1), 1);    // a Monday
}

TEST(DateCtrlCalendar, MonthLengthsAndValidity)
{
    EXPECT_EQ(DaysInMonth(2000, 2), 29);
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    EXPECT_EQ(DaysInMonth(2004, 2), 29);
    EXPECT_EQ(DaysInMonth(2005, 12), 31);
    EXPECT_FALSE(IsValidDate(2005, 2, 30));
    EXPECT_FALSE(IsValidDate(0, 1, 1));
    EXPECT_FALSE(IsValidDate(2005, 13, 1));
    EXPECT_FALSE(IsValidDate(2005, 1, 0));
    EXPECT_TRUE(IsValidDate(2000, 2, 29));
    // 31 + 29 + 1 = 61 in the leap year 2000, but 31 + 28 + 1 = 60 in 1900.
    EXPECT_EQ(DayOfYear(2000, 3, 1), 61);
    EXPECT_EQ(DayOfYear(1900, 3, 1), 60);
}

// An ISO week belongs to the year that holds its Thursday. January 1, 2010 is a Friday whose
// Thursday is still in 2009, so it is in week 53; December 31, 2008 has its Thursday on January 1,
// 2009, so it is in week 1.
TEST(DateCtrlCalendar, IsoWeekNumbers)
{
    struct Case { int y, m, d, week; };
    const Case cases[] = {
        {2010, 1, 1, 53}, {2010, 1, 4, 1}, {2008, 12, 31, 1}, {2009, 12, 31, 53},
        {2005, 1, 1, 53}, {2005, 1, 3, 1}, {2026, 12, 17, 51}, {2004, 12, 31, 53},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
        EXPECT_EQ(IsoWeekNumber(c.y, c.m, c.d), c.week);
    }
}

// firstDay is 0 for rows that start on Sunday and 1 for Monday. A Sunday row takes the number of
// the weekdays after it: row 1 of January 2010 starts on Sunday the 3rd, itself in ISO week 53,
// but is numbered 1.
TEST(DateCtrlCalendar, WeekNumbersOfCalendarRows)
{
    struct Case { int y, m, firstDay, row, week; };
    const Case cases[] = {
        {2010, 1, 1, 0, 53}, {2010, 1, 1, 1, 1}, {2010, 1, 0, 0, 53}, {2010, 1, 0, 1, 1},
        {2005, 8, 0, 0, 31}, {2005, 8, 1, 0, 31}, {2008, 12, 1, 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << " first " << c.firstDay << " row " << c.row);
        EXPECT_EQ(WeekNumberOfRow(c.y, c.m, c.firstDay, c.row), c.week);
    }
}

// Months and years keep the day and cut it to the length of the target month, so January 31 plus
// one month is February 28 or 29. Days carry across months: March 10, 2005 is day 69, and 69 - 40
// = 29 gives January 29.
TEST(DateCtrlCalendar, Additions)
{
    struct Case { CalDate from; AddKind kind; int amount; CalDate to; };
    const Case cases[] = {
        {{2005, 1, 31}, AddKind::Months, 1, {2005, 2, 28}},
        {{2004, 1, 31}, AddKind::Months, 1, {2004, 2, 29}},
        {{2004, 2, 29}, AddKind::Years, 1, {2005, 2, 28}},
        {{2005, 3, 3}, AddKind::Days, -7, {2005, 2, 24}},
        {{2005, 12, 31}, AddKind::Days, 1, {2006, 1, 1}},
        {{2005, 1, 3}, AddKind::Days, -7, {2004, 12, 27}},
        {{2005, 1, 31}, AddKind::Months, -2, {2004, 11, 30}},
        {{2005, 12, 15}, AddKind::Months, 1, {2006, 1, 15}},
        {{2005, 5, 10}, AddKind::Days, 7, {2005, 5, 17}},
        {{2005, 2, 25}, AddKind::Days, 7, {2005, 3, 4}},
        {{2005, 3, 10}, AddKind::Days, -40, {2005, 1, 29}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.year << "-" << c.from.month << "-" << c.from.day << " + "
                                        << c.amount << " kind " << static_cast<int>(c.kind));
        const CalDate got = AddToDate(c.from, c.kind, c.amount);
        EXPECT_EQ(got.year, c.to.year);
        EXPECT_EQ(got.month, c.to.month);
        EXPECT_EQ(got.day, c.to.day);
    }
}

// The two directions are not inverses: "US" gives 0x0409, which turns back into "EN", and "EN"
// itself gives 0. An empty code, as for 0x0816, means no code fits.
TEST(DateCtrlLanguage, CodesAndIdentifiers)
{
    EXPECT_EQ(LanguageForCode("FR"), 0x040C);
    EXPECT_EQ(LanguageForCode("EN"), 0);
    EXPECT_EQ(LanguageForCode("fr"), 0);  // case-sensitive
    EXPECT_EQ(LanguageForCode("US"), 0x0409);
    EXPECT_EQ(CodeForLanguage(0x0416), "BR");  // Portuguese (Brazil)
    EXPECT_EQ(CodeForLanguage(0x0816), "");    // Portuguese (Portugal)
    EXPECT_EQ(CodeForLanguage(0x0804), "CS");
    EXPECT_EQ(CodeForLanguage(0x0404), "CT");
    EXPECT_EQ(CodeForLanguage(0x040C), "FR");
    EXPECT_EQ(CodeForLanguage(0x0409), "EN");
    EXPECT_EQ(CodeForLanguage(0x0436), "EN");
    EXPECT_EQ(LanguageLibraryName("FR"), L"qpcdFR.dll");
    // Two blanks stand in for the missing code, so the name keeps its length.
    EXPECT_EQ(LanguageLibraryName(""), L"qpcd  .dll");
    EXPECT_TRUE(IsRightToLeft(0x040D));
    EXPECT_TRUE(IsRightToLeft(0x0401));
    EXPECT_FALSE(IsRightToLeft(0x0409));
}

}  // namespace
}  // namespace qpcd
