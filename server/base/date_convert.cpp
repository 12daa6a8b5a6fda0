// Dates and times: the current time, seconds <-> date conversions with and without a
// time-zone record, durations, adding and subtracting durations, standard-time test.
#include <atomic>
#include <ctime>
#include <limits>

#include "server/base/date_internal.h"
#include "server/base/dates.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"

namespace ktrd {

namespace {

// Indexed from January = 0, for a year of 365 days; the functions below add the leap day.
constexpr int kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int64_t kSecondsPer365Days = 31536000;

// Second counts are worked out in signed 64 bits and narrowed only here: a time before 1970
// becomes 0 and one past the 32-bit range becomes 4294967295.
uint32_t ClampToU32(int64_t v)
{
    if (v < 0) return 0;
    if (v > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

int64_t DaysInYear(int64_t year)
{
    return IsLeapYear(year) ? 366 : 365;
}

}  // namespace

int MonthLength(int month, int64_t year)
{
    // An invalid month gives 0 rather than an error, so loops that subtract month lengths must
    // keep the month in range themselves.
    if (month < 0 || month > 11) return 0;
    return kMonthLengths[month] + (month == 1 && IsLeapYear(year) ? 1 : 0);
}

int DaysBeforeMonth(int month, int64_t year)
{
    if (month < 0 || month > 11) return 0;
    // The leap day only counts from March on: 59 + 1 = 60 days lie before 1 March 2024, but still
    // 31 before 1 February.
    return kDaysBefore[month] + (month >= 2 && IsLeapYear(year) ? 1 : 0);
}

int64_t DaysSince1970(int64_t year, int month, int64_t day)
{
    // The month is carried into the year first, because both leap-day terms depend on the final
    // year. The day is used as it comes, so day 0 means the day before the 1st.
    year += FloorDiv(month, 12);
    month = static_cast<int>(FloorMod(month, 12));
    return day - 1 + 365 * (year - 1970) + LeapDaysSince1970(year) + DaysBeforeMonth(month, year);
}

int64_t DaysSince1600(int64_t year, int month, int64_t day)
{
    year += FloorDiv(month, 12);
    month = static_cast<int>(FloorMod(month, 12));
    // Leap years are counted only through the year before; the leap day of the year itself comes
    // from DaysBeforeMonth. 1 January 1600 is day 0.
    return 365 * (year - 1600) + (LeapYearsThrough(year - 1) - LeapYearsThrough(1599)) +
           DaysBeforeMonth(month, year) + day - 1;
}

// The result runs from Sunday = 0 to Saturday = 6, and FloorMod keeps it in that range for dates
// before 1600 too.
int WeekDayOf(int64_t year, int month, int64_t day)
{
    // 1 January 1600 was a Saturday.
    return static_cast<int>(FloorMod(6 + DaysSince1600(year, month, day), 7));
}

void BreakDown(int64_t secs, DATIM* out)
{
    // Rounding down keeps the rest within 0 to 86399 even for negative input, which a zone offset
    // can produce: -1 is day -1 with rest 86399, that is 31 December 1969 23:59:59.
    const int64_t days = FloorDiv(secs, kSecondsPerDay);
    int64_t rest = secs - days * kSecondsPerDay;
    // 365-day years overestimate the year for times after 1970: lower it while the day of the year is
    // negative (and raise it for times before 1970, where they can underestimate).
    int64_t year = 1970 + FloorDiv(secs, kSecondsPer365Days);
    int64_t yday = days - 365 * (year - 1970) - LeapDaysSince1970(year);
    while (yday < 0) {
        --year;
        yday = days - 365 * (year - 1970) - LeapDaysSince1970(year);
    }
    while (yday >= DaysInYear(year)) {
        yday -= DaysInYear(year);
        ++year;
    }
    int month = 0;
    // The day of the year counts from 0. Day 59 of 2023 loses 31 and 28 and is 1 March; in 2024
    // the remaining 28 is less than 29, so it is 29 February. The walk stops at December at the
    // latest.
    while (month < 11 && yday >= MonthLength(month, year))
        yday -= MonthLength(month++, year);

    DATIM d{};
    d.wYear = static_cast<uint16_t>(year);
    d.bMonth = static_cast<uint8_t>(month);
    d.bDay = static_cast<uint8_t>(yday + 1);
    d.bHour = static_cast<uint8_t>(rest / 3600);
    rest %= 3600;
    d.bMinute = static_cast<uint8_t>(rest / 60);
    d.bSecond = static_cast<uint8_t>(rest % 60);
    d.wMillisecond = 0;
    d.bWeekDay = static_cast<uint8_t>(WeekDayOf(year, month, d.bDay));
    *out = d;
}

// Stays signed and unclamped so that zone offsets can still be subtracted before the range is cut.
// Milliseconds are dropped.
int64_t SecondsOf(const DATIM& d)
{
    return DaysSince1970(d.wYear, d.bMonth, d.bDay) * kSecondsPerDay + d.bHour * 3600 + d.bMinute * 60 +
           d.bSecond;
}

void Secs2DateWith(uint32_t secs, DATIM* out, const KTRD_TZ_RECORD* rec)
{
    if (!rec) {
        BreakDown(secs, out);
        return;
    }
    // Offsets are seconds added to GMT to get local time; a record without a standard offset
    // counts as 0.
    const int64_t standard = rec->lStandardOffset == KTRD_TZ_NO_VALUE ? 0 : rec->lStandardOffset;
    DATIM d;
    BreakDown(int64_t{secs} + standard, &d);
    // The rules depend on the year, and the year on the offset, so a first breakdown with the
    // standard offset supplies it. Each later breakdown starts again from `secs`, so no offset is
    // added twice.
    const ZoneYear z = ResolveZone(*rec, d.wYear);
    // Exchanged (southern) rules count from standard offset plus daylight amount.
    if (z.standard != standard) BreakDown(int64_t{secs} + z.standard, &d);
    // The period is judged on the standard-time result, then the daylight amount applied.
    if (InDaylightPeriod(z, d)) BreakDown(int64_t{secs} + z.standard + z.daylight, &d);
    *out = d;
}

uint32_t Date2SecsWith(const DATIM& date, uint32_t dayCount, const KTRD_TZ_RECORD* rec)
{
    // No zone is applied here: day count 2 with 01:00:00 gives 172800 + 3600 = 176400.
    if (date.wYear == 0) {
        // A time of day: the caller's number is the day count.
        return ClampToU32(int64_t{dayCount} * kSecondsPerDay + date.bHour * 3600 + date.bMinute * 60 +
                          date.bSecond);
    }
    // Later dates are replaced by the latest one before the zone is resolved, so the rules are
    // looked up for the year actually used.
    const DATIM& d = KtrdCmpDate(&date, &KTRD_LATEST_DATE, KTRD_MODE_DATE_TIME) > 0 ? KTRD_LATEST_DATE : date;
    int64_t secs = SecondsOf(d);
    if (rec) {
        // The reverse of Secs2DateWith: the offsets are subtracted, and the daylight period is
        // judged on the local date as given.
        const ZoneYear z = ResolveZone(*rec, d.wYear);
        secs -= z.standard;
        if (InDaylightPeriod(z, d)) secs -= z.daylight;
    }
    return ClampToU32(secs);
}

int CurrentLocalYear()
{
    DATIM now{};
    KtrdGetLocalTime(&now);
    return now.wYear;
}

}  // namespace ktrd

namespace {

// Runs `fn` with the record locked (or with null for no record); KTRMM_ERR_MEMORY when the lock fails.
template <class Fn>
RESULT WithZone(KTRD_TZ tz, Fn&& fn)
{
    if (!tz) {
        fn(static_cast<const KTRD_TZ_RECORD*>(nullptr));
        return 0;
    }
    // The record stays locked while `fn` runs, so `fn` must not keep the pointer. When the lock
    // fails `fn` is not called and the caller's output stays as it was.
    KtrmmLockGuard<KTRD_TZ_RECORD> rec(tz);
    if (!rec) return KTRMM_ERR_MEMORY;
    fn(static_cast<const KTRD_TZ_RECORD*>(rec.get()));
    return 0;
}

// The date-form of a duration: its GMT breakdown counted from 1970 (years since 1970, months, days less one).
DATIM DurationAsDate(uint32_t duration)
{
    DATIM d;
    ktrd::BreakDown(duration, &d);
    // Turns a point in time into amounts: 86400 seconds break down to 2 January 1970 and become 0
    // years, 0 months, 1 day. 31 days become 1 month and 0 days, so they are later added as a
    // calendar month.
    d.wYear = static_cast<uint16_t>(d.wYear - 1970);
    d.bDay = static_cast<uint8_t>(d.bDay - 1);
    d.bWeekDay = 0;
    return d;
}

}  // namespace

uint32_t KtrdateGetMachineGMT()
{
    return static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)));
}

