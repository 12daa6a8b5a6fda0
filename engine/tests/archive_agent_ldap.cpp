// The engine's archive client natively against the archive agent program: its store prepared with
// conversations of the test directory's users, spoken to over checked TLS. Log-in, searches by text and
// by participant, pages over a range of hits, summaries, sessions and their events, conference searches,
// and the objects' state after a logout that came before their release.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/archive/archive_records.h"
#include "engine/archive/qp_archive.h"
#include "server/aa/archive/archive_indexing.h"
#include "server/aa/archive/conversation_storage.h"
#include "server/aa/archive/tests/archive_test_env.h"
#include "server/aa/store/archive_module.h"
#include "server/aa/tests/aa_test_system.h"
#include "server/base/system_paths.h"
#include "server/base/system_settings.h"
#include "tests/fixtures/agents/agent_directory_setup.h"

namespace {

using namespace qpenv;

// Three conversation segments are written to a store in this process once for the suite; each test
// then starts an agent program on that store and talks to it as a client. A login gives a user,
// the user a search, polling the search a page of results, the page a hit, the hit a session, and
// the session its events. The store must be indexed and closed, and the client's settings loaded,
// before the agent is contacted. Tests compare return codes, contents, the number of requests sent
// and what is left in the client's own tables.
constexpr char kPassphrase[] = "archive words";
// In hexadecimal this is 5F5E1000, the first part of the first session ID below; the other two
// records lie 100 and 200 seconds later (5F5E1064 and 5F5E10C8).
constexpr uint32_t kTime = 1600000000;

// Zero-padded upper-case hexadecimal, the form of the time attributes: 1600000001 gives 5F5E1001.
// Eight digits and the terminator fill the nine bytes exactly.
std::string Hex8(uint32_t t)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", t);
    return text;
}

// The participants and events are finished XML that Xml pastes in as it stands, so whoever fills
// them must escape the text first.
struct Record {
    uint32_t time;
    std::string cid, sid, participants, events;
};

std::string Xml(const Record& r)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><conv time=\"" + Hex8(r.time) + "\" cid=\"" + r.cid +
           "\" sid=\"" + r.sid + "\" ><qpsd d=\"d13\" m=\"m9\" /><part>" + r.participants + "</part>" + r.events +
           "</conv>";
}

// The result is copied before the library's block is freed. If the call fails, the test is marked
// failed and an empty string comes back instead of a null pointer reaching std::string.
std::string Sealed(const std::string& text)
{
    char* out = nullptr;
    EXPECT_EQ(EncryptEncodeAttribute(0, text.c_str(), &out), 0);
    std::string s = out != nullptr ? out : "";
    MemFree_t(&out);
    return s;
}

// The store and directory are shared by the tests, while the agent process, the client library's
// state and the settings file are set up anew for each one.
class ArchiveClientTest : public matest::AgentSuite {
  protected:
    static void SetUpTestSuite()
    {
        StartAgentSuite();
        // A fatal failure inside a called function returns only from that function, so it is
        // checked here before slapd_ and root_ are used.
        if (HasFatalFailure()) return;
        aatest::InstallCharTables(root_->path());
        // The access list names alice alone. Bob exists in the directory but has no archive right,
        // which the login test relies on.
        const std::string ldif = aatest::ArchiveSystemLdif(slapd_->suffix(), kPassphrase,
                                                           "vqpArchiveACL: " + slapd_->user_dn("alice") + "\n");
        ASSERT_TRUE(slapd_->AddLdif(ldif));
        PrepareStore();
    }

    static std::string Dn(const std::string& name) { return slapd_->user_dn(name); }
    static std::string Alice() { return "<usr uid=\"alice\" dn=\"" + Dn("alice") + "\" fn=\"Alice\" ln=\"Archer\" name=\"Alice Archer\" pidx=\"1\" />"; }
    // Bob has neither a first nor a full name here, unlike Alice. The tests use the gap to see how
    // a missing name is answered. An event points to its participant by pidx, 1 for Alice and 2
    // for Bob.
    static std::string Bob() { return "<usr uid=\"bob\" dn=\"" + Dn("bob") + "\" ln=\"Baker\" pidx=\"2\" />"; }

