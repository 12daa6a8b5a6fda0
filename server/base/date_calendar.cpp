// Dates and times: calendar arithmetic on date records: copying, comparing, adding and
// subtracting dates and durations, month moves, weekdays, days of the year, ISO week numbers, day and
// weekday stepping within limits, the division of times and the leap-day count.
#include <cstdlib>

#include "server/base/date_internal.h"
#include "server/base/dates.h"
#include "server/base/result_codes.h"

namespace {

using ktrd::FloorDiv;
using ktrd::FloorMod;
using ktrd::MonthLength;

// A date record widened to plain integers, so that intermediate values may leave the fields' ranges.
struct Wide {
    // In a calendar date the month counts from 0 and the day from 1. Signed 64-bit values let a
    // sum drop below 0 or pass a field's limit until the carries bring it back.
    int64_t year = 0;
    int64_t month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;

    static Wide Of(const DATIM& d)
    {
        return {d.wYear, d.bMonth, d.bDay, d.bHour, d.bMinute, d.bSecond, d.wMillisecond};
    }
    // Cuts each value to its field's width without a check, so the carries must have run first.
    // The weekday comes out as 0; functions that return a calendar date set it afterwards.
    DATIM Narrow() const
    {
        DATIM d{};
        d.wYear = static_cast<uint16_t>(year);
        d.bMonth = static_cast<uint8_t>(month);
        d.bDay = static_cast<uint8_t>(day);
        d.bHour = static_cast<uint8_t>(hour);
        d.bMinute = static_cast<uint8_t>(minute);
        d.bSecond = static_cast<uint8_t>(second);
        d.wMillisecond = static_cast<uint16_t>(millisecond);
        return d;
    }
    // Carries months past 11 into years (and below 0 back from them).
    void CarryMonths()
    {
        // The year goes first because the next line overwrites the month it is taken from. Month
        // -1 lowers the year by 1 and becomes 11, December.
        year += FloorDiv(month, 12);
        month = FloorMod(month, 12);
    }
    // Carries days past the month's length into the following months.
    void CarryDays()
    {
        CarryMonths();
        // MonthLength is 0 outside months 0 to 11, so the month is brought into range before each
        // lookup; otherwise a carry out of December would never end. 32 January becomes 1
        // February. Days below 1 are left as they are.
        for (int len; day > (len = MonthLength(static_cast<int>(month), year));) {
            day -= len;
            ++month;
            CarryMonths();
        }
    }
};

int64_t Sign(int64_t v) { return (v > 0) - (v < 0); }

void SetWeekDay(DATIM* d) { d->bWeekDay = static_cast<uint8_t>(ktrd::WeekDayOf(d->wYear, d->bMonth, d->bDay)); }

// Moves a date by whole days, rolling over months and years.
void MoveDays(Wide& w, int64_t days)
{
    w.day += days;
    w.CarryDays();
    // CarryDays only handles days that are too high, so going back borrows here: 1 March 2024 less
    // one day is day 0, which becomes February with 0 + 29 = 29.
    while (w.day < 1) {
        --w.month;
        w.CarryMonths();
        w.day += MonthLength(static_cast<int>(w.month), w.year);
    }
}

// Moves a date by whole months, clamping the day to the new month's length.
void MoveMonths(Wide& w, int64_t months)
{
    w.month += months;
    w.CarryMonths();
    // The length is looked up after the carry, in the year reached: 31 January plus one month
    // gives 29 February in 2024 and 28 February in 2023.
    const int len = MonthLength(static_cast<int>(w.month), w.year);
    if (w.day > len) w.day = len;
}

}  // namespace

RESULT KtrdCopyDatim(const DATIM* source, DATIM* target, int part)
{
    if (!source || !target) return KTRMM_ERR_MEMORY;
    // Fields outside the chosen part keep the target's values. An unknown part changes nothing and
    // is an error.
    switch (part) {
        case KTRD_PART_ALL:
            *target = *source;
            return 0;
        case KTRD_PART_DATE:
            target->wYear = source->wYear;
            target->bMonth = source->bMonth;
            target->bDay = source->bDay;
            target->bWeekDay = source->bWeekDay;
            return 0;
        case KTRD_PART_TIME:
            target->bHour = source->bHour;
            target->bMinute = source->bMinute;
            target->bSecond = source->bSecond;
            return 0;
        default:
            return KTRMM_ERR_MEMORY;
    }
}

