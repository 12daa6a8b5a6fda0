// Dates and times: period boundaries. Each routine converts a time to a local date with the
// time-zone record, moves it to the boundary and converts it back. Days begin at 00:00:01 and end at
// 24:00:00, the midnight that begins the next day.
#include "server/base/date_internal.h"
#include "server/base/dates.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"

namespace {

enum class Edge { Begin, End };

// Replaces *secs by the boundary that `place` picks on its local date (moved in place, time untouched).
template <class Place>
RESULT Boundary(KTRD_TZ tz, uint32_t* secs, Edge edge, Place&& place)
{
    if (!secs) return KTRMM_ERR_MEMORY;
    auto convert = [&](const KTRD_TZ_RECORD* rec) {
        DATIM d;
        ktrd::Secs2DateWith(*secs, &d, rec);
        place(d);
        // 24:00:00 of a day is 00:00:00 of the next one.
        if (edge == Edge::End) KtrdResolveDay(&d, 1, 0, nullptr);
        d.bHour = 0;
        d.bMinute = 0;
        d.bSecond = edge == Edge::Begin ? 1 : 0;
        d.wMillisecond = 0;
        *secs = ktrd::Date2SecsWith(d, 0, rec);
    };
    if (!tz) {
        convert(nullptr);
        return 0;
    }
    KtrmmLockGuard<KTRD_TZ_RECORD> rec(tz);
    if (!rec) return KTRMM_ERR_MEMORY;
    convert(rec.get());
    return 0;
}

void Today(DATIM&) {}
void Yesterday(DATIM& d) { KtrdResolveDay(&d, -1, 0, nullptr); }
void Tomorrow(DATIM& d) { KtrdResolveDay(&d, 1, 0, nullptr); }
void Sunday(DATIM& d)
{
    for (int wd = KtrdWeekDay(&d); wd > 0; --wd) KtrdResolveDay(&d, -1, 0, nullptr);
}
void Saturday(DATIM& d)
{
    for (int wd = KtrdWeekDay(&d); wd < 6; ++wd) KtrdResolveDay(&d, 1, 0, nullptr);
}
void FirstOfMonth(DATIM& d) { d.bDay = 1; }
void LastOfMonth(DATIM& d) { d.bDay = static_cast<uint8_t>(KtrdLastDayofMonth(&d)); }
void FirstOfYear(DATIM& d)
{
    d.bMonth = 0;
    d.bDay = 1;
}
void LastOfYear(DATIM& d)
{
    d.bMonth = 11;
    d.bDay = 31;
}

}  // namespace

RESULT KtrdateBeginToday(KTRD_TZ tz, uint32_t* secs) { return Boundary(tz, secs, Edge::Begin, Today); }
RESULT KtrdateEndToday(KTRD_TZ tz, uint32_t* secs) { return Boundary(tz, secs, Edge::End, Today); }
RESULT KtrdateBeginYesterday(KTRD_TZ tz, uint32_t* secs) { return Boundary(tz, secs, Edge::Begin, Yesterday); }
RESULT KtrdateEndYesterday(KTRD_TZ tz, uint32_t* secs) { return Boundary(tz, secs, Edge::End, Yesterday); }
RESULT KtrdateBeginTomorrow(KTRD_TZ tz, uint32_t* secs) { return Boundary(tz, secs, Edge::Begin, Tomorrow); }
RESULT KtrdateEndTomorrow(KTRD_TZ tz, uint32_t* secs) { return Boundary(tz, secs, Edge::End, Tomorrow); }
RESULT KtrdateBeginWeek(KTRD_TZ tz, uint32_t* secs) { return Boundary(tz, secs, Edge::Begin, Sunday); }
RESULT KtrdateEndWeek(KTRD_TZ tz, uint32_t* secs) { return Boundary(tz, secs, Edge::End, Saturday); }
RESULT KtrdateBeginMonth(KTRD_TZ tz, uint32_t* secs) { return Boundary(tz, secs, Edge::Begin, FirstOfMonth); }
RESULT KtrdateEndMonth(KTRD_TZ tz, uint32_t* secs) { return Boundary(tz, secs, Edge::End, LastOfMonth); }
RESULT KtrdateBeginYear(KTRD_TZ tz, uint32_t* secs) { return Boundary(tz, secs, Edge::Begin, FirstOfYear); }
RESULT KtrdateEndYear(KTRD_TZ tz, uint32_t* secs) { return Boundary(tz, secs, Edge::End, LastOfYear); }
