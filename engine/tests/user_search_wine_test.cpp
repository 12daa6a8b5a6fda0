// Directory user searches under Wine against the agent fixture's agent and directory, in memory-test mode
// with no report allowed: a search polled to its end gives the users found as contacts; a local stop.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/QP.h"
#include "engine/tests/engine_session_fixture.h"

namespace {

using namespace qpenvtest;

TEST_F(UserObjectsTest, SearchFindsUsersAsContactsAndStopsLocally)
{
    Modify("w97", "vqpQuery", "1");
    // Searched under the users' folder, as the fixture's scope profile says.
    const std::string suffix = Dn("w97").substr(Dn("w97").find("ou=users,") + 9);
    Modify("w97", "vqpScopeProfileDN", "cn=scope,ou=system," + suffix);
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w97", &user, fixture_.Port("tls")), 0u);
    QPSearchHandle search = nullptr, other = nullptr;
    ASSERT_EQ(QPCreateSearch(user, &search), 0u);
    ASSERT_EQ(QPCreateSearch(user, &other), 0u);
    ASSERT_EQ(QPDefineBasicQuery(search, "w9*"), 0u);
    ASSERT_EQ(QPDefineQuery(other, QP_MATCH_EQUALS, nullptr, "w96", nullptr), 0u);
    // Both started within the same second, each with an ID of its own: the agent runs the later one
    // and knows the earlier one's ID no longer.
    ASSERT_EQ(QPSearch(search), 0u);
    ASSERT_EQ(QPSearch(other), 0u);
    EXPECT_EQ(QPSearch(search), 0xD113u);
    uint16_t state = 0;
    EXPECT_EQ(QPGetSearchStatus(search, &state), 0xD114u);
    // A stopped search tells its state without asking.
    EXPECT_EQ(QPStopSearch(other), 0u);
    EXPECT_EQ(QPGetSearchStatus(other, &state), 0u);
    EXPECT_EQ(state, 4u);
    EXPECT_EQ(QPStopSearch(search), 0u);
    ASSERT_EQ(QPSearch(search), 0u);

    // Polled until the agent reports an end (bounded).
    state = 1;
    uint32_t count = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state == 1 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(QPGetSearchResults(search, QP_SEARCH_NO_INDEX, &state, nullptr, &count), 0u);
        if (state == 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(state, 5u);  // the agent's state of a search that found users
    EXPECT_EQ(count, 10u);  // w90 ... w99 (the fixture has no w9xx users)
    QPContactHandle found = nullptr;
    ASSERT_EQ(QPGetSearchResults(search, 0, nullptr, &found, nullptr), 0u);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(ContactDn(found).rfind("cn=w9", 0), 0u);
    EXPECT_EQ(QPIsContactAttached(found), 0u);
    int32_t sequence = 0;
    EXPECT_EQ(QPGetContactSequence(found, &sequence), 0u);
    EXPECT_EQ(sequence, -1);
    QPContactHandle none = nullptr;
    EXPECT_EQ(QPGetSearchResults(search, count, nullptr, &none, nullptr), 0u);
    EXPECT_EQ(none, nullptr);

    QPReleaseContact(&found);
    EXPECT_EQ(QPReleaseSearch(&search), 0u);
    EXPECT_EQ(QPReleaseSearch(&other), 0u);
    EXPECT_EQ(search, nullptr);
    EXPECT_EQ(QPLogout(&user), 0u);
}

}  // namespace
