// Internals shared by the date module's source files; not for other modules.
#pragma once

#include <cstdint>

#include "server/base/dates.h"

namespace ktrd {

inline constexpr int64_t kSecondsPerDay = 86400;

// Division rounding towards minus infinity.
constexpr int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
constexpr int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

constexpr bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
// Length of month 0-11 of `year`; 0 for a month outside 0-11.
int MonthLength(int month, int64_t year);
// Days of the year before month 0-11 (one more from March on in a leap year); 0 outside 0-11.
int DaysBeforeMonth(int month, int64_t year);
// Leap years in 1 ... n (proleptic, counting year 0 as leap for n below 0).
constexpr int64_t LeapYearsThrough(int64_t n) { return FloorDiv(n, 4) - FloorDiv(n, 100) + FloorDiv(n, 400); }
// Leap days between 1970 and the start of `year`.
constexpr int64_t LeapDaysSince1970(int64_t year) { return LeapYearsThrough(year - 1) - LeapYearsThrough(1969); }
// Days from 1 January 1970 to the given date (linear in `day`, so day 0 or a day past the month's end
// count on into the neighbouring month).
int64_t DaysSince1970(int64_t year, int month, int64_t day);
// Days from 1 January 1600 to the given date.
int64_t DaysSince1600(int64_t year, int month, int64_t day);
// Weekday (0 Sunday) of a date: the weekday of 1 January, counted from 1600, plus the day of the year.
int WeekDayOf(int64_t year, int month, int64_t day);
// Plain breakdown of (signed) seconds since 1970 into a date, weekday included.
void BreakDown(int64_t secs, DATIM* out);
// Seconds since 1970 of a date and time, no clamping.
int64_t SecondsOf(const DATIM& d);

// A time-zone record as the conversions use it for one year: the effective offsets (0x8080 read as 0)
// and, when the rules are usable, the daylight period, exchanged when its end comes before its begin.
struct ZoneYear {
    int64_t standard = 0;
    int64_t daylight = 0;
    bool hasPeriod = false;
    int beginMonth = 0, beginDay = 0, endMonth = 0, endDay = 0;
};
// Begin and end days of the record's rules for `year` (month 0-11, day); false when the rules are unusable.
bool RuleDays(const KTRD_TZ_RECORD& rec, int64_t year, int* beginMonth, int* beginDay, int* endMonth,
              int* endDay);
ZoneYear ResolveZone(const KTRD_TZ_RECORD& rec, int64_t year);
// Daylight time is in force on the begin day from 02:00, on the days strictly between, and on the end day
// before 02:00 (the date's own month, day and hour).
bool InDaylightPeriod(const ZoneYear& z, const DATIM& d);

// Conversions with an already locked record (null: none).
void Secs2DateWith(uint32_t secs, DATIM* out, const KTRD_TZ_RECORD* rec);
uint32_t Date2SecsWith(const DATIM& date, uint32_t dayCount, const KTRD_TZ_RECORD* rec);

// The year of the machine's local date.
int CurrentLocalYear();

}  // namespace ktrd
