// Dates and times: time-zone records (creation, reading back) and the daylight rules that
// the conversions apply.
#include <utility>

#include "server/base/date_internal.h"
#include "server/base/dates.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"

namespace {

using ktrd::MonthLength;

// Builds time-zone records and works out the daylight period they mean in a given year. A record
// holds either fixed calendar days or rules such as the second given weekday of a month; the
// create functions store it in a memory-manager block whose handle goes to the caller. ResolveZone
// turns a record and a year into a ZoneYear through RuleDays and _KtrdateDoFormula, and
// InDaylightPeriod then tests dates against that result. Months count from 0 in records and in
// ZoneYear but from 1 in _KtrdateDoFormula, hence the added 1 at its calls.
int64_t Effective(int32_t value) { return value == KTRD_TZ_NO_VALUE ? 0 : value; }

// *out is set only after the record is filled and its lock released, so the caller gets either a
// complete, unlocked block or null. A block that cannot be locked is freed again.
RESULT CreateRecord(const KTRD_TZ_RECORD& rec, KTRD_TZ* out)
{
    if (!out) return KTRMM_ERR_MEMORY;
    *out = nullptr;
    MM_VOID block = KtrmmAlloc(sizeof(KTRD_TZ_RECORD), true);
    if (!block) return KTRMM_ERR_MEMORY;
    {
        KtrmmLockGuard<KTRD_TZ_RECORD> data(block);
        if (!data) {
            KtrmmFree(block);
            return KTRMM_ERR_MEMORY;
        }
        *data.get() = rec;
    }
    *out = block;
    return 0;
}

// Lets callers pass null for results they do not want. T is deduced from both arguments, so the
// pointer and the value must have exactly the same type.
template <class T>
void Put(T* out, T value)
{
    if (out) *out = value;
}

}  // namespace

namespace ktrd {

// False means the year has no daylight period; the outputs may then be partly written and must not
// be used.
bool RuleDays(const KTRD_TZ_RECORD& rec, int64_t year, int* beginMonth, int* beginDay, int* endMonth,
              int* endDay)
{
    if (rec.bBeginMonth > 11 || rec.bEndMonth > 11) return false;
    *beginMonth = rec.bBeginMonth;
    *endMonth = rec.bEndMonth;
    if (rec.dwForm == KTRD_TZ_FORM_FIXED_DAY) {
        // The day is not checked against its month. April 31 is accepted and sorts after April 30
        // and before May 1 in InDaylightPeriod, so the change then takes effect as May 1 begins.
        if (rec.bBeginDay < 1 || rec.bBeginDay > 31 || rec.bEndDay < 1 || rec.bEndDay > 31) return false;
        *beginDay = rec.bBeginDay;
        *endDay = rec.bEndDay;
        return true;
    }
    if (rec.dwForm != KTRD_TZ_FORM_RULE || year < 1 || year > 0xFFFF) return false;
    *beginDay = _KtrdateDoFormula(rec.bBeginMonth + 1, static_cast<int>(year), rec.bBeginWeekDay,
                                  rec.bBeginWeek, nullptr);
    *endDay = _KtrdateDoFormula(rec.bEndMonth + 1, static_cast<int>(year), rec.bEndWeekDay, rec.bEndWeek,
                                nullptr);
    // A day of 0 comes from a weekday outside 0 to 6 and makes the whole rule count as absent.
    return *beginDay != 0 && *endDay != 0;
}

ZoneYear ResolveZone(const KTRD_TZ_RECORD& rec, int64_t year)
{
    ZoneYear z;
    // An offset marked KTRD_TZ_NO_VALUE counts as 0, so the marker itself never enters the
    // arithmetic.
    z.standard = Effective(rec.lStandardOffset);
    z.daylight = Effective(rec.lDaylight);
    z.hasPeriod = RuleDays(rec, year, &z.beginMonth, &z.beginDay, &z.endMonth, &z.endDay);
    if (z.hasPeriod && z.endMonth < z.beginMonth) {
        // Southern rules: daylight time is the rule outside the period, standard time inside it.
        std::swap(z.beginMonth, z.endMonth);
        std::swap(z.beginDay, z.endDay);
        // With standard 600 and daylight 60 the pair becomes 660 and -60: 660 outside the swapped
        // period and 600 inside it. The sum must be formed before the sign changes, or standard
        // would end up as 540.
        z.standard += z.daylight;
        z.daylight = -z.daylight;
    }
    return z;
}

bool InDaylightPeriod(const ZoneYear& z, const DATIM& d)
{
    if (!z.hasPeriod) return false;
    // Multiplying by 32 leaves room for days up to 31, so keys sort like dates: month 2 day 31
    // gives 95 and month 3 day 1 gives 97.
    const int key = d.bMonth * 32 + d.bDay;
    const int begin = z.beginMonth * 32 + z.beginDay;
    const int end = z.endMonth * 32 + z.endDay;
    // Both changes happen at hour 2. On the first day 01:59 is still outside and 02:00 inside; on
    // the last day 01:59 is inside and 02:00 outside.
    const bool begun = key > begin || (key == begin && d.bHour >= 2);
    const bool ended = key > end || (key == end && d.bHour >= 2);
    return begun && !ended;
}

}  // namespace ktrd