int KtrdCmpDate(const DATIM* a, const DATIM* b, int mode)
{
    // A null date sorts before any date, and two nulls are equal.
    if (!a || !b) return a ? 1 : (b ? -1 : 0);
    // The first field that differs decides, from the year down. The two mode tests are negative,
    // so a mode that is neither date nor time compares both parts. The weekday takes no part.
    if (mode != KTRD_MODE_TIME) {
        if (int64_t s = Sign(int64_t{a->wYear} - b->wYear)) return static_cast<int>(s);
        if (int64_t s = Sign(int64_t{a->bMonth} - b->bMonth)) return static_cast<int>(s);
        if (int64_t s = Sign(int64_t{a->bDay} - b->bDay)) return static_cast<int>(s);
    }
    if (mode != KTRD_MODE_DATE) {
        if (int64_t s = Sign(int64_t{a->bHour} - b->bHour)) return static_cast<int>(s);
        if (int64_t s = Sign(int64_t{a->bMinute} - b->bMinute)) return static_cast<int>(s);
        if (int64_t s = Sign(int64_t{a->bSecond} - b->bSecond)) return static_cast<int>(s);
        if (int64_t s = Sign(int64_t{a->wMillisecond} - b->wMillisecond)) return static_cast<int>(s);
    }
    return 0;
}

RESULT KtrdAddDatim(const DATIM* base, const DATIM* amount, DATIM* out, int mode)
{
    if (!base || !amount || !out) return KTRMM_ERR_MEMORY;
    const Wide b = Wide::Of(*base), a = Wide::Of(*amount);
    // Starting from the base keeps the part that the mode leaves out. Base and amount are both
    // copied before the target is written, so it may be the same record as either.
    Wide r = b;
    int64_t dayCarry = 0;
    if (mode != KTRD_MODE_DATE) {
        r.millisecond = b.millisecond + a.millisecond;
        // Each unit takes the overflow of the one below before its own is cut off, so the order
        // from milliseconds up to hours matters.
        r.second = b.second + a.second + r.millisecond / 1000;
        r.millisecond %= 1000;
        r.minute = b.minute + a.minute + r.second / 60;
        r.second %= 60;
        r.hour = b.hour + a.hour + r.minute / 60;
        r.minute %= 60;
        // With the time alone there is no day to carry into, so the sum stops at the last second
        // of the day: 23:30 plus one hour gives 23:59:59.
        if (mode == KTRD_MODE_TIME) {
            if (r.hour > 23) {
                r.hour = 23;
                r.minute = 59;
                r.second = 59;
            }
        } else {
            dayCarry = r.hour / 24;
            r.hour %= 24;
        }
    }
    if (mode != KTRD_MODE_TIME) {
        r.year = b.year + a.year;
        r.month = b.month + a.month;
        // Years and months are settled before the days, so that the days overflow against the
        // month reached. With date and time, 31 January 23:30 plus one hour carries one day and
        // ends as 1 February 00:30.
        r.CarryMonths();
        r.day = b.day + a.day + dayCarry;
        r.CarryDays();
    }
    DATIM result = r.Narrow();
    SetWeekDay(&result);
    *out = result;
    return 0;
}

