// The agent registry: indexes per kind, refreshed registrations, removal, and the drop of agents whose
// polls fail for over 60 seconds.
#include <gtest/gtest.h>

#include "server/snmp/snmp_registry.h"

namespace {

TEST(SnmpRegistry, IndexesArePerKindNeverReusedAndRefreshKeepsThem)
{
    SnmpAgentRegistry registry;
    EXPECT_EQ(registry.Register(SNMP_AGENT_QPMA, 8311, 0, "", ""), 1);
    EXPECT_EQ(registry.Register(SNMP_AGENT_QPMA, 8321, 0, "", ""), 2);
    EXPECT_EQ(registry.Register(SNMP_AGENT_QPAA, 8311, 0, "", ""), 1);  // its own table
    // The same type and port again: the same row, with the new SSL flag and credentials.
    EXPECT_EQ(registry.Register(SNMP_AGENT_QPMA, 8311, 1, "admin", "pw"), 1);
    EXPECT_EQ(registry.size(), 3u);
    EXPECT_TRUE(registry.ReadAgent(SNMP_AGENT_QPMA, 1, [](const SnmpAgentRecord& a) {
        EXPECT_EQ(a.ssl, 1u);
        EXPECT_EQ(a.user, "admin");
        EXPECT_EQ(a.host, "127.0.0.1");
    }));
    EXPECT_EQ(registry.Register(7, 1, 0, "", ""), 0);  // unknown kind
    // Removed indexes are not given again.
    EXPECT_EQ(registry.RemoveAgent(SNMP_AGENT_QPMA, 8321), 2);
    EXPECT_EQ(registry.RemoveAgent(SNMP_AGENT_QPMA, 8321), 0);
    EXPECT_EQ(registry.Register(SNMP_AGENT_QPMA, 8321, 0, "", ""), 3);
    // Index 0 reads the most recent registration of the kind.
    EXPECT_TRUE(
        registry.ReadAgent(SNMP_AGENT_QPMA, 0, [](const SnmpAgentRecord& a) { EXPECT_EQ(a.index, 3); }));
    EXPECT_FALSE(registry.ReadAgent(SNMP_AGENT_QPMA, 2, [](const SnmpAgentRecord&) {}));
}

TEST(SnmpRegistry, NextIndexWrapsAround)
{
    SnmpAgentRegistry registry;
    for (uint16_t port = 1; port <= 7; ++port)
        registry.Register(SNMP_AGENT_QPMA, port, 0, "", "");
    for (uint16_t port : {1, 3, 4, 6})
        registry.RemoveAgent(SNMP_AGENT_QPMA, port);  // indexes 2, 5, 7 stay
    struct Case {
        uint16_t type;
        int32_t from, next;
    };
    const Case cases[] = {{SNMP_AGENT_QPMA, 0, 2},
                          {SNMP_AGENT_QPMA, 5, 7},
                          {SNMP_AGENT_QPMA, 7, 2},
                          {SNMP_AGENT_QPMA, 3, 5},
                          {SNMP_AGENT_QPAA, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(registry.GetNextMibIndex(c.type, c.from), c.next) << c.from;
    EXPECT_EQ(registry.FirstIndex(SNMP_AGENT_QPMA), 2);
}

TEST(SnmpRegistry, FailedPollsDropAnAgentAfterSixtySeconds)
{
    uint32_t now = 1000;
    SnmpAgentRegistry registry([&] { return now; });
    registry.Register(SNMP_AGENT_QPMA, 8311, 0, "", "");
    registry.Register(SNMP_AGENT_QPMA, 8312, 0, "", "");
    std::vector<SnmpPollTarget> targets = registry.PollTargets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].port, 8312);  // most recent first
    SnmpPollResult good;
    good.good = true;
    good.values.uptime = 42;
    good.ssl = 1;
    EXPECT_FALSE(registry.StorePollResult(targets[1], good, nullptr));
    // Never polled well: dropped at its first failure.
    SnmpAgentRecord removed;
    EXPECT_TRUE(registry.StorePollResult(targets[0], SnmpPollResult{}, &removed));
    EXPECT_EQ(removed.index, 2);
    // A failure within 60 s keeps the agent and its values; past 60 s drops it.
    now += 60;
    SnmpPollResult failed;
    failed.values = good.values;
    EXPECT_FALSE(registry.StorePollResult(targets[1], failed, nullptr));
    EXPECT_TRUE(registry.ReadAgent(SNMP_AGENT_QPMA, 1,
                                   [](const SnmpAgentRecord& a) { EXPECT_EQ(a.values.uptime, 42u); }));
    now += 1;
    EXPECT_TRUE(registry.StorePollResult(targets[1], failed, &removed));
    EXPECT_EQ(removed.index, 1);
    EXPECT_EQ(registry.size(), 0u);
    // Its next registration brings it back in a new row.
    bool added = false;
    EXPECT_EQ(registry.Register(SNMP_AGENT_QPMA, 8311, 0, "", "", &added), 3);
    EXPECT_TRUE(added);
    EXPECT_EQ(registry.Register(SNMP_AGENT_QPMA, 8311, 0, "", "", &added), 3);
    EXPECT_FALSE(added);
    targets = registry.PollTargets();
    // A result for an agent removed meanwhile is dropped.
    registry.RemoveAgent(SNMP_AGENT_QPMA, 8311);
    EXPECT_FALSE(registry.StorePollResult(targets[0], good, nullptr));
    EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
