// Searches over the archive's month indexes: the time clause of an archive query picks the months to ask,
// newest first, and each month index is asked the rest of the query joined with the day or month words that
// every conversation record carries ("<qpsd d=... m=...>"). KSAdmin::CountHits and KSAdmin::Search (declared
// with the index manager) are built from the pieces here. Every routine is re-entrant; results are
// index-layer codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/aa/store/index_status.h"

namespace arcsearch {
inline constexpr IndexLayerStatus kNoMemory = idx::Failure(idx::kClassAdmin, idx::kNoMemory);
inline constexpr IndexLayerStatus kTooBig = idx::Failure(idx::kClassAdmin, idx::kResultsTooBig);
inline constexpr IndexLayerStatus kBadRange = idx::Failure(idx::kClassAdmin, idx::kBadDate);
inline constexpr IndexLayerStatus kNoTimeClause = idx::Failure(idx::kClassAdmin, idx::kQueryNoTime);
inline constexpr IndexLayerStatus kNoClosingTag = idx::Failure(idx::kClassAdmin, idx::kMissingOrMalformed);
// The first valid date, 1 January 2000: an earlier start is raised to it.
inline constexpr uint32_t kFirstValidTime = 946684800;
}  // namespace arcsearch

// A calendar date: day 1-31, month 1-12, year.
struct ArcDate {
    uint32_t day = 0;
    uint32_t month = 0;
    uint32_t year = 0;
};

// Seconds since 1970 now, from the search clock: the system's unless a test set another (null: the system's).
// Set it only while no search runs.
uint32_t ArcSearchNow();
void ArcSetSearchClock(uint32_t (*now)());

// The dates of the query's time clause. A start before 1 January 2000 is raised to it, an end after now
// lowered to now. 0x8091f106 without "time"; 0x8091f105 for a start or end that is missing, malformed or
// outside the years 2000-3000, or an end before the start.
IndexLayerStatus QueryTimeRange(const char* query, uint32_t length, ArcDate* start, ArcDate* end);
// The query's conditions after its time clause, as "((" and the rest of the query; 1 with an empty text when
// there are none; 0x8091f106 without "time".
IndexLayerStatus QueryTextPart(const char* query, uint32_t length, std::string* text);
// The days of month/year that the range covers; 1 when the month word may stand for them, else 2.
int MonthCoverage(uint32_t month, uint32_t year, const ArcDate& start, const ArcDate& end, uint32_t* firstDay,
                  uint32_t* lastDay);
// The date query of one month: "(/summary=<conv<qpsd<m m8)" or "(/summary=<conv<qpsd<d d9 | d10 | d11)".
std::string MonthQuery(uint32_t month, uint32_t year, const ArcDate& start, const ArcDate& end);
// The month's query as the engine takes it: "(" date " & " text ")" (the date alone without a text), in
// 16-bit units ending in 0.
std::vector<uint16_t> CombineQuery(const std::string& date, const std::string& text);
// The months (YYYYMM) of the range, newest first, whether or not their index exists.
std::vector<int32_t> RangeMonths(const ArcDate& start, const ArcDate& end);
