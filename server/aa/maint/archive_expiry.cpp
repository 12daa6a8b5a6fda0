// The expiry pass and the date it counts back to.
#include "server/aa/maint/archive_expiry.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "server/aa/archive/conversation_storage.h"
#include "server/aa/archive/xml_tags.h"
#include "server/aa/index/index_manager.h"
#include "server/aa/store/archive_codes.h"

namespace {

// Removes conversations that began before a cut-off date. The cut-off is counted back from today,
// turned into seconds and put into a search query, whose results are walked page by page. The
// start time in each hit's summary is checked again before QPArcRemoveSession is called. A failed
// removal is reported and passed over, while a failed search or allocation ends the pass, which
// still returns its count so far.
constexpr uint32_t kExpireStarted = 1035, kExpiringOlderThan = 1036, kExpired = 1037, kExpireFailed = 1038,
                   kExpireComplete = 1039, kExpireAborted = 1040;

bool IsLeapYear(uint32_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

void Report(ArchiveModule* module, uint32_t kind, uint32_t event, uint16_t level, const char* text, RESULT code = 0)
{
    ArcReportEvent(module->callback, kind, ARC_SOURCE_MODULE, event, level, text, code);
}

// Whether the conversation a summary stands for began before `cutoff`. A summary whose time cannot be read
// is not taken as old.
bool BeganBefore(const std::string& summary, uint32_t cutoff)
{
    uint32_t began = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(summary.data());
    return ItemTime(bytes, static_cast<uint32_t>(summary.size()), &began) == 0 && began < cutoff;
}

// The summary of hit `hit` of a results page: 0, or 0xD13F when the page has no such hit.
RESULT HitSummary(const char* results, uint32_t hit, std::string* summary)
{
    uint32_t length = 0;
    if (const RESULT rc = XmlHitItemInfoLength(results, hit, &length); rc != 0) return rc;
    std::vector<char> text(size_t{length} + 1);
    if (const RESULT rc = XmlHitItemInfo(results, hit, text.data(), static_cast<uint32_t>(text.size())); rc != 0)
        return rc;
    summary->assign(text.data());
    return 0;
}

}  // namespace

void ArcDateDaysBefore(const DATIM& today, uint32_t days, DATIM* date)
{
    int64_t year = today.wYear;
    // Signed, because the day may fall below 1; the loop then adds the length of each year it
    // steps back into. 10 January 2024 less 20 days gives -10, then -10 + 365 = 355 in 2023, which
    // is 21 December.
    int64_t day = KtrdDayOfYear(&today) - int64_t{days};
    while (day < 1) {
        --year;
        day += IsLeapYear(static_cast<uint32_t>(year)) ? 366 : 365;
    }
    *date = DATIM{};
    date->wYear = static_cast<uint16_t>(year);
    // Day 0 of a month counts as the last of the month before, so the day of the year walks through the months.
    for (uint8_t month = 0; month < 12; ++month) {
        date->bMonth = month;
        date->bDay = 1;
        // bMonth counts from 0. Day 60 of 2023 goes 60 - 31 = 29, then 29 - 28 = 1, so 1 March; in
        // 2024 it stops at 29 February.
        const int length = KtrdLastDayofMonth(date);
        if (day <= length) break;
        day -= length;
    }
    date->bDay = static_cast<uint8_t>(day);
    date->bWeekDay = static_cast<uint8_t>(KtrdWeekDay(date));
}

RESULT ArcDateDaysAgo(DATIM* date, uint32_t days)
{
    DATIM today{};
    if (const RESULT rc = KtrdGetLocalTime(&today); rc != 0) return rc;
    ArcDateDaysBefore(today, days, date);
    return 0;
}

uint32_t ArcExpireSessionsOn(ArchiveModule* module, const DATIM& today, const ArcSearchPage& search)
{
    Report(module, ARC_EVENT_INFO, kExpireStarted, 3, nullptr);
    DATIM cutoffDate{};
    ArcDateDaysBefore(today, module->expireDays, &cutoffDate);
    uint32_t cutoff = 0;
    KtrdateDate2Secs(&cutoffDate, &cutoff);
    // With nothing stored before the cut-off the search is spared, and the pass ends with only its
    // start event reported.
    if (module->store == nullptr || module->store->oldestTime >= cutoff) return 0;

    char hex[9];
    // Eight digits with leading zeros, as in the fixed lower bound of the query: 1704067200
    // becomes 65920080.
    std::snprintf(hex, sizeof hex, "%08X", cutoff);
    Report(module, ARC_EVENT_INFO, kExpiringOlderThan, 3, hex);
    const std::string query = "(/summary = <conv<time >3A267000<" + std::string(hex) + ")";

    std::vector<char> results;
    RESULT failure = 0;
    uint32_t removed = 0;
    try {
        results.resize(ARC_EXPIRY_BUFFER);
    } catch (const std::bad_alloc&) {
        failure = ARC_ERR_MEMORY;
    }
    // Pages start at 1, 51, 101 and so on, whatever was removed, because removals do not shift the
    // hits until the next index update.
    for (uint32_t first = 1; failure == 0; first += ARC_EXPIRY_PAGE) {
        uint32_t returned = 0;
        auto capacity = static_cast<uint32_t>(results.size());
        failure = search(query, first, ARC_EXPIRY_PAGE, &returned, results.data(), &capacity);
        if (failure == ARC_ERR_RESULTS_TOO_BIG) {
            try {
                results.resize(capacity);
            } catch (const std::bad_alloc&) {
                failure = ARC_ERR_MEMORY;
                break;
            }
            capacity = static_cast<uint32_t>(results.size());
            // The first call put the size it needs into capacity. One retry is made per page; if
            // that is too small as well, the pass is aborted.
            failure = search(query, first, ARC_EXPIRY_PAGE, &returned, results.data(), &capacity);
        }
        if (failure != 0) break;
        // Ends the text inside the buffer whatever the search wrote, since HitSummary gets no
        // length.
        results.back() = 0;
        bool lastPage = false;
        for (uint32_t hit = 1; hit <= ARC_EXPIRY_PAGE; ++hit) {
            std::string summary;
            // The first hit that cannot be read marks the end, and returned is not consulted: with
            // 120 hits, the third page stops at its hit 21.
            if (HitSummary(results.data(), hit, &summary) != 0) {
                lastPage = true;
                break;
            }
            // The search selects whole days: what began on the cut-off day itself is not old enough.
            if (!BeganBefore(summary, cutoff)) continue;
            if (const RESULT rc = QPArcRemoveSession(module, summary.c_str()); rc != 0)
                Report(module, ARC_EVENT_ERROR, kExpireFailed, 1, nullptr, rc);
            else
                ++removed;
        }
        if (lastPage) break;
    }
    if (failure != 0) {
        Report(module, ARC_EVENT_ERROR, kExpireAborted, 1, nullptr, failure);
        return removed;
    }
    Report(module, ARC_EVENT_INFO, kExpireComplete, 3, nullptr);
    Report(module, ARC_EVENT_INFO, kExpired, 3, std::to_string(removed).c_str());
    return removed;
}