int KtrdSubDatim(const DATIM* a, const DATIM* b, DATIM* out, int mode)
{
    if (!a || !b || !out) return 0;
    // Values over their range are carried up first, so that each time field below needs to borrow
    // at most once.
    auto normalised = [](const DATIM& d) {
        Wide w = Wide::Of(d);
        w.second += w.millisecond / 1000;
        w.millisecond %= 1000;
        w.minute += w.second / 60;
        w.second %= 60;
        w.hour += w.minute / 60;
        w.minute %= 60;
        w.day += w.hour / 24;
        w.hour %= 24;
        w.CarryDays();
        return w.Narrow();
    };
    const DATIM na = normalised(*a), nb = normalised(*b);
    // The smaller record is always taken from the larger, so the result is a size without sign;
    // the return value 1 tells that `a` was the earlier one.
    const bool aEarlier = KtrdCmpDate(&na, &nb, mode) < 0;
    const Wide later = Wide::Of(aEarlier ? nb : na), earlier = Wide::Of(aEarlier ? na : nb);

    Wide r;
    int64_t borrow = 0;
    if (mode != KTRD_MODE_DATE) {
        r.millisecond = later.millisecond - earlier.millisecond;
        // A borrow of 1 is worth 1000, 60, 60 or 24 of the unit that takes it and is charged to
        // the next unit up.
        borrow = r.millisecond < 0;
        if (borrow) r.millisecond += 1000;
        r.second = later.second - earlier.second - borrow;
        borrow = r.second < 0;
        if (borrow) r.second += 60;
        r.minute = later.minute - earlier.minute - borrow;
        borrow = r.minute < 0;
        if (borrow) r.minute += 60;
        r.hour = later.hour - earlier.hour - borrow;
        borrow = r.hour < 0;
        if (borrow) r.hour += 24;
    }
    if (mode != KTRD_MODE_TIME) {
        r.day = later.day - earlier.day - borrow;
        borrow = 0;
        // Each borrowed month lends the length of the month before the later date's month (and so on back).
        Wide lender = later;
        // One month may not be enough. From 31 January to 1 March 2023 the days are 1 - 31 = -30;
        // February lends 28 and January 31, which leaves 29 days and two borrowed months, so the
        // month difference 2 becomes 0.
        while (r.day < 0) {
            --lender.month;
            lender.CarryMonths();
            r.day += MonthLength(static_cast<int>(lender.month), lender.year);
            ++borrow;
        }
        r.month = later.month - earlier.month - borrow;
        borrow = 0;
        while (r.month < 0) {
            r.month += 12;
            ++borrow;
        }
        r.year = later.year - earlier.year - borrow;
    }
    *out = r.Narrow();
    return aEarlier ? 1 : 0;
}

void KtrdAddDatimMonth(DATIM* date, int count)
{
    if (!date) return;
    Wide w = Wide::Of(*date);
    w.month += count;
    // Works both ways, which is what lets KtrdSubDatimMonth pass a negated count: January less one
    // month is December of the year before.
    w.CarryMonths();
    *date = w.Narrow();
    SetWeekDay(date);
}

void KtrdSubDatimMonth(DATIM* date, int count) { KtrdAddDatimMonth(date, -count); }

// Sunday is 0 and Saturday 6; a null date also gives 0.
int KtrdWeekDay(const DATIM* date) { return date ? ktrd::WeekDayOf(date->wYear, date->bMonth, date->bDay) : 0; }

int KtrdDayOfYear(const DATIM* date)
{
    // Counts from 1: 1 March of a leap year is 60 + 1 = 61.
    return date ? ktrd::DaysBeforeMonth(date->bMonth, date->wYear) + date->bDay : 0;
}

int KtrdFirstOfMonth(const DATIM* date) { return date ? ktrd::WeekDayOf(date->wYear, date->bMonth, 1) : 0; }

int KtrdLastDayofMonth(const DATIM* date) { return date ? MonthLength(date->bMonth, date->wYear) : 0; }

int KtrdWeekNum(const DATIM* date)
{
    if (!date) return 0;
    auto mondayBased = [](int weekDay) { return (weekDay + 6) % 7; };  // Monday 0 ... Sunday 6
    const int64_t year = date->wYear;
    const int jan1 = mondayBased(ktrd::WeekDayOf(year, 0, 1));
    // Week 1 begins on the Monday of the week holding 1 January when that day is Monday to Thursday,
    // else on the following Monday.
    const int week = (KtrdDayOfYear(date) - 1 + jan1) / 7 + (jan1 <= 3 ? 1 : 0);
    // Days before week 1 belong to the last week of the year before. 1 January 2021, a Friday,
    // gives (0 + 4) / 7 + 0 = 0, and 31 December 2020 then gives (365 + 2) / 7 + 1 = 53. The call
    // goes only one level deep, since 31 December never yields 0.
    if (week == 0) {
        const DATIM lastOfPrevious = {static_cast<uint16_t>(year - 1), 11, 31, 0, 0, 0, 0, 0};
        return KtrdWeekNum(&lastOfPrevious);
    }
    // The last days of December can already lie in week 1 of the next year: 31 December 2024
    // counts as 53, but 1 January 2025 is a Wednesday, so the answer is 1.
    if (week == 53 && mondayBased(ktrd::WeekDayOf(year + 1, 0, 1)) <= 3) return 1;
    return week;
}

