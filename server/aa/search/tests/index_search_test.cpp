// The index manager's search over the month indexes of a time range, against a small real archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "server/aa/index/tests/index_admin_fixture.h"
#include "server/aa/search/index_search.h"
#include "server/aa/search/range_sort_enum.h"
#include "server/aa/search/tests/archive_search_fixture.h"
#include "server/base/dates.h"

namespace {

using searchtest::g_now;
using searchtest::Secs;
using searchtest::TestNow;

// The query text the search service builds, from `from` to `to` with optional further conditions.
std::string TimeQuery(uint32_t from, uint32_t to, const std::string& more = "")
{
    // The outer bracket opened here stays open until the return line closes it, so further
    // conditions land inside it. The text is at most 43 characters, because each time is printed
    // as exactly eight hex digits, and so fits the 64 with its terminator.
    char clause[64];
    std::snprintf(clause, sizeof clause, "((/summary = <conv<time >%08X<%08X)", from, to);
    // A condition in `more` has to bring its own joiner, as " & (apple)" does; the result then
    // ends in "(apple))".
    return clause + more + ")";
}

// The "<conv time" values of the hits of a results document, in hit order, and their hit numbers.
std::vector<uint32_t> HitTimes(const std::string& page)
{
    std::vector<uint32_t> times;
    // Only eight uppercase hex digits match, so a time written in another form drops out of the
    // list and the comparison with the expected times fails.
    static const std::regex conv("<conv time=\"([0-9A-F]{8})\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), conv); it != std::sregex_iterator(); ++it)
        times.push_back(static_cast<uint32_t>(std::stoul((*it)[1].str(), nullptr, 16)));
    return times;
}

// Runs the range and query-text functions on their own, without an archive, under a fixed present.
class ClockTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The expected values below depend on this day: ranges are cut off at now, and September
        // counts as whole once it reaches the 15th.
        g_now = Secs(2006, 9, 15);
        ArcSetSearchClock(&TestNow);
    }
    // The clock is set for the whole process, so it is taken out again and the next test does not
    // inherit it.
    void TearDown() override { ArcSetSearchClock(nullptr); }
};

// ---- The query's range and the months' date words -------------------------------------------------------

