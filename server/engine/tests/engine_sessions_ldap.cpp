// Sessions over real sockets: the TCP agent framework serves clients on 127.0.0.1 with a small request
// handler standing in for the messaging agent (login, logout, replies under the session write lock, the
// agent's answers to callbacks 1001 and 1002), and the engine logs users in against a private directory
// server. Concurrent logins of one user, a client that stops reading while events are pushed to it,
// logout races and the wire form of an event. Every wait is bounded.
#include "server/engine/tests/session_test_agent.h"

namespace {

using namespace session_test;

TEST_F(EngineSessionsTest, WrongPasswordAndUnknownUserLookTheSameAndWaitTheSameFloor)
{
    std::vector<std::chrono::steady_clock::duration> waits;
    g_engine->failedLoginWait = [&](std::chrono::steady_clock::time_point) { waits.push_back({}); };
    Client client(port_);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.Login("sesa", "wrong"), "ERR D149");
    EXPECT_EQ(client.Login("nobody", "whatever"), "ERR D149");
    EXPECT_EQ(waits.size(), 2u);  // both failures held back to the same floor
    EXPECT_EQ(client.Login("sesa", "sesa-pw"), "OK 0");
    EXPECT_EQ(waits.size(), 2u);  // a success is not held back
}

TEST_F(EngineSessionsTest, SecondLoginTakesTheSessionOver)
{
    Client first(port_), second(port_);
    ASSERT_EQ(first.Login("sesa", "sesa-pw"), "OK 0");
    QP_UserRecord* session = Record("sesa");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(second.Login("sesa", "sesa-pw"), "OK 1");
    EXPECT_EQ(first.Next(), "EVENT 114 " + Dn("sesa"));
    EXPECT_EQ(g_takeOvers.load(), 1);
    // The old connection closing does not log the new session out.
    first.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(LoginTime("sesa"), 0u);
    // Only the bound connection logs out.
    EXPECT_TRUE(second.Send("LOGOUT"));
    EXPECT_EQ(second.Next(), "OK 0");
    EXPECT_EQ(LoginTime("sesa"), 0u);
}

TEST_F(EngineSessionsTest, ConcurrentLoginsOfOneUserLeaveOneBoundSession)
{
    constexpr int kClients = 6;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(port_));
    std::vector<std::string> replies(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] { replies[i] = clients[i]->Login("sesb", "sesb-pw"); });
    for (auto& t : threads) t.join();
    int fresh = 0, taken = 0;
    for (const auto& reply : replies) {
        fresh += reply == "OK 0";
        taken += reply == "OK 1";
    }
    EXPECT_EQ(fresh, 1);
    EXPECT_EQ(taken, kClients - 1);
    EXPECT_EQ(g_takeOvers.load(), kClients - 1);
    // Exactly one connection is still bound: closing all of them logs the session out once.
    clients.clear();
    EXPECT_TRUE(Eventually([&] { return LoginTime("sesb") == 0; }));
}

TEST_F(EngineSessionsTest, AClientThatStopsReadingIsForcedOffWithoutStallingOthers)
{
    Client stalled(port_, 4096), reader(port_);
    ASSERT_EQ(stalled.Login("sesc", "sesc-pw"), "OK 0");
    ASSERT_EQ(reader.Login("sesd", "sesd-pw"), "OK 0");
    QP_UserRecord* carol = Record("sesc");
    QP_UserRecord* dave = Record("sesd");
    const std::string big(16000, 's');
    // Push to carol from one thread until a write fails; dave keeps receiving meanwhile.
    std::atomic<RESULT> failure{0};
    std::thread pusher([&] {
        for (int i = 0; i < 2000 && failure == 0; ++i) {
            UserLockGuard lock(carol);
            RESULT rc = QP_EventStatusChange(carol, Dn("sesd").c_str(), 2, big.c_str());
            if (rc != 0) failure = rc;
        }
    });
    for (int i = 0; i < 5; ++i) {
        {
            UserLockGuard lock(dave);
            ASSERT_EQ(QP_EventStatusChange(dave, Dn("sesc").c_str(), 3, nullptr), 0);
        }
        EXPECT_EQ(reader.Next(), "EVENT 103 " + Dn("sesc"));
        reader.Read(6);  // status and the empty text's length
    }
    pusher.join();
    ASSERT_TRUE(QP_IsLostConnection(failure)) << std::hex << failure;
    {
        UserLockGuard lock(carol);
        EXPECT_FALSE(carol->connected);
        EXPECT_EQ(QP_EventStatusChange(carol, Dn("sesd").c_str(), 2, nullptr), 0x8911);  // nothing written
    }
    EXPECT_EQ(QP_ForceLogout(carol), 0);
    EXPECT_EQ(g_forcedOff.load(), 1);
    EXPECT_EQ(LoginTime("sesc"), 0u);
    EXPECT_NE(LoginTime("sesd"), 0u);
}

TEST_F(EngineSessionsTest, LogoutRacesEndInOneLoggedOutSession)
{
    for (int round = 0; round < 3; ++round) {
        auto client = std::make_unique<Client>(port_);
        ASSERT_EQ(client->Login("sesa", "sesa-pw"), "OK 0");
        QP_UserRecord* session = Record("sesa");
        std::thread closer([&] { client->Close(); });
        std::thread logout([&] { QP_Logout(session); });
        std::thread again([&] { QP_Logout(session); });
        closer.join();
        logout.join();
        again.join();
        EXPECT_TRUE(Eventually([&] { return LoginTime("sesa") == 0; }));
        EXPECT_EQ(QP_Logout(session), 0);  // a further logout changes nothing
    }
}

// A message event from a sender of four characters with a two-character body is 67 bytes.
TEST_F(EngineSessionsTest, MessageEventHasItsWireForm)
{
    Client client(port_);
    ASSERT_EQ(client.Login("sesd", "sesd-pw"), "OK 0");
    QP_UserRecord* dave = Record("sesd");
    const std::string guid = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
    QpEventConference conference{guid.c_str(), 0x10000001};
    {
        UserLockGuard lock(dave);
        ASSERT_EQ(QP_EventMessage(dave, &conference, "o=ab", "hi"), 0);
    }
    std::string bytes = client.Read(67);
    ASSERT_EQ(bytes.size(), 67u);
    std::string expected;
    auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) expected += char(v >> (8 * i));
    };
    word(108);
    word(5);
    expected += std::string("o=ab\0", 5);
    word(39);
    expected += guid + '\0';
    word(0x10000001);
    word(3);
    expected += std::string("hi\0", 3);
    EXPECT_EQ(bytes, expected);
}

}  // namespace