int KtrdResolveDay(DATIM* date, int step, int day0, const KTRD_LIMITS* limits)
{
    if (!date) return 0;
    // With day0 the caller's days count from 0. They are raised by 1 for the calendar arithmetic
    // and lowered again at the end.
    const int shift = day0 ? 1 : 0;
    Wide w = Wide::Of(*date);
    w.day += shift;
    const int64_t direction = step < 0 ? -1 : 1;
    // The size of the step picks day, week, month or year and its sign the direction. Any other
    // step leaves the date in place, but the limits still apply.
    switch (std::abs(step)) {
        case 1: MoveDays(w, direction); break;
        case 2: MoveDays(w, 7 * direction); break;
        case 3: MoveMonths(w, direction); break;
        case 4: MoveMonths(w, 12 * direction); break;
        default: break;
    }
    DATIM result = w.Narrow();
    int clamped = 0;
    if (limits) {
        // The limits count days the same way as the date, so they need the same shift; copies are
        // used because the caller's record is const.
        DATIM earliest = limits->earliest, latest = limits->latest;
        earliest.bDay = static_cast<uint8_t>(earliest.bDay + shift);
        latest.bDay = static_cast<uint8_t>(latest.bDay + shift);
        if (KtrdCmpDate(&result, &earliest, KTRD_MODE_DATE) < 0) {
            // Only the date part is replaced, so the time of day survives the clamp.
            KtrdCopyDatim(&earliest, &result, KTRD_PART_DATE);
            clamped = 1;
        } else if (KtrdCmpDate(&result, &latest, KTRD_MODE_DATE) > 0) {
            KtrdCopyDatim(&latest, &result, KTRD_PART_DATE);
            clamped = 1;
        }
    }
    // Must come before the shift is taken off, because the weekday is worked out from a day that
    // counts from 1.
    SetWeekDay(&result);
    result.bDay = static_cast<uint8_t>(result.bDay - shift);
    *date = result;
    return clamped;
}

int KtrdDayOfWeek(const DATIM* date, DATIM* out, int weekDay, int mode, const KTRD_LIMITS* limits)
{
    if (!date || !out) return 0;
    DATIM d = *date;
    SetWeekDay(&d);
    // The next step of the walk in `mode` from `d`: -1 back, 1 forward, 0 stop here.
    auto nextStep = [&]() -> int {
        if (d.bWeekDay == weekDay) return 0;
        switch (mode) {
            // Modes 1, 4 and 5 do not leave the month. When its edge comes first, the walk ends
            // there without the weekday and the function still returns 0.
            case 1: return d.bWeekDay > weekDay && d.bDay > 1 ? -1 : 0;
            case 2: return 1;
            case 3: return -1;
            case 4: return d.bDay < MonthLength(d.bMonth, d.wYear) ? 1 : 0;
            case 5: return d.bDay > 1 ? -1 : 0;
            default: return 0;
        }
    };
    int stopped = 0;
    if (weekDay >= 0 && weekDay <= 6) {
        // At most six steps reach any weekday; a clamp by the limits ends the walk.
        for (int steps = 0, step; steps < 7 && (step = nextStep()) != 0; ++steps) {
            // KtrdResolveDay also renews the weekday in `d`, which nextStep reads for the next
            // decision. On a clamp `d` holds the limit's date.
            if (KtrdResolveDay(&d, step, 0, limits)) {
                stopped = 1;
                break;
            }
        }
    }
    *out = d;
    return stopped;
}

KTRD_DIVTIME KtrdDivTime(const DATIM* a, const DATIM* b)
{
    auto minutes = [](const DATIM* d) -> int64_t {
        if (!d) return 0;
        return ktrd::DaysSince1600(d->wYear, d->bMonth, d->bDay) * 1440 + d->bHour * 60 + d->bMinute;
    };
    const int64_t dividend = minutes(a), divisor = minutes(b);
    // A zero divisor, which a null record also gives, yields quotient 0 with the whole dividend as
    // remainder instead of a division fault.
    if (divisor == 0) return {0, dividend};
    return {dividend / divisor, dividend % divisor};
}

int KtrdLeapDaysSince1970(int year) { return static_cast<int>(ktrd::LeapDaysSince1970(year)); }
