// The time range of an archive query, the month indexes it asks and their date words, and the index
// manager's count and page search over them.
#include "server/aa/search/index_search.h"

#include <atomic>
#include <memory>
#include <new>

#include "server/aa/index/host_stream.h"
#include "server/aa/index/index_manager.h"
#include "server/aa/search/range_sort_enum.h"
#include "server/aa/store/buff_parser.h"
#include "server/base/dates.h"
#include "server/base/utf8.h"

namespace {

// Null stands for the system clock. Atomic, as searches on several threads may read it.
std::atomic<uint32_t (*)()> g_clock{nullptr};

constexpr IndexLayerStatus kDoesNotFit = 0x8003f04c;  // a stream write that did not fit its buffer
constexpr uint32_t kFirstPrivateBuffer = 2048;
// Counts the caller's own buffer as the first attempt, which leaves nine private ones. Starting
// from 2048 bytes and doubling, the last holds 524288.
constexpr int kAttempts = 10;

// Also catches the all-zero date that DateOf returns on failure, since its year is below 2000. The
// day is not looked at.
bool IsValidDate(const ArcDate& d)
{
    return d.year >= 2000 && d.year <= 3000 && d.month >= 1 && d.month <= 12;
}

ArcDate DateOf(uint32_t secs)
{
    DATIM d{};
    if (KtrdateSecs2Date(secs, &d) != 0) return {};
    // DATIM counts months from 0, ArcDate from 1.
    return {d.bDay, d.bMonth + 1u, d.wYear};
}

// Takes a month from 1 to 12 and lowers it by one for DATIM. The year matters for February: 2024
// gives 29.
uint32_t LastDay(uint32_t month, uint32_t year)
{
    DATIM d{};
    d.wYear = static_cast<uint16_t>(year);
    d.bMonth = static_cast<uint8_t>(month - 1);
    d.bDay = 1;
    return static_cast<uint32_t>(KtrdLastDayofMonth(&d));
}

// Eight hexadecimal digits after optional blanks; false when they are not there.
bool ReadHexTime(CBuffParser& p, uint32_t* secs)
{
    p.SkipWhitespace();
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        const int32_t c = p.NextChar();
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0) return false;
        // Eight digits of four bits fill the 32-bit value exactly, so nothing is shifted out:
        // 386D4380 becomes 946684800, the first valid time.
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    *secs = value;
    return true;
}

// The month's combined query, or none when the month has no index.
struct MonthToAsk {
    // Holds the reference that GetIndex gave; the destructor gives it back. Copying is deleted
    // because two owners would release it twice.
    KSIndex* index = nullptr;
    std::vector<uint16_t> query;
    MonthToAsk() = default;
    MonthToAsk(const MonthToAsk&) = delete;
    MonthToAsk& operator=(const MonthToAsk&) = delete;
    ~MonthToAsk()
    {
        if (index != nullptr) index->Release();
    }
};

// A query's range, its conditions after the time clause, and the months of the range whose index exists,
// newest first.
struct QueryMonths {
    ArcDate start, end;
    std::string text;
    std::vector<int32_t> months;
};

// Parses the query once for all months. Code 1 from QueryTextPart only means that nothing follows
// the time clause; the text is then empty and the months are asked by date alone.
IndexLayerStatus MonthsOf(KSIdxMan* manager, const char* query, uint32_t length, QueryMonths* q)
{
    if (const IndexLayerStatus rc = QueryTimeRange(query, length, &q->start, &q->end); rc != 0) return rc;
    if (const IndexLayerStatus rc = QueryTextPart(query, length, &q->text); rc != 0 && rc != 1) return rc;
    for (const int32_t month : RangeMonths(q->start, q->end))
        if (manager->Exists(month) == 1) q->months.push_back(month);
    return 0;
}

IndexLayerStatus AskMonth(KSIdxMan* manager, const QueryMonths& q, int32_t month, MonthToAsk* ask)
{
    // The month is a YYYYMM number: 202403 splits into month 3 and year 2024.
    if (const IndexLayerStatus rc = manager->GetIndex(month, &ask->index); rc != 0) return rc;
    ask->query = CombineQuery(
        MonthQuery(static_cast<uint32_t>(month % 100), static_cast<uint32_t>(month / 100), q.start, q.end), q.text);
    return 0;
}

// Walks the existing months of the query's range, newest first, until `visit` answers false or fails.
template <class Visit>
IndexLayerStatus ForEachMonth(KSIdxMan* manager, const char* query, uint32_t length, Visit visit)
{
    QueryMonths q;
    if (const IndexLayerStatus rc = MonthsOf(manager, query, length, &q); rc != 0) return rc;
    for (const int32_t month : q.months) {
        // Declared inside the loop, so each month's index is released before the next is fetched,
        // also on an early return.
        MonthToAsk ask;
        if (const IndexLayerStatus rc = AskMonth(manager, q, month, &ask); rc != 0) return rc;
        bool more = true;
        if (const IndexLayerStatus rc = visit(ask, &more); rc != 0) return rc;
        if (!more) break;
    }
    return 0;
}

