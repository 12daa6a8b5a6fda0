// Dates and times (prefixes Ktrd and Ktrdate): one date record, conversions between it and seconds since
// 1970 with optional time-zone rules, calendar arithmetic and period boundaries. Writing dates as text
// through date patterns has a header of its own.
//
// Time stamps kept by the server code are unsigned 32-bit seconds since 1970 from KtrdateGetGMT without a
// time-zone record: the local wall-clock time counted as if it were GMT.
//
// Every routine is re-entrant and may be called from any thread. Time-zone records are memory-manager
// blocks, read under their block lock and never changed after creation. Routines that take a time-zone
// record accept null for "no record" (no offset, no daylight time); a record that cannot be locked gives
// KTRMM_ERR_MEMORY (KTRMM_ERR_MEMORY). Routines returning a result code give KTRMM_ERR_MEMORY for a null required pointer too.
//
// Dates are Gregorian (proleptic). Routines that only read a record compute the weekday from the date and
// never trust the record's weekday field.
#pragma once

#include <cstdint>

#include "server/base/types.h"

// The date record (plain value type). A duration uses the same record: days in the day field, then
// hours, minutes and seconds.
struct DATIM {
    uint16_t wYear;         // full year (0 in a duration or time of day)
    uint8_t bMonth;         // 0-11
    uint8_t bDay;           // 1-31
    uint8_t bWeekDay;       // 0 Sunday to 6 Saturday
    uint8_t bHour;          // 0-23
    uint8_t bMinute;        // 0-59
    uint8_t bSecond;        // 0-59
    uint16_t wMillisecond;  // 0-999
};

// Handle of a time-zone record (a memory-manager block holding a KTRD_TZ_RECORD); null means no record.
// Made by KtrdateCreateTZ or KtrdateCreateTZOld; the caller owns it and frees it with KtrmmFree.
using KTRD_TZ = MM_VOID;

// Forms of a time-zone record.
inline constexpr uint32_t KTRD_TZ_FORM_FIXED_DAY = 0;  // daylight time begins and ends on fixed days
inline constexpr uint32_t KTRD_TZ_FORM_RULE = 1;       // ... on the week-th weekday of a month

// A daylight amount or standard offset of this value counts as 0.
inline constexpr int32_t KTRD_TZ_NO_VALUE = 0x8080;

// The time-zone record's fixed layout (24 bytes).
struct KTRD_TZ_RECORD {
    uint8_t bBeginDay;        // day of the month on which daylight time begins (fixed-day form)
    uint8_t bBeginWeekDay;    // weekday of that day (rule form, 0 Sunday)
    uint8_t bBeginWeek;       // week of the month of that day (rule form: 1 first ... 5 or more last)
    uint8_t bBeginMonth;      // month of that day (0-11)
    uint8_t bEndDay;          // day of the month on which daylight time ends (fixed-day form)
    uint8_t bEndWeekDay;      // weekday of that day (rule form)
    uint8_t bEndWeek;         // week of the month of that day (rule form)
    uint8_t bEndMonth;        // month of that day (0-11)
    int32_t lDaylight;        // daylight amount in seconds (0x8080 means 0)
    int32_t lStandardOffset;  // added to GMT to give local standard time, in seconds (0x8080 means 0)
    uint32_t dwFurther;       // kept for the caller and read back unchanged
    uint32_t dwForm;          // KTRD_TZ_FORM_FIXED_DAY or KTRD_TZ_FORM_RULE
};
static_assert(sizeof(KTRD_TZ_RECORD) == 24, "the time-zone record has a fixed layout");

// Modes of the calendar arithmetic.
inline constexpr int KTRD_MODE_DATE_TIME = 0;
inline constexpr int KTRD_MODE_DATE = 1;
inline constexpr int KTRD_MODE_TIME = 2;

// Parts for KtrdCopyDatim.
inline constexpr int KTRD_PART_ALL = 0;   // the whole record
inline constexpr int KTRD_PART_DATE = 1;  // year, month, day and weekday
inline constexpr int KTRD_PART_TIME = 2;  // hour, minute and second

