// Archive searches in the background: the query text, paging one page ahead of the client, the states and
// their time rules, over a running archive module with an injected clock.
#include <gtest/gtest.h>

#include <set>

#include "server/aa/index/tests/index_test_archive.h"
#include "server/aa/search/archive_query.h"
#include "server/aa/search/client_results.h"
#include "server/aa/search/tests/archive_search_fixture.h"

namespace {

using namespace searchtest;

// ---- The query text ------------------------------------------------------------------------------------

TEST(ArchiveQueryTest, PreparedFormsOfDnsAndPhrases)
{
    // Signs and blanks between the words of a DN become "..", and a run of them becomes just one:
    // the comma and blank before "o" give a single "..".
    EXPECT_EQ(DnIndexForm("cn=John Smith, o=Sales"), "cn..John..Smith..o..Sales");
    EXPECT_EQ(DnIndexForm("cn=admin,o=corp"), "cn..admin..o..corp");
    // Words inside quotes are joined by ".." and the quotes go. Outside quotes a run of blanks or
    // tabs shrinks to one blank, also at the start and end of the text.
    EXPECT_EQ(PhraseForm("\"red  apple\" pie"), "red..apple pie");
    EXPECT_EQ(PhraseForm("  plain\t words "), " plain words ");
}

// Builds each query from plain fields, without deciphering or preparation, so the table shows what
// BuildArchiveQuery alone does. A refused request must leave the text empty as well as return its
// code.
TEST(ArchiveQueryTest, QueryTextFromTheFields)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> fields;
        RESULT rc;
        const char* text;
    };
    // Together with the clauses around it, this value makes the query longer than is accepted.
    const std::string longValue(4090, 'x');
    // Times become eight hexadecimal digits: 1072915200 is 3FF36300. They are held between 0 and
    // 7FFFFFFF, so -5 gives 00000000 and 4294967295 gives 7FFFFFFF, and numbers beyond 64 bits end
    // at the same bounds instead of wrapping. Values that would leave their clause give 0xD101.
    // Message text may hold brackets, as "(red or green) apple" does, but "a) | (b" closes one it
    // did not open and "(a" leaves one open.
    const Case cases[] = {
        {"user id",
         {{QP_A_SZ_START_TIME, "1072915200"}, {QP_A_SZ_END_TIME, "1075593600"}, {QP_A_SZ_USERID, "jdoe"}},
         0,
         "((/summary = <conv<time >3FF36300<401C4180) & (/summary = <conv<part<usr<uid jdoe))"},
        {"every kind",
         {{QP_A_SZ_START_TIME, "0"},
          {QP_A_SZ_END_TIME, "4294967295"},
          {QP_A_SZ_DN, "cn..a..o..b"},
          {QP_A_SZ_MESSAGE_BODY, "(red or green) apple"},
          {QP_A_SZ_OBJECT_ID, "[0A1B2C3D-11111111-22222222-3333-0000]"}},
         0,
         "((/summary = <conv<time >00000000<7FFFFFFF) & (/1 /summary = <conv<part<usr<dn cn..a..o..b) & "
         "(/summary = <conv<evt<txt (red or green) apple) & (/summary = <conv<cid "
         "[0A1B2C3D-11111111-22222222-3333-0000]))"},
        {"negative start",
         {{QP_A_SZ_START_TIME, "-5"}, {QP_A_SZ_END_TIME, "99"}},
         0,
         "((/summary = <conv<time >00000000<00000063))"},
        {"beyond 64 bits",
         {{QP_A_SZ_START_TIME, "-99999999999999999999999"}, {QP_A_SZ_END_TIME, "99999999999999999999999"}},
         0,
         "((/summary = <conv<time >00000000<7FFFFFFF))"},
        {"no start", {{QP_A_SZ_END_TIME, "99"}}, ARC_ERR_NO_START_TIME, ""},
        {"no end", {{QP_A_SZ_START_TIME, "99"}}, ARC_ERR_NO_END_TIME, ""},
        {"end not a number",
         {{QP_A_SZ_START_TIME, "99"}, {QP_A_SZ_END_TIME, "soon"}},
         ARC_ERR_NO_END_TIME,
         ""},
        {"too long",
         {{QP_A_SZ_START_TIME, "1"}, {QP_A_SZ_END_TIME, "2"}, {QP_A_SZ_USERID, longValue}},
         ARC_ERR_QUERY_TOO_LONG,
         ""},
        {"user id leaving its clause",
         {{QP_A_SZ_START_TIME, "1"}, {QP_A_SZ_END_TIME, "2"}, {QP_A_SZ_USERID, "x) | (/summary = <conv"}},
         0xD101,
         ""},
        {"DN with a blank",
         {{QP_A_SZ_START_TIME, "1"}, {QP_A_SZ_END_TIME, "2"}, {QP_A_SZ_DN, "cn..a b"}},
         0xD101,
         ""},
        {"conversation id with a bracket",
         {{QP_A_SZ_START_TIME, "1"}, {QP_A_SZ_END_TIME, "2"}, {QP_A_SZ_OBJECT_ID, "c1<x"}},
         0xD101,
         ""},
        {"text closing its clause",
         {{QP_A_SZ_START_TIME, "1"}, {QP_A_SZ_END_TIME, "2"}, {QP_A_SZ_MESSAGE_BODY, "a) | (b"}},
         0xD101,
         ""},
        {"text left open",
         {{QP_A_SZ_START_TIME, "1"}, {QP_A_SZ_END_TIME, "2"}, {QP_A_SZ_MESSAGE_BODY, "(a"}},
         0xD101,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request r;
        for (const auto& [tag, value] : c.fields)
            r.Text(tag, value);
        std::string text;
        EXPECT_EQ(BuildArchiveQuery(r.fields.get(), &text), c.rc);
        EXPECT_EQ(text, c.text);
    }
}

