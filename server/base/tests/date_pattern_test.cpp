// Date patterns: every pattern letter and prefix, eras, names, and the room rules.
#include "server/base/date_pattern.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/tests/date_test_util.h"

using date_test::RefSecs;
using date_test::Ymd;

namespace {

// The calendar names of the messaging agent's table, with a calendar code of the test's choosing.
std::array<const char*, KTRD_NAME_COUNT> AgentNames(const char* calendarCode = "US")
{
    // Value-initialised, so a slot that isn't assigned below holds a null pointer. The table
    // stores pointers only: the literals live for the whole program, but calendarCode must outlive
    // the returned array.
    std::array<const char*, KTRD_NAME_COUNT> n{};
    const char* longMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                "July",    "August",   "September", "October", "November", "December"};
    const char* longDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    const char* shortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* shortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // Long and short names share one index, 0 for January, which is how DATIM counts months.
    for (int i = 0; i < 12; ++i) {
        n[KTRD_NAME_LONG_MONTH + i] = longMonths[i];
        n[KTRD_NAME_SHORT_MONTH + i] = shortMonths[i];
    }
    // Weekday index 0 is Sunday, as in DATIM.
    for (int i = 0; i < 7; ++i) {
        n[KTRD_NAME_LONG_WEEKDAY + i] = longDays[i];
        n[KTRD_NAME_SHORT_WEEKDAY + i] = shortDays[i];
    }
    n[KTRD_NAME_AM] = "am";
    n[KTRD_NAME_PM] = "pm";
    n[40] = "N";
    n[41] = "M";
    n[KTRD_NAME_SHORT_AM] = "A";
    n[KTRD_NAME_SHORT_PM] = "P";
    n[KTRD_NAME_NOT_AVAILABLE] = "N/A";
    n[KTRD_NAME_CALENDAR_CODE] = calendarCode;
    n[KTRD_NAME_ERA_AM] = "AM";  // distinct from slot 38 so the test sees which slot is used
    n[KTRD_NAME_ERA_PM] = "PM";
    n[60] = "0123456789";
    return n;
}

// Formats into a buffer of exactly size characters and returns the text before the terminator. The
// buffer starts filled with a non-zero byte, so a zero at out[n] shows both that the formatter
// ended the string and that its returned length excludes the terminator.
std::string Format(const char* pattern, const DATIM& date, KTRD_NAMES names, size_t size = 256)
{
    std::string out(size, '\x7f');
    const size_t n = KtrdFormatDatim(pattern, &date, out.data(), size, names, 0);
    EXPECT_EQ(out[n], '\0');
    return out.substr(0, n);
}

}  // namespace

