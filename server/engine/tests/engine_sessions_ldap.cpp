// Sessions over real sockets: the TCP agent framework serves clients on 127.0.0.1 with a small request
// handler standing in for the messaging agent (login, logout, replies under the session write lock, the
// agent's answers to callbacks 1001 and 1002), and the engine logs users in against a private directory
// server. Concurrent logins of one user, a client that stops reading while events are pushed to it,
// logout races and the wire form of an event. Every wait is bounded.
#include "server/engine/tests/session_test_agent.h"
#include "server/engine/user_accessors.h"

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

TEST_F(EngineSessionsTest, AClientThatStopsReadingIsEndedWithoutStallingOthers)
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
    // The writer ended the connection where the write failed; its closing ended the session, with no
    // forced logout by callback 1002 besides.
    EXPECT_TRUE(Eventually([&] { return LoginTime("sesc") == 0; }));
    EXPECT_EQ(g_forcedOff.load(), 0);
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

// Presence between three users on real sockets: the login reply carries each contact's status, watchers
// receive status changes, and a user put on the deny list learns status 0 once and nothing after.
TEST_F(EngineSessionsTest, WatchersSeeStatusChangesUntilDenied)
{
    Client b(port_), a(port_), c(port_);
    ASSERT_EQ(b.Login("prb", "prb-pw"), "OK 0");
    ASSERT_EQ(b.Send("STATUS 3 meeting") ? b.Next() : "", "OK 0");
    EXPECT_EQ(a.Login("pra", "pra-pw"), "OK 0 " + Dn("prb") + "=3 " + Dn("gone") + "=6");
    EXPECT_EQ(c.Login("prc", "prc-pw"), "OK 0 " + Dn("prb") + "=3");
    // The agent registers the watchers after it sent the login reply.
    auto watching = [&](const std::string& watcher) {
        UserLockGuard lock(Record("prb"));
        return QP_WatcherCount(Record("prb"), Record(watcher)) == 1;
    };
    ASSERT_TRUE(Eventually([&] { return watching("pra") && watching("prc"); }));

    ASSERT_EQ(b.Send("STATUS 4 lunch") ? b.Next() : "", "OK 0");
    EXPECT_EQ(a.NextStatus(), "EVENT 103 " + Dn("prb") + " 4 lunch");
    EXPECT_EQ(c.NextStatus(), "EVENT 103 " + Dn("prb") + " 4 lunch");

    // A status no client knows is refused and reaches nobody.
    ASSERT_EQ(b.Send("STATUS 7") ? b.Next() : "", "ERR D101");

    ASSERT_EQ(b.Send("DENY " + Dn("pra")) ? b.Next() : "", "OK 0");
    EXPECT_EQ(a.NextStatus(), "EVENT 103 " + Dn("prb") + " 0 ");
    ASSERT_EQ(b.Send("STATUS 2") ? b.Next() : "", "OK 0");
    EXPECT_EQ(c.NextStatus(), "EVENT 103 " + Dn("prb") + " 2 ");
    // The denied user's next item is its own reply: no status of prb came in between.
    ASSERT_TRUE(a.Send("PING"));
    EXPECT_EQ(a.NextStatus(), "OK 0");
    FIELD* view = nullptr;
    ASSERT_EQ(QP_GetStatus(Dn("pra").c_str(), Record("prb"), &view), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(LocateFieldExact(QP_A_SZ_STATUS, view)->value), "0");
    FreeFields(&view);
    ASSERT_EQ(b.Send("DENY " + Dn("pra")) ? b.Next() : "", "ERR D127");
    ASSERT_EQ(b.Send("DENY " + Dn("prb")) ? b.Next() : "", "ERR D128");

    // At logout the remaining watcher sees prb go offline.
    ASSERT_TRUE(b.Send("LOGOUT"));
    EXPECT_EQ(b.Next(), "OK 0");
    EXPECT_EQ(c.NextStatus(), "EVENT 103 " + Dn("prb") + " 1 ");
}