// Follows fields through deciphering, preparation, query building and enciphering. The user id
// shaped like a DN turns into a DN field in its index form, while "jdoe" stays a user id.
TEST(ArchiveQueryTest, PreparationMarksWhatItRewrote)
{
    Request r;
    r.Secret(QP_A_SZ_USERID, "cn=admin,o=corp")
        .Secret(QP_A_SZ_USERID, "jdoe")
        .Secret(QP_A_SZ_USERID, "nobody@nowhere")
        .Secret(QP_A_SZ_MESSAGE_BODY, " \"red  apple\" pie");
    ASSERT_EQ(ArcDecipherQueryFields(r.fields.get()), 0);
    // Without an engine there is no directory to ask, so "nobody@nowhere" stays a user id.
    ASSERT_EQ(ArcPrepareQueryFields(nullptr, r.fields.get()), 0);
    std::string text;
    // The times are added now and in plain form, yet their clause comes first in the query:
    // clauses are ordered by kind, not by field. For the same reason the DN stands behind both
    // user ids although its field was given first.
    r.Text(QP_A_SZ_START_TIME, "1").Text(QP_A_SZ_END_TIME, "2");
    ASSERT_EQ(BuildArchiveQuery(r.fields.get(), &text), 0);
    // The message clause has /1 here because preparation rewrote its quoted phrase; the unprepared
    // text in the table above has none. The two blanks after txt are the clause's own and the one
    // that led the text.
    EXPECT_EQ(
        text,
        "((/summary = <conv<time >00000001<00000002) & (/summary = <conv<part<usr<uid jdoe) & (/summary = "
        "<conv<part<usr<uid nobody@nowhere) & (/1 /summary = <conv<part<usr<dn cn..admin..o..corp) & (/1 "
        "/summary = <conv<evt<txt  red..apple pie))");
    // Enciphering covers the DN field that preparation made, although the client sent a user id.
    ASSERT_EQ(ArcEncipherQueryFields(r.fields.get()), 0);
    EXPECT_EQ(Deciphered(engine_fields::TextOf(*engine_fields::FindPresent(r.fields.get(), QP_A_SZ_DN))),
              "cn..admin..o..corp");
}

// ---- Searches over the archive ----------------------------------------------------------------------

TEST_F(SearchTest, PagesOfFiftyUpToTheMaximum)
{
    // Day and hour together repeat only after 168 conversations, so these 120 all have different
    // times.
    for (int i = 0; i < 120; ++i)
        Store(Secs(2006, 8, 1 + i % 28, i % 24), "jdoe", "cn=jdoe,o=corp", "quarterly figures");
    // Has the words but another user id. The expected 120 hits therefore show that both criteria
    // must hold.
    Store(Secs(2006, 8, 3), "other", "cn=other,o=corp", "quarterly figures");
    Update();
    StartMonitor();
    Request r;
    r.Pages(100, 1, 50)
        .Range(Secs(2006, 8, 1, 0), Secs(2006, 9, 1, 0))
        .Secret(QP_A_SZ_USERID, "jdoe")
        .Secret(QP_A_SZ_MESSAGE_BODY, "figures");
    const uint32_t number = Create(r);
    ASSERT_NE(number, 0u);

    Page page = Await(number);
    EXPECT_EQ(page.status, ARC_SEARCH_PAGE_READY);
    EXPECT_EQ(page.start, 1u);
    EXPECT_EQ(page.finish, 50u);
    // Counts what the search could deliver, so it is not cut to the request's maximum of 100.
    EXPECT_EQ(page.available, 120u);
    ASSERT_EQ(page.results.size(), 1u);
    EXPECT_EQ(page.Hits(), 50);

    // No new request is needed: fetching the first page lets the search run the next one, hits 51
    // to 100.
    page = Await(number);
    EXPECT_EQ(page.status, ARC_SEARCH_LAST_PAGE);  // the maximum reached
    EXPECT_EQ(page.start, 51u);
    EXPECT_EQ(page.finish, 100u);
    EXPECT_EQ(page.Hits(), 50);

    // The last page has been handed out, so a further fetch reports the end of the search with
    // code 0 and no results.
    page = Fetch(number);
    EXPECT_EQ(page.rc, 0);
    EXPECT_EQ(page.status, ARC_SEARCH_FINISHED);
    EXPECT_FALSE(page.hasResults);
}