// Latest convertible date: 6 February 2106, 11:00:00 (a Saturday).
inline constexpr DATIM KTRD_LATEST_DATE = {2106, 1, 6, 6, 11, 0, 0, 0};

// ---- Current time ---------------------------------------------------------------------------------------

// Seconds since 1970 (GMT) from the system clock.
uint32_t KtrdateGetMachineGMT();

// The machine's local date and time (milliseconds 0, weekday filled in). Returns 0, or KTRMM_ERR_MEMORY for null.
RESULT KtrdGetLocalTime(DATIM* date);
// Breaks a system time (seconds since 1970, GMT) down into the machine's local date and time
// (milliseconds 0; a leap second counts as :59). False when the system has no local time for it.
bool KtrdLocalDatimOf(int64_t systemTime, DATIM* date);

// The local date and time converted by KtrdateDate2Secs with `tz`. Without a record the value counts the
// local wall-clock time as if it were GMT: the time stamp that the server code stores and compares.
// Returns 0 or KTRMM_ERR_MEMORY (null `secs`, or a record that cannot be locked).
RESULT KtrdateGetGMT(uint32_t* secs, KTRD_TZ tz = nullptr);
// KtrdateGetGMT's stamp without a record, for the paths that stamp every request or message: converted
// again only when the clock's second changes (a change of the machine's zone shows from the next second).
uint32_t KtrdateStampNow();

// ---- Conversions ----------------------------------------------------------------------------------------

// Breaks seconds since 1970 into a date: without a record a plain GMT breakdown; with one, local time by
// the record's standard offset and daylight rules. Returns 0 or KTRMM_ERR_MEMORY.
RESULT KtrdateSecs2Date(uint32_t secs, DATIM* date, KTRD_TZ tz = nullptr);

// The inverse of KtrdateSecs2Date. Dates after KTRD_LATEST_DATE convert as that date; results below 0 give
// 0 and results above 0xFFFFFFFF give 0xFFFFFFFF. A record whose year is 0 counts as a time of day: the
// number already in *secs is taken as the day count, and the time-zone record is not applied.
// The record's weekday and milliseconds are ignored; days, hours, minutes and seconds beyond their ranges
// count on linearly (day 0 is the last day of the month before, hour 24 midnight of the next day).
// Returns 0 or KTRMM_ERR_MEMORY.
RESULT KtrdateDate2Secs(const DATIM* date, uint32_t* secs, KTRD_TZ tz = nullptr);

// A duration of `secs` seconds: whole days in the day field (at most 255: longer durations give 255),
// hours, minutes and seconds; year, month, weekday and milliseconds 0. Returns 0 or KTRMM_ERR_MEMORY.
RESULT KtrdSecs2Time(uint32_t secs, DATIM* duration);

// Adds (subtracts) a duration to (from) a time: the time is converted to a local date with `tz`, the
// duration to a date-form duration (years since 1970, months, days less one, time), the two combined with
// KtrdAddDatim (KtrdSubDatim) in mode 0 and the result converted back with `tz`. Durations of 31 days or
// more therefore move by calendar months and years. Returns 0 or KTRMM_ERR_MEMORY.
RESULT KtrdateAddGMT(uint32_t secs, uint32_t duration, KTRD_TZ tz, uint32_t* out);
RESULT KtrdateSubGMT(uint32_t secs, uint32_t duration, KTRD_TZ tz, uint32_t* out);

// *isStandard = 1 when standard time is in force at `secs` under `tz` (always without a record), else 0.
// Returns 0 or KTRMM_ERR_MEMORY.
RESULT KtrdateIsStandardTime(uint32_t secs, KTRD_TZ tz, int* isStandard);

// ---- Calendar arithmetic (modes: 0 date and time, 1 date only, 2 time only) -----------------------------

// Copies a part of `source` into `target` (KTRD_PART_...). Returns 0, or KTRMM_ERR_MEMORY for null or a bad part.
RESULT KtrdCopyDatim(const DATIM* source, DATIM* target, int part);