// What a client may write about itself: its own settings, never rights or policy values, never what the
// administrator locked; a write the directory refuses leaves the cached settings as they were.
TEST_F(EngineSessionsTest, ClientsWriteOnlyTheirOwnUnlockedSettings)
{
    Client a(port_), c(port_), s(port_);
    ASSERT_EQ(a.Login("pra", "pra-pw").substr(0, 4), "OK 0");
    ASSERT_EQ(c.Login("prc", "prc-pw").substr(0, 4), "OK 0");
    ASSERT_EQ(s.Login("sesa", "sesa-pw"), "OK 0");
    struct Case {
        Client* client;
        const char* attribute;
        const char* value;
        const char* reply;
    } cases[] = {
        {&a, "vqpClientSettings", "sound:off", "OK 0"},
        {&a, "vqpArchive", "0", "ERR D11C"},
        {&a, "vqpServices", "1", "ERR D11C"},
        {&a, "vqpLockedAttrList", "vqpArchive", "ERR D11C"},
        {&a, "vqpPolicyDN", "cn=default,ou=qp", "ERR D11C"},
        {&a, "vqpBlockingAdminAllowList", "cn=x", "ERR D11C"},
        {&c, "vqpClientSettings", "sound:off", "ERR D11C"},  // locked by prc's policy
    };
    for (const Case& t : cases) {
        ASSERT_TRUE(t.client->Send(std::string("SET ") + t.attribute + " " + t.value));
        EXPECT_EQ(t.client->Next(), t.reply) << t.attribute;
    }
    auto clientSettings = [&](const std::string& user) {
        UserLockGuard lock(Record(user));
        FIELD* list = LocateFieldExact(QP_A_FA_CLIENT_SETTINGS, Record(user)->settings);
        return list != nullptr && list->type == FT_FA ? field_test::Render(reinterpret_cast<FIELD*>(list->value))
                                                      : std::string();
    };
    EXPECT_EQ(clientSettings("pra"), "sound=off");
    EXPECT_EQ(clientSettings("prc"), "");

    // sesa's entry cannot hold client settings: the directory refuses and the cache stays as it was.
    std::string before;
    {
        UserLockGuard lock(Record("sesa"));
        before = field_test::Render(Record("sesa")->settings);
    }
    ASSERT_TRUE(s.Send("SET vqpClientSettings sound:off"));
    EXPECT_NE(s.Next(), "OK 0");
    {
        UserLockGuard lock(Record("sesa"));
        EXPECT_EQ(field_test::Render(Record("sesa")->settings), before);
    }
}

// A password change names the session user's own DN and needs the change enabled.
TEST_F(EngineSessionsTest, PasswordChangeOnlyForTheUserItself)
{
    Client a(port_);
    ASSERT_EQ(a.Login("pra", "pra-pw").substr(0, 4), "OK 0");
    QP_UserRecord* pra = Record("pra");
    Fields other, own;
    other.Text(QP_A_SZ_DN, Dn("prb")).Text(QP_A_SZ_CREDENTIALS, "pra-pw");
    own.Text(QP_A_SZ_DN, Dn("pra")).Text(QP_A_SZ_CREDENTIALS, "pra-pw");
    EXPECT_EQ(QP_UpdateCredentials(pra, 1, own.get()), 0xD11C);  // vqpPasswordChange not set
    {
        UserLockGuard lock(pra);
        ASSERT_EQ(engine_fields::AddTextField(&pra->settings, ATTR_PASSWORD_CHANGE, "1", FT_SZ), 0);
    }
    EXPECT_EQ(QP_UpdateCredentials(pra, 1, other.get()), 0xD131);
    EXPECT_EQ(QP_UpdateCredentials(pra, 0, own.get()), 0xD10E);  // plain fields only over SSL
    EXPECT_EQ(QP_UpdateCredentials(pra, 1, own.get()), 0);       // no new password: checked only
    Fields wrong;
    wrong.Text(QP_A_SZ_DN, Dn("pra")).Text(QP_A_SZ_CREDENTIALS, "nope");
    EXPECT_NE(QP_UpdateCredentials(pra, 1, wrong.get()), 0);
}

