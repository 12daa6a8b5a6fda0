// The engine library's archive client under Wine against the archive agent of the agent fixture, in
// memory-test mode with no report allowed (every archive object's block given back): log-in and its
// refusals, a text search read down to the events of a conversation in order, a search by participant,
// and objects released after their user logged out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/QP.h"
#include "engine/tests/engine_session_fixture.h"

namespace {

using namespace qpenvtest;

// Repeats the main archive client paths through the engine's exported functions, against the agent
// and users of a shared fixture. Each test calls Start before anything else, logs in through
// ArcLogin and lets Page create, define, start and poll a search. From the page the tests go on to
// a hit, its session and its events. They release every handle they receive, before or after the
// logout, since a block left over would be reported.
constexpr uint32_t kArchiveTime = 1600000000;

class ArchiveClientWineTest : public EngineSessionTest {
  protected:
    // An empty password stands for the user's own one from the fixture, so a caller passes one
    // only to have it refused.
    QPResultCode ArcLogin(const std::string& name, QPArcUserHandle* user, const std::string& password = "")
    {
        const FixtureUser& u = fixture_.User(name);
        return QPArcLogin(u.name.c_str(), (password.empty() ? u.password : password).c_str(), nullptr, "127.0.0.1",
                          fixture_.Port("archive"), nullptr, 0, user);
    }
    // A search over September 2020 by text or participant; polled until its page comes (bounded).
    QPArcResultsHandle Page(QPArcUserHandle user, const char* text, const char* participant, QPArcSearchHandle* search,
                            uint32_t* count)
    {
        // The search handle goes to the caller, who must release it even when no page comes and
        // the result is null.
        EXPECT_EQ(QPArcCreateSearch(user, search), 0u);
        EXPECT_EQ(QPArcDefineQuery(*search, nullptr, kArchiveTime - 100, 0xFFFFFFFF, text), 0u);
        // The participant is added between definition and start: a new definition would drop it,
        // and a running search takes no changes to its query.
        if (participant != nullptr) {
            EXPECT_EQ(QPArcAddParticipant(*search, participant), 0u);
        }
        EXPECT_EQ(QPArcSearch(*search, 100, 100), 0u);
        QPArcResultsHandle results = nullptr;
        uint16_t state = 0;
        for (int i = 0; i < 400 && results == nullptr; ++i) {
            EXPECT_EQ(QPArcGetResults(*search, &state, &results, count), 0u);
            // Only states 1, 7 and 8 are worth another poll. With 25 ms between polls, 400 of them
            // wait about ten seconds.
            if (results == nullptr && state != 1 && state != 7 && state != 8) break;
            if (results == nullptr) Sleep(25);
        }
        return results;
    }
};

TEST_F(ArchiveClientWineTest, LoginNeedsPasswordAndArchiveRight)
{
    Start();
    // The second user logs in with the right password from the fixture, so the code 0xD202 comes
    // from the missing archive right and not from the password.
    const struct {
        const char* user;
        const char* password;
        QPResultCode rc;
    } cases[] = {{"w169", "wrong", 0xD149}, {"w173", "", 0xD202}};
    for (const auto& c : cases) {
        QPArcUserHandle user = nullptr;
        EXPECT_EQ(ArcLogin(c.user, &user, c.password), c.rc) << c.user;
        EXPECT_EQ(user, nullptr);
    }
}

TEST_F(ArchiveClientWineTest, TextSearchReadsTheConversationInOrder)
{
    Start();
    QPArcUserHandle user = nullptr;
    ASSERT_EQ(ArcLogin("w168", &user), 0u);
    QPArcSearchHandle search = nullptr;
    uint32_t count = 0;
    QPArcResultsHandle results = Page(user, "narwhal", nullptr, &search, &count);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(count, 2u);
    QPArcResultHandle hit = nullptr;
    // The hits may come in either order. The segment starting at kArchiveTime is kept, and the
    // other hit is released so that no block remains.
    for (uint32_t i = 0; i < count && hit == nullptr; ++i) {
        QPArcResultHandle h = nullptr;
        ASSERT_EQ(QPArcGetSearchResult(results, i, &h), 0u);
        uint32_t t = 0;
        EXPECT_EQ(QPArcGetSessionStartTime(h, &t), 0u);
        if (t == kArchiveTime) hit = h;
        else QPArcReleaseSearchResult(&h);
    }
    ASSERT_NE(hit, nullptr);
    QPArcSessionHandle session = nullptr;
    ASSERT_EQ(QPArcGetSession(hit, &session), 0u);
    uint32_t events = 0;
    ASSERT_EQ(QPArcGetEventCount(session, &events), 0u);
    // Baker has only a last name and Ann Archer a full one, so the source column mixes both kinds.
    // The first and last events carry no text.
    const struct {
        uint32_t type;
        const char* source;
        const char* text;
    } expected[] = {{1, "Baker", ""}, {6, "Ann Archer", "narwhal hello"}, {6, "Baker", "narwhal reply"}, {3, "Baker", ""}};
    // A fatal check, because the loop below uses the event index on the four expected rows.
    ASSERT_EQ(events, 4u);
    for (uint32_t i = 0; i < events; ++i) {
        QPArcEventHandle event = nullptr;
        ASSERT_EQ(QPArcGetEvent(session, i, &event), 0u);
        uint32_t type = 0;
        EXPECT_EQ(QPArcGetEventType(event, &type), 0u);
        EXPECT_EQ(type, expected[i].type) << i;
        char name[64] = {};
        uint32_t size = sizeof name;
        QPResultCode rc = QPArcGetEventSourceFullName(event, name, &size);
        // No full name is stored for this user, so the last name is tried. The size is both input
        // and output and must be set again, since the first call may have changed it.
        if (rc == 0xD10E) {
            size = sizeof name;
            rc = QPArcGetEventSourceLastName(event, name, &size);
        }
        EXPECT_EQ(rc, 0u) << i;
        EXPECT_STREQ(name, expected[i].source) << i;
        // The start value shows that an event without text clears the buffer.
        char text[64] = "x";
        EXPECT_EQ(QPArcGetEventText(event, text, sizeof text), 0u);
        EXPECT_STREQ(text, expected[i].text) << i;
        EXPECT_EQ(QPArcReleaseEvent(&event), 0u);
    }
    EXPECT_EQ(QPArcReleaseSession(&session), 0u);
    EXPECT_EQ(QPArcReleaseSearchResult(&hit), 0u);
    EXPECT_EQ(QPArcReleaseResults(&results), 0u);
    EXPECT_EQ(QPArcReleaseSearch(&search), 0u);
    EXPECT_EQ(QPArcLogout(&user), 0u);
}

TEST_F(ArchiveClientWineTest, ObjectsReleasedAfterTheLogout)
{
    Start();
    QPArcUserHandle user = nullptr;
    ASSERT_EQ(ArcLogin("w170", &user), 0u);
    QPArcSearchHandle search = nullptr;
    uint32_t count = 0;
    // The text is null, so the participant alone selects the single hit.
    QPArcResultsHandle results = Page(user, nullptr, "w167", &search, &count);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(count, 1u);
    QPArcResultHandle hit = nullptr;
    ASSERT_EQ(QPArcGetSearchResult(results, 0, &hit), 0u);
    QPArcSessionHandle session = nullptr;
    ASSERT_EQ(QPArcGetSession(hit, &session), 0u);

    EXPECT_EQ(QPArcLogout(&user), 0u);
    uint32_t n = 0;
    // The session was fetched before the logout, yet reading it now gives the not-connected code,
    // as stopping the search does.
    EXPECT_EQ(QPArcGetEventCount(session, &n), 0x890Fu);
    EXPECT_EQ(QPArcStopSearch(search), 0x890Fu);
    // The releases still succeed without a connection, and they are what gives the objects' memory
    // back.
    EXPECT_EQ(QPArcReleaseSession(&session), 0u);
    EXPECT_EQ(QPArcReleaseSearchResult(&hit), 0u);
    EXPECT_EQ(QPArcReleaseResults(&results), 0u);
    EXPECT_EQ(QPArcReleaseSearch(&search), 0u);
}

}  // namespace