// -1, 0 or 1 as `a` is earlier than, equal to or later than `b`: year, month, day (not in mode 2), then
// hour, minute, second and milliseconds (not in mode 1). A null record sorts first.
int KtrdCmpDate(const DATIM* a, const DATIM* b, int mode);

// *out = base + amount. Mode 0: the time fields are added with carries (milliseconds at 1000, seconds and
// minutes at 60, hours past 23 into days), then years, months (past 11 into years) and days (past the
// month's length into months). Mode 1: only the date part is added; the time is the base's. Mode 2: only
// the time is added; past 23:59:59 the hour, minute and second stop at 23:59:59; the date is the base's.
// The weekday is recomputed. `out` may be `base` or `amount`. Returns 0 or KTRMM_ERR_MEMORY.
RESULT KtrdAddDatim(const DATIM* base, const DATIM* amount, DATIM* out, int mode);

// *out = the later minus the earlier of `a` and `b` (compared in `mode` after both are normalised:
// milliseconds, seconds, minutes and hours beyond their ranges carried upwards, days past the month's
// length into months), field by field with borrows: a day borrows the length of the month before the
// later date's month. Mode 1 leaves the time fields 0, mode 2 the date fields; the weekday is 0.
// Returns 1 when `a` was the earlier one, else 0 (also for a null argument, which leaves *out alone).
int KtrdSubDatim(const DATIM* a, const DATIM* b, DATIM* out, int mode);

// Moves the month by `count` (negative moves back), wrapping into the year; the day is kept as it is
// (it may then lie past the month's end) and the weekday recomputed. Null is ignored.
void KtrdAddDatimMonth(DATIM* date, int count);
void KtrdSubDatimMonth(DATIM* date, int count);

// The weekday (0 Sunday) of the date, its day of the year (1-based), the weekday of its month's first day,
// the length of its month (0 for a month above 11), its ISO 8601 week number (weeks from Monday, week 1
// holding the year's first Thursday; days before week 1 get the last week of the year before; week 53
// becomes 1 when the next year begins on Monday to Thursday). Each gives 0 for null.
int KtrdWeekDay(const DATIM* date);
int KtrdDayOfYear(const DATIM* date);
int KtrdFirstOfMonth(const DATIM* date);
int KtrdLastDayofMonth(const DATIM* date);
int KtrdWeekNum(const DATIM* date);

// Earliest and latest date for KtrdResolveDay and KtrdDayOfWeek (compared by date only).
struct KTRD_LIMITS {
    DATIM earliest;
    DATIM latest;
};

// Moves *date by one day (step 1), week (2), month (3) or year (4), backwards for a negative step; other
// steps do not move. Months and years roll over; month and year steps clamp the day to the month's
// length. The result is then clamped to `limits` (null: none), whose date part replaces the record's.
// With `day0` set the day fields of the record and of the limits count from 0 (0 is the first of the
// month). The weekday is recomputed, the time left alone. Returns 1 when the result was clamped, else 0.
int KtrdResolveDay(DATIM* date, int step, int day0, const KTRD_LIMITS* limits);

// Moves the date day by day until it falls on `weekDay` (0-6) and stores it in *out (which may be
// `date`): mode 1 backwards while the weekday is later and the day is above 1; 2 forwards; 3 backwards;
// 4 forwards, stopping also at the month's last day; 5 backwards, stopping also at the month's first day.
// Steps go through KtrdResolveDay with `limits`. Returns 1 when a limit stopped the move, else 0; a bad
// weekday or mode copies the date unchanged.
int KtrdDayOfWeek(const DATIM* date, DATIM* out, int weekDay, int mode, const KTRD_LIMITS* limits);

// The minutes of `a` since 1 January 1600 divided by those of `b` (a zero divisor gives quotient 0 and
// the dividend as remainder; null counts as 0 minutes).
struct KTRD_DIVTIME {
    int64_t quotient;
    int64_t remainder;
};
KTRD_DIVTIME KtrdDivTime(const DATIM* a, const DATIM* b);

// The leap days between 1970 and the start of `year` (negative before 1970).
int KtrdLeapDaysSince1970(int year);