// Folders and contacts: positions among siblings, duplicates, and a folder deleted with what it holds.
TEST_F(EngineSessionsTest, ContactListFoldersAndContacts)
{
    Client d(port_);
    ASSERT_EQ(d.Login("prd", "prd-pw"), "OK 0");
    QP_UserRecord* prd = Record("prd");
    auto folder = [&](const std::string& name, const std::string& parent, std::string* id) {
        Fields request;
        request.Text(QP_A_SZ_DISPLAY_NAME, name).Text(QP_A_SZ_PARENT_ID, parent);
        RESULT rc = QP_CreateFolder(prd, request.out());
        if (rc == 0 && id != nullptr) *id = reinterpret_cast<const char*>(LocateFieldExact(QP_A_SZ_OBJECT_ID, request.get())->value);
        return rc;
    };
    auto contact = [&](const std::string& user, const std::string& parent, const char* position, std::string* change) {
        Fields request;
        request.Text(QP_A_SZ_DN, Dn(user)).Text(QP_A_SZ_DISPLAY_NAME, user).Text(QP_A_SZ_PARENT_ID, parent);
        if (position != nullptr) request.Text(QP_A_SZ_SEQUENCE_NUMBER, position);
        RESULT rc = QP_CreateContact(prd, request.out());
        if (change != nullptr) *change = field_test::Render(request.get());
        return rc;
    };
    std::string team, inner;
    ASSERT_EQ(folder("Team", "0", &team), 0);
    EXPECT_EQ(folder("team", "0", nullptr), 0xD126);
    EXPECT_EQ(folder("a;b", "0", nullptr), 0xD105);
    ASSERT_EQ(folder("Inner", team, &inner), 0);
    std::string change;
    ASSERT_EQ(contact("sesa", team, "0", &change), 0);
    // The folder Inner held position 0: it moves to 1, the new contact takes 0.
    ASSERT_EQ(contact("sesb", inner, nullptr, nullptr), 0);
    ASSERT_EQ(contact("sesc", inner, nullptr, nullptr), 0);
    EXPECT_EQ(contact("sesc", inner, nullptr, nullptr), 0xD127);
    EXPECT_EQ(contact("prd", "0", nullptr, nullptr), 0xD128);
    // Each result carries the contact's list change and new object ID before its DN.
    EXPECT_NE(change.find("RESULTS{FA_CONTACT_LIST{"), std::string::npos) << change;
    EXPECT_NE(change.find(",SZ_OBJECT_ID=3,SZ_DN~" + Dn("sesa")), std::string::npos) << change;
    {
        UserLockGuard lock(prd);
        std::string list = field_test::Render(LocateFieldExact(QP_A_FA_CONTACT_LIST, prd->settings));
        EXPECT_NE(list.find("FA_CONTACT{SZ_OBJECT_ID=3,SZ_PARENT_ID=" + team + ",SZ_SEQUENCE_NUMBER=0,"),
                  std::string::npos) << list;
        EXPECT_NE(list.find("FA_FOLDER{SZ_OBJECT_ID=" + inner + ",SZ_PARENT_ID=" + team + ",SZ_SEQUENCE_NUMBER=1,"),
                  std::string::npos) << list;
        EXPECT_EQ(prd->contactCount, 3u);
        EXPECT_EQ(prd->folderCount, 2u);
    }
    // sesc moves to the front of Inner: sesb follows it.
    {
        field_test::FieldArray item, list;
        for (const auto& [tag, value] : {std::pair<const char*, std::string>{QP_A_SZ_OBJECT_ID, "5"},
                                         {QP_A_SZ_PARENT_ID, inner}, {QP_A_SZ_SEQUENCE_NUMBER, "1"},
                                         {QP_A_SZ_TYPE, "2"}, {QP_A_SZ_DN, Dn("sesc")},
                                         {QP_A_SZ_DISPLAY_NAME, "sesc"}})
            field_test::AddText(item.out(), tag, value);
        field_test::AddNested(list.out(), QP_A_FA_CONTACT, item, FT_FA, FM_DELETE_VALUES);
        Fields request;
        field_test::AddNested(request.out(), QP_A_FA_CONTACT_LIST, list);
        request.Text(QP_A_SZ_SEQUENCE_NUMBER, "0");
        ASSERT_EQ(QP_UpdateSequence(prd, request.out()), 0);
        UserLockGuard lock(prd);
        std::string moved = field_test::Render(LocateFieldExact(QP_A_FA_CONTACT_LIST, prd->settings));
        EXPECT_NE(moved.find("FA_CONTACT{SZ_OBJECT_ID=5,SZ_PARENT_ID=" + inner + ",SZ_SEQUENCE_NUMBER=0,"),
                  std::string::npos) << moved;
        EXPECT_NE(moved.find("FA_CONTACT{SZ_OBJECT_ID=4,SZ_PARENT_ID=" + inner + ",SZ_SEQUENCE_NUMBER=1,"),
                  std::string::npos) << moved;
    }
    // prd follows the contacts it added: a status change of sesa reaches it.
    Fields status;
    status.Text(QP_A_SZ_STATUS, "5");
    ASSERT_EQ(QP_SetStatus(Record("sesa"), status.get()), 0);
    EXPECT_EQ(d.NextStatus(), "EVENT 103 " + Dn("sesa") + " 5 ");

    Fields remove;
    remove.Text(QP_A_SZ_OBJECT_ID, team);
    ASSERT_EQ(QP_DeleteContact(prd, remove.out()), 0);
    const std::string removed = field_test::Render(remove.get());
    // Inner's contents, Inner, sesa, then Team itself, all deleted.
    for (const std::string& part : {std::string("=sesb"), std::string("=sesc"), std::string("=Inner"),
                                    std::string("=sesa"), std::string("=Team")})
        EXPECT_NE(removed.find(part), std::string::npos) << removed;
    EXPECT_LT(removed.find("=Inner"), removed.find("=Team"));
    UserLockGuard lock(prd);
    EXPECT_EQ(prd->contactCount, 0u);
    EXPECT_EQ(prd->folderCount, 0u);
    EXPECT_EQ(LocateFieldExact(QP_A_FA_CONTACT_LIST, prd->settings), nullptr);
}