    // Two segments of conversation c1 (alice and bob) and one of c2 (alice and dave), stored and indexed
    // before the agent starts.
    static void PrepareStore()
    {
        const std::string t = Hex8(kTime);
        // The first record covers the special cases: an event that carries its own user (type 1),
        // a message with both a formatted and a plain text, an invitation-like event with a target
        // user (type 4), and a message whose pidx 9 matches no participant. Its six events are one
        // second apart, so a time also proves an event's position.
        const std::vector<Record> records = {
            {kTime, "c1", "[5F5E1000-11111111-22222222-3333-0001]", Alice() + Bob(),
             "<evt type=\"1\" time=\"" + t + "\" pidx=\"1\"><usr dn=\"" + Dn("bob") +
                 "\" fn=\"Bob\" ln=\"Baker\" name=\"Bob Baker\" /></evt>"
                 "<evt type=\"6\" time=\"" + Hex8(kTime + 1) + "\" pidx=\"1\"><robots_noindex><![CDATA[<b>walrus</b>\r\nmain]]>"
                 "<msg_type>1</msg_type></robots_noindex><txt>walrus a &amp; b</txt></evt>"
                 "<evt type=\"6\" time=\"" + Hex8(kTime + 2) + "\" pidx=\"2\"><txt>walrus reply</txt></evt>"
                 "<evt type=\"4\" time=\"" + Hex8(kTime + 3) + "\" pidx=\"1\"><usr dn=\"" + Dn("carol") +
                 "\" fn=\"Carol\" /></evt>"
                 "<evt type=\"6\" time=\"" + Hex8(kTime + 4) + "\" pidx=\"9\"><txt>stray words</txt></evt>"
                 "<evt type=\"3\" time=\"" + Hex8(kTime + 5) + "\" pidx=\"2\" />"},
            {kTime + 100, "c1", "[5F5E1064-11111111-22222222-3333-0002]", Alice() + Bob(),
             "<evt type=\"6\" time=\"" + Hex8(kTime + 100) + "\" pidx=\"1\"><txt>walrus again</txt></evt>"},
            {kTime + 200, "c2", "[5F5E10C8-11111111-22222222-3333-0003]",
             Alice() + "<usr uid=\"dave\" dn=\"" + Dn("dave") + "\" pidx=\"2\" />",
             "<evt type=\"6\" time=\"" + Hex8(kTime + 200) + "\" pidx=\"2\"><txt>penguin</txt></evt>"},
        };
        // Leftovers of an earlier run would change the hit counts, so the store starts empty.
        std::filesystem::remove_all(Store());
        std::filesystem::create_directories(Store());
        const std::string setting = Sealed(kPassphrase);
        const std::string store = Store();
        // The settings hold bare pointers, so the strings setting and store must stay alive as
        // locals through the start call. The passphrase is the one already given to the directory
        // entries, here in enciphered form.
        const ArcModuleSetting settings[] = {{"AM_StorePath", store.c_str()}, {"AM_Passphrase", setting.c_str()}};
        ArchiveModule* module = nullptr;
        ASSERT_EQ(QPArcModuleStart(&module, "/prog", settings, 2, nullptr), 0);
        {
            // The inner block ends the indexing object before the module it was started on is
            // stopped.
            ArchiveIndexing indexing;
            ASSERT_EQ(indexing.Start(module), 0);
            for (const Record& r : records) {
                std::vector<uint8_t> bytes = arctest::Padded(Xml(r));
                ASSERT_EQ(QPArcStoreSession(module, bytes.data(), uint32_t(bytes.size())), 0);
            }
            // One pass after the loop takes in all three sessions; a text search depends on it.
            ASSERT_EQ(indexing.Admin()->UpdateIndexes(), 0);
        }
        // The module lets go of the store here, because each test's agent process works on the
        // same directory.
        QPArcModuleStop(module);
    }
    // Built from root_, so it can be called only once the suite has started.
    static std::string Store() { return root_->path() + "/var/opt/varden/quillpost/store"; }