// The search thread's idle pause is an hour here: a page that arrives at all came by the thread being woken
// for it (a created search, a fetched page), and the monitor still stops at once.
TEST_F(SearchTest, PagesWakeTheSearchThread)
{
    for (int i = 0; i < 30; ++i)
        Store(Secs(2006, 8, 1 + i % 28), "jdoe", "cn=jdoe,o=corp", "wake figures");
    Update();
    // Set before the monitor starts, so that its thread's first wait is already the long one.
    // Await gives up after a minute, far less than the pause, so a missed wake leaves the page
    // pending and fails the test.
    ArcSetSearchIdlePause(3600 * 1000);
    StartMonitor();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the thread's first pass found nothing

    // The second round finds the thread waiting again after a search has ended, and it must wake
    // for a new one then too.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Request r;
        // A maximum of 30 in steps of 10 gives three full pages, and the third is the last because
        // it reaches the maximum.
        r.Pages(30, 1, 10).Range(Secs(2006, 8, 1, 0), Secs(2006, 9, 1, 0)).Secret(QP_A_SZ_USERID, "jdoe");
        const uint32_t number = Create(r);
        ASSERT_NE(number, 0u);
        const uint32_t expected[][3] = {{ARC_SEARCH_PAGE_READY, 1, 10},
                                        {ARC_SEARCH_PAGE_READY, 11, 20},
                                        {ARC_SEARCH_LAST_PAGE, 21, 30}};
        for (const auto& [status, start, finish] : expected) {
            const Page page = Await(number);
            EXPECT_EQ(page.status, status);
            EXPECT_EQ(page.start, start);
            EXPECT_EQ(page.finish, finish);
            EXPECT_EQ(page.Hits(), 10);
        }
    }
}

TEST_F(SearchTest, ShortLastPageAndWholeSessions)
{
    for (int day = 1; day <= 3; ++day)
        Store(Secs(2006, 8, day), "jdoe", "cn=jdoe,o=corp", "weekly meeting " + std::to_string(day));
    Update();
    StartMonitor();
    Request r;
    // Type 2 asks for whole conversations, so each result is a stored record instead of one text
    // listing all hits.
    r.Number(QP_A_UW_SEARCH_TYPE, 2, FT_UW)
        .Pages(100, 1, 10)
        .Range(Secs(2006, 8, 1, 0), Secs(2006, 8, 31))
        .Secret(QP_A_SZ_MESSAGE_BODY, "meeting");
    const Page page = Await(Create(r));
    EXPECT_EQ(page.status, ARC_SEARCH_LAST_PAGE);
    EXPECT_EQ(page.start, 1u);
    // The page was asked for up to hit 10, but its end is that of the hits really found.
    EXPECT_EQ(page.finish, 3u);
    ASSERT_EQ(page.results.size(), 3u);
    // Newest first, each the stored conversation itself.
    EXPECT_NE(page.results[0].find("weekly meeting 3"), std::string::npos);
    EXPECT_NE(page.results[2].find("weekly meeting 1"), std::string::npos);
    // A record begins with its XML declaration, so nothing was put in front of it.
    EXPECT_EQ(page.results[2].rfind("<?xml", 0), 0u);
}

TEST_F(SearchTest, HitSummaryFetchesItsSession)
{
    Store(Secs(2006, 8, 4), "jdoe", "cn=jdoe,o=corp", "lighthouse keeper");
    Update();
    StartMonitor();
    Request r;
    r.Pages(10, 1, 10)
        .Range(Secs(2006, 8, 1, 0), Secs(2006, 8, 31))
        .Secret(QP_A_SZ_MESSAGE_BODY, "lighthouse");
    const Page page = Await(Create(r));
    ASSERT_EQ(page.results.size(), 1u);
    const std::string& results = page.results[0];
    const size_t from = results.find("<info>"), to = results.find("</info>");
    ASSERT_NE(from, std::string::npos);
    // The hit names its archive file by the file name alone, never by the store's path.
    for (const char* tag : {"file>", "group len="}) {
        SCOPED_TRACE(tag);
        // Each piece checked runs from the tag's opening bracket to the next one, so it takes in
        // the tag and the text behind it. The group tag is searched for with its length because
        // the name stands after that attribute.
        const size_t open = results.find(std::string("<") + tag);
        ASSERT_NE(open, std::string::npos) << results;
        const size_t end = results.find('<', open + 1);
        EXPECT_EQ(results.substr(open, end - open).find('/'), std::string::npos) << results;
        EXPECT_NE(results.substr(open, end - open).find(".maf"), std::string::npos) << results;
    }
    Request get;
    // Adding 7 takes in "</info>" itself. The summary goes back just as the search gave it, apart
    // from the enciphering.
    get.Secret(QP_A_SZ_SUMMARY_XML, results.substr(from, to + 7 - from));
    FIELD* out = nullptr;
    ASSERT_EQ(ArcGetSession(&session_, get.fields.get(), &out), 0);
    engine_fields::FieldArray reply(out);
    const std::string session =
        Deciphered(engine_fields::TextOf(*engine_fields::FindPresent(out, QP_A_SZ_SESSION_XML)));
    EXPECT_NE(session.find("lighthouse keeper"), std::string::npos);

    Request none;
    // Without a summary there is nothing to look up, and the request is refused with 0xD22C.
    EXPECT_EQ(ArcGetSession(&session_, none.fields.get(), &out), 0xD22C);
}

