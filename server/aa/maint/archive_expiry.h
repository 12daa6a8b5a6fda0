// The daily expiry of old conversations: every conversation that began before the cut-off (today's local
// date AM_ExpireDays days ago, 00:00:00) is marked deleted in its archive file and removed from the month
// indexes at their next update. The conversations are found through the archive's index search, in pages
// of 50, under the fixed lower bound 3A267000 (30 November 2000). Runs on the maintenance thread; the
// removals change the indexes only at their next update, so the pages of one pass stay stable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "server/aa/store/archive_module.h"
#include "server/base/dates.h"
#include "server/base/types.h"

// Time bound in an expiry query below which nothing is asked (975,597,568 s since 1970).
inline constexpr uint32_t ARC_EXPIRY_LOWER_BOUND = 0x3A267000;
inline constexpr uint32_t ARC_EXPIRY_PAGE = 50;
inline constexpr uint32_t ARC_EXPIRY_BUFFER = 51200;

// One page of an archive search, as the module's QPArcSearchIndexes gives it: hits first.. (from 1), at
// most `count`, as a search results text in `buffer` (*capacity: its size in, the text's length plus 1 out,
// or the size needed with 0x1701); *returned = hits written. An archive code.
using ArcSearchPage = std::function<RESULT(const std::string& query, uint32_t first, uint32_t count,
                                           uint32_t* returned, char* buffer, uint32_t* capacity)>;

// The local date `days` days before `today`, at 00:00:00 (the day of the year counted back across year
// boundaries; February has 29 days in leap years).
void ArcDateDaysBefore(const DATIM& today, uint32_t days, DATIM* date);
// The same from the machine's local date. 0, or the clock's failure.
RESULT ArcDateDaysAgo(DATIM* date, uint32_t days);

// The expiry pass on `today` (the local date), searching through `search`. Events 1035-1040 tell its
// progress; a conversation whose own time is not before the cut-off is never removed (the search selects
// whole days). Returns the number of conversations removed.
uint32_t ArcExpireSessionsOn(ArchiveModule* module, const DATIM& today, const ArcSearchPage& search);