    void SetUp() override
    {
        AgentSuite::SetUp();
        if (HasFatalFailure()) return;
        // The agent's certificate is trusted through the system settings file.
        const std::string conf = QpSystemPath("/etc/opt/varden/quillpost/quillpost.conf");
        std::filesystem::create_directories(std::filesystem::path(conf).parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when the reload below reads it.
        std::ofstream(conf) << "client.agentcertificates = " << slapd_->ca_file() << "\n";
        QpSystemSettingsReload();
        ASSERT_EQ(QPInitialize(), 0u);
        std::vector<std::string> switches = matest::AgentSwitches(*slapd_, "cn=aa,ou=srv,ou=system," + slapd_->suffix(),
                                                                  port_, folder_.path() + "/log");
        // The plain literals are wrapped in std::string because the braced list needs one element
        // type, and the other entries are string sums.
        for (const std::string& more :
             {std::string("-ssl=enable"), "-certfile=" + slapd_->folder() + "/server.pem",
              "-keyfile=" + slapd_->folder() + "/server.key", std::string("-keypassword=key-secret-19"),
              std::string("-nosnmp"), std::string("-nomtp"), "-queue=" + folder_.path() + "/queue"})
            switches.push_back(more);
        agent_ = std::make_unique<matest::AgentProcess>(QPAA_PROGRAM, switches, folder_.path() + "/aa.out");
        // Logging in before the port answers would fail by chance, so the test waits here and
        // shows the agent's output if it does not come up.
        ASSERT_TRUE(agent_->WaitReady(port_)) << agent_->Output();
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that failed early, when there may be no agent yet. A
        // running one must exit with 0, so a bad shutdown fails the test as well.
        if (agent_ != nullptr) {
            EXPECT_EQ(agent_->Stop(), 0) << agent_->Output();
        }
        QPDeInitialize();
    }

    QPArcUserHandle Login()
    {
        QPArcUserHandle user = nullptr;
        // ASSERT macros cannot be used in a function that returns a value. A failed login
        // therefore returns whatever handle was set, and callers check it for null themselves.
        EXPECT_EQ(QPArcLogin("alice", "alice-pw", nullptr, "127.0.0.1", port_, nullptr, 0, &user), 0u);
        return user;
    }
    // Tests read this count before and after a call to show that it was answered locally, without
    // a request to the agent.
    static uint32_t Requests(QPArcUserHandle user)
    {
        auto record = ArcUsers().Find(user);
        // The count is read under the record's lock.
        std::lock_guard guard(record->lock);
        return record->transport->TransactionCount();
    }
    // A started search on the records' range: by text, or by participants.
    static QPArcSearchHandle Search(QPArcUserHandle user, const char* text, const std::vector<std::string>& users = {},
                                    uint32_t first = 1, uint32_t count = 100, uint32_t max = 100)
    {
        QPArcSearchHandle search = nullptr;
        EXPECT_EQ(QPArcCreateSearch(user, &search), 0u);
        // The range opens ten seconds before the first record and has no real upper end, so time
        // excludes none of the three records. A null text leaves the choice to the participants.
        EXPECT_EQ(QPArcDefineQuery(search, nullptr, kTime - 10, 0xFFFFFFFF, text), 0u);
        // Participants are added after the definition, since defining a query starts it afresh and
        // would drop them.
        for (const std::string& u : users) {
            EXPECT_EQ(QPArcAddParticipant(search, u.c_str()), 0u);
        }
        EXPECT_EQ(QPArcRangedSearch(search, first, count, max), 0u);
        return search;
    }
    // Polls until a page comes or the search ends (bounded).
    static QPArcResultsHandle Page(QPArcSearchHandle search, uint16_t* state, uint32_t* count)
    {
        QPArcResultsHandle results = nullptr;
        // At most 400 polls 25 ms apart, about ten seconds of waiting. The result can be null, and
        // callers must check it where they need a page.
        for (int i = 0; i < 400 && results == nullptr; ++i) {
            EXPECT_EQ(QPArcGetResults(search, state, &results, count), 0u);
            // States 1, 7 and 8 mean that polling goes on; with any other state and no page,
            // further polls would bring nothing.
            if (results != nullptr || (*state != 1 && *state != 7 && *state != 8)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return results;
    }
    static std::string Text(uint32_t (*get)(MM_VOID, uint32_t, void*, uint32_t), MM_VOID h, uint32_t i,
                            uint32_t* rc = nullptr)
    {
        // The buffer starts as "x", so an empty result shows that the getter cleared it, even when
        // it refused the call.
        char buffer[256] = "x";
        const uint32_t r = get(h, i, buffer, sizeof buffer);
        if (rc != nullptr) *rc = r;
        return buffer;
    }
    // Reads a value in two calls: the first, without a buffer, gives the size, and the second
    // fills a buffer of that size. A refusal at the first call gives an empty string and its code.
    static std::string Sized(uint32_t (*get)(MM_VOID, void*, uint32_t*), MM_VOID h, uint32_t* rc = nullptr)
    {
        uint32_t size = 0;
        uint32_t r = get(h, nullptr, &size);
        std::string text;
        if (r == 0) {
            text.resize(size);
            r = get(h, text.data(), &size);
            // The reported size includes the terminator, which is cut off here. A size of zero
            // skips strlen.
            text.resize(text.empty() ? 0 : std::strlen(text.c_str()));
        }
        if (rc != nullptr) *rc = r;
        return text;
    }

    std::unique_ptr<matest::AgentProcess> agent_;
};

TEST_F(ArchiveClientTest, LoginNeedsPasswordAndArchiveRight)
{
    struct Case {
        const char* user;
        const char* password;
        uint32_t rc;
    };
    // Alice fails on the password, with 0xD149. Bob's password is right, but he is not in the
    // access list, so he gets 0xD202.
    for (const Case& c : {Case{"alice", "wrong", 0xD149}, Case{"bob", "bob-pw", 0xD202}}) {
        // A non-null start value shows that a refused login clears the handle.
        QPArcUserHandle user = reinterpret_cast<QPArcUserHandle>(1);
        EXPECT_EQ(QPArcLogin(c.user, c.password, nullptr, "127.0.0.1", port_, nullptr, 0, &user), c.rc) << c.user;
        EXPECT_EQ(user, nullptr);
    }
    QPArcUserHandle user = Login();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(QPArcLogout(&user), 0u);
    EXPECT_EQ(user, nullptr);
}

TEST_F(ArchiveClientTest, TextSearchGivesHitsSessionsAndEventsInOrder)
{
    QPArcUserHandle user = Login();
    ASSERT_NE(user, nullptr);
    QPArcSearchHandle search = Search(user, "walrus");
    uint32_t id = 0;
    EXPECT_EQ(QPArcGetSearchID(search, &id), 0u);
    EXPECT_NE(id, 0u);
    // Started: the query stays as it is.
    EXPECT_EQ(QPArcDefineQuery(search, "bob", 0, 1, nullptr), 0xD113u);
    uint16_t state = 0;
    uint32_t count = 0;
    QPArcResultsHandle results = Page(search, &state, &count);
    ASSERT_NE(results, nullptr);
    // Both hits fit into the 100 asked for, so the first page already comes with the complete
    // state.
    EXPECT_EQ(state, QP_ARC_STATE_COMPLETE);
    // The word stands in both segments of c1; c2 speaks only of a penguin.
    EXPECT_EQ(count, 2u);
    uint32_t available = 0;
    EXPECT_EQ(QPArcGetAvailHits(results, &available), 0u);
    EXPECT_EQ(available, 2u);

    // The hit of the first segment: its summary, participants and session.
    QPArcResultHandle hit = nullptr;
    // The order of the hits is not assumed. The one starting at kTime is kept, and the other is
    // released at once.
    for (uint32_t i = 0; i < 2 && hit == nullptr; ++i) {
        QPArcResultHandle h = nullptr;
        ASSERT_EQ(QPArcGetSearchResult(results, i, &h), 0u);
        uint32_t t = 0;
        EXPECT_EQ(QPArcGetSessionStartTime(h, &t), 0u);
        if (t == kTime) hit = h;
        else QPArcReleaseSearchResult(&h);
    }
    ASSERT_NE(hit, nullptr);
    QPArcResultHandle beyond = nullptr;
    // Indexes count from zero, so 2 is the first one past a page of two.
    EXPECT_EQ(QPArcGetSearchResult(results, 2, &beyond), 0xD116u);
    // The hit is still read below, so it does not depend on the page's handle.
    EXPECT_EQ(QPArcReleaseResults(&results), 0u);

    uint32_t n = 0;
    EXPECT_EQ(QPArcGetParticipantCount(hit, &n), 0u);
    // Carol appears only inside an event and is not counted here, unlike in a conference search.
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(Text(QPArcGetParticipant, hit, 0), Dn("alice"));
    EXPECT_EQ(Text(QPArcGetParticipantFullName, hit, 0), "Alice Archer");
    uint32_t rc = 0;
    EXPECT_EQ(Text(QPArcGetParticipantFirstName, hit, 1, &rc), "");
    EXPECT_EQ(rc, 0xD10Eu);
    EXPECT_EQ(Text(QPArcGetParticipantLastName, hit, 1), "Baker");
    Text(QPArcGetParticipant, hit, 2, &rc);
    EXPECT_EQ(rc, 0xD116u);
    // The summary's text: the entity decoded.
    char summary[256] = {};
    EXPECT_EQ(QPArcGetSummaryText(hit, summary, sizeof summary), 0u);
    // rfind with position 0 tests for a beginning only, so more text may follow in the summary.
    EXPECT_EQ(std::string(summary).rfind("walrus a & b", 0), 0u) << summary;
    char small[4] = "x";
    // A buffer too small for the text is emptied and the call refused; no cut-off text is handed
    // out.
    EXPECT_EQ(QPArcGetSummaryText(hit, small, sizeof small), 0xD11Du);
    EXPECT_STREQ(small, "");

    // The session is fetched once: the second call is one more use of the same handle.
    QPArcSessionHandle session = nullptr, again = nullptr;
    ASSERT_EQ(QPArcGetSession(hit, &session), 0u);
    const uint32_t sent = Requests(user);
    ASSERT_EQ(QPArcGetSession(hit, &again), 0u);
    EXPECT_EQ(again, session);
    EXPECT_EQ(Requests(user), sent);
    // Each successful get needs its own release. This one gives back the second use, and session
    // stays valid.
    EXPECT_EQ(QPArcReleaseSession(&again), 0u);
    uint32_t start = 0;
    EXPECT_EQ(QPArcSessionGetStartTime(session, &start), 0u);
    EXPECT_EQ(start, kTime);

    uint32_t events = 0;
    ASSERT_EQ(QPArcGetEventCount(session, &events), 0u);
    ASSERT_EQ(events, 6u);
    struct Expected {
        uint32_t type;
        std::string source, target, body, plain;
    };
    // Event 0 takes its source from the user inside it, although its pidx points to Alice. Bob's
    // events 2 and 5 have no full name to show. In event 1 the formatted part becomes the body and
    // the txt element the plain text; events 2 and 4 have only the latter, so their body is empty.
    const Expected expected[] = {
        {1, "Bob Baker", "", "", ""},
        {6, "Alice Archer", "", "<b>walrus</b>\r\nmain", "walrus a & b"},
        {6, "", "", "", "walrus reply"},
        {4, "Alice Archer", "Carol", "", ""},
        {6, "", "", "", "stray words"},
        {3, "", "", "", ""},
    };
    for (uint32_t i = 0; i < events; ++i) {
        QPArcEventHandle event = nullptr;
        ASSERT_EQ(QPArcGetEvent(session, i, &event), 0u);
        uint32_t type = 0, time = 0;
        EXPECT_EQ(QPArcGetEventType(event, &type), 0u);
        EXPECT_EQ(type, expected[i].type) << i;
        EXPECT_EQ(QPArcGetEventTime(event, &time), 0u);
        EXPECT_EQ(time, kTime + i) << i;
        uint32_t src = 0, tgt = 0;
        EXPECT_EQ(Sized(QPArcGetEventSourceFullName, event, &src), expected[i].source) << i;
        EXPECT_EQ(Sized(QPArcGetEventTargetFirstName, event, &tgt), expected[i].target) << i;
        // Only the type 4 event has a target user. For the others the empty string must come with
        // the code for a missing value, not with success.
        if (expected[i].type != 4) {
            EXPECT_EQ(tgt, 0xD10Eu) << i;
        }
        EXPECT_EQ(Sized(QPArcGetEventClearText, event), expected[i].plain) << i;
        char body[128] = "x";
        // An event without a formatted text still succeeds and clears the buffer.
        EXPECT_EQ(QPArcGetEventText(event, body, sizeof body), 0u);
        EXPECT_EQ(body, expected[i].body) << i;
        EXPECT_EQ(QPArcReleaseEvent(&event), 0u);
        EXPECT_EQ(event, nullptr);
    }
    // Bob's message: the source's DN named through the session's participants, which give only his last
    // name; the stray participant index gives no source at all.
    QPArcEventHandle reply = nullptr, stray = nullptr;
    ASSERT_EQ(QPArcGetEvent(session, 2, &reply), 0u);
    EXPECT_EQ(Sized(QPArcGetEventSourceLastName, reply), "Baker");
    uint32_t size = 0;
    EXPECT_EQ(QPArcGetEventSourceLength(reply, &size), 0u);
    // The length counts the terminator, so it can be used directly as a buffer size.
    EXPECT_EQ(size, Dn("bob").size() + 1);
    ASSERT_EQ(QPArcGetEvent(session, 4, &stray), 0u);
    EXPECT_EQ(QPArcGetEventSourceLength(stray, &size), 0xD10Eu);
    QPArcEventHandle none = nullptr;
    EXPECT_EQ(QPArcGetEvent(session, 6, &none), 0xD116u);

    // The session lives on through its events after the hit and the caller let go.
    EXPECT_EQ(QPArcReleaseSession(&session), 0u);
    EXPECT_EQ(QPArcReleaseSearchResult(&hit), 0u);
    // ArcSessions is the client's own table in this process. The two events still held keep the
    // one session in it, until the second release below empties it.
    EXPECT_TRUE(ArcSessions().All().size() == 1);
    EXPECT_EQ(QPArcReleaseEvent(&reply), 0u);
    EXPECT_EQ(QPArcReleaseEvent(&stray), 0u);
    EXPECT_TRUE(ArcSessions().All().empty());

    // Complete: polls and stops send nothing more.
    const uint32_t before = Requests(user);
    QPArcResultsHandle none2 = nullptr;
    // A second poll after the only page gives success and no results, not an error.
    EXPECT_EQ(QPArcGetResults(search, &state, &none2, &count), 0u);
    EXPECT_EQ(state, QP_ARC_STATE_COMPLETE);
    EXPECT_EQ(none2, nullptr);
    EXPECT_EQ(QPArcStopSearch(search), 0u);
    EXPECT_EQ(Requests(user), before);
    EXPECT_EQ(QPArcReleaseSearch(&search), 0u);
    EXPECT_EQ(QPArcLogout(&user), 0u);
}

TEST_F(ArchiveClientTest, ParticipantSearchesAndRanges)
{
    QPArcUserHandle user = Login();
    ASSERT_NE(user, nullptr);
    struct Case {
        std::vector<std::string> users;
        uint32_t hits;
    };
    // Dave is only in c2, Bob in both segments of c1 and Alice in all three records.
    for (const Case& c : {Case{{"dave"}, 1}, Case{{"bob"}, 2}, Case{{"alice"}, 3}}) {
        QPArcSearchHandle search = Search(user, nullptr, c.users);
        uint16_t state = 0;
        uint32_t count = 0;
        QPArcResultsHandle results = Page(search, &state, &count);
        ASSERT_NE(results, nullptr) << c.users[0] << " state " << state;
        EXPECT_EQ(count, c.hits) << c.users[0];
        QPArcReleaseResults(&results);
        QPArcReleaseSearch(&search);
    }
    // Hits 2 and 3, then the last one the maximum allows (2 + 3 - 1 = 4): a page of one.
    QPArcSearchHandle search = Search(user, nullptr, {"alice"}, 2, 2, 3);
    uint16_t state = 0;
    uint32_t count = 0;
    QPArcResultsHandle results = Page(search, &state, &count);
    ASSERT_NE(results, nullptr);
    // The page is full and the maximum still allows hit 4, so the search is not complete yet.
    EXPECT_EQ(state, QP_ARC_STATE_PAGE_READY);
    EXPECT_EQ(count, 2u);
    QPArcReleaseResults(&results);
    results = Page(search, &state, &count);
    // Only three hits exist: the next page holds none and the search is complete.
    EXPECT_EQ(state, QP_ARC_STATE_COMPLETE);
    EXPECT_EQ(count, 0u);
    QPArcReleaseResults(&results);
    // Not running: a new start with the same query.
    EXPECT_EQ(QPArcSearch(search, 1, 1), 0u);
    EXPECT_EQ(QPArcRangedSearch(search, 1, 1, 1), 0xD113u);
    EXPECT_EQ(QPArcStopSearch(search), 0u);
    EXPECT_EQ(QPArcReleaseSearch(&search), 0u);

    // Defined only: a stop sends nothing; no query: no start.
    QPArcSearchHandle fresh = nullptr;
    ASSERT_EQ(QPArcCreateSearch(user, &fresh), 0u);
    const uint32_t before = Requests(user);
    EXPECT_EQ(QPArcStopSearch(fresh), 0u);
    EXPECT_EQ(QPArcSearch(fresh, 1, 1), 0xD122u);
    EXPECT_EQ(QPArcAddParticipant(fresh, ""), 0xD101u);
    // 384 characters are one too many for a user ID; 383 are still accepted.
    EXPECT_EQ(QPArcAddParticipant(fresh, std::string(384, 'u').c_str()), 0xD11Du);
    // All the refusals above were decided in the client.
    EXPECT_EQ(Requests(user), before);
    // With a query in place, the next refusal can only come from the first hit of 0, since hits
    // count from 1.
    EXPECT_EQ(QPArcDefineQuery(fresh, nullptr, 0, 0xFFFFFFFF, nullptr), 0u);
    EXPECT_EQ(QPArcRangedSearch(fresh, 0, 1, 1), 0xD101u);
    EXPECT_EQ(QPArcReleaseSearch(&fresh), 0u);
    EXPECT_EQ(QPArcLogout(&user), 0u);
}

TEST_F(ArchiveClientTest, ConferenceSearchGathersTheConversationsSessions)
{
    QPArcUserHandle user = Login();
    ASSERT_NE(user, nullptr);
    // Only the second segment contains this word, so finding the first one too must come from the
    // conversation's ID.
    QPArcSearchHandle search = Search(user, "again");
    uint16_t state = 0;
    uint32_t count = 0;
    QPArcResultsHandle results = Page(search, &state, &count);
    ASSERT_NE(results, nullptr);
    QPArcResultHandle hit = nullptr;
    ASSERT_EQ(QPArcGetSearchResult(results, 0, &hit), 0u);

    QPArcSearchHandle conference = nullptr;
    ASSERT_EQ(QPArcCreateConferenceSearch(hit, 10, 10, &conference), 0u);
    QPArcConferenceHandle sessions = nullptr;
    for (int i = 0; i < 400; ++i) {
        ASSERT_EQ(QPArcGetConferenceResults(conference, &state, &sessions, &count), 0u);
        // The loop ends on the state and not on the handle, so both are checked afterwards.
        if (state != 1 && state != 7 && state != 8) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_NE(sessions, nullptr);
    EXPECT_EQ(count, 2u) << "state " << state;
    uint32_t n = 0;
    // Both segments name alice and bob, merged once; the users inside events count too: carol, invited.
    EXPECT_EQ(QPArcConferenceGetParticipantCount(sessions, &n), 0u);
    EXPECT_EQ(n, 3u);
    uint32_t first = 0, last = 0;
    EXPECT_EQ(QPArcConferenceGetStartTime(sessions, &first), 0u);
    EXPECT_EQ(QPArcConferenceGetEndTime(sessions, &last), 0u);
    // The order in which the sessions come is not fixed, so the smaller and the larger time are
    // compared.
    EXPECT_EQ(std::min(first, last), kTime);
    EXPECT_EQ(std::max(first, last), kTime + 100);
    QPArcSessionHandle session = nullptr;
    ASSERT_EQ(QPArcConferenceGetSession(sessions, 0, &session), 0u);
    uint32_t events = 0;
    EXPECT_EQ(QPArcGetEventCount(session, &events), 0u);
    EXPECT_GT(events, 0u);
    // A conference search keeps no query.
    EXPECT_EQ(QPArcRangedSearch(conference, 1, 1, 1), 0xD122u);

    QPArcReleaseSession(&session);
    QPArcReleaseConference(&sessions);
    QPArcReleaseSearch(&conference);
    QPArcReleaseSearchResult(&hit);
    QPArcReleaseResults(&results);
    QPArcReleaseSearch(&search);
    EXPECT_EQ(QPArcLogout(&user), 0u);
}

TEST_F(ArchiveClientTest, ObjectsOutlivingTheLogoutAnswerNotConnected)
{
    QPArcUserHandle user = Login();
    ASSERT_NE(user, nullptr);
    QPArcSearchHandle search = Search(user, "walrus");
    uint16_t state = 0;
    uint32_t count = 0;
    QPArcResultsHandle results = Page(search, &state, &count);
    ASSERT_NE(results, nullptr);
    QPArcResultHandle hit = nullptr;
    ASSERT_EQ(QPArcGetSearchResult(results, 0, &hit), 0u);
    QPArcSessionHandle session = nullptr;
    ASSERT_EQ(QPArcGetSession(hit, &session), 0u);
    QPArcEventHandle event = nullptr;
    ASSERT_EQ(QPArcGetEvent(session, 0, &event), 0u);

    // The logout succeeds and clears the handle while five objects of this user are still held.
    EXPECT_EQ(QPArcLogout(&user), 0u);
    EXPECT_EQ(user, nullptr);
    uint32_t value = 0;
    QPArcResultsHandle page = nullptr;
    // Reading through any of these handles gives the not-connected code, even for data fetched
    // before the logout.
    EXPECT_EQ(QPArcGetResults(search, &state, &page, &count), 0x890Fu);
    EXPECT_EQ(QPArcStopSearch(search), 0x890Fu);
    EXPECT_EQ(QPArcGetParticipantCount(hit, &value), 0x890Fu);
    EXPECT_EQ(QPArcGetEventCount(session, &value), 0x890Fu);
    EXPECT_EQ(QPArcGetEventType(event, &value), 0x890Fu);
    QPArcSearchHandle more = nullptr;
    EXPECT_EQ(QPArcCreateConferenceSearch(hit, 1, 1, &more), 0x890Fu);
    // Releasing needs no connection and must still succeed for each object, or its record would
    // stay in the tables.
    EXPECT_EQ(QPArcReleaseEvent(&event), 0u);
    EXPECT_EQ(QPArcReleaseSession(&session), 0u);
    EXPECT_EQ(QPArcReleaseSearchResult(&hit), 0u);
    EXPECT_EQ(QPArcReleaseResults(&results), 0u);
    EXPECT_EQ(QPArcReleaseSearch(&search), 0u);
    EXPECT_TRUE(ArcSessions().All().empty());
    // The user's record must be gone too, once the last object that outlived the logout is
    // released.
    EXPECT_TRUE(ArcUsers().All().empty());
}

}  // namespace