TEST(DatePattern, LettersAndPrefixes)
{
    const auto names = AgentNames();
    // Ymd leaves bWeekDay at 0, which would be Sunday; the expected "Tuesday" therefore requires
    // the formatter to work out the weekday from the date. The single-digit minute 3 makes the
    // padding visible.
    const DATIM tuesday = Ymd(2026, 12, 15, 14, 3, 27);  // a Tuesday
    struct Case {
        DATIM date;
        const char* pattern;
        const char* expected;
    };
    // With "%" a number is padded with a zero, with "$" a space. Letter 7 is the 24-hour hour and
    // 8 the 12-hour one, where hour 0 and hour 12 both give 12. "#" is the ISO week: 1 January
    // 2021 is a Friday and so still belongs to week 53 of 2020. In "!1" the "!" has no meaning for
    // the day, so it is written out and 1 is then formatted as usual, giving "!15".
    const Case cases[] = {
        // The messaging agent's patterns.
        {tuesday, "%2-%1", "12-15"},
        {tuesday, "%2/%1", "12/15"},
        {tuesday, "%2-%1-5", "12-15-26"},
        {tuesday, "%8:9:%&0", "02:03:27pm"},
        {tuesday, "%7:9:%&", "14:03:27"},
        {tuesday, "%2-%1-5 %7:9:%&", "12-15-26 14:03:27"},
        {tuesday, "%2-%1 %7:9:%&", "12-15 14:03:27"},
        // Names, long and short.
        {tuesday, "%3 4", "Dec 2026"},
        {tuesday, "3", "December"},
        {tuesday, "6, %6", "Tuesday, Tue"},
        {tuesday, "0 %0", "pm P"},
        {tuesday, "\\", "N/A"},
        {tuesday, "#", "51"},
        {Ymd(2021, 1, 1), "#", "53"},
        // Hours and padding.
        {Ymd(2026, 12, 15, 0, 5, 9), "%8:9:%&0", "12:05:09am"},
        {Ymd(2026, 12, 15, 7), "$7", " 7"},
        {Ymd(2026, 12, 15, 7), "7", "7"},
        {Ymd(2026, 12, 15, 7), "%7", "07"},
        {Ymd(2026, 12, 15, 12), "8 0", "12 pm"},
        {Ymd(2026, 12, 15, 11, 59), "8:9 0", "11:59 am"},
        {Ymd(2009, 4, 3), "%2-%1-5", "04-03-09"},
        {Ymd(2009, 4, 3), "$1.$2.4", " 3. 4.2009"},
        {Ymd(2026, 12, 15, 0, 0, 5), "& %& $&", "5 05  5"},
        // Two-digit years: always two digits from year 10 on.
        {Ymd(5, 1, 1), "5 %5", "5 05"},
        {Ymd(2100, 1, 1), "5", "00"},
        // Prefixes not followed as the table says are written as they stand.
        {tuesday, "%x $$ %", "%x $$ %"},
        {tuesday, "!1 !x !$2", "!15 !x !12"},
        {tuesday, "%#", "%51"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(Format(c.pattern, c.date, names.data()), c.expected);
    }
}

TEST(DatePattern, LocalEra)
{
    const DATIM afternoon = Ymd(2026, 12, 15, 14, 3, 27);
    struct Case {
        const char* code;
        DATIM date;
        const char* pattern;
        const char* expected;
    };
    // The expected era years are fixed distances from the calendar year: JP is 2026 - 1988 = 38, H
    // is 2026 + 3760 = 5786, A is 2026 - 579 = 1447 and KR is 2026 + 2333 = 4359. For JP the year
    // 1500 would be -488, hence the 0. A plain 4 stays 2026 whatever the code.
    const Case cases[] = {
        {"US", afternoon, "!4 !5 4", "2026 26 2026"},
        {"JP", afternoon, "!4 !%5 !$5 4", "38 38 38 2026"},
        {"H", afternoon, "!4", "5786"},
        {"A", afternoon, "!4", "1447"},
        {"KR", afternoon, "!4", "4359"},
        {"CS", afternoon, "!4", "2026"},
        {"JP", Ymd(1500, 1, 1), "!4 !5", "0 0"},  // below 0 gives 0
        {"JP", Ymd(1990, 1, 1), "!5 !%5", "2 02"},
        // Era markers with "!", whatever the prefix.
        {"US", afternoon, "!0 !%0 0", "PM PM pm"},
        {"US", Ymd(2026, 12, 15, 9), "!0", "AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + c.pattern);
        // The calendar code is part of the name table, so each row needs a table of its own.
        const auto names = AgentNames(c.code);
        EXPECT_EQ(Format(c.pattern, c.date, names.data()), c.expected);
    }
}

TEST(DatePattern, WithoutNamesOnlyNumbersAreWritten)
{
    const DATIM d = Ymd(2026, 12, 15, 14, 3, 27);
    // Seven items that need a name stand between the bars; each yields nothing while the brackets
    // and bars are still copied.
    EXPECT_EQ(Format("[3|%3|6|0|%0|\\|!0]", d, nullptr), "[||||||]");
    // The calendar code comes from the table too, so without one the local era year is the
    // ordinary year.
    EXPECT_EQ(Format("!4 !5", d, nullptr), "2026 26");
    EXPECT_EQ(Format("%7:9:%&", d, nullptr), "14:03:27");
}

TEST(DatePattern, RoomRules)
{
    const auto names = AgentNames();
    const DATIM d = Ymd(2026, 12, 15, 14, 3, 7);
    struct Case {
        const char* pattern;
        size_t size;
        const char* expected;
    };
    // The size includes the terminator. In "%2-%1" with size 4, "12-" fills the three usable
    // characters. In "-1" with size 3 one character is left after the dash, so 15 is dropped whole
    // rather than cut to "1". In "x4" the year needs four characters after the "x", so size 5 is
    // one short and size 6 fits.
    const Case cases[] = {
        {"%2-%1", 4, "12-"},                   // writing ends when the room is used up
        {"-1", 3, "-"},                        // a number needs room for two characters
        {"x4", 5, "x"},                        // four for values of 100 and more
        {"x4", 6, "x2026"},  {"3", 4, "Dec"},  // names are cut to the room
        {"%&", 3, "07"},     {"%&", 2, ""},   {"ab", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + std::to_string(c.size));
        EXPECT_EQ(Format(c.pattern, d, names.data(), c.size), c.expected);
    }
}

TEST(DatePattern, NullArgumentsWriteNothing)
{
    const DATIM d = Ymd(2026, 12, 15);
    char out[8] = "xxxxxxx";
    // A null pattern still ends the buffer, which is why the old x characters are gone afterwards.
    EXPECT_EQ(KtrdFormatDatim(nullptr, &d, out, sizeof out, nullptr, 0), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(KtrdFormatDatim("1", nullptr, out, sizeof out, nullptr, 0), 0u);
    EXPECT_EQ(KtrdFormatDatim("1", &d, nullptr, sizeof out, nullptr, 0), 0u);
    // The first call left a terminator here; a fresh x lets the zero-size call show that not even
    // a terminator is written.
    out[0] = 'x';
    EXPECT_EQ(KtrdFormatDatim("1", &d, out, 0, nullptr, 0), 0u);
    EXPECT_EQ(out[0], 'x');
}

TEST(DatePattern, FormatSecs)
{
    const auto names = AgentNames();
    char out[32];
    // Starts at a value no call here produces, so the checks prove that the length was stored.
    size_t length = 99;
    const auto secs = static_cast<uint32_t>(RefSecs(2026, 12, 15, 14, 3, 27));
    ASSERT_EQ(KtrdFormatSecs("%2-%1-5 %7:9:%& 6", secs, out, sizeof out, names.data(), nullptr, &length, 0),
              0);
    EXPECT_STREQ(out, "12-15-26 14:03:27 Tuesday");
    // 8 for the date, 8 for the time, 7 for "Tuesday" and 2 spaces; the terminator is not counted.
    EXPECT_EQ(length, 25u);

    // A time-zone record moves the hour.
    KTRD_TZ tz = nullptr;
    // No daylight amount and a standard offset of 3600 seconds, so 14:03 GMT is shown as 15:03.
    ASSERT_EQ(KtrdateCreateTZOld(0, 0, 0, 0, 0, 3600, 0, &tz), 0);
    EXPECT_EQ(KtrdFormatSecs("%7:9", secs, out, sizeof out, nullptr, tz, &length, 0), 0);
    EXPECT_STREQ(out, "15:03");
    KtrmmFree(tz);

    // On failure the outputs are still reset: the text becomes empty and the length 0, replacing
    // the values of the call before.
    EXPECT_EQ(KtrdFormatSecs(nullptr, secs, out, sizeof out, nullptr, nullptr, &length, 0), KTRMM_ERR_MEMORY);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(KtrdFormatSecs("1", secs, nullptr, 0, nullptr, nullptr, nullptr, 0), KTRMM_ERR_MEMORY);
}