TEST_F(ClockTest, RangesGiveTheirMonthsAndDateWords)
{
    struct Case {
        const char* name;
        uint32_t from, to;
        // Each month is year * 100 + month, newest first: a range from November 2005 to January
        // 2006 gives 200601, 200512, 200511.
        std::vector<int32_t> months;
        const char* newestQuery;  // the date query of the newest month
    };
    // A month covered in full is asked by one m word, a partly covered one by a d word for each
    // day. The current month counts as covered when the range runs from the 1st up to today: 20
    // August to 15 September gives m9 for September, but a start on 3 September gives d3 to d15.
    const Case cases[] = {
        {"9-11 August",
         Secs(2006, 8, 9, 0),
         Secs(2006, 8, 11, 23),
         {200608},
         "(/summary=<conv<qpsd<d d9 | d10 | d11)"},
        {"all of July", Secs(2006, 7, 1, 0), Secs(2006, 7, 31, 23), {200607}, "(/summary=<conv<qpsd<m m7)"},
        {"ending today",
         Secs(2006, 8, 20),
         Secs(2006, 9, 15, 11),
         {200609, 200608},
         "(/summary=<conv<qpsd<m m9)"},
        {"today within this month",
         Secs(2006, 9, 3),
         Secs(2006, 9, 15, 11),
         {200609},
         "(/summary=<conv<qpsd<d d3 | d4 | d5 | d6 | d7 | d8 | d9 | d10 | d11 | d12 | d13 | d14 | d15)"},
        {"end in the future", Secs(2006, 9, 1, 0), Secs(2030, 1, 1), {200609}, "(/summary=<conv<qpsd<m m9)"},
        {"across the year",
         Secs(2005, 11, 30),
         Secs(2006, 1, 2),
         {200601, 200512, 200511},
         "(/summary=<conv<qpsd<d d1 | d2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string q = TimeQuery(c.from, c.to, " & (apple)");
        ArcDate start, end;
        // An ASSERT, because the checks after it read start and end, which mean something only
        // when the call succeeds.
        ASSERT_EQ(QueryTimeRange(q.c_str(), static_cast<uint32_t>(q.size()), &start, &end), 0);
        EXPECT_EQ(RangeMonths(start, end), c.months);
        // The end used here is the one already lowered to now: for the range ending in 2030 it
        // names September 2006, so the query is m9.
        EXPECT_EQ(MonthQuery(end.month, end.year, start, end), c.newestQuery);
    }
}

TEST_F(ClockTest, EarlyStartIsRaisedOnlyToTheFirstValidDate)
{
    // The end lies close to the limit on purpose: a start raised by as little as a month too much
    // would show in the checks below.
    const std::string q = TimeQuery(0, Secs(2000, 2, 10));
    ArcDate start, end;
    ASSERT_EQ(QueryTimeRange(q.c_str(), static_cast<uint32_t>(q.size()), &start, &end), 0);
    EXPECT_EQ(start.day, 1u);
    EXPECT_EQ(start.month, 1u);
    EXPECT_EQ(start.year, 2000u);
}

TEST_F(ClockTest, MalformedRangesAreRefused)
{
    struct Case {
        std::string query;
        IndexLayerStatus rc;
    };
    // Two refusals are kept apart. Without a clause named time the answer is kNoTimeClause; a time
    // clause with a wrong operator, a digit that is not hex, no end or reversed times gives
    // kBadRange. A late end alone is no error, but a start in 2007 is, since the end lowered to
    // now would come before it.
    const Case cases[] = {
        {"((/summary = <conv<tame >3FF36300<401C4180))", arcsearch::kNoTimeClause},
        {TimeQuery(Secs(2006, 8, 11), Secs(2006, 8, 9)), arcsearch::kBadRange},  // end before start
        {"((/summary = <conv<time >3FF3G300<401C4180))", arcsearch::kBadRange},
        {"((/summary = <conv<time >3FF36300))", arcsearch::kBadRange},
        {"((/summary = <conv<time =3FF36300<401C4180))", arcsearch::kBadRange},
        {TimeQuery(Secs(2006, 8, 9), 0xFFFFFFF0u), 0},                          // end lowered to now
        {TimeQuery(Secs(2007, 1, 1), Secs(2008, 1, 1)), arcsearch::kBadRange},  // starts after now
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ArcDate start, end;
        EXPECT_EQ(QueryTimeRange(c.query.c_str(), static_cast<uint32_t>(c.query.size()), &start, &end), c.rc);
    }
}

TEST_F(ClockTest, TextPartReplacesTheTimeClause)
{
    const std::string q =
        TimeQuery(Secs(2006, 8, 9, 0), Secs(2006, 8, 11, 23), " & (/summary = <conv<part<usr<uid jdoe)");
    std::string text;
    ASSERT_EQ(QueryTextPart(q.c_str(), static_cast<uint32_t>(q.size()), &text), 0);
    // The time clause and the " & " after it are gone while the outer brackets stay, which leaves
    // the remaining condition in two pairs.
    EXPECT_EQ(text, "((/summary = <conv<part<usr<uid jdoe))");
    const std::vector<uint16_t> combined = CombineQuery("(/summary=<conv<qpsd<d d9 | d10 | d11)", text);
    // The last unit is the terminator and is left out of the comparison; RangeSortEnum::Init is
    // given such a query without a length. Both halves keep their own brackets and one more pair
    // encloses the whole.
    EXPECT_EQ(std::string(combined.begin(), combined.end() - 1),
              "((/summary=<conv<qpsd<d d9 | d10 | d11) & ((/summary = <conv<part<usr<uid jdoe)))");

    const std::string alone = TimeQuery(Secs(2006, 8, 9), Secs(2006, 8, 11));
    // The result 1 means there is no further condition, which is not a failure. text still holds
    // the value from the call above, so the next check also shows that it is cleared.
    EXPECT_EQ(QueryTextPart(alone.c_str(), static_cast<uint32_t>(alone.size()), &text), 1);
    EXPECT_TRUE(text.empty());
    // With an empty text the date query comes back as it is, with no added brackets and no " & "
    // left hanging.
    const std::vector<uint16_t> dateOnly = CombineQuery("(/summary=<conv<qpsd<m m8)", text);
    EXPECT_EQ(std::string(dateOnly.begin(), dateOnly.end() - 1), "(/summary=<conv<qpsd<m m8)");
}

// ---- Counting and pages over a real archive -----------------------------------------------------------

class IndexSearchTest : public idxtest::IndexManagerTest {
  protected:
    void SetUp() override
    {
        idxtest::IndexManagerTest::SetUp();
        g_now = Secs(2006, 9, 15);
        ArcSetSearchClock(&TestNow);
    }
    void TearDown() override
    {
        ArcSetSearchClock(nullptr);
        idxtest::IndexManagerTest::TearDown();
    }
    idxtest::Stored StoreAndAdd(uint32_t time, const std::string& words)
    {
        // The tests call UpdateIndexes after their last StoreAndAdd and before they count or ask
        // for pages.
        idxtest::Stored s = archive_.Store(time, words);
        // EXPECT rather than ASSERT, because gtest's fatal checks can only be used in functions
        // that return void.
        EXPECT_EQ(Add(s), 0);
        return s;
    }
    uint32_t CountOf(const std::string& q)
    {
        uint32_t n = 0;
        EXPECT_EQ(admin_->CountHits(q.c_str(), static_cast<uint32_t>(q.size()), &n), 0);
        return n;
    }
    std::string Page(const std::string& q, uint32_t first, uint32_t wanted, uint32_t* written = nullptr)
    {
        std::vector<char> buffer(1 << 20);
        // size goes in as the room in the buffer and comes back as the length of the page, which
        // the returned string is cut to.
        uint32_t size = static_cast<uint32_t>(buffer.size()), n = 0;
        EXPECT_EQ(admin_->Search(q.c_str(), static_cast<uint32_t>(q.size()), first, wanted, &n, buffer.data(),
                                 &size),
                  0);
        if (written != nullptr) *written = n;
        return std::string(buffer.data(), size);
    }
};

TEST_F(IndexSearchTest, DayWordsAskOnlyTheDaysOfTheRange)
{
    // The 9th and 11th are the edges of the range asked below, the 8th and 12th lie just outside
    // it.
    for (int day : {8, 9, 11, 12})
        StoreAndAdd(Secs(2006, 8, day), "orchard");
    StoreAndAdd(Secs(2006, 7, 10), "orchard");
    ASSERT_EQ(admin_->UpdateIndexes(), 0);
    // 10 July would match the word d10, so the count of 2 also shows that July's index is left
    // out.
    EXPECT_EQ(CountOf(TimeQuery(Secs(2006, 8, 9, 0), Secs(2006, 8, 11, 23), " & (orchard)")), 2u);
    EXPECT_EQ(CountOf(TimeQuery(Secs(2006, 8, 9, 0), Secs(2006, 8, 11, 23))), 2u);  // no "&": dates alone
    // Four conversations in August and one in July: the counts of the months are added up.
    EXPECT_EQ(CountOf(TimeQuery(Secs(2006, 7, 1, 0), Secs(2006, 9, 15, 11), " & (orchard)")), 5u);
    EXPECT_EQ(CountOf(TimeQuery(Secs(2006, 7, 1, 0), Secs(2006, 9, 15, 11), " & (plum)")), 0u);
    // Every conversation predates the archive files, which were written today: they are found all the same.
    EXPECT_EQ(CountOf(TimeQuery(0, 0xFFFFFFF0u, " & (orchard)")), 5u);
}

TEST_F(IndexSearchTest, PageSpansMonthsNewestFirst)
{
    std::vector<uint32_t> july, august;
    // Days wrap after the 28th, so i = 28 falls on 1 July again, at 4 o'clock; the added i seconds
    // help keep the times distinct. The storing loop steps by 7, which shares no factor with 30,
    // so each entry is stored exactly once.
    for (int i = 0; i < 30; ++i)
        july.push_back(Secs(2006, 7, 1 + i % 28, i % 24) + static_cast<uint32_t>(i));
    for (int i = 0; i < 20; ++i)
        august.push_back(Secs(2006, 8, 1 + i, 10));
    // Stored out of date order, so the index's own order is not the answer.
    for (size_t i = 0; i < july.size(); ++i)
        StoreAndAdd(july[(i * 7) % july.size()], "harvest");
    for (uint32_t t : august)
        StoreAndAdd(t, "harvest");
    ASSERT_EQ(admin_->UpdateIndexes(), 0);

    const std::string q = TimeQuery(Secs(2006, 7, 1, 0), Secs(2006, 8, 31, 23), " & (harvest)");
    EXPECT_EQ(CountOf(q), 50u);
    uint32_t written = 0;
    // Hits count from 1 and August fills 1 to 20, so hit 25 is the fifth newest of July, index 4,
    // and ten hits end at index 13.
    const std::string page = Page(q, 25, 10, &written);
    EXPECT_EQ(written, 10u);
    // Sorting through reverse iterators puts the largest time first.
    std::vector<uint32_t> newestJuly(july);
    std::sort(newestJuly.rbegin(), newestJuly.rend());
    EXPECT_EQ(HitTimes(page), std::vector<uint32_t>(newestJuly.begin() + 4, newestJuly.begin() + 14));
    // Hit numbers start again at 1 on each page; they do not continue from 25.
    for (int n = 1; n <= 10; ++n)
        EXPECT_NE(page.find("<hit number=\"" + std::to_string(n) + "\">"), std::string::npos) << n;
    EXPECT_EQ(page.find("<hit number=\"11\">"), std::string::npos);
    // The 16-byte item ID is shown as its text with its length still 16.
    EXPECT_TRUE(std::regex_search(
        page, std::regex("<item len=\"16\">\n\\[[0-9A-F]{8}-[0-9A-F]{8}-[0-9A-F]{8}-[0-9A-F]{4}-"
                         "[0-9A-F]{4}\\]\n</item>")));
    // The closing tag and its line break are 17 characters, so nothing may follow them.
    EXPECT_EQ(page.rfind("</searchresults>\n"), page.size() - 17);

    // The first page starts with August, newest first; a page past the end is empty.
    std::vector<uint32_t> newestAugust(august.rbegin(), august.rend());
    EXPECT_EQ(HitTimes(Page(q, 1, 3)), std::vector<uint32_t>(newestAugust.begin(), newestAugust.begin() + 3));
    // A first hit of 0 is taken as 1.
    EXPECT_EQ(HitTimes(Page(q, 0, 3)), HitTimes(Page(q, 1, 3)));
    Page(q, 51, 10, &written);
    EXPECT_EQ(written, 0u);
    // Asking for no hits still gives a complete document, just the head and the tail.
    EXPECT_EQ(Page(q, 1, 0, &written), std::string(kSearchResultsHead) + kSearchResultsTail);
    EXPECT_EQ(written, 0u);
}

TEST_F(IndexSearchTest, SmallBufferTellsTheSizeThePageNeeds)
{
    for (int day = 1; day <= 5; ++day)
        StoreAndAdd(Secs(2006, 8, day), "lantern");
    ASSERT_EQ(admin_->UpdateIndexes(), 0);
    const std::string q = TimeQuery(Secs(2006, 8, 1, 0), Secs(2006, 8, 31), " & (lantern)");
    const std::string whole = Page(q, 1, 5);
    // No buffer at all, a small one, and one that is a single byte short.
    for (const uint32_t capacity : {0u, 100u, static_cast<uint32_t>(whole.size()) - 1}) {
        SCOPED_TRACE(capacity);
        std::vector<char> small(capacity + 1);
        uint32_t size = capacity, written = 0;
        EXPECT_EQ(admin_->Search(q.c_str(), static_cast<uint32_t>(q.size()), 1, 5, &written,
                                 capacity > 0 ? small.data() : nullptr, &size),
                  arcsearch::kTooBig);
        // On kTooBig, size is changed from the room offered to the length of the whole page.
        EXPECT_EQ(size, whole.size());
        // Exactly the reported size has to be enough, so the page needs no extra byte for a
        // terminator.
        std::vector<char> fits(size);
        ASSERT_EQ(
            admin_->Search(q.c_str(), static_cast<uint32_t>(q.size()), 1, 5, &written, fits.data(), &size),
            0);
        EXPECT_EQ(std::string(fits.data(), size), whole);
        EXPECT_EQ(written, 5u);
    }
}

TEST_F(IndexSearchTest, RemovedConversationsAreNotCounted)
{
    std::vector<idxtest::Stored> stored;
    for (int day = 1; day <= 3; ++day)
        stored.push_back(StoreAndAdd(Secs(2006, 8, day), "compass"));
    ASSERT_EQ(admin_->UpdateIndexes(), 0);
    // The middle one is removed, using the file, item ID and summary that were kept when it was
    // stored.
    const auto& s = stored[1];
    ASSERT_EQ(admin_->RemoveItem(s.file.c_str(), reinterpret_cast<const uint8_t*>(&s.item), 16,
                                 reinterpret_cast<const uint8_t*>(s.summary.data()),
                                 static_cast<uint16_t>(s.summary.size())),
              0);
    ASSERT_EQ(admin_->UpdateIndexes(), 0);
    const std::string q = TimeQuery(Secs(2006, 8, 1, 0), Secs(2006, 8, 31), " & (compass)");
    EXPECT_EQ(CountOf(q), 2u);
    uint32_t written = 0;
    // The page has to agree with the count: a removed hit must not take up a place in it.
    Page(q, 1, 10, &written);
    EXPECT_EQ(written, 2u);
}

// A month keeps the dated hits of its recent queries between searches: pages past the newest hits whose
// values it keeps still come newest first, a month of more hits than a count dates is dated for its pages,
// and a search after an update, a removal or a compression sees the month as it is now.
TEST_F(IndexSearchTest, KeptHitsFollowTheMonthsFiles)
{
    std::vector<idxtest::Stored> stored;
    // Each conversation's time and the date its hit sorts by (an item ID ending in 0, 1 or 256 sorts by its
    // first bytes: one of these).
    std::vector<std::pair<uint32_t, uint32_t>> times;
    // Keeps times in step with stored, entry by entry. The date comes from HitDate on a hit built
    // from the same file, ID and summary, because the order follows that date and not always the
    // conversation's time.
    auto store = [&](uint32_t t) {
        stored.push_back(StoreAndAdd(t, "meadow"));
        const idxtest::Stored& s = stored.back();
        const SearchHit hit{s.file, std::string(reinterpret_cast<const char*>(&s.item), sizeof s.item), s.summary};
        times.emplace_back(t, HitDate(hit));
    };
    // Steps of 11 through 28 days store the conversations out of date order, and the i seconds
    // keep those that share a day and hour apart.
    for (int i = 0; i < 300; ++i)
        store(Secs(2006, 8, 1 + (i * 11) % 28, i % 24) + static_cast<uint32_t>(i));
    ASSERT_EQ(admin_->UpdateIndexes(), 0);
    const std::string q = TimeQuery(Secs(2006, 8, 1, 0), Secs(2006, 8, 31, 23), " & (meadow)");
    // Every hit in pages of 29 (one page across the kept values' end), newest first.
    auto listing = [&] {
        std::vector<uint32_t> all;
        // With 300 hits the pages start at 1, 30, 59 and so on up to 291, which holds the last
        // ten. The count is asked anew before each page.
        for (uint32_t first = 1; first <= CountOf(q); first += 29) {
            const std::vector<uint32_t> page = HitTimes(Page(q, first, 29));
            all.insert(all.end(), page.begin(), page.end());
        }
        return all;
    };
    auto newestFirst = [&] {
        // Sorts a copy, since times has to stay in storing order for the removal below to drop the
        // right entry.
        std::vector<std::pair<uint32_t, uint32_t>> sorted(times);
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        std::vector<uint32_t> out;
        for (const auto& [t, date] : sorted)
            out.push_back(t);
        return out;
    };
    EXPECT_EQ(listing(), newestFirst());
    EXPECT_EQ(listing(), newestFirst());  // asked again: from what the month kept

    auto remove = [&](const idxtest::Stored& s) {
        return admin_->RemoveItem(s.file.c_str(), reinterpret_cast<const uint8_t*>(&s.item), 16,
                                  reinterpret_cast<const uint8_t*>(s.summary.data()),
                                  static_cast<uint16_t>(s.summary.size()));
    };
    struct Change {
        const char* what;
        std::function<void()> run;
    };
    // The changes run in this order on the same archive, each on top of the one before, so the
    // expected count goes from 300 to 301, back to 300, and stays there.
    const Change changes[] = {
        {"a newer conversation stored and updated",
         [&] {
             // The 30th is later than the other days, which end at the 28th, so this hit goes in
             // front and moves the rest down by one.
             store(Secs(2006, 8, 30, 12));
             ASSERT_EQ(admin_->UpdateIndexes(), 0);
         }},
        {"the oldest removed",
         [&] {
             // The first one stored is from 1 August at hour 0 with no added seconds, which makes
             // it the oldest.
             ASSERT_EQ(remove(stored[0]), 0);
             times.erase(times.begin());
             ASSERT_EQ(admin_->UpdateIndexes(), 0);
         }},
        {"compressed", [&] { ASSERT_EQ(admin_->CompressIndexes(), 0); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // A failed ASSERT inside a change only leaves that lambda; the checks below still run.
        c.run();
        EXPECT_EQ(CountOf(q), times.size());
        EXPECT_EQ(listing(), newestFirst());
    }
}

TEST_F(IndexSearchTest, MissingMonthsAreNotAskedAndBadQueriesFail)
{
    StoreAndAdd(Secs(2006, 8, 3), "beacon");
    ASSERT_EQ(admin_->UpdateIndexes(), 0);
    // The range spans 45 months but only August 2006 has something stored; the months without an
    // index add nothing and cause no error.
    EXPECT_EQ(CountOf(TimeQuery(Secs(2003, 1, 1), Secs(2006, 9, 1), " & (beacon)")), 1u);
    uint32_t n = 0, written = 0, size = 100;
    char buffer[100];
    const std::string bad = "((/summary = <conv<tame >3FF36300<401C4180))";
    // Counting and paging refuse the query with the same code, so a caller can treat both alike.
    EXPECT_EQ(admin_->CountHits(bad.c_str(), static_cast<uint32_t>(bad.size()), &n),
              arcsearch::kNoTimeClause);
    EXPECT_EQ(admin_->Search(bad.c_str(), static_cast<uint32_t>(bad.size()), 1, 5, &written, buffer, &size),
              arcsearch::kNoTimeClause);
}

}  // namespace

namespace {

// A month whose hits no longer match the count taken before (an update ran in between) is told apart from
// a failure of the index, so the page can be asked again.
TEST_F(IndexSearchTest, MonthChangedSinceItsCountIsReported)
{
    for (int day = 1; day <= 4; ++day)
        StoreAndAdd(Secs(2006, 8, day), "pebble");
    ASSERT_EQ(admin_->UpdateIndexes(), 0);
    KSIndex* index = nullptr;
    // The index received here is given back by the Release at the end of the test, after the
    // enumerators that use it.
    ASSERT_EQ(admin_->Manager()->GetIndex(200608, &index), 0);
    const std::vector<uint16_t> query = CombineQuery("(/summary=<conv<qpsd<m m8)", "((pebble))");
    struct Case {
        uint32_t total;
        IndexLayerStatus rc;
    };
    // The month really has four hits, so a count of 3 is too low and one of 5 too high; each has
    // its own code.
    for (const Case& c :
         {Case{4, 0}, Case{3, rangesort::kMoreThanCounted}, Case{5, rangesort::kFewerThanCounted}}) {
        SCOPED_TRACE(c.total);
        RangeSortEnum* hits = new RangeSortEnum;
        // The first hit is counted from 0 here, unlike in Search: 1 skips 4 August, and the 2
        // takes 3 and 2 August.
        EXPECT_EQ(hits->Init(index, query.data(), 1, 2, c.total), c.rc);
        SearchHit kept[4];
        uint32_t fetched = 0;
        // Asking for four when the page has two is still a success with two fetched. After a
        // refused Init, Next gives 1 and no hits.
        EXPECT_EQ(hits->Next(4, kept, &fetched), c.rc == 0 ? 0 : 1);
        EXPECT_EQ(fetched, c.rc == 0 ? 2u : 0u);
        if (c.rc == 0) {
            EXPECT_EQ(HitDate(kept[0]), Secs(2006, 8, 3));  // the second newest first
        }
        // Released after a refused Init as well, since the object exists either way.
        hits->Release();
    }
    index->Release();
}

}  // namespace
