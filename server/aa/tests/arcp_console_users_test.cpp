// The archive search service's users as the web console's "/conns" page lists them: only users who
// logged in, named by user ID or dotted DN, with the connection's peer address, paged by offset.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/aa/arcp/arcp_console_users.h"
#include "server/aa/arcp/arcp_users.h"

namespace {

std::shared_ptr<ArcpSession> Session(const std::string& dn, const std::string& userId, uint32_t loginTime)
{
    auto s = std::make_shared<ArcpSession>();
    s->dn = dn;
    s->userId = userId;
    s->address = "127.0.0.9";
    s->clientAddress = "10.9.9.9";  // what the client claims is never shown in place of the peer
    s->loginTime = loginTime;
    return s;
}

}  // namespace

TEST(ArchiveConsoleUsers, LoggedInUsersArePagedWithTheirPeerAddress)
{
    ArcUserListCreate();
    ASSERT_EQ(ArcUserAdd("cn=alice,o=q", Session("cn=alice,o=q", "alice", 1600000000)), 0);
    ASSERT_EQ(ArcUserAdd("cn=half,o=q", Session("cn=half,o=q", "half", 0)), 0);  // not logged in yet
    ASSERT_EQ(ArcUserAdd("cn=carol,o=q", Session("cn=carol,o=q", "", 1600000100)), 0);

    bool more = true;
    auto rows = ArcUserConsolePage(0, 100, &more);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(more);
    EXPECT_EQ(rows[0].user, "alice");
    EXPECT_EQ(rows[0].address, "127.0.0.9");
    EXPECT_FALSE(rows[0].loginTime.empty());
    EXPECT_EQ(rows[1].user, ".carol.q");  // no user ID: the dotted DN

    rows = ArcUserConsolePage(0, 1, &more);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(more);
    EXPECT_EQ(rows[0].user, "alice");
    rows = ArcUserConsolePage(1, 1, &more);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(more);
    EXPECT_EQ(rows[0].user, ".carol.q");
    EXPECT_TRUE(ArcUserConsolePage(2, 10, &more).empty());
    ArcUserListDestroy();
    EXPECT_TRUE(ArcUserConsolePage(0, 10, &more).empty());  // the service stopped
}