// Privacy changes: the administrator's lists and a locked privacy stay out of a user's reach; switching to
// allow-only cuts every watcher not on an allow list, and a refused subscription sends nothing.
TEST_F(EngineSessionsTest, PrivacyChangesCutWatchersAndRespectLocks)
{
    Client e(port_), f(port_), g(port_);
    ASSERT_EQ(e.Login("pre", "pre-pw"), "OK 0");
    ASSERT_EQ(f.Login("prf", "prf-pw"), "OK 0");
    ASSERT_EQ(g.Login("prg", "prg-pw"), "OK 0");
    QP_UserRecord* pre = Record("pre");
    QP_UserRecord* prf = Record("prf");
    Fields follow;
    follow.Text(QP_A_SZ_DN, Dn("pre"));
    ASSERT_EQ(QP_SubscribeNotify(prf, follow.get()), 0);
    EXPECT_EQ(f.NextStatus(), "EVENT 103 " + Dn("pre") + " 1 ");

    Fields admin;
    ASSERT_EQ(engine_fields::AddTextField(admin.out(), ATTR_BLOCKING_ADMIN_DENY_LIST, Dn("prf"), FT_DN,
                                          FM_ADD_VALUES),
              0);
    EXPECT_EQ(QP_UpdateBlocking(pre, admin.get()), 0xD11C);

    Fields allowOnly;
    ASSERT_EQ(engine_fields::AddTextField(allowOnly.out(), ATTR_BLOCKING, "1", FT_SZ, FM_REPLACE_VALUES), 0);
    ASSERT_EQ(QP_UpdateBlocking(pre, allowOnly.get()), 0);
    EXPECT_EQ(f.NextStatus(), "EVENT 103 " + Dn("pre") + " 0 ");
    {
        UserLockGuard lock(pre);
        EXPECT_EQ(QP_WatcherCount(pre, prf), 0u);
    }
    // Following again is refused without a word.
    ASSERT_EQ(QP_SubscribeNotify(prf, follow.get()), 0);
    ASSERT_TRUE(f.Send("PING"));
    EXPECT_EQ(f.NextStatus(), "OK 0");

    // prg's policy locks its privacy.
    QP_UserRecord* prg = Record("prg");
    Fields item, applied;
    item.Text(QP_A_SZ_BLOCKING_DENY_ITEM, Dn("pre"));
    EXPECT_EQ(QP_CreateBlock(prg, item.get(), applied.out()), 0xD11C);
    EXPECT_EQ(QP_UpdateBlocking(prg, allowOnly.get()), 0xD11C);
    ASSERT_TRUE(g.Send("SET vqpBlockingDenyList " + Dn("pre")));
    EXPECT_EQ(g.Next(), "ERR D11C");
}