IndexLayerStatus WriteText(IStream* stream, const std::string& text)
{
    return stream->Write(text.data(), static_cast<ULONG>(text.size()), nullptr);
}

// One attempt at a page into `size` bytes at `buffer`; *used receives the bytes written.
IndexLayerStatus SearchPage(KSIdxMan* manager, const char* query, uint32_t length, uint32_t first,
                            uint32_t wanted, uint32_t* written, uint8_t* buffer, uint32_t size,
                            uint32_t* used)
{
    *written = 0;
    // The deleter calls Release, so every return below gives the stream back. The buffer itself
    // stays with the caller.
    std::unique_ptr<CKSIStrmBuff, void (*)(CKSIStrmBuff*)> stream(
        new (std::nothrow) CKSIStrmBuff(buffer, size, false), [](CKSIStrmBuff* s) {
            if (s != nullptr) s->Release();
        });
    if (!stream) return arcsearch::kNoMemory;
    if (const IndexLayerStatus rc = WriteText(stream.get(), kSearchResultsHead); rc != 0) return rc;
    // Hits are numbered from 1, so first 26 skips 25; 0 and 1 both start at the first hit.
    const uint32_t skip = first == 0 ? 0 : first - 1;
    // `before` counts the hits passed over or written in all months so far, `i` only those written
    // to this page.
    uint32_t before = 0, i = 0;
    const IndexLayerStatus rc = ForEachMonth(manager, query, length, [&](MonthToAsk& month, bool* more) {
        *more = i < wanted;
        if (!*more) return IndexLayerStatus{0};
        uint32_t g = 0;
        // The count lets a whole month be passed over without enumerating it, and tells the
        // enumeration how many hits to expect.
        if (const IndexLayerStatus c = month.index->CountHits(month.query.data(), &g); c != 0) return c;
        if (g == 0) return IndexLayerStatus{0};
        // With skip 25 and three months of 10 hits each, the first two raise `before` to 10 and 20
        // and are passed over. The third reaches 30, so it is enumerated from offset m = 5.
        if (before + g <= skip) {
            before += g;
            return IndexLayerStatus{0};
        }
        uint32_t m = 0;
        if (before < skip) {
            m = skip - before;
            before = skip;
        }
        RangeSortEnum* hits = new (std::nothrow) RangeSortEnum;
        if (hits == nullptr) return arcsearch::kNoMemory;
        // Takes the offset within this month, the hits the page still lacks, and the month's
        // count. A disagreement with that count is what IndexChanged recognises.
        IndexLayerStatus c = hits->Init(month.index, month.query.data(), m, wanted - i, g);
        while (c == 0 && i < wanted) {
            SearchHit hit;
            uint32_t fetched = 0;
            if (hits->Next(1, &hit, &fetched) != 0 || fetched != 1) break;
            // Raised before the write, so hits are numbered from 1 within the page and run on
            // across months.
            ++i;
            ++before;
            c = WriteText(stream.get(), SearchResultHit(i, hit, true));
        }
        // Reached after a failed write too, since the loop ends through `c` and not by returning.
        hits->Release();
        *more = i < wanted;
        return c;
    });
    // *written is set only after the tail has been written, so a failed attempt leaves it at 0.
    if (rc != 0) return rc;
    if (const IndexLayerStatus c = WriteText(stream.get(), kSearchResultsTail); c != 0) return c;
    *used = static_cast<uint32_t>(stream->Position());
    *written = i;
    return 0;
}

// A month index that changed between its count and its enumeration (an update ran meanwhile).
bool IndexChanged(IndexLayerStatus rc)
{
    return rc == rangesort::kMoreThanCounted || rc == rangesort::kFewerThanCounted;
}

}  // namespace

uint32_t ArcSearchNow()
{
    // Loaded once, so the pointer tested is the pointer called.
    const auto clock = g_clock.load();
    return clock != nullptr ? clock() : KtrdateGetMachineGMT();
}

void ArcSetSearchClock(uint32_t (*now)())
{
    g_clock.store(now);
}