int _KtrdateDoFormula(int month, int year, int weekDay, int week, int* monthLength)
{
    // Cleared first, so bad arguments give 0 for both the day and the month length.
    Put(monthLength, 0);
    if (month < 1 || month > 12 || weekDay < 0 || weekDay > 6) return 0;
    const int length = MonthLength(month - 1, year);
    const int firstWeekDay = ktrd::WeekDayOf(year, month - 1, 1);
    // Adding 7 keeps the remainder from going negative. If the month starts on weekday 3 and
    // weekday 0 is wanted, (0 - 3 + 7) % 7 is 4, so the first match is day 5.
    int day = 1 + (weekDay - firstWeekDay + 7) % 7;
    // Week 0 and week 1 both mean the first match. Too high a week falls back to the last one:
    // from day 5, week 5 gives 33, and in a month of 31 days the loop below brings it to 26.
    if (week > 1) day += 7 * (week - 1);
    while (day > length) day -= 7;
    Put(monthLength, length);
    return day;
}

// Values are stored unchecked; a bad day or month shows up only later, when RuleDays finds no
// period.
RESULT KtrdateCreateTZOld(uint8_t beginDay, uint8_t beginMonth, uint8_t endDay, uint8_t endMonth,
                          int32_t daylight, int32_t standardOffset, uint32_t further, KTRD_TZ* out)
{
    KTRD_TZ_RECORD rec{};
    rec.bBeginDay = beginDay;
    rec.bBeginMonth = beginMonth;
    rec.bEndDay = endDay;
    rec.bEndMonth = endMonth;
    rec.lDaylight = daylight;
    rec.lStandardOffset = standardOffset;
    rec.dwFurther = further;
    rec.dwForm = KTRD_TZ_FORM_FIXED_DAY;
    return CreateRecord(rec, out);
}

// The day fields stay 0 in a rule record, because the actual days depend on the year and are
// worked out on each use.
RESULT KtrdateCreateTZ(uint8_t beginWeekDay, uint8_t beginWeek, uint8_t beginMonth, uint8_t endWeekDay,
                       uint8_t endWeek, uint8_t endMonth, int32_t daylight, int32_t standardOffset,
                       uint32_t further, KTRD_TZ* out)
{
    KTRD_TZ_RECORD rec{};
    rec.bBeginWeekDay = beginWeekDay;
    rec.bBeginWeek = beginWeek;
    rec.bBeginMonth = beginMonth;
    rec.bEndWeekDay = endWeekDay;
    rec.bEndWeek = endWeek;
    rec.bEndMonth = endMonth;
    rec.lDaylight = daylight;
    rec.lStandardOffset = standardOffset;
    rec.dwFurther = further;
    rec.dwForm = KTRD_TZ_FORM_RULE;
    return CreateRecord(rec, out);
}

RESULT KtrdateReadTZ(KTRD_TZ tz, uint8_t* beginDay, uint8_t* beginWeekDay, uint8_t* beginWeek,
                     uint8_t* beginMonth, uint8_t* endDay, uint8_t* endWeekDay, uint8_t* endWeek,
                     uint8_t* endMonth, int32_t* daylight, int32_t* standardOffset, uint32_t* further,
                     uint32_t* form)
{
    if (!tz) return KTRMM_ERR_MEMORY;
    KTRD_TZ_RECORD rec;
    {
        KtrmmLockGuard<KTRD_TZ_RECORD> data(tz);
        if (!data) return KTRMM_ERR_MEMORY;
        rec = *data.get();
    }
    // The days are filled in for the current local year, in the local copy only, so the same
    // record can give other days next year. A month above 11 gives day 0.
    if (rec.dwForm == KTRD_TZ_FORM_RULE) {
        const int year = ktrd::CurrentLocalYear();
        rec.bBeginDay = static_cast<uint8_t>(
            rec.bBeginMonth <= 11
                ? _KtrdateDoFormula(rec.bBeginMonth + 1, year, rec.bBeginWeekDay, rec.bBeginWeek, nullptr)
                : 0);
        rec.bEndDay = static_cast<uint8_t>(
            rec.bEndMonth <= 11 ? _KtrdateDoFormula(rec.bEndMonth + 1, year, rec.bEndWeekDay, rec.bEndWeek, nullptr)
                                : 0);
    }
    Put(beginDay, rec.bBeginDay);
    Put(beginWeekDay, rec.bBeginWeekDay);
    Put(beginWeek, rec.bBeginWeek);
    Put(beginMonth, rec.bBeginMonth);
    Put(endDay, rec.bEndDay);
    Put(endWeekDay, rec.bEndWeekDay);
    Put(endWeek, rec.bEndWeek);
    Put(endMonth, rec.bEndMonth);
    Put(daylight, rec.lDaylight);
    Put(standardOffset, rec.lStandardOffset);
    Put(further, rec.dwFurther);
    Put(form, rec.dwForm);
    return 0;
}

// A rule record read this way looks like a fixed-day one, as the form is not passed on. Creating a
// new record from these values would pin the days to the current year.
RESULT KtrdateReadTZOld(KTRD_TZ tz, uint8_t* beginDay, uint8_t* beginMonth, uint8_t* endDay,
                        uint8_t* endMonth, int32_t* daylight, int32_t* standardOffset, uint32_t* further)
{
    return KtrdateReadTZ(tz, beginDay, nullptr, nullptr, beginMonth, endDay, nullptr, nullptr, endMonth, daylight,
                         standardOffset, further, nullptr);
}