bool KtrdLocalDatimOf(int64_t systemTime, DATIM* date)
{
    const auto t = static_cast<std::time_t>(systemTime);
    std::tm tm{};
#if defined(_WIN32)
    const bool ok = localtime_s(&tm, &t) == 0;
#else
    // The two platforms take the arguments in opposite order and report failure differently. Both
    // fill the caller's own `tm`, so threads do not share a result.
    const bool ok = localtime_r(&t, &tm) != nullptr;
#endif
    if (!ok || !date) return false;
    DATIM d{};
    d.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
    // tm_mon already counts from 0, as bMonth does, while tm_year counts from 1900.
    d.bMonth = static_cast<uint8_t>(tm.tm_mon);
    d.bDay = static_cast<uint8_t>(tm.tm_mday);
    d.bHour = static_cast<uint8_t>(tm.tm_hour);
    d.bMinute = static_cast<uint8_t>(tm.tm_min);
    // A leap second reported as 60 is held at 59 to keep the field in its range.
    d.bSecond = static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    d.wMillisecond = 0;
    d.bWeekDay = static_cast<uint8_t>(ktrd::WeekDayOf(d.wYear, d.bMonth, d.bDay));
    *date = d;
    return true;
}

RESULT KtrdGetLocalTime(DATIM* date)
{
    if (!date) return KTRMM_ERR_MEMORY;
    const std::time_t now = std::time(nullptr);
    // No local time to be had: give the machine's GMT rather than nothing.
    if (!KtrdLocalDatimOf(static_cast<int64_t>(now), date)) ktrd::BreakDown(static_cast<int64_t>(now), date);
    return 0;
}