TEST_F(SearchTest, NoHitsGiveAnEmptyLastPage)
{
    Store(Secs(2006, 8, 4), "jdoe", "cn=jdoe,o=corp", "harbour");
    Update();
    StartMonitor();
    Request r;
    r.Pages(10, 1, 10).Range(Secs(2006, 8, 1, 0), Secs(2006, 8, 31)).Secret(QP_A_SZ_MESSAGE_BODY, "volcano");
    const Page page = Await(Create(r));
    EXPECT_EQ(page.rc, 0);
    EXPECT_EQ(page.status, ARC_SEARCH_LAST_PAGE);
    // An empty page is numbered 0 to 0, as 1 to 0 or 1 to 1 would misstate it. It is still a
    // successful last page with code 0.
    EXPECT_EQ(page.start, 0u);
    EXPECT_EQ(page.finish, 0u);
    EXPECT_FALSE(page.hasResults);
}

TEST_F(SearchTest, UnfetchedPageIsAbandonedAndStoppedSearchIsFreed)
{
    // Four hits in pages of two leave each search with a second page to come, so none of them ends
    // with its first.
    for (int day = 1; day <= 4; ++day)
        Store(Secs(2006, 8, day), "jdoe", "cn=jdoe,o=corp", "anchor");
    Update();
    StartMonitor();
    auto search = [&]() {
        Request r;
        r.Pages(10, 1, 2)
            .Range(Secs(2006, 8, 1, 0), Secs(2006, 8, 31))
            .Secret(QP_A_SZ_MESSAGE_BODY, "anchor");
        return Create(r);
    };
    const uint32_t left = search(), stopped = search(), probe = search();
    // Pages run in list order: once the probe's page is ready, so are the two before it (not fetched).
    EXPECT_EQ(Await(probe).status, ARC_SEARCH_PAGE_READY);
    // The stopped search is still known to its session right after the stop and reports that
    // state.
    Request stop;
    stop.Number(QP_A_UD_OBJECT_ID, stopped);
    ASSERT_EQ(ArcStopSearch(&session_, stop.fields.get()), 0);
    EXPECT_EQ(Fetch(stopped).status, ARC_SEARCH_STOPPED);

    // Goes one second beyond the time a ready page waits for its client. The page of `left` is
    // dropped and its search abandoned, while the stopped search is gone altogether and its number
    // answers 0xD121.
    Pass(ARC_SEARCH_PAGE_WAIT + 1);
    const Page page = Fetch(left);
    EXPECT_EQ(page.status, ARC_SEARCH_ABANDONED);
    EXPECT_FALSE(page.hasResults);
    EXPECT_EQ(Fetch(stopped).rc, 0xD121);

    // The abandoned search goes through two more stages: past the idle limit it counts as
    // finished, and past the free delay its number is unknown. Each step needs its own Pass, as
    // the monitor has to see the states one after the other.
    Pass(ARC_SEARCH_IDLE_LIMIT + 1);
    EXPECT_EQ(Fetch(left).status, ARC_SEARCH_FINISHED);
    Pass(ARC_SEARCH_FREE_DELAY + 1);
    EXPECT_EQ(Fetch(left).rc, 0xD121);
}

