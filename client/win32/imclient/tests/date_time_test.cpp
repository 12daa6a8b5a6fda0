// CDateTime: calendar fields to automation dates and back, ranges, rounding, patterns (natively and under
// Wine); the locale-bound texts and AppendDateText under Wine only.
#include "client/win32/imclient/date_time.h"

#include <gtest/gtest.h>

namespace qpcl {
namespace {

// The time defaults to midnight. Weekday and yearDay are not set here, and no test relies on them
// as input.
DateFields Fields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    DateFields f;
    f.year = year;
    f.month = month;
    f.day = day;
    f.hour = hour;
    f.minute = minute;
    f.second = second;
    return f;
}

// Day 0 is 30 December 1899, and the fraction is the time of day. Before day 0 the fraction still
// counts forward from midnight: 29 December 1899 is day -1, so noon is -1.5 and 18:00 is -1.75,
// not -0.5 and -0.25. Fields out of range, such as hour 24 or 31 April, are refused and not
// carried into the next unit.
TEST(ClientDateTime, FieldsBecomeAutomationDatesOrInvalid)
{
    struct Case { DateFields fields; bool valid; double value; };
    const Case cases[] = {
        {Fields(1900, 2, 29), false, 0},
        {Fields(2000, 2, 29), true, 36585},
        {Fields(2000, 3, 1), true, 36586},   // after 29 February of a leap year, counted once
        {Fields(2020, 10, 20), true, 44124},
        {Fields(2004, 12, 31), true, 38352},
        {Fields(1899, 12, 30, 12), true, 0.5},
        {Fields(1899, 12, 29, 12), true, -1.5},
        {Fields(1899, 12, 29, 18), true, -1.75},
        {Fields(1900, 1, 1, 6), true, 2.25},
        {Fields(100, 1, 1), true, kMinDateValue},
        {Fields(9999, 12, 31), true, kMaxDateValue},
        {Fields(99, 12, 31), false, 0},
        {Fields(10000, 1, 1), false, 0},
        {Fields(2004, 13, 1), false, 0},
        {Fields(2004, 0, 1), false, 0},
        {Fields(2004, 4, 31), false, 0},
        {Fields(2004, 4, 0), false, 0},
        {Fields(2004, 4, 1, 24), false, 0},
        {Fields(2004, 4, 1, 0, 60), false, 0},
        {Fields(2004, 4, 1, 0, 0, 60), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fields.year << "-" << c.fields.month << "-" << c.fields.day << " "
                                        << c.fields.hour << ":" << c.fields.minute << ":" << c.fields.second);
        // Starting from a valid value shows that SetFromFields itself turns the status to invalid.
        CDateTime t(123.0);
        t.SetFromFields(c.fields);
        EXPECT_EQ(t.GetStatus(), c.valid ? CDateTime::kValid : CDateTime::kInvalid);
        if (c.valid) {
            EXPECT_DOUBLE_EQ(t.Value(), c.value);
            // Splits the value again to check the round trip. Minute and second are not compared;
            // they are zero in the valid rows.
            DateFields back;
            ASSERT_TRUE(t.GetFields(&back));
            EXPECT_EQ(back.year, c.fields.year);
            EXPECT_EQ(back.month, c.fields.month);
            EXPECT_EQ(back.day, c.fields.day);
            EXPECT_EQ(back.hour, c.fields.hour);
        }
    }
}

// Weekdays count from Sunday as 0, and yearDay counts from 0 for 1 January. So 29 February 2000, a
// Tuesday, has weekday 2 and yearDay 31 + 28 = 59, and 31 December 1899 has yearDay 364.
TEST(ClientDateTime, ValuesSplitIntoFieldsRoundedToTheSecond)
{
    struct Case { double value; bool ok; int y, mo, d, h, mi, s, weekday, yearDay; };
    // One second as a fraction of a day, used to place values just beside a whole second.
    const double second = 1.0 / 86400;
    const Case cases[] = {
        {0.0, true, 1899, 12, 30, 0, 0, 0, 6, 363},
        {-1.5, true, 1899, 12, 29, 12, 0, 0, 5, 362},
        // 0.4 s short of noon rounds up; a third of a second over rounds down.
        {0.5 - second * 0.4, true, 1899, 12, 30, 12, 0, 0, 6, 363},
        {0.5 + second / 3, true, 1899, 12, 30, 12, 0, 0, 6, 363},
        // 23:59:59.7 rounds into the next day.
        {1.0 - second * 0.3, true, 1899, 12, 31, 0, 0, 0, 0, 364},
        {36585.75, true, 2000, 2, 29, 18, 0, 0, 2, 59},
        {46373.0, true, 2026, 12, 17, 0, 0, 0, 4, 350},
        {kMinDateValue, true, 100, 1, 1, 0, 0, 0, 5, 0},
        {kMaxDateValue, true, 9999, 12, 31, 0, 0, 0, 5, 364},
        {kMaxDateValue + 0.5, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {kMinDateValue - 1, false, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        DateFields f;
        // The out-of-range rows show that the largest value is the midnight that begins 31
        // December 9999: noon of that day is refused already.
        ASSERT_EQ(DateValueToFields(c.value, &f), c.ok);
        const CDateTime t(c.value);
        EXPECT_EQ(t.GetYear(), c.ok ? c.y : -1);
        EXPECT_EQ(t.GetMonth(), c.ok ? c.mo : -1);
        EXPECT_EQ(t.GetDay(), c.ok ? c.d : -1);
        // A refused value has no fields to compare; the zeros in its row only fill the columns.
        if (!c.ok) continue;
        EXPECT_EQ(f.year, c.y);
        EXPECT_EQ(f.month, c.mo);
        EXPECT_EQ(f.day, c.d);
        EXPECT_EQ(f.hour, c.h);
        EXPECT_EQ(f.minute, c.mi);
        EXPECT_EQ(f.second, c.s);
        EXPECT_EQ(f.weekday, c.weekday);
        EXPECT_EQ(f.yearDay, c.yearDay);
    }
}

// The status decides, not the number: 40000.0 alone would be an ordinary date, but once marked
// invalid it gives -1 and no text, just like a null value.
TEST(ClientDateTime, InvalidAndNullValuesHaveNoFields)
{
    CDateTime invalid(40000.0);
    invalid.SetStatus(CDateTime::kInvalid);
    const CDateTime null;
    // The cast gives both pointers the same type, without which the braced list would not compile.
    for (const CDateTime* t : {static_cast<const CDateTime*>(&invalid), &null}) {
        EXPECT_EQ(t->GetYear(), -1);
        EXPECT_EQ(t->GetMonth(), -1);
        EXPECT_EQ(t->GetDay(), -1);
        EXPECT_FALSE(t->FormatPattern(L"%Y").has_value());
    }
    EXPECT_EQ(null.GetStatus(), CDateTime::kNull);
}

TEST(ClientDateTime, PatternsFormatTheFields)
{
    const CDateTime t(36585.75);  // Tuesday 29 February 2000, 18:00
    // The "-" stands in for a missing text, so that no result and an empty result stay
    // distinguishable.
    EXPECT_EQ(t.FormatPattern(L"%Y-%m-%d %H.%M.%S").value_or(L"-"), L"2000-02-29 18.00.00");
    // %j counts days from 1 and pads to three digits, so yearDay 59 prints as 060.
    EXPECT_EQ(t.FormatPattern(L"%j %w").value_or(L"-"), L"060 2");
    // The output stops at 128 characters: a longer result gives no text rather than a cut one.
    const std::wstring longPattern(130, L'x');
    // The 130 plain characters pass the limit. The result is present but empty, unlike the missing
    // result of an invalid or null date.
    EXPECT_EQ(t.FormatPattern(longPattern.c_str()).value_or(L"-"), L"");
}

TEST(ClientDateTime, NowIsTodayToTheSecond)
{
    // Starts out null, so the valid status below must come from SetToNow.
    CDateTime now;
    now.SetToNow();
    ASSERT_EQ(now.GetStatus(), CDateTime::kValid);
    EXPECT_GE(now.GetYear(), 2024);
    // Whole seconds: the fraction times 86400 is an integer.
    const double seconds = (now.Value() - static_cast<long long>(now.Value())) * 86400;
    // Adding 0.5 and cutting off the decimals gives the nearest whole second. The tolerance is
    // needed because a double near 45000 days resolves only to a bit under a microsecond, so the
    // product is rarely an exact integer.
    EXPECT_NEAR(seconds, static_cast<double>(static_cast<long long>(seconds + 0.5)), 1e-3);
}

#ifdef _WIN32
TEST(ClientDateTime, SystemTimesConvertLikeFields)
{
    SYSTEMTIME st{};
    st.wYear = 2000;
    st.wMonth = 2;
    st.wDay = 29;
    st.wHour = 18;
    // Milliseconds are dropped, not rounded: 18:00:00.999 must still give exactly 36585.75. The
    // day of the week stays 0 although the date is a Tuesday, and it does not matter.
    st.wMilliseconds = 999;
    CDateTime t;
    t.SetFromSystemTime(st);
    EXPECT_EQ(t.GetStatus(), CDateTime::kValid);
    EXPECT_DOUBLE_EQ(t.Value(), 36585.75);
    // The same 29 February does not exist in 1900, so the earlier valid value has to give way to
    // the invalid status.
    st.wYear = 1900;
    t.SetFromSystemTime(st);
    EXPECT_EQ(t.GetStatus(), CDateTime::kInvalid);
}

// Flags of 0 give date and time. An invalid date formats as "?", while a null one gives no text at
// all, so callers have to handle both. The fixed locale keeps the expected texts independent of
// the user's.
TEST(ClientDateTime, TextsOfValidInvalidAndNullValues)
{
    const LCID english = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);
    const CDateTime t(36585.75);
    EXPECT_EQ(t.Format(0, english).value_or(L"-"), L"2/29/2000 6:00:00 PM");
    EXPECT_EQ(t.Format(VAR_TIMEVALUEONLY, english).value_or(L"-"), L"6:00:00 PM");
    CDateTime invalid(1.0);
    invalid.SetStatus(CDateTime::kInvalid);
    EXPECT_EQ(invalid.Format(0, english).value_or(L"-"), L"?");
    EXPECT_FALSE(CDateTime().Format(0, english).has_value());
}

TEST(ClientDateTime, ParsingSetsValueAndStatus)
{
    const LCID english = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);
    CDateTime t;
    EXPECT_TRUE(t.ParseDateTime(L"2/29/2000 6:00 PM", 0, english));
    EXPECT_EQ(t.GetStatus(), CDateTime::kValid);
    EXPECT_DOUBLE_EQ(t.Value(), 36585.75);
    // A failed parse does not keep the previous date: the value goes back to 0 and the status
    // becomes invalid.
    EXPECT_FALSE(t.ParseDateTime(L"no date here", 0, english));
    EXPECT_EQ(t.GetStatus(), CDateTime::kInvalid);
    EXPECT_EQ(t.Value(), 0.0);
}

TEST(ClientDateTime, AppendDateTextReplacesOrAppends)
{
    const CDateTime t(36585.75);
    // AppendDateText uses the user's locale, so the expected parts are formatted the same way and
    // not written out.
    const std::wstring date = t.Format(0, LOCALE_USER_DEFAULT).value_or(L"-");
    const std::wstring time = t.Format(VAR_TIMEVALUEONLY, LOCALE_USER_DEFAULT).value_or(L"-");
    std::wstring text = L"Alice";
    // With both flags true the old text is replaced by a space and the time in brackets. With both
    // false the full date is appended directly, with no space. The flags change together here, so
    // these cases do not show what each does alone.
    AppendDateText(t, &text, true, true);
    EXPECT_EQ(text, L" (" + time + L")");
    text = L"Alice";
    AppendDateText(t, &text, false, false);
    EXPECT_EQ(text, L"Alice(" + date + L")");
    CDateTime invalid(1.0);
    invalid.SetStatus(CDateTime::kInvalid);
    text.clear();
    // An invalid date is still appended, as the "?" that Format gives for it.
    AppendDateText(invalid, &text, false, false);
    EXPECT_EQ(text, L"(?)");
}
#endif

}  // namespace
}  // namespace qpcl