RESULT KtrdateGetGMT(uint32_t* secs, KTRD_TZ tz)
{
    if (!secs) return KTRMM_ERR_MEMORY;
    DATIM now;
    if (RESULT rc = KtrdGetLocalTime(&now)) return rc;
    // Goes through the local clock: with a zone record its offsets are taken off again, and
    // without one the local reading is counted as if it were GMT.
    return KtrdateDate2Secs(&now, secs, tz);
}

uint32_t KtrdateStampNow()
{
    // The second of the clock (low half) and its stamp (high half), in one word so that a reader never
    // pairs a second with another second's stamp.
    static std::atomic<uint64_t> last{0};
    const auto second = static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)));
    // Relaxed order is enough because the one word holds all that is shared. Threads that meet a
    // new second together may each work out the stamp, and the last store stays.
    const uint64_t seen = last.load(std::memory_order_relaxed);
    if (seen != 0 && static_cast<uint32_t>(seen) == second) return static_cast<uint32_t>(seen >> 32);
    // KtrdateDate2Secs reads this value as a day count before writing to it, so it must be set.
    uint32_t stamp = 0;
    KtrdateGetGMT(&stamp);
    last.store(uint64_t(stamp) << 32 | second, std::memory_order_relaxed);
    return stamp;
}

RESULT KtrdateSecs2Date(uint32_t secs, DATIM* date, KTRD_TZ tz)
{
    if (!date) return KTRMM_ERR_MEMORY;
    return WithZone(tz, [&](const KTRD_TZ_RECORD* rec) { ktrd::Secs2DateWith(secs, date, rec); });
}