// Watch lists count their reasons: two subscriptions need two removals, and a contact who is also a
// conference partner stays watched when the conference ends.
TEST_F(EngineSessionsTest, WatchListsCountEveryReason)
{
    Client c(port_), d(port_);
    ASSERT_EQ(c.Login("sesc", "sesc-pw"), "OK 0");
    ASSERT_EQ(d.Login("sesd", "sesd-pw"), "OK 0");
    QP_UserRecord* carol = Record("sesc");
    QP_UserRecord* dave = Record("sesd");
    auto count = [&] {
        UserLockGuard lock(carol);
        return QP_WatcherCount(carol, dave);
    };
    Fields follow;
    follow.Text(QP_A_SZ_DN, Dn("sesc"));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(QP_SubscribeNotify(dave, follow.get()), 0);
        EXPECT_EQ(d.NextStatus(), "EVENT 103 " + Dn("sesc") + " 1 ");
    }
    EXPECT_EQ(count(), 2u);
    ASSERT_EQ(QP_Unsubscribe(dave, follow.get()), 0);
    EXPECT_EQ(count(), 1u);

    // A conference of the two: each follows the other once more; the new subscription of carol to dave
    // brings carol dave's status.
    const std::vector<QP_UserRecord*> both{carol, dave};
    ASSERT_EQ(QP_ExchangeStatus(both), 0);
    EXPECT_EQ(c.NextStatus(), "EVENT 103 " + Dn("sesd") + " 1 ");
    EXPECT_EQ(count(), 2u);
    ASSERT_EQ(QP_UnwatchParticipants(both), 0);
    EXPECT_EQ(count(), 1u);
    Fields status;
    status.Text(QP_A_SZ_STATUS, "2").Text(QP_A_SZ_STATUS_TEXT, "here");
    ASSERT_EQ(QP_SetStatus(carol, status.get()), 0);
    EXPECT_EQ(d.NextStatus(), "EVENT 103 " + Dn("sesc") + " 2 here");

    Fields unknown;
    unknown.Text(QP_A_SZ_DN, "cn=nobody,o=nowhere");
    EXPECT_EQ(QP_Unsubscribe(dave, unknown.get()), 0);
}

}  // namespace

namespace {

// Every logged-in session of the table, paging by `pageSize` as the web console does.
std::vector<QP_UserRecord*> ListAllSessions(uint32_t pageSize)
{
    std::vector<QP_UserRecord*> all;
    uint32_t position = 0;
    for (int more = 1; more;) {
        std::vector<QP_UserRecord*> page(pageSize);
        uint32_t count = pageSize;
        if (QP_ListSessions(page.data(), &count, &position, &more) != 0) break;
        all.insert(all.end(), page.begin(), page.begin() + count);
    }
    return all;
}

}  // namespace

TEST_F(EngineSessionsTest, SessionListingFollowsLoginsAndLogouts)
{
    const std::vector<std::string> users = {"sesa", "sesb", "sesc", "sesd"};
    std::vector<std::unique_ptr<Client>> clients;
    for (size_t i = 0; i < users.size(); ++i) clients.push_back(std::make_unique<Client>(port_));
    // The console pages through the sessions while the users log in.
    std::atomic<bool> done{false};
    std::thread console([&] {
        while (!done)
            for (QP_UserRecord* session : ListAllSessions(1)) {
                char name[384];
                int isDn = 0;
                EXPECT_EQ(QP_GetSessionDisplayName(session, name, sizeof name, &isDn), 0);
            }
    });
    std::vector<std::thread> logins;
    std::vector<std::string> replies(users.size());
    for (size_t i = 0; i < users.size(); ++i)
        logins.emplace_back([&, i] { replies[i] = clients[i]->Login(users[i], users[i] + "-pw"); });
    for (auto& t : logins) t.join();
    done = true;
    console.join();
    for (const std::string& reply : replies) EXPECT_EQ(reply, "OK 0");

    std::vector<QP_UserRecord*> listed = ListAllSessions(3);
    std::vector<QP_UserRecord*> expected;
    for (const std::string& user : users) expected.push_back(Record(user));
    EXPECT_EQ(listed, expected);  // table order is DN order, as the users are named

    // Two clients go; their sessions leave the listing.
    clients[0]->Close();
    clients[2]->Close();
    ASSERT_TRUE(Eventually([&] { return LoginTime("sesa") == 0 && LoginTime("sesc") == 0; }));
    EXPECT_EQ(ListAllSessions(100), (std::vector<QP_UserRecord*>{Record("sesb"), Record("sesd")}));
}
