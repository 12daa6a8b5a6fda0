// Search latency over the month indexes, asked as the archive search service asks them.
#include "bench/archive_search_latency.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench/load_util.h"
#include "server/aa/index/index_manager.h"
#include "server/aa/search/archive_query.h"
#include "server/aa/search/index_search.h"
#include "server/aa/search/archive_search_tags.h"
#include "server/aa/search/archive_searches.h"
#include "server/base/dates.h"
#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"
#include "server/aa/search/module_search.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"

namespace archsearch {

namespace {

using engine_fields::FieldArray;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kHitBytes = 2048;  // the service's first guess of a hit's share of a page

// The search's query fields, prepared as the service prepares them once per search.
bool PreparedFields(const LatencyQuery& q, FieldArray* fields)
{
    // The fields are added as a chain: the first nonzero rc skips the remaining adds and the
    // preparation, and is the code printed at the end.
    RESULT rc = engine_fields::AddTextField(fields->out(), QP_A_SZ_START_TIME, std::to_string(q.from), FT_SZ);
    if (rc == 0) rc = engine_fields::AddTextField(fields->out(), QP_A_SZ_END_TIME, std::to_string(q.to), FT_SZ);
    // An empty user or text leaves its field out altogether, so that such a query is bounded by
    // its times and whatever other field it has.
    if (rc == 0 && !q.user.empty()) rc = engine_fields::AddTextField(fields->out(), QP_A_SZ_USERID, q.user, FT_SZ);
    if (rc == 0 && !q.text.empty())
        rc = engine_fields::AddTextField(fields->out(), QP_A_SZ_MESSAGE_BODY, q.text, FT_SZ);
    // Preparation comes last because it works on the complete set of fields; one added after it
    // would reach the query text unprepared.
    if (rc == 0) rc = ArcPrepareQueryFields(nullptr, fields->get());
    if (rc != 0) std::fprintf(stderr, "%s: fields 0x%X\n", q.name.c_str(), unsigned(rc));
    return rc == 0;
}

// One page of hits first.., as the service's page run asks it (a buffer for its first guess, then the
// size the index layer names). The hits written, or -1.
long Page(ArchiveModule* module, const std::string& query, uint32_t first, uint32_t n)
{
    // With n = 10 the first guess is 10 * 2048 = 20480 bytes. The buffer is allocated on each
    // call, so its cost is part of the page times.
    std::vector<char> page(size_t{n} * kHitBytes);
    uint32_t returned = 0, capacity = static_cast<uint32_t>(page.size());
    const auto length = static_cast<uint32_t>(query.size());
    RESULT rc = QPArcSearchIndexes(module, query.c_str(), length, first, n, &returned, page.data(), &capacity);
    // Capacity goes in as the buffer's size and, on this error, comes back as the size needed. The
    // buffer is grown to that and the same page asked once more; a second refusal is returned as
    // -1 like any other failure.
    if (rc == ARC_ERR_RESULTS_TOO_BIG) {
        page.assign(capacity, '\0');
        rc = QPArcSearchIndexes(module, query.c_str(), length, first, n, &returned, page.data(), &capacity);
    }
    // A page with no hits returns 0, which callers keep apart from the -1 of a failure.
    return rc == 0 ? long{returned} : -1;
}

// The query text of prepared fields (built again for every page, as the service does).
bool Query(FieldArray& fields, std::string* query)
{
    return BuildArchiveQuery(fields.get(), query) == 0;
}

// Returns -1 on failure, so 0 keeps its meaning of a query that matched nothing.
long Count(ArchiveModule* module, const std::string& query)
{
    uint32_t count = 0;
    return QPArcCountHits(module, query.c_str(), static_cast<uint32_t>(query.size()), &count) == 0 ? long{count}
                                                                                                     : -1;
}

// Drops what the month indexes of the query's range keep of earlier searches, so the next search is timed
// as a query never asked before.
void ForgetSearches(ArchiveModule* module, const LatencyQuery& q)
{
    auto date = [](uint32_t secs) {
        DATIM d{};
        KtrdateSecs2Date(secs, &d);
        // DATIM counts months from 0 and ArcDate from 1, hence the added 1: a bMonth of 0 becomes
        // month 1.
        return ArcDate{d.bDay, d.bMonth + 1u, d.wYear};
    };
    KSIdxMan* manager = module->indexAdmin->Manager();
    // The range is walked month by month because each month has an index of its own, with its own
    // memory of earlier searches.
    for (const int32_t month : RangeMonths(date(q.from), date(q.to))) {
        KSIndex* index = nullptr;
        // Months without an index, or whose index cannot be had, are passed over: they are no
        // error here. Exists is asked first, so GetIndex is called just for months the manager
        // knows.
        if (manager->Exists(month) != 1 || manager->GetIndex(month, &index) != 0) continue;
        index->ForgetSearches();
        // Gives back the reference GetIndex handed out; without it each timed round would hold one
        // more on every month in the range.
        index->Release();
    }
}

// Milliseconds with their fraction, since many of the times are short. The steady clock keeps a
// change of the system time out of the results.
double Ms(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// A query field enciphered as the client sends it.
RESULT AddSealed(FieldArray* fields, const char* tag, const std::string& value)
{
    char* sealed = nullptr;
    if (RESULT rc = EncryptEncodeAttribute(2, value.c_str(), &sealed); rc != 0) return rc;
    // The result is held until the enciphered text is freed, so that the text is released whether
    // or not the field could be added.
    const RESULT rc = engine_fields::AddTextField(fields->out(), tag, sealed, FT_SZ);
    MemFree_t(&sealed);
    return rc;
}

// "/getarcresults" until the page is ready, with qparc's pauses; the status and, for a page, its hits.
uint32_t AwaitPage(ArchiveSession* session, uint32_t number, uint32_t* hitsTo)
{
    // The pauses run 2, 4, 8, 16, 32, 64 and then 100 ms, so apart from the calls' own time the
    // asks fall at 0, 2, 6, 14, 30, 62, 126 ms and so on. A page ready after 20 ms is therefore
    // seen, and timed, at about 30 ms.
    int pauseMs = 2;
    const auto until = Clock::now() + std::chrono::minutes(2);
    for (;;) {
        // The request is built anew for each ask and freed at the end of the round, as is the
        // reply.
        FieldArray request;
        AddField(request.out(), QP_A_UD_OBJECT_ID, 0, FM_PLAIN, 0, number, FT_UD);
        FIELD* out = nullptr;
        const RESULT rc = ArcGetSearchResults(session, request.get(), &out);
        FieldArray reply(out);
        FIELD* status = engine_fields::FindPresent(reply.get(), QP_A_UW_STATUS);
        // A failed call or a reply without a status becomes state 0, which the callers count as a
        // failure as it is neither of the two page states they accept.
        const uint32_t state = rc == 0 && status != nullptr ? static_cast<uint32_t>(status->value) : 0;
        // Any state but pending or running ends the wait. After two minutes the last state is
        // returned even if it is still one of these, so the caller sees a timeout as a search that
        // never reached a page.
        if ((state != ARC_SEARCH_PENDING && state != ARC_SEARCH_RUNNING) || Clock::now() > until) {
            FIELD* finish = engine_fields::FindPresent(reply.get(), QP_A_UD_ARC_FINISH);
            *hitsTo = finish != nullptr ? static_cast<uint32_t>(finish->value) : 0;
            return state;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        pauseMs = std::min(pauseMs * 2, 100);
    }
}

}  // namespace

bool TimeServiceQueries(ArchiveModule* module, const std::vector<LatencyQuery>& queries,
                        const LatencySettings& settings)
{
    ArchiveSearchMonitor* monitor = nullptr;
    // Nothing has been created yet that needs freeing when this fails. From here on every way out
    // must pass the destroy call at the end, which is why errors below clear ok instead of
    // returning.
    if (ArcSearchMonitorCreate(nullptr, module, &monitor) != 0) return false;
    ArchiveSession session;
    session.monitor = monitor;
    session.id = 1;
    session.dn = "cn=bench";
    const uint32_t n = settings.pageHits;
    std::printf("| query | first page p50 ms | p99 ms | next page p50 ms | p99 ms |\n");
    std::printf("|---|---|---|---|---|\n");
    bool ok = true;
    for (const LatencyQuery& q : queries) {
        std::vector<double> firstMs, nextMs;
        // Runs repeat + 1 rounds, round 0 being the warm-up: a repeat of 100 makes 101 searches
        // and 100 samples. Once ok is false the later queries run no rounds, though their rows are
        // still printed.
        for (int r = 0; r <= settings.repeat && ok; ++r) {
            FieldArray fields;
            RESULT rc = AddField(fields.out(), QP_A_UW_SEARCH_TYPE, 0, FM_PLAIN, 0, 1, FT_UW);
            // Start 1 and finish n ask for hits 1 to n as the first page, so the page size is set
            // here and not in the later page requests.
            const std::pair<const char*, uint32_t> numbers[] = {
                {QP_A_UD_ARC_MAX_HITS, 1000000}, {QP_A_UD_ARC_START, 1}, {QP_A_UD_ARC_FINISH, n}};
            for (const auto& [tag, value] : numbers)
                if (rc == 0) rc = AddField(fields.out(), tag, 0, FM_PLAIN, 0, value, FT_UD);
            if (rc == 0)
                rc = engine_fields::AddTextField(fields.out(), QP_A_SZ_START_TIME, std::to_string(q.from), FT_SZ);
            if (rc == 0) rc = engine_fields::AddTextField(fields.out(), QP_A_SZ_END_TIME, std::to_string(q.to), FT_SZ);
            if (rc == 0 && !q.user.empty()) rc = AddSealed(&fields, QP_A_SZ_USERID, q.user);
            if (rc == 0 && !q.text.empty()) rc = AddSealed(&fields, QP_A_SZ_MESSAGE_BODY, q.text);
            // Building and enciphering the fields and emptying the months' memory all happen
            // before the clock starts, so the first page time begins with the search request
            // itself.
            ForgetSearches(module, q);
            const auto start = Clock::now();
            // The array is released because ArcCreateSearch takes the pointer's address and leaves
            // its reply there. Whatever the pointer then holds, reply takes over and frees, also
            // when an earlier error skipped the call.
            FIELD* request = fields.release();
            if (rc == 0) rc = ArcCreateSearch(&session, &request);
            FieldArray reply(request);
            FIELD* id = engine_fields::FindPresent(reply.get(), QP_A_UD_OBJECT_ID);
            if (rc != 0 || id == nullptr) {
                std::fprintf(stderr, "%s: search 0x%X\n", q.name.c_str(), unsigned(rc));
                ok = false;
                break;
            }
            // The number the service gave the search; each page request and the stop must name it.
            const auto number = static_cast<uint32_t>(id->value);
            uint32_t to = 0;
            const uint32_t first = AwaitPage(&session, number, &to);
            const double firstTime = Ms(start);
            double nextTime = -1;
            // Asking again with the same number moves on to the next page. When the first page was
            // also the last there is none to ask for, and nextTime stays -1.
            if (first == ARC_SEARCH_PAGE_READY) {
                const auto next = Clock::now();
                const uint32_t second = AwaitPage(&session, number, &to);
                nextTime = Ms(next);
                // The next page may be full or the last one; either counts as a success.
                if (second != ARC_SEARCH_PAGE_READY && second != ARC_SEARCH_LAST_PAGE) ok = false;
            } else if (first != ARC_SEARCH_LAST_PAGE) {
                ok = false;
            }
            // The search is stopped in warm-up and failed rounds too, so that searches left open
            // do not pile up in the monitor and slow the later ones.
            FieldArray stop;
            AddField(stop.out(), QP_A_UD_OBJECT_ID, 0, FM_PLAIN, 0, number, FT_UD);
            ArcStopSearch(&session, stop.get());
            if (!ok) std::fprintf(stderr, "%s: pages ended in state %u\n", q.name.c_str(), first);
            // Skipped only after the checks above, so a failure in the warm-up still fails the
            // run.
            if (r == 0) continue;  // the warm-up
            firstMs.push_back(firstTime);
            // Queries that fit on one page add nothing here, so the next page columns can rest on
            // fewer samples than the first page ones, or on none.
            if (nextTime >= 0) nextMs.push_back(nextTime);
        }
        const auto p = loadutil::PercentileCell;
        std::printf("| %s | %s | %s | %s | %s |\n", q.name.c_str(), p(firstMs, 0.5).c_str(), p(firstMs, 0.99).c_str(),
                    p(nextMs, 0.5).c_str(), p(nextMs, 0.99).c_str());
    }
    // Comes after the last search has been stopped, as session keeps a plain pointer to the
    // monitor.
    ArcSearchMonitorDestroy(&monitor);
    return ok;
}

long CountHits(ArchiveModule* module, const LatencyQuery& q)
{
    FieldArray fields;
    std::string query;
    if (!PreparedFields(q, &fields) || !Query(fields, &query)) return -1;
    return Count(module, query);
}

bool TimeQueries(ArchiveModule* module, const std::vector<LatencyQuery>& queries, const LatencySettings& settings)
{
    const uint32_t n = settings.pageHits;
    std::printf("| query | hits | corpus says | first page p50 ms | p99 ms | next page p50 ms | p99 ms | "
                "first page again p50 ms | p99 ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    bool ok = true;
    for (const LatencyQuery& q : queries) {
        // First page: the search prepared, counted and its first page run. Next page: the page after it.
        long hits = -1, firstPage = -1, nextPage = -1;
        // Does the whole work of a first page, field preparation included, and leaves its findings
        // in hits and firstPage for the check after the loop.
        auto first = [&] {
            FieldArray fields;
            std::string query;
            if (!PreparedFields(q, &fields) || !Query(fields, &query)) return false;
            hits = Count(module, query);
            // A count of 0 skips the page call, so for queries without hits the first page time is
            // that of preparing and counting alone.
            firstPage = hits > 0 ? Page(module, query, 1, n) : 0;
            return hits >= 0 && firstPage >= 0;
        };
        // Prepared once, outside the clock: a next page costs the building of the query text and
        // the page call, with no preparation and no count.
        FieldArray prepared;
        if (!PreparedFields(q, &prepared)) return false;
        auto next = [&] {
            std::string query;
            if (!Query(prepared, &query)) return false;
            nextPage = Page(module, query, n + 1, n);
            return nextPage >= 0;
        };
        // This untimed pass is both the warm-up and the test that the query works; a query that
        // fails it gets no row, and the others go on.
        if (!first() || !next()) {
            std::fprintf(stderr, "%s failed\n", q.name.c_str());
            ok = false;
            continue;
        }
        // First page: a query not asked before; next page: the page after it; again: the first page of the
        // same query once more, from what the month indexes kept of it.
        std::vector<double> firstMs, nextMs, againMs;
        for (int r = 0; r < settings.repeat; ++r) {
            // Before the clock starts, so that emptying the months' memory is not counted. It is
            // not repeated before the other two timings, which are meant to find what the first
            // page left behind.
            ForgetSearches(module, q);
            auto start = Clock::now();
            first();
            firstMs.push_back(Ms(start));
            start = Clock::now();
            next();
            nextMs.push_back(Ms(start));
            start = Clock::now();
            first();
            againMs.push_back(Ms(start));
        }
        // A page holds what the count promises: the first n, then what is left of the next n.
        const long wantFirst = std::min<long>(hits, n), wantNext = std::clamp<long>(hits - n, 0, n);
        if (firstPage != wantFirst || nextPage != wantNext) {
            std::fprintf(stderr, "%s: pages of %ld and %ld hits for a count of %ld\n", q.name.c_str(), firstPage,
                         nextPage, hits);
            ok = false;
        }
        std::printf("| %s | %ld | %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f |\n", q.name.c_str(), hits,
                    q.expected >= 0 ? std::to_string(q.expected).c_str() : "-", loadutil::Percentile(firstMs, 0.5),
                    loadutil::Percentile(firstMs, 0.99), loadutil::Percentile(nextMs, 0.5),
                    loadutil::Percentile(nextMs, 0.99), loadutil::Percentile(againMs, 0.5),
                    loadutil::Percentile(againMs, 0.99));
    }
    return ok;
}

}  // namespace archsearch
