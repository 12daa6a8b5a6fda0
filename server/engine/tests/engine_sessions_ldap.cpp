// Sessions over real sockets: the TCP agent framework serves clients on 127.0.0.1 with a small request
// handler standing in for the messaging agent (login, logout, replies under the session write lock, the
// agent's answers to callbacks 1001 and 1002), and the engine logs users in against a private directory
// server. Concurrent logins of one user, a client that stops reading while events are pushed to it,
// logout races and the wire form of an event. Every wait is bounded.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/base/memory_manager.h"
#include "server/directory/directory_operations.h"
#include "server/directory/tests/directory_test_env.h"
#include "server/engine/attribute_tables.h"
#include "server/engine/contact_list.h"
#include "server/engine/engine.h"
#include "server/engine/engine_result_codes.h"
#include "server/engine/engine_tags.h"
#include "server/engine/presence.h"
#include "server/engine/scope_contexts.h"
#include "server/engine/session_events.h"
#include "server/engine/tests/engine_test_util.h"
#include "server/engine/user_sessions.h"
#include "server/engine/user_settings.h"
#include "server/net/socket.h"
#include "server/net/tcp_agent.h"

namespace {

using namespace dirtest;

// ---- The stand-in for the messaging agent ----------------------------------------------------------------

QP_Engine* g_engine = nullptr;
std::atomic<int> g_takeOvers{0};
std::atomic<int> g_forcedOff{0};

// The agent's application callback: unbinds a taken-over connection, closes a forced-off one.
uint32_t AgentCallback(uintptr_t, uint16_t code, void* data)
{
    if (code == QP_CB_SESSION_TAKEN_OVER) {
        auto* user = static_cast<QP_UserRecord*>(data);
        TcpAClearConnectionContext(user->connection);  // the caller holds the record
        ++g_takeOvers;
    } else if (code == QP_CB_SESSION_FORCED_OFF) {
        MM_VOID connection = data;
        TcpAClearConnectionContext(connection);
        TcpACloseConnection(&connection);
        ++g_forcedOff;
    }
    return 0;
}

std::string Frame(const std::string& payload)
{
    const auto n = static_cast<uint32_t>(payload.size());
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + payload;
}

RESULT WriteAll(MM_VOID connection, const std::string& bytes)
{
    KtrmmLockGuard<SV_SOCKET> socket(connection);
    if (!socket) return TCPA_RESULT_NOT_SOCKET;
    int32_t written = 0;
    return svTcpWrite(socket.get(), bytes.data(), int32_t(bytes.size()), &written);
}

// Replies go out under the session write lock when the connection carries a session.
RESULT Reply(TCPA_REQUEST* request, const std::string& text)
{
    auto* session = static_cast<QP_UserRecord*>(request->session);
    bool locked = session != nullptr && QP_SessionWriteLock(session) == 0;
    RESULT rc = WriteAll(request->connection, Frame(text));
    if (locked) QP_SessionWriteUnlock(session);
    return rc;
}

RESULT ReplyCode(TCPA_REQUEST* request, RESULT rc)
{
    char text[16];
    std::snprintf(text, sizeof text, rc == 0 ? "OK 0" : "ERR %04X", unsigned(QP_MapResultCode(rc)));
    return Reply(request, text);
}

// " <dn>=<status>" for each contact of a login reply's contact list that carries details.
std::string ContactStatuses(FIELD* reply)
{
    std::string out;
    FIELD* list = LocateFieldExact(QP_A_FA_CONTACT_LIST, reply);
    if (list == nullptr || list->type != FT_FA) return out;
    for (FIELD* item = reinterpret_cast<FIELD*>(list->value); item->tag != nullptr; ++item) {
        if (IsField(item, QP_A_FA_CONTACT) == 0) continue;
        FIELD* fields = reinterpret_cast<FIELD*>(item->value);
        FIELD* dn = LocateFieldExact(QP_A_SZ_DN, fields);
        FIELD* details = LocateFieldExact(QP_A_FA_USER_DETAILS, fields);
        FIELD* status = details != nullptr ? LocateFieldExact(QP_A_SZ_STATUS, reinterpret_cast<FIELD*>(details->value))
                                           : nullptr;
        if (dn == nullptr || status == nullptr) continue;
        out += " " + std::string(reinterpret_cast<const char*>(dn->value)) + "=" +
               reinterpret_cast<const char*>(status->value);
    }
    return out;
}

// "STATUS n [text]", "DENY dn", "SET attribute value" (replace through the settings change of a client),
// "PING"; each answered "OK 0" or "ERR <code>".
RESULT PresenceRequest(TCPA_REQUEST* request, QP_UserRecord* session, const std::string& verb,
                       const std::string& first, const std::string& second)
{
    if (verb == "STATUS") {
        Fields fields;
        fields.Text(QP_A_SZ_STATUS, first);
        if (!second.empty()) fields.Text(QP_A_SZ_STATUS_TEXT, second);
        return ReplyCode(request, QP_SetStatus(session, fields.array));
    }
    if (verb == "DENY") {
        Fields item, applied;
        item.Text(QP_A_SZ_BLOCKING_DENY_ITEM, first);
        return ReplyCode(request, QP_CreateBlock(session, item.array, &applied.array));
    }
    if (verb == "SET") {
        Fields change;
        EXPECT_EQ(engine_fields::AddTextField(&change.array, first.c_str(), second, FT_SZ, FM_REPLACE_VALUES), 0);
        return ReplyCode(request, QP_UpdateAttributes(session, change.array));
    }
    return ReplyCode(request, verb == "PING" ? 0 : 0xD101);
}

// Requests: "LOGIN user password" and "LOGOUT"; replies "OK <taken-over>" or "ERR <code hex>".
uint32_t AgentRequest(TCPA_REQUEST* request)
{
    auto* session = static_cast<QP_UserRecord*>(request->session);
    if (request->closed != 0) {
        request->closed = 0;
        if (session != nullptr) QP_LogoutConnection(session, request->connection);
        request->session = nullptr;
        return 0;
    }
    std::string payload;
    {
        KtrmmLockGuard<SV_SOCKET> socket(request->connection);
        if (!socket) return TCPA_RESULT_NOT_SOCKET;
        uint8_t head[4];
        int32_t got = 0;
        if (RESULT rc = svTcpReadAll(socket.get(), head, 4, &got); rc != 0) return rc;
        uint32_t length = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
        if (length > 4096) return TCPA_RESULT_NOT_SOCKET;
        payload.resize(length);
        if (RESULT rc = svTcpReadAll(socket.get(), payload.data(), int32_t(length), &got); rc != 0) return rc;
    }
    std::istringstream words(payload);
    std::string verb, user, password;
    words >> verb >> user >> password;
    if (verb == "LOGIN") {
        Fields fields;
        fields.Text(QP_A_SZ_USERID, user).Text(QP_A_SZ_CREDENTIALS, password);
        QP_UserRecord* opened = nullptr;
        char name[384];
        int takenOver = 0;
        RESULT rc = QP_Login(g_engine, fields.array, 1, &opened, name, sizeof name, &takenOver);
        if (rc == 0xA70E) rc = 0;
        if (rc != 0) {
            RESULT mapped = QP_MapResultCode(rc);
            if (mapped == 0xD10C || mapped == 0xD10D || mapped == 0xD146) mapped = 0xD149;
            char text[16];
            std::snprintf(text, sizeof text, "ERR %04X", unsigned(mapped));
            return Reply(request, text);
        }
        // The reply carries the contact list with each contact's status (built before the connection is
        // bound, so that a take-over's event cannot overtake the reply); then the user watches them.
        Fields reply;
        QP_GetSessionSettings(opened, &reply.array);
        QP_BuildLoginContactList(opened, g_engine, reply.array);
        QP_SetSessionConnection(opened, request->connection);
        request->session = opened;
        RESULT sent = Reply(request, "OK " + std::to_string(takenOver) + ContactStatuses(reply.array));
        QP_WatchContacts(opened, reply.array);
        return sent;
    }
    if (session != nullptr && verb != "LOGOUT") return PresenceRequest(request, session, verb, user, password);
    if (verb == "LOGOUT" && session != nullptr) {
        QP_Logout(session);
        RESULT rc = Reply(request, "OK 0");
        request->session = nullptr;
        return rc;
    }
    return Reply(request, "ERR D101");
}

// ---- Clients ---------------------------------------------------------------------------------------------

// A plain client socket; small receive buffer on request so that a client that stops reading fills up.
class Client {
  public:
    explicit Client(uint16_t port, int receiveBuffer = 0)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { Close(); }
    void Close()
    {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    bool connected() const { return connected_; }
    bool Send(const std::string& payload)
    {
        std::string frame = Frame(payload);
        return send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size());
    }
    // Reads exactly n bytes within 10 s; empty when they did not come.
    std::string Read(size_t n)
    {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            ssize_t got = recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
            if (got <= 0) break;
            out.append(buffer, size_t(got));
        }
        return out.size() == n ? out : std::string();
    }
    static uint32_t Little(const std::string& bytes, size_t at)
    {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(bytes[at + i]);
        return v;
    }
    // The next item: a reply frame's text, or "EVENT <type> <source>" for an event (payload skipped for
    // the types without one).
    std::string Next()
    {
        std::string head = Read(4);
        if (head.empty()) return "(nothing)";
        uint32_t little = Little(head, 0);
        if (little >= 101 && little <= 121) {
            std::string length = Read(4);
            if (length.empty()) return "(truncated)";
            std::string source = Read(Little(length, 0));
            if (!source.empty()) source.pop_back();
            return "EVENT " + std::to_string(little) + " " + source;
        }
        uint32_t n = uint8_t(head[0]) << 24 | uint8_t(head[1]) << 16 | uint8_t(head[2]) << 8 | uint8_t(head[3]);
        return Read(n);
    }
    // The next item as "EVENT 103 <source> <status> <text>" for a status event, else as Next gives it.
    std::string NextStatus()
    {
        std::string item = Next();
        if (!item.starts_with("EVENT 103 ")) return item;
        std::string payload = Read(6);
        if (payload.empty()) return "(truncated)";
        std::string text = Read(Little(payload, 2));
        if (!text.empty()) text.pop_back();
        return item + " " + std::to_string(uint8_t(payload[0]) | uint8_t(payload[1]) << 8) + " " + text;
    }
    std::string Login(const std::string& user, const std::string& password)
    {
        return Send("LOGIN " + user + " " + password) ? Next() : "(send failed)";
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

bool Eventually(const std::function<bool()>& done, int seconds = 15)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// ---- The fixture -----------------------------------------------------------------------------------------

class EngineSessionsTest : public DirectorySuite {
  protected:
    static void SetUpTestSuite()
    {
        DirectorySuite::SetUpTestSuite();
        if (HasFatalFailure()) return;
        const std::string s = slapd_->suffix();
        std::string ldif = "dn: ou=qp," + s + "\nobjectClass: organizationalUnit\nou: qp\n\n";
        ldif += "dn: cn=default,ou=qp," + s + "\nobjectClass: vqpPolicy\ncn: default\nvqpServices: 1\n\n";
        for (const char* user : {"sesa", "sesb", "sesc", "sesd"})
            ldif += "dn: cn=" + std::string(user) + ",ou=users," + s + "\nobjectClass: inetOrgPerson\ncn: " + user +
                    "\nsn: " + user + "\nuserPassword: " + user + "-pw\n\n";
        // Users with the system's attributes: pra and prc follow prb; prc's policy locks its client settings.
        ldif += "dn: cn=lockclient,ou=qp," + s + "\nobjectClass: vqpPolicy\ncn: lockclient\n"
                "vqpLockedAttrList: vqpClientSettings\n\n";
        auto person = [&](const std::string& cn, const std::string& extra) {
            ldif += "dn: cn=" + cn + ",ou=users," + s + "\nobjectClass: inetOrgPerson\nobjectClass: qpTestUserExtension\n"
                    "cn: " + cn + "\nsn: " + cn + "\nuserPassword: " + cn + "-pw\nvqpServices: 1\n" + extra + "\n";
        };
        const std::string users = ",ou=users," + s;
        person("prb", "");
        person("prd", "");
        person("pre", "");
        person("prf", "");
        ldif += "dn: cn=lockblock,ou=qp," + s + "\nobjectClass: vqpPolicy\ncn: lockblock\nvqpLockedAttrList: vqpBlocking\n\n";
        person("prg", "vqpPolicyDN: cn=lockblock,ou=qp," + s + "\n");
        person("pra", "vqpContactList: 1;0;0;2;0;cn=prb" + users + ";B;\nvqpContactList: 2;0;1;2;0;cn=gone" + users +
                          ";Gone;\n");
        person("prc", "vqpContactList: 1;0;0;2;0;cn=prb" + users + ";B;\nvqpPolicyDN: cn=lockclient,ou=qp," + s + "\n");
        ASSERT_TRUE(slapd_->AddLdif(ldif));
    }

    void SetUp() override
    {
        ASSERT_NE(slapd_, nullptr);
        g_takeOvers = 0;
        g_forcedOff = 0;
        ASSERT_EQ(QP_EngineCreate(&AgentCallback, 0, &g_engine), 0);
        Fields settings;
        AddPoolDefaults(settings, *slapd_);
        AddServer(settings, *slapd_, 0, 0);
        settings.Number("F_B_USE_USER_AUTH", 1);
        ASSERT_EQ(QP_EngineConfigure(g_engine, DIR_BACKEND_LDAP, settings.array), 0);
        Fields scopes;
        scopes.Multi(ATTR_SCOPE_CONTEXT_LIST, {"1:ou=users," + slapd_->suffix()}, FM_PLAIN);
        ASSERT_EQ(ParseScopeContextList(scopes.array), 0);
        g_engine->directory.loginContexts = std::exchange(scopes.array, nullptr);
        DirConnection* conn = nullptr;
        ASSERT_EQ(DirGetConnection(g_engine->directory.dir, &conn), 0);
        Fields wanted;
        ASSERT_EQ(BuildAttributeList(&wanted.array, TABLE_POLICY), 0);
        Objects found;
        EXPECT_EQ(DirReadEntry(conn, ("cn=default,ou=qp," + slapd_->suffix()).c_str(), wanted.array, &found.list),
                  0);
        DirReleaseConnection(&conn);
        ASSERT_NE(found.list, nullptr);
        g_engine->directory.defaultPolicy = std::exchange(found.list->fields, nullptr);
        g_engine->failedLoginFloor = std::chrono::milliseconds(50);
        ASSERT_EQ(QP_EngineStart(g_engine, 0), 0);

        ASSERT_EQ(svTcpLoad(nullptr, 0, &kernel_), 0);
        SV_SOCKET probe;
        ASSERT_EQ(svTcpSrvrBind(kernel_, 0, "127.0.0.1", &probe, 0), 0);
        port_ = probe.port;
        svTcpClientClose(&probe);
        ASSERT_EQ(TcpASetOption(TCPA_OPT_HANDLERS, 8), 0);
        ASSERT_EQ(TcpAStart(kernel_, nullptr, "127.0.0.1", port_, 1, 1, &AgentRequest), 0);
    }
    void TearDown() override
    {
        TcpAStop();
        svTcpUnload(&kernel_);
        QP_EngineStop(g_engine);
        QP_EngineDestroy(&g_engine);
    }

    std::string Dn(const std::string& user) const { return "cn=" + user + ",ou=users," + slapd_->suffix(); }
    QP_UserRecord* Record(const std::string& user) const
    {
        QP_UserRecord* record = nullptr;
        QP_FindUserByDN(Dn(user).c_str(), &record);
        return record;
    }
    uint32_t LoginTime(const std::string& user) const
    {
        uint32_t seconds = 0;
        QP_GetSessionLoginTime(Record(user), &seconds);
        return seconds;
    }

    MM_VOID kernel_ = nullptr;
    uint16_t port_ = 0;
};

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
        return list != nullptr && list->type == FT_FA ? engine_test::Render(reinterpret_cast<FIELD*>(list->value))
                                                      : std::string();
    };
    EXPECT_EQ(clientSettings("pra"), "sound=off");
    EXPECT_EQ(clientSettings("prc"), "");