// ---- Period boundaries ----------------------------------------------------------------------------------
// Each converts *secs to a local date with `tz`, moves it and converts it back into *secs. Days begin at
// 00:00:01 and end at 24:00:00 (the midnight that begins the next day); weeks run Sunday to Saturday.
// Each returns 0 or KTRMM_ERR_MEMORY.
RESULT KtrdateBeginToday(KTRD_TZ tz, uint32_t* secs);
RESULT KtrdateEndToday(KTRD_TZ tz, uint32_t* secs);
RESULT KtrdateBeginYesterday(KTRD_TZ tz, uint32_t* secs);
RESULT KtrdateEndYesterday(KTRD_TZ tz, uint32_t* secs);
RESULT KtrdateBeginTomorrow(KTRD_TZ tz, uint32_t* secs);
RESULT KtrdateEndTomorrow(KTRD_TZ tz, uint32_t* secs);
RESULT KtrdateBeginWeek(KTRD_TZ tz, uint32_t* secs);
RESULT KtrdateEndWeek(KTRD_TZ tz, uint32_t* secs);
RESULT KtrdateBeginMonth(KTRD_TZ tz, uint32_t* secs);
RESULT KtrdateEndMonth(KTRD_TZ tz, uint32_t* secs);
RESULT KtrdateBeginYear(KTRD_TZ tz, uint32_t* secs);
RESULT KtrdateEndYear(KTRD_TZ tz, uint32_t* secs);

// ---- Time-zone records ----------------------------------------------------------------------------------

// A fixed-day record: daylight time from begin day/month (month 0-11) to end day/month. *out receives a
// new unlocked block that the caller frees with KtrmmFree. Returns 0, or KTRMM_ERR_MEMORY (null `out`, no memory).
// Values are stored as given; rules naming a month above 11, a day of 0 or above 31 (fixed-day form) or a
// weekday above 6 (rule form) give no daylight time in the conversions.
RESULT KtrdateCreateTZOld(uint8_t beginDay, uint8_t beginMonth, uint8_t endDay, uint8_t endMonth,
                          int32_t daylight, int32_t standardOffset, uint32_t further, KTRD_TZ* out);
// A rule record: daylight time from the begin week-th weekday of the begin month to the end one (week 1
// the first ... 5 or more the last). Otherwise as KtrdateCreateTZOld.
RESULT KtrdateCreateTZ(uint8_t beginWeekDay, uint8_t beginWeek, uint8_t beginMonth, uint8_t endWeekDay,
                       uint8_t endWeek, uint8_t endMonth, int32_t daylight, int32_t standardOffset,
                       uint32_t further, KTRD_TZ* out);

// Reads a record back; every out-argument may be null. Amounts and offsets are read as stored (0x8080
// included). For a rule record the days are those of the current (local) year; for a fixed-day record the
// weekday and week fields are read as stored (0). Returns 0, or KTRMM_ERR_MEMORY (null or unlockable record).
RESULT KtrdateReadTZ(KTRD_TZ tz, uint8_t* beginDay, uint8_t* beginWeekDay, uint8_t* beginWeek,
                     uint8_t* beginMonth, uint8_t* endDay, uint8_t* endWeekDay, uint8_t* endWeek,
                     uint8_t* endMonth, int32_t* daylight, int32_t* standardOffset, uint32_t* further,
                     uint32_t* form);
RESULT KtrdateReadTZOld(KTRD_TZ tz, uint8_t* beginDay, uint8_t* beginMonth, uint8_t* endDay,
                        uint8_t* endMonth, int32_t* daylight, int32_t* standardOffset, uint32_t* further);

// The day of the month (1-31) of the week-th `weekDay` (0 Sunday) of `month` (1-12) in `year`: the first
// when week is 0 or 1; a week past the month's end falls back by whole weeks, so 5 means the last one.
// *monthLength (may be null) receives the month's length. Returns 0 (and length 0) for a month outside
// 1-12 or a weekday above 6.
int _KtrdateDoFormula(int month, int year, int weekDay, int week, int* monthLength);