IndexLayerStatus QueryTimeRange(const char* query, uint32_t length, ArcDate* start, ArcDate* end)
{
    CBuffParser p(reinterpret_cast<const uint8_t*>(query), length);
    if (query == nullptr || p.FindString("time", 4) < 0) return arcsearch::kNoTimeClause;
    bool haveStart = false, haveEnd = false;
    uint32_t from = 0, to = 0;
    // The two bounds may come in either order, but each only once: a second '>' or '<' before the
    // other bound falls to the last branch and is refused.
    while (!haveStart || !haveEnd) {
        p.SkipWhitespace();
        const int32_t c = p.NextChar();
        if (c == '>' && !haveStart) {
            if (!ReadHexTime(p, &from)) return arcsearch::kBadRange;
            // Conversations may have begun before the oldest archive file was written (a late backlog, a
            // conversation across midnight): only the first valid date bounds the start.
            from = std::max(from, arcsearch::kFirstValidTime);
            haveStart = true;
        } else if (c == '<' && !haveEnd) {
            if (!ReadHexTime(p, &to)) return arcsearch::kBadRange;
            // Lowering the end to now makes a range that lies wholly in the future end before it
            // starts, so the check below refuses it.
            to = std::min(to, ArcSearchNow());
            haveEnd = true;
        } else {
            return arcsearch::kBadRange;
        }
    }
    *start = DateOf(from);
    *end = DateOf(to);
    // The order is compared in seconds, after both bounds were adjusted, so a reversed range
    // within one day is refused as well.
    if (!IsValidDate(*start) || !IsValidDate(*end) || to < from) return arcsearch::kBadRange;
    return 0;
}

IndexLayerStatus QueryTextPart(const char* query, uint32_t length, std::string* text)
{
    text->clear();
    CBuffParser p(reinterpret_cast<const uint8_t*>(query), length);
    if (query == nullptr || p.FindString("time", 4) < 0) return arcsearch::kNoTimeClause;
    if (p.FindChar('&') < 0) return 1;
    // The search goes on behind the '&'. In "((time >.. <..) & (a | b))" the rest after this
    // parenthesis is "a | b))", and the result is "((a | b))": the second opening one pairs with
    // the closing one of the outer group.
    const int32_t open = p.FindChar('(');
    if (open < 0) return 1;
    const auto from = static_cast<uint32_t>(open) + 1;
    *text = "((" + std::string(query + from, length - from);
    return 0;
}

int MonthCoverage(uint32_t month, uint32_t year, const ArcDate& start, const ArcDate& end, uint32_t* firstDay,
                  uint32_t* lastDay)
{
    const bool startsHere = start.month == month && start.year == year;
    const bool endsHere = end.month == month && end.year == year;
    const uint32_t last = LastDay(month, year);
    *firstDay = startsHere ? start.day : 1;
    *lastDay = endsHere ? end.day : last;
    if (*firstDay == 1 && *lastDay == last) return 1;
    // In the current month no conversation lies after today, so a range up to today takes the whole month.
    const ArcDate today = DateOf(ArcSearchNow());
    // If today is 11 March, a range from 20 February to today takes March by its month word
    // instead of eleven day words. A range from 5 to 11 March cannot, because the month word would
    // bring in the 1st to the 4th.
    if (today.month == month && today.year == year && end.day == today.day &&
        !(startsHere && endsHere && start.day > 1))
        return 1;
    return 2;
}

std::string MonthQuery(uint32_t month, uint32_t year, const ArcDate& start, const ArcDate& end)
{
    // Coverage 1 needs a single month word; otherwise the days are joined by "|", with firstDay
    // written first so that no separator leads.
    uint32_t firstDay = 0, lastDay = 0;
    if (MonthCoverage(month, year, start, end, &firstDay, &lastDay) == 1)
        return "(/summary=<conv<qpsd<m m" + std::to_string(month) + ")";
    std::string q = "(/summary=<conv<qpsd<d d" + std::to_string(firstDay);
    for (uint32_t day = firstDay + 1; day <= lastDay; ++day)
        q += " | d" + std::to_string(day);
    return q + ")";
}

std::vector<uint16_t> CombineQuery(const std::string& date, const std::string& text)
{
    const std::string combined = text.empty() ? date : "(" + date + " & " + text + ")";
    // The engine gets only a bare pointer to these units, so the ending 0 is what tells it where
    // the query stops.
    std::vector<uint16_t> units(UTF8ToUnicodeSize(combined.c_str()));
    UTF8ToUnicode(combined.c_str(), units.data());
    return units;
}

std::vector<int32_t> RangeMonths(const ArcDate& start, const ArcDate& end)
{
    std::vector<int32_t> months;
    // From November 2023 to February 2024 this gives 202402, 202401, 202312, 202311. The counters
    // are unsigned, so the tests against 0 and 1 end the loops even for an all-zero start date.
    for (uint32_t year = end.year; year >= start.year && year != 0; --year) {
        const uint32_t from = year == end.year ? end.month : 12;
        const uint32_t to = year == start.year ? start.month : 1;
        for (uint32_t month = from; month >= to && month >= 1; --month)
            months.push_back(static_cast<int32_t>(year * 100 + month));
    }
    return months;
}

