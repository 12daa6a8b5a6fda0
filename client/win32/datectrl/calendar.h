// Gregorian calendar arithmetic of the date controls: leap years, month lengths, weekdays, ISO week
// numbers, date validity and adding days, months or years. Pure functions, safe from any thread.
#pragma once

#include <cstdint>

namespace qpcd {

// The fields of a date that the controls use (a Windows SYSTEMTIME carries the same three).
struct CalDate {
    int year;
    int month;  // 1..12
    int day;    // 1..31
};

enum class AddKind { Days, Months, Years };

bool IsLeapYear(int year);
// Days of `month` (1..12) in `year`.
int DaysInMonth(int year, int month);
// 1-based day of the year.
int DayOfYear(int year, int month, int day);
// Weekday of January 1 of `year`, 0 = Sunday .. 6 = Saturday (years from 1600 on).
int WeekdayOfJanuary1(int year);
// Weekday of a date, 0 = Sunday .. 6 = Saturday.
int WeekdayOf(int year, int month, int day);
// ISO 8601 week number (1..53) of a date.
int IsoWeekNumber(int year, int month, int day);
// Year not 0, month 1..12, day 1..days of the month.
bool IsValidDate(int year, int month, int day);
// Adds a signed amount; months and years clamp the day to the end of the month where it does not fit.
CalDate AddToDate(CalDate date, AddKind kind, int amount);
// ISO week number shown in week row `row` (0..5) of a month whose grid starts on `firstDay`
// (0 = Sunday): the week of the date in the row's fourth column.
int WeekNumberOfRow(int year, int month, int firstDay, int row);
// Absolute month number: year x 12 + month - 1.
inline int AbsoluteMonth(int year, int month) { return year * 12 + month - 1; }

}  // namespace qpcd
