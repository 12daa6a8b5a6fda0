// Gregorian calendar arithmetic of the date controls.
#include "client/win32/datectrl/calendar.h"

namespace qpcd {

namespace {
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
// Offset of the ISO week computation, indexed by the weekday of January 1 (Sunday first).
constexpr int kWeekOffset[7] = {5, 6, 7, 8, 9, 3, 4};

int RawWeek(int year, int month, int day)
{
    return (DayOfYear(year, month, day) + kWeekOffset[WeekdayOfJanuary1(year)]) / 7;
}

// Moves whole years until the month lies in 1..12.
void NormaliseMonth(CalDate& d)
{
    while (d.month < 1) {
        d.year -= 1;
        d.month += 12;
    }
    while (d.month > 12) {
        d.year += 1;
        d.month -= 12;
    }
}
}  // namespace

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kMonthDays[month - 1];
}

int DayOfYear(int year, int month, int day)
{
    if (month < 1 || month > 12) return day;
    return day + kDaysBefore[month - 1] + (month > 2 && IsLeapYear(year) ? 1 : 0);
}

int WeekdayOfJanuary1(int year)
{
    const int a = year - 1600;
    // Truncating divisions as in C; the result is brought into 0..6 for years before 1600 as well.
    const int w = (a + a / 4 - a / 100 + a / 400 - (IsLeapYear(year) ? 1 : 0) + 7) % 7;
    return w < 0 ? w + 7 : w;
}

int WeekdayOf(int year, int month, int day)
{
    const int w = (DayOfYear(year, month, day) + WeekdayOfJanuary1(year) - 1) % 7;
    return w < 0 ? w + 7 : w;
}

int IsoWeekNumber(int year, int month, int day)
{
    const int week = RawWeek(year, month, day);
    if (week == 0) return RawWeek(year - 1, 12, 31);
    if (week == 53 && RawWeek(year + 1, 1, 1) != 0) return 1;
    return week;
}

bool IsValidDate(int year, int month, int day)
{
    return year != 0 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

CalDate AddToDate(CalDate date, AddKind kind, int amount)
{
    const int dayBefore = date.day;
    CalDate d = date;
    switch (kind) {
    case AddKind::Days: d.day += amount; break;
    case AddKind::Months: d.month += amount; break;
    case AddKind::Years: d.year += amount; break;
    }
    for (;;) {
        NormaliseMonth(d);
        if (d.day < 1) {
            if (kind == AddKind::Days && amount < 0) {
                // Backward by days: land in the previous month at its length + the old day + amount.
                d.month -= 1;
                NormaliseMonth(d);
                d.day = DaysInMonth(d.year, d.month) + dayBefore + amount;
                if (d.day >= 1) return d;
                // More than a month back: keep stepping one month at a time.
                const int rest = d.day;
                d.day = 1;
                return AddToDate(d, AddKind::Days, rest - 1);
            }
            d.month -= 1;
            d.day = 32;
            continue;
        }
        const int length = DaysInMonth(d.year, d.month);
        if (d.day <= length) return d;
        if (kind != AddKind::Days) {
            d.day = length;
            return d;
        }
        if (amount >= 0) {
            d.day -= length;
            d.month += 1;
            continue;
        }
        // A backward day step that still overflows (only after the day was set to 32): clamp.
        d.day = length;
        return d;
    }
}

int WeekNumberOfRow(int year, int month, int firstDay, int row)
{
    const int offset = (WeekdayOf(year, month, 1) - firstDay + 7) % 7;
    const CalDate fourth = AddToDate({year, month, 1}, AddKind::Days, 3 - offset + 7 * row);
    return IsoWeekNumber(fourth.year, fourth.month, fourth.day);
}

}  // namespace qpcd