TEST_F(SearchTest, FailuresEndInStateFiveWithTheirCode)
{
    StartMonitor();
    struct Case {
        const char* name;
        bool start;
        const char* userId;
        RESULT rc;
    };
    // Both requests have their three page numbers, so Create accepts them. The faulty criteria
    // come to light when the search runs, and the code then arrives with the fetched page.
    const Case cases[] = {
        {"no start time", false, "jdoe", ARC_ERR_NO_START_TIME},
        {"user id leaving its clause", true, "x) | (b", 0xD101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request r;
        r.Pages(10, 1, 10)
            .Text(QP_A_SZ_END_TIME, std::to_string(Secs(2006, 8, 31)))
            .Secret(QP_A_SZ_USERID, c.userId);
        // Added for the second case alone, so that its user id is the sole cause of failure.
        if (c.start) r.Text(QP_A_SZ_START_TIME, std::to_string(Secs(2006, 8, 1)));
        const uint32_t number = Create(r);
        Page page = Await(number);
        EXPECT_EQ(page.rc, c.rc);
        EXPECT_EQ(page.status, ARC_SEARCH_FAILED);
        EXPECT_EQ(Fetch(number).rc, c.rc);  // at every fetch
    }
    // A value that cannot be deciphered fails the preparation: the search fails too, not left running.
    Request r;
    // Text puts the value in as it is, where Secret would encipher it. The time range is valid, so
    // the failure can come only from deciphering.
    r.Pages(10, 1, 10).Range(1, 2).Text(QP_A_SZ_USERID, "not enciphered");
    const Page page = Await(Create(r));
    EXPECT_EQ(page.status, ARC_SEARCH_FAILED);
    EXPECT_NE(page.rc, 0);
}

TEST_F(SearchTest, RequestsNeedTheirFields)
{
    StartMonitor();
    struct Case {
        const char* name;
        bool max, start, finish;
    };
    // Each case leaves out one of the three numbers, and each must be refused before any search
    // exists.
    for (const Case& c : {Case{"no maximum", false, true, true}, Case{"no start", true, false, true},
                          Case{"no finish", true, true, false}}) {
        SCOPED_TRACE(c.name);
        Request r;
        if (c.max) r.Number(QP_A_UD_ARC_MAX_HITS, 10);
        if (c.start) r.Number(QP_A_UD_ARC_START, 1);
        if (c.finish) r.Number(QP_A_UD_ARC_FINISH, 10);
        FIELD* fields = r.fields.release();
        EXPECT_EQ(ArcCreateSearch(&session_, &fields), 0xD10E);
        // After a refused request the array is still the caller's to free.
        FreeFields(&fields);
    }
    ArchiveSession lonely;
    FIELD* none = nullptr;
    // This session has no monitor. That is reported as 0xD201 even though the request is null too.
    EXPECT_EQ(ArcCreateSearch(&lonely, &none), 0xD201);
    Request unknown;
    // A number that no search has got, whether it is fetched or stopped, gives 0xD121. A request
    // without any number gives 0xD10E, as the last check shows.
    unknown.Number(QP_A_UD_OBJECT_ID, 777);
    FIELD* out = nullptr;
    EXPECT_EQ(ArcGetSearchResults(&session_, unknown.fields.get(), &out), 0xD121);
    FreeFields(&out);
    EXPECT_EQ(ArcStopSearch(&session_, unknown.fields.get()), 0xD121);
    Request empty;
    EXPECT_EQ(ArcStopSearch(&session_, empty.fields.get()), 0xD10E);
}

// ---- Bounds and turns --------------------------------------------------------------------------------

// A session of user `dn` over the fixture's monitor.
ArchiveSession SessionOf(ArchiveSearchMonitor* monitor, uint64_t id, const std::string& dn)
{
    // The id tells sessions apart, and the DN names the user whose open searches are counted
    // together.
    ArchiveSession session;
    session.monitor = monitor;
    session.id = id;
    session.dn = dn;
    return session;
}

// Creates a search for `session`: its code, and its number in *number.
RESULT CreateFor(ArchiveSession& session, Request& request, uint32_t* number = nullptr)
{
    // Works like the fixture's Create but returns the code instead of expecting success, for tests
    // in which a refusal is the right answer.
    FIELD* fields = request.fields.release();
    const RESULT rc = ArcCreateSearch(&session, &fields);
    engine_fields::FieldArray reply(fields);
    FIELD* id = engine_fields::FindPresent(reply.get(), QP_A_UD_OBJECT_ID);
    if (number != nullptr) *number = rc == 0 && id != nullptr ? static_cast<uint32_t>(id->value) : 0;
    return rc;
}

// This is a real fetch: if a page is ready, the call hands it out and the search moves on. A reply
// without a status reads as 0.
uint32_t StatusFor(ArchiveSession& session, uint32_t number, RESULT* rc = nullptr)
{
    Request ask;
    ask.Number(QP_A_UD_OBJECT_ID, number);
    FIELD* out = nullptr;
    const RESULT result = ArcGetSearchResults(&session, ask.fields.get(), &out);
    if (rc != nullptr) *rc = result;
    engine_fields::FieldArray reply(out);
    FIELD* status = engine_fields::FindPresent(reply.get(), QP_A_UW_STATUS);
    return status != nullptr ? static_cast<uint32_t>(status->value) : 0;
}

TEST_F(SearchTest, OpenSearchesAreBoundedPerUserAndInAll)
{
    StartMonitor();
    // Nothing is stored in this test; the searches find no hits and still count as open.
    auto search = [](ArchiveSession& session, uint32_t* number = nullptr) {
        Request r;
        r.Pages(10, 1, 10).Range(Secs(2006, 8, 1, 0), Secs(2006, 8, 31));
        return CreateFor(session, r, number);
    };
    // Each user searches from two sessions; the bound is the user's, not the session's.
    const size_t users = ARC_SEARCH_TOTAL_MAX / ARC_SEARCH_USER_MAX;
    std::vector<ArchiveSession> sessions;
    // Makes one user more than is needed to fill the agent. User u has the sessions at 2u and 2u +
    // 1, so the extra user's first session is at 2 * users.
    for (size_t u = 0; u <= users; ++u)
        for (uint64_t k = 0; k < 2; ++k)
            sessions.push_back(
                SessionOf(monitor_, 10 + 2 * u + k, "cn=user" + std::to_string(u) + ",o=corp"));
    std::vector<uint32_t> ended;
    uint32_t kept = 0;
    for (size_t u = 0; u < users; ++u) {
        for (size_t i = 0; i < ARC_SEARCH_USER_MAX; ++i) {
            uint32_t number = 0;
            // Alternates between the user's two sessions. For the first user the even turns belong
            // to the session that is ended later, and `kept` holds a number from the other one.
            ASSERT_EQ(search(sessions[2 * u + i % 2], &number), 0);
            if (u == 0 && i % 2 == 0) ended.push_back(number);
            if (u == 0 && i % 2 == 1) kept = number;
        }
        // Both sessions are refused, whichever made the searches. For the last user the agent is
        // full as well, and the user's own bound is still the one reported.
        EXPECT_EQ(search(sessions[2 * u]), ARCP_ERR_USER_SEARCHES);
        EXPECT_EQ(search(sessions[2 * u + 1]), ARCP_ERR_USER_SEARCHES);
    }
    // A user with no search open meets the agent's bound.
    EXPECT_EQ(search(sessions[2 * users]), ARCP_ERR_AGENT_SEARCHES);

    // The end of a session ends its searches, and they no longer count.
    ArcEndSearches(&sessions[0]);
    // Ended searches can still be asked about by their session, although they have given up their
    // places.
    for (uint32_t number : ended)
        EXPECT_EQ(StatusFor(sessions[0], number), ARC_SEARCH_STOPPED);
    // Shows that places came free in both counts: for the user who was held back by the agent's
    // bound, and for the first user through the session that stays.
    EXPECT_EQ(search(sessions[2 * users]), 0);
    EXPECT_EQ(search(sessions[1]), 0);
    // The user's other session keeps its searches.
    EXPECT_NE(StatusFor(sessions[1], kept), ARC_SEARCH_STOPPED);
}

// Many searches of one user do not hold up another user's: the search thread serves the users in turn.
TEST_F(SearchTest, UsersAreServedInTurn)
{
    for (int i = 0; i < 40; ++i)
        Store(Secs(2006, 8, 1 + i % 28, i % 24), "jdoe", "cn=jdoe,o=corp", "tide table " + std::to_string(i));
    Update();
    StartMonitor();
    auto whole = [](ArchiveSession& session, uint32_t* number) {
        Request r;
        // Whole conversations, all 40 on one page, make each search long enough that the order of
        // the turns can be seen.
        r.Number(QP_A_UW_SEARCH_TYPE, 2, FT_UW)
            .Pages(40, 1, 40)
            .Range(Secs(2006, 8, 1, 0), Secs(2006, 8, 31))
            .Secret(QP_A_SZ_MESSAGE_BODY, "tide");
        return CreateFor(session, r, number);
    };
    ArchiveSession busy = SessionOf(monitor_, 1, "cn=busy,o=corp");
    ArchiveSession other = SessionOf(monitor_, 2, "cn=other,o=corp");
    // Fills the busy user's bound before the other user asks, so serving strictly in order of
    // creation would put the other search last.
    std::vector<uint32_t> many(ARC_SEARCH_USER_MAX);
    for (uint32_t& number : many)
        ASSERT_EQ(whole(busy, &number), 0);
    uint32_t mine = 0;
    ASSERT_EQ(whole(other, &mine), 0);
    // Watched closely, so that the busy user's later turns are not counted.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    uint32_t status = ARC_SEARCH_PENDING;
    while ((status == ARC_SEARCH_PENDING || status == ARC_SEARCH_RUNNING) &&
           std::chrono::steady_clock::now() < until)
        status = StatusFor(other, mine);
    EXPECT_EQ(status, ARC_SEARCH_LAST_PAGE);
    size_t served = 0;
    // Whatever has left the pending state counts, so a search that is running now is included.
    for (uint32_t number : many)
        served += StatusFor(busy, number) != ARC_SEARCH_PENDING;
    // One turn of the busy user's went first, a second when a walk began while the searches were made, a
    // third may be running now; without turns all of them would be done.
    EXPECT_LE(served, 3u);
}

// A page of whole sessions holds at most ARC_SEARCH_PAGE_BYTES of them; the next page goes on after it.
TEST_F(SearchTest, PageOfWholeSessionsIsBoundInBytes)
{
    // Large conversations of few words, which index quickly.
    const std::string blanks(100000, ' ');
    // Each conversation is larger than the 100000 blanks, so this many exceed the byte bound of
    // one page and at least two pages are needed.
    const int conversations = static_cast<int>(ARC_SEARCH_PAGE_BYTES / blanks.size()) + 6;
    for (int i = 0; i < conversations; ++i)
        Store(Secs(2006, 8, 1 + i % 28, i % 24), "jdoe", "cn=jdoe,o=corp",
              "bulk" + std::to_string(i) + " word5" + blanks + "end");
    Update();
    StartMonitor();
    Request r;
    r.Number(QP_A_UW_SEARCH_TYPE, 2, FT_UW)
        .Pages(1000, 1, 100)
        .Range(Secs(2006, 8, 1, 0), Secs(2006, 8, 31))
        .Secret(QP_A_SZ_MESSAGE_BODY, "word5");
    const uint32_t number = Create(r);
    std::set<std::string> seen;
    int pages = 0;
    for (uint32_t next = 1;; ++pages) {
        const Page page = Await(number);
        ASSERT_EQ(page.rc, 0);
        ASSERT_TRUE(page.status == ARC_SEARCH_PAGE_READY || page.status == ARC_SEARCH_LAST_PAGE)
            << page.status;
        // A page cut short by the byte bound must not lose hits: the next one starts right behind
        // the last one delivered.
        EXPECT_EQ(page.start, next);
        size_t bytes = 0;
        for (const std::string& session : page.results) {
            bytes += session.size();
            // Eight characters take in the number and what follows it, so "bulk1 wo" and "bulk12
            // w" stay different entries.
            seen.insert(session.substr(session.find("bulk"), 8));
        }
        EXPECT_LE(bytes, ARC_SEARCH_PAGE_BYTES);
        // The reported end must fit the sessions really delivered, not the 100 that were asked
        // for.
        EXPECT_EQ(page.results.size(), page.finish - page.start + 1);
        next = page.finish + 1;
        if (page.status == ARC_SEARCH_LAST_PAGE) break;
    }
    // `pages` is not raised for the last page, because the loop is left before its increment. A
    // value above 0 therefore means at least two pages.
    EXPECT_GT(pages, 0);
    EXPECT_EQ(seen.size(), size_t(conversations));
}

// While the month indexes are rebuilt they hold part of the archive: a search says so instead of ending
// with what it found.
TEST_F(SearchTest, SearchDuringARebuildSaysSo)
{
    Store(Secs(2006, 8, 4), "jdoe", "cn=jdoe,o=corp", "lantern");
    Update();
    StartMonitor();
    auto lantern = [this]() {
        Request r;
        r.Pages(10, 1, 10)
            .Range(Secs(2006, 8, 1, 0), Secs(2006, 8, 31))
            .Secret(QP_A_SZ_MESSAGE_BODY, "lantern");
        return Await(Create(r));
    };
    Page during;
    // The search is made and awaited inside the event callback, so it runs after the rebuild has
    // begun. Its page is kept for the checks that follow the rebuild.
    indexing_->Admin()->SetEventSink([&](uint32_t, const KSEvent& e) {
        if (e.event == ksadmin::kRebuildStarted) during = lantern();
    });
    ASSERT_EQ(indexing_->Admin()->RebuildIndexes(), 0);
    EXPECT_EQ(during.status, ARC_SEARCH_FAILED);
    EXPECT_EQ(during.rc, 0xD240);
    // The same search succeeds once the rebuild is over, so the failure came from the rebuild and
    // not from the query or the data.
    const Page after = lantern();
    EXPECT_EQ(after.status, ARC_SEARCH_LAST_PAGE);
    EXPECT_EQ(after.Hits(), 1);
}

// The text of a search is looked for in the messages, not in the identifiers and DNs that every record
// carries too.
TEST_F(SearchTest, TextIsSoughtInMessagesOnly)
{
    const uint32_t time = Secs(2006, 8, 4);
    // The serial 0xDEAD puts DEAD at the end of the first record's sid, while the second has the
    // word in its message. The records are built here because Store chooses its own serials.
    for (const auto& [serial, words] : {std::pair{0xDEAD, "harbour lights"}, std::pair{7, "dead battery"}}) {
        std::vector<uint8_t> bytes =
            arctest::Padded(Record(time, serial, "jdoe", "cn=jdoe,ou=users,o=corp", words));
        ASSERT_EQ(QPArcStoreSession(module_, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    }
    Update();
    // The identifiers are in the index: a query without the message context finds them.
    KSIndex* month = nullptr;
    // Months are named by year and month in one number: 200608 is August 2006.
    ASSERT_EQ(indexing_->Admin()->Manager()->GetIndex(200608, &month), 0);
    uint32_t raw = 0;
    EXPECT_EQ(month->CountHits(idxtest::Query("dead").data(), &raw), 0);
    month->Release();
    // Two records, one found by its identifier and one by its text. Without this check the single
    // hit below could also mean that identifiers are not indexed at all.
    EXPECT_EQ(raw, 2u);

    StartMonitor();
    struct Case {
        const char* text;
        int hits;
    };
    // "dead" must now find one record instead of two. The words with 0 hits stand in the user id
    // or DN of both records, so a search that left the messages would find them.
    const Case cases[] = {{"dead", 1}, {"battery", 1}, {"harbour", 1}, {"users", 0},
                          {"ou", 0},   {"cn", 0},      {"corp", 0},    {"jdoe", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Request r;
        r.Pages(10, 1, 10).Range(Secs(2006, 8, 1, 0), Secs(2006, 8, 31)).Secret(QP_A_SZ_MESSAGE_BODY, c.text);
        const Page page = Await(Create(r));
        EXPECT_EQ(page.rc, 0);
        EXPECT_EQ(page.Hits(), c.hits);
    }
}

TEST(ClientResultsTest, MalformedResultsAreNotGivenOut)
{
    // The path loses its 4 leading characters, so every length around it must shrink as well: the
    // group from 12 to 8 and the iteminfo from 38 to 34. The item holds no path and keeps its
    // length.
    const std::string good =
        "<searchresults>\n<hit number=\"1\">\n<group len=\"12\">\n/st/0001.maf\n</group>\n"
        "<item len=\"1\">\ni\n</item>\n<iteminfo len=\"38\">\n<info><file>/st/0001.maf</file></info>\n"
        "</iteminfo>\n</hit>\n</searchresults>\n";
    std::string out;
    ASSERT_TRUE(ArcResultsForClient(good, &out));
    EXPECT_EQ(out,
              "<searchresults>\n<hit number=\"1\">\n<group len=\"8\">\n0001.maf\n</group>\n"
              "<item len=\"1\">\ni\n</item>\n<iteminfo len=\"34\">\n<info><file>0001.maf</file></info>\n"
              "</iteminfo>\n</hit>\n</searchresults>\n");
    // The lengths are in turn beyond the text, empty, too small for what stands before the closing
    // tag, and 2 to the power of 64 plus 1, which would wrap to 1 in 64 bits.
    for (const std::string& bad : {std::string("<group len=\"99\">\n/st/0001.maf\n</group>"),
                                   std::string("<group len=\"\">\nx\n</group>"),
                                   std::string("<iteminfo len=\"3\">\n<info>\n</iteminfo>"),
                                   std::string("<group len=\"18446744073709551617\">\n")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ArcResultsForClient(bad, &out));
        // The output still holds the good result from before, so the failed call has to empty it.
        EXPECT_EQ(out, "");
    }
}

TEST_F(SearchTest, HugePageIsCut)
{
    for (int day = 1; day <= 3; ++day)
        Store(Secs(2006, 8, day), "jdoe", "cn=jdoe,o=corp", "compass");
    Update();
    StartMonitor();
    Request r;
    // Both numbers lie near the top of 32 bits. The page must be sized by the three hits that
    // exist and not by the range asked for.
    r.Pages(0xFFFFFFFFu, 1, 0xFFFFFFF0u)
        .Range(Secs(2006, 8, 1, 0), Secs(2006, 8, 31))
        .Secret(QP_A_SZ_MESSAGE_BODY, "compass");
    const Page page = Await(Create(r));
    EXPECT_EQ(page.status, ARC_SEARCH_LAST_PAGE);
    EXPECT_EQ(page.finish, 3u);
    EXPECT_EQ(page.Hits(), 3);
}

}  // namespace

TEST_F(SearchTest, AnotherSessionNeitherReadsNorStopsASearch)
{
    Store(Secs(2006, 8, 1), "jdoe", "cn=jdoe,o=corp", "compass");
    Update();
    StartMonitor();
    // Set before the search is created, since a search belongs to the session that made it.
    session_.id = 1;
    Request r;
    r.Pages(10, 1, 10).Range(Secs(2006, 1, 1), Secs(2006, 12, 1)).Secret(QP_A_SZ_MESSAGE_BODY, "compass");
    const uint32_t number = Create(r);
    ArchiveSession other;
    other.monitor = monitor_;
    // Both sessions share the monitor and have no DN set, so the id alone separates them. The
    // answer 0xD121 is the same as for a number that does not exist.
    other.id = 2;
    Request ask;
    ask.Number(QP_A_UD_OBJECT_ID, number);
    FIELD* out = nullptr;
    EXPECT_EQ(ArcGetSearchResults(&other, ask.fields.get(), &out), 0xD121);
    FreeFields(&out);
    EXPECT_EQ(ArcStopSearch(&other, ask.fields.get()), 0xD121);
    // The refused calls changed nothing: the owner still receives its page with the hit.
    const Page page = Await(number);
    EXPECT_EQ(page.status, ARC_SEARCH_LAST_PAGE);
    EXPECT_EQ(page.Hits(), 1);
}