IndexLayerStatus KSAdmin::CountHits(const char* query, uint32_t length, uint32_t* count)
{
    if (query == nullptr || count == nullptr) return idx::Failure(idx::kClassAdmin, idx::kBadArgument);
    *count = 0;
    // An odd epoch means a rebuild is running. The number is read again at the end, so a rebuild
    // that began or finished during the count is noticed too.
    const uint32_t epoch = RebuildEpoch();
    if (epoch % 2 != 0) return ksadmin::kRebuildRunning;
    // The exact count of each month: the engine's own count includes deleted conversations, which no page
    // delivers. The months are counted side by side (each has its own index lock); the sum is taken in
    // month order up to the first failure.
    QueryMonths q;
    IndexLayerStatus counted = MonthsOf(Manager(), query, length, &q);
    if (counted == 0) {
        std::vector<uint32_t> counts(q.months.size(), 0);
        std::vector<IndexLayerStatus> results(q.months.size(), 0);
        // Each job writes only to its own slots, so the vectors need no lock. The jobs use locals
        // by reference, so all of them must be done when this call returns.
        KSMonthsSideBySide(q.months.size(), [&](size_t i) {
            MonthToAsk ask;
            results[i] = AskMonth(Manager(), q, q.months[i], &ask);
            if (results[i] == 0) results[i] = ask.index->CountHits(ask.query.data(), &counts[i]);
        });
        for (size_t i = 0; i < q.months.size() && counted == 0; ++i) {
            // After a failure *count holds the sum of the months before it; callers must go by the
            // code.
            counted = results[i];
            if (counted == 0) *count += counts[i];
        }
    }
    return RebuildEpoch() != epoch ? ksadmin::kRebuildRunning : counted;
}

IndexLayerStatus KSAdmin::Search(const char* query, uint32_t length, uint32_t first, uint32_t wanted,
                                 uint32_t* written, char* buffer, uint32_t* size)
{
    if (query == nullptr || written == nullptr || size == nullptr)
        return idx::Failure(idx::kClassAdmin, idx::kBadArgument);
    *written = 0;
    const uint32_t epoch = RebuildEpoch();
    if (epoch % 2 != 0) return ksadmin::kRebuildRunning;
    const IndexLayerStatus rc = SearchAllMonths(query, length, first, wanted, written, buffer, size);
    // A page is handed on only if the epoch stood still. Otherwise its hits may come from indexes
    // before and after the rebuild, so it is reported as holding none.
    if (RebuildEpoch() == epoch) return rc;
    *written = 0;
    return ksadmin::kRebuildRunning;
}

IndexLayerStatus KSAdmin::SearchAllMonths(const char* query, uint32_t length, uint32_t first, uint32_t wanted,
                                          uint32_t* written, char* buffer, uint32_t* size)
{
    // A month updated between its count and its enumeration is asked once more.
    auto attempt = [&](uint8_t* into, uint32_t capacity, uint32_t* used) {
        IndexLayerStatus rc =
            SearchPage(Manager(), query, length, first, wanted, written, into, capacity, used);
        if (IndexChanged(rc))
            rc = SearchPage(Manager(), query, length, first, wanted, written, into, capacity, used);
        return rc;
    };
    uint32_t used = 0;
    uint32_t last = buffer != nullptr ? *size : 0;
    // No buffer is treated like one that is too small, which leads straight to the size search
    // below.
    IndexLayerStatus rc =
        buffer != nullptr ? attempt(reinterpret_cast<uint8_t*>(buffer), last, &used) : kDoesNotFit;
    if (rc != kDoesNotFit) {
        if (rc == 0) *size = used;
        return rc;
    }
    // Find the size the page needs in private buffers, so the caller can come back with one.
    for (int n = 1; n < kAttempts; ++n) {
        // The doubling starts from the caller's size: a buffer of 3000 bytes that was too small is
        // followed by 6000, then 12000. Anything under 2048 starts at 2048.
        last = last < kFirstPrivateBuffer ? kFirstPrivateBuffer : last * 2;
        std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[last]);
        if (!scratch) return arcsearch::kNoMemory;
        // A separate count keeps *written at 0, as the hits found here never reach the caller.
        uint32_t scratchWritten = 0;
        rc = SearchPage(Manager(), query, length, first, wanted, &scratchWritten, scratch.get(), last, &used);
        if (IndexChanged(rc))
            rc = SearchPage(Manager(), query, length, first, wanted, &scratchWritten, scratch.get(), last,
                            &used);
        // The page fitted the private buffer, but the caller has nothing yet: it gets the exact
        // size with kTooBig and must ask again.
        if (rc == 0) {
            *size = used;
            return arcsearch::kTooBig;
        }
        if (rc != kDoesNotFit) return rc;
    }
    // No private buffer was large enough. *size is still what the caller passed, so it does not
    // tell the needed size here.
    return arcsearch::kTooBig;
}