    // sesa's entry cannot hold client settings: the directory refuses and the cache stays as it was.
    std::string before;
    {
        UserLockGuard lock(Record("sesa"));
        before = engine_test::Render(Record("sesa")->settings);
    }
    ASSERT_TRUE(s.Send("SET vqpClientSettings sound:off"));
    EXPECT_NE(s.Next(), "OK 0");
    {
        UserLockGuard lock(Record("sesa"));
        EXPECT_EQ(engine_test::Render(Record("sesa")->settings), before);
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
    EXPECT_EQ(QP_UpdateCredentials(pra, 1, own.array), 0xD11C);  // vqpPasswordChange not set
    {
        UserLockGuard lock(pra);
        ASSERT_EQ(engine_fields::AddTextField(&pra->settings, ATTR_PASSWORD_CHANGE, "1", FT_SZ), 0);
    }
    EXPECT_EQ(QP_UpdateCredentials(pra, 1, other.array), 0xD131);
    EXPECT_EQ(QP_UpdateCredentials(pra, 0, own.array), 0xD10E);  // plain fields only over SSL
    EXPECT_EQ(QP_UpdateCredentials(pra, 1, own.array), 0);       // no new password: checked only
    Fields wrong;
    wrong.Text(QP_A_SZ_DN, Dn("pra")).Text(QP_A_SZ_CREDENTIALS, "nope");
    EXPECT_NE(QP_UpdateCredentials(pra, 1, wrong.array), 0);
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
        RESULT rc = QP_CreateFolder(prd, &request.array);
        if (rc == 0 && id != nullptr) *id = reinterpret_cast<const char*>(LocateFieldExact(QP_A_SZ_OBJECT_ID, request.array)->value);
        return rc;
    };
    auto contact = [&](const std::string& user, const std::string& parent, const char* position, std::string* change) {
        Fields request;
        request.Text(QP_A_SZ_DN, Dn(user)).Text(QP_A_SZ_DISPLAY_NAME, user).Text(QP_A_SZ_PARENT_ID, parent);
        if (position != nullptr) request.Text(QP_A_SZ_SEQUENCE_NUMBER, position);
        RESULT rc = QP_CreateContact(prd, &request.array);
        if (change != nullptr) *change = engine_test::Render(request.array);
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
    EXPECT_NE(change.find("RESULTS{SZ_DN~" + Dn("sesa")), std::string::npos) << change;
    {
        UserLockGuard lock(prd);
        std::string list = engine_test::Render(LocateFieldExact(QP_A_FA_CONTACT_LIST, prd->settings));
        EXPECT_NE(list.find("FA_CONTACT{SZ_OBJECT_ID=3,SZ_PARENT_ID=" + team + ",SZ_SEQUENCE_NUMBER=0,"),
                  std::string::npos) << list;
        EXPECT_NE(list.find("FA_FOLDER{SZ_OBJECT_ID=" + inner + ",SZ_PARENT_ID=" + team + ",SZ_SEQUENCE_NUMBER=1,"),
                  std::string::npos) << list;
        EXPECT_EQ(prd->contactCount, 3u);
        EXPECT_EQ(prd->folderCount, 2u);
    }
    // sesc moves to the front of Inner: sesb follows it.
    {
        engine_test::FieldArray item, list;
        for (const auto& [tag, value] : {std::pair<const char*, std::string>{QP_A_SZ_OBJECT_ID, "5"},
                                         {QP_A_SZ_PARENT_ID, inner}, {QP_A_SZ_SEQUENCE_NUMBER, "1"},
                                         {QP_A_SZ_TYPE, "2"}, {QP_A_SZ_DN, Dn("sesc")},
                                         {QP_A_SZ_DISPLAY_NAME, "sesc"}})
            engine_test::AddText(item.out(), tag, value);
        engine_test::AddNested(list.out(), QP_A_FA_CONTACT, item, FT_FA, FM_DELETE_VALUES);
        Fields request;
        engine_test::AddNested(&request.array, QP_A_FA_CONTACT_LIST, list);
        request.Text(QP_A_SZ_SEQUENCE_NUMBER, "0");
        ASSERT_EQ(QP_UpdateSequence(prd, &request.array), 0);
        UserLockGuard lock(prd);
        std::string moved = engine_test::Render(LocateFieldExact(QP_A_FA_CONTACT_LIST, prd->settings));
        EXPECT_NE(moved.find("FA_CONTACT{SZ_OBJECT_ID=5,SZ_PARENT_ID=" + inner + ",SZ_SEQUENCE_NUMBER=0,"),
                  std::string::npos) << moved;
        EXPECT_NE(moved.find("FA_CONTACT{SZ_OBJECT_ID=4,SZ_PARENT_ID=" + inner + ",SZ_SEQUENCE_NUMBER=1,"),
                  std::string::npos) << moved;
    }
    // prd follows the contacts it added: a status change of sesa reaches it.
    Fields status;
    status.Text(QP_A_SZ_STATUS, "5");
    ASSERT_EQ(QP_SetStatus(Record("sesa"), status.array), 0);
    EXPECT_EQ(d.NextStatus(), "EVENT 103 " + Dn("sesa") + " 5 ");

    Fields remove;
    remove.Text(QP_A_SZ_OBJECT_ID, team);
    ASSERT_EQ(QP_DeleteContact(prd, &remove.array), 0);
    const std::string removed = engine_test::Render(remove.array);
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
    ASSERT_EQ(QP_SubscribeNotify(prf, follow.array), 0);
    EXPECT_EQ(f.NextStatus(), "EVENT 103 " + Dn("pre") + " 1 ");

    Fields admin;
    ASSERT_EQ(engine_fields::AddTextField(&admin.array, ATTR_BLOCKING_ADMIN_DENY_LIST, Dn("prf"), FT_DN,
                                          FM_ADD_VALUES),
              0);
    EXPECT_EQ(QP_UpdateBlocking(pre, admin.array), 0xD11C);

    Fields allowOnly;
    ASSERT_EQ(engine_fields::AddTextField(&allowOnly.array, ATTR_BLOCKING, "1", FT_SZ, FM_REPLACE_VALUES), 0);
    ASSERT_EQ(QP_UpdateBlocking(pre, allowOnly.array), 0);
    EXPECT_EQ(f.NextStatus(), "EVENT 103 " + Dn("pre") + " 0 ");
    {
        UserLockGuard lock(pre);
        EXPECT_EQ(QP_WatcherCount(pre, prf), 0u);
    }
    // Following again is refused without a word.
    ASSERT_EQ(QP_SubscribeNotify(prf, follow.array), 0);
    ASSERT_TRUE(f.Send("PING"));
    EXPECT_EQ(f.NextStatus(), "OK 0");

    // prg's policy locks its privacy.
    QP_UserRecord* prg = Record("prg");
    Fields item, applied;
    item.Text(QP_A_SZ_BLOCKING_DENY_ITEM, Dn("pre"));
    EXPECT_EQ(QP_CreateBlock(prg, item.array, &applied.array), 0xD11C);
    EXPECT_EQ(QP_UpdateBlocking(prg, allowOnly.array), 0xD11C);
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
        ASSERT_EQ(QP_SubscribeNotify(dave, follow.array), 0);
        EXPECT_EQ(d.NextStatus(), "EVENT 103 " + Dn("sesc") + " 1 ");
    }
    EXPECT_EQ(count(), 2u);
    ASSERT_EQ(QP_Unsubscribe(dave, follow.array), 0);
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
    ASSERT_EQ(QP_SetStatus(carol, status.array), 0);
    EXPECT_EQ(d.NextStatus(), "EVENT 103 " + Dn("sesc") + " 2 here");

    Fields unknown;
    unknown.Text(QP_A_SZ_DN, "cn=nobody,o=nowhere");
    EXPECT_EQ(QP_Unsubscribe(dave, unknown.array), 0);
}

}  // namespace