RESULT KtrdateDate2Secs(const DATIM* date, uint32_t* secs, KTRD_TZ tz)
{
    if (!date || !secs) return KTRMM_ERR_MEMORY;
    // `secs` is read as well as written: for a date with year 0 it brings in the day count.
    return WithZone(tz, [&](const KTRD_TZ_RECORD* rec) { *secs = ktrd::Date2SecsWith(*date, *secs, rec); });
}

RESULT KtrdSecs2Time(uint32_t secs, DATIM* duration)
{
    if (!duration) return KTRMM_ERR_MEMORY;
    const uint32_t days = secs / 86400;
    uint32_t rest = secs % 86400;
    DATIM d{};
    // Days are not split into months, and the 8-bit field holds at most 255. 90061 seconds give 1
    // day 01:01:01.
    d.bDay = static_cast<uint8_t>(days > 255 ? 255 : days);
    d.bHour = static_cast<uint8_t>(rest / 3600);
    rest %= 3600;
    d.bMinute = static_cast<uint8_t>(rest / 60);
    d.bSecond = static_cast<uint8_t>(rest % 60);
    *duration = d;
    return 0;
}

RESULT KtrdateAddGMT(uint32_t secs, uint32_t duration, KTRD_TZ tz, uint32_t* out)
{
    if (!out) return KTRMM_ERR_MEMORY;
    return WithZone(tz, [&](const KTRD_TZ_RECORD* rec) {
        DATIM date, sum;
        ktrd::Secs2DateWith(secs, &date, rec);
        const DATIM amount = DurationAsDate(duration);
        // The sum is made on the local date and converted back under the rules valid there, so the
        // local time of day survives a change between standard and daylight time.
        KtrdAddDatim(&date, &amount, &sum, KTRD_MODE_DATE_TIME);
        *out = ktrd::Date2SecsWith(sum, 0, rec);
    });
}

RESULT KtrdateSubGMT(uint32_t secs, uint32_t duration, KTRD_TZ tz, uint32_t* out)
{
    if (!out) return KTRMM_ERR_MEMORY;
    return WithZone(tz, [&](const KTRD_TZ_RECORD* rec) {
        DATIM date, difference;
        ktrd::Secs2DateWith(secs, &date, rec);
        const DATIM amount = DurationAsDate(duration);
        // The days may come out as 0, as for 5 March less 5 days; the conversion back counts that
        // as the last day of February.
        KtrdSubDatim(&date, &amount, &difference, KTRD_MODE_DATE_TIME);
        *out = ktrd::Date2SecsWith(difference, 0, rec);
    });
}

RESULT KtrdateIsStandardTime(uint32_t secs, KTRD_TZ tz, int* isStandard)
{
    if (!isStandard) return KTRMM_ERR_MEMORY;
    return WithZone(tz, [&](const KTRD_TZ_RECORD* rec) {
        if (!rec) {
            *isStandard = 1;
            return;
        }
        // Works on a copy, so the locked record keeps its daylight amount. The time is converted
        // with and without that amount, and equal results to the minute mean standard time.
        KTRD_TZ_RECORD standardOnly = *rec;
        standardOnly.lDaylight = 0;
        DATIM withRules, withoutDaylight;
        ktrd::Secs2DateWith(secs, &withRules, rec);
        ktrd::Secs2DateWith(secs, &withoutDaylight, &standardOnly);
        const bool same = KtrdCmpDate(&withRules, &withoutDaylight, KTRD_MODE_DATE) == 0 &&
                          withRules.bHour == withoutDaylight.bHour &&
                          withRules.bMinute == withoutDaylight.bMinute;
        *isStandard = same ? 1 : 0;
    });
}
