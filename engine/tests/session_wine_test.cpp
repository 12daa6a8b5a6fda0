// The engine library's sessions under Wine against the real messaging agent and directory server of the
// agent fixture, in memory-test mode with no report allowed: logins over checked TLS and their refusals,
// plain TCP only where allowed, the end of a session (logged in elsewhere, agent stopped) and a login
// again, logout, and a scripted bad peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/QP.h"
#include "engine/tests/agent_fixture_client.h"
#include "engine/tests/conference_test_fixture.h"
#include "engine/tests/engine_session_fixture.h"
#include "engine/tests/memory_test_sink.h"

namespace {

using namespace qpenvtest;
using namespace std::chrono_literals;

TEST_F(EngineSessionTest, LogsInOverCheckedTlsAndOut)
{
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w01", &user, fixture_.Port("tls")), 0u);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(Secure(user), 1u);
    QPServerHandle server = nullptr;
    ASSERT_EQ(QPGetUserServer(user, &server), 0u);
    char address[16] = {};
    uint16_t port = 0;
    EXPECT_EQ(QPGetServerInfo(server, address, sizeof address, &port), 0u);
    EXPECT_STREQ(address, "127.0.0.1");
    EXPECT_EQ(port, fixture_.Port("tls"));
    EXPECT_EQ(QPGetServerInfo(server, address, 9, &port), 0xD11Du);
    EXPECT_STREQ(address, "");
    uint32_t minutes = 0;
    EXPECT_EQ(QPGetServerKeepAlive(user, &minutes), 0u);
    EXPECT_GT(minutes, 0u);
    // Just logged in: a ping has nothing to do.
    EXPECT_EQ(QPPing(user), 0u);
    EXPECT_EQ(QPLogout(&user), 0u);
    EXPECT_EQ(user, nullptr);
}

TEST_F(EngineSessionTest, RefusedLoginsLeaveNoHandle)
{
    Start();
    const struct {
        const char* user;
        const char* password;
        QPResultCode rc;
    } cases[] = {{"w02", "wrong", 0xD149}, {"carol", "", 0xD142}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        QPUserHandle user = nullptr;
        EXPECT_EQ(Login(c.user, &user, fixture_.Port("tls"), nullptr, c.password), c.rc);
        EXPECT_EQ(user, nullptr);
    }
}

TEST_F(EngineSessionTest, LoginArgumentsAreChecked)
{
    Start();
    const std::string longAddress(65, 'a');
    const struct {
        const char* what;
        const char* user;
        const char* password;
        const char* server;
        QPResultCode rc;
    } cases[] = {
        {"no user ID", nullptr, "pw", "127.0.0.1", 0xD101},
        {"no password", "w11", nullptr, "127.0.0.1", 0xD101},
        {"no server", "w11", "pw", nullptr, 0xD101},
        {"server address over 64 bytes", "w11", "pw", longAddress.c_str(), 0xD11D},
        {"empty server address", "w11", "pw", "", 0xD101},
        {"line end in the address", "w11", "pw", "127.0.0.1\r\nX-Other: 1", 0xD11A},
        {"address that does not resolve", "w11", "pw", "qp-no-such-host.invalid", 0x8906},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QPUserHandle user = nullptr;
        EXPECT_EQ(QPLogin(c.user, c.password, nullptr, c.server, fixture_.Port("tls"), nullptr, 0, &user), c.rc);
        EXPECT_EQ(user, nullptr);
    }
    EXPECT_EQ(QPLogin("w11", "pw", nullptr, "127.0.0.1", fixture_.Port("tls"), nullptr, 0, nullptr), 0xD101u);
}

TEST_F(EngineSessionTest, SecondLoginOnALoggedInHandleIsRefused)
{
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(QPCreateUser(&user), 0u);
    ASSERT_EQ(Login("w03", &user, fixture_.Port("tls")), 0u);
    const QPUserHandle same = user;
    EXPECT_EQ(Login("w03", &user, fixture_.Port("tls")), 0xD14Du);
    EXPECT_EQ(user, same);
    EXPECT_EQ(Secure(user), 1u);
    EXPECT_EQ(QPLogout(&user), 0u);
}

TEST_F(EngineSessionTest, UntrustedAgentIsRefusedWithoutPlainRetry)
{
    Start("client.agentcertificates = " + fixture_.Path("other_ca") + "\nclient.plainconnections = allow\n");
    QPUserHandle user = nullptr;
    EXPECT_EQ(Login("w04", &user, fixture_.Port("tls")), 0x8922u);
    EXPECT_EQ(user, nullptr);
    // The user is told what was refused, and which file and entry decide the trust.
    const std::string detail = Detail(0x8922);
    for (const std::string& part : {std::string("certificate was not trusted"), fixture_.Path("other_ca"),
                                    std::string("client.agentcertificates"), std::string("quillpost.conf")})
        EXPECT_NE(detail.find(part), std::string::npos) << part << " not in: " << detail;
}

TEST_F(EngineSessionTest, AgentWithoutTlsOnlyWhenPlainIsAllowed)
{
    Start("client.plainconnections = allow\n");
    QPUserHandle user = nullptr;
    ASSERT_EQ(QPCreateUser(&user), 0u);
    ASSERT_EQ(Login("w05", &user, fixture_.Port("plain")), 0u);
    EXPECT_EQ(Secure(user), 0u);
    // The session ends; the same handle logs in again, TLS first.
    EXPECT_EQ(QPLogout(&user), 0u);
    ASSERT_EQ(Login("w05", &user, fixture_.Port("tls")), 0u);
    EXPECT_EQ(Secure(user), 1u);
    EXPECT_EQ(QPLogout(&user), 0u);
}

TEST_F(EngineSessionTest, AgentWithoutTlsIsRefusedByDefault)
{
    Start();
    QPUserHandle user = nullptr;
    EXPECT_EQ(Login("w06", &user, fixture_.Port("plain")), 0x8922u);
    EXPECT_EQ(user, nullptr);
    const std::string detail = Detail(0x8922);
    for (const char* part :
         {"did not complete a TLS handshake", "client.plainconnections = allow", "quillpost.conf"})
        EXPECT_NE(detail.find(part), std::string::npos) << part << " not in: " << detail;
    EXPECT_EQ(detail.find("certificate"), std::string::npos) << detail;
}

TEST_F(EngineSessionTest, LoginElsewhereEndsTheFirstSession)
{
    Start();
    Events first;
    QPUserHandle one = nullptr, two = nullptr;
    ASSERT_EQ(Login("w07", &one, fixture_.Port("tls"), &first), 0u);
    ASSERT_EQ(Login("w07", &two, fixture_.Port("tls")), 0u);
    EXPECT_TRUE(first.WaitFor(QP_EVENT_LOGGED_IN_ELSEWHERE));
    // The first session's connection is gone: its logout says so and still frees the handle.
    EXPECT_EQ(QPLogout(&one), 0x890Fu);
    EXPECT_EQ(one, nullptr);
    // Its end was told once, as a login elsewhere and not as a lost connection.
    {
        std::lock_guard guard(first.lock);
        EXPECT_EQ(std::count(first.types.begin(), first.types.end(), QP_EVENT_LOGGED_IN_ELSEWHERE), 1);
        EXPECT_EQ(std::count(first.types.begin(), first.types.end(), QP_EVENT_CONNECTION_LOST), 0);
    }
    EXPECT_EQ(QPLogout(&two), 0u);
}

TEST_F(EngineSessionTest, StoppedAgentEndsTheSessionAndTheHandleLogsInAgain)
{
    Start();
    const std::string answer = fixture_.Control("agent");
    ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    const uint16_t port = static_cast<uint16_t>(std::stoul(answer.substr(3)));
    Events events;
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w08", &user, port, &events), 0u);
    ASSERT_EQ(fixture_.Control("stop " + std::to_string(port)), "ok");
    EXPECT_TRUE(events.WaitFor(QP_EVENT_CONNECTION_LOST));
    EXPECT_NE(Login("w08", &user, port, &events), 0u);  // nobody listens
    ASSERT_EQ(fixture_.Control("start " + std::to_string(port)), "ok");
    EXPECT_EQ(Login("w08", &user, port, &events), 0u);
    EXPECT_EQ(QPLogout(&user), 0u);
    fixture_.Control("stop " + std::to_string(port));
}

// The agent answers a failed login late, later after each further failure (1 s, 2 s, 4 s): the login waits
// for that answer, so the refusals are the agent's own and the right password is taken afterwards (an agent
// of the test's own keeps the failures from other tests' logins).
TEST_F(UserObjectsTest, LoginWaitsForTheAgentsDelayedRefusal)
{
    Start();
    const uint16_t port = OwnAgent();
    ASSERT_NE(port, 0);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        QPUserHandle user = nullptr;
        EXPECT_EQ(Login("w131", &user, port, nullptr, "wrong-pw"), 0xD149u) << "attempt " << attempt;
        EXPECT_EQ(user, nullptr);
    }
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w131", &user, port), 0u);
    EXPECT_EQ(QPLogout(&user), 0u);
}

// A peer that answers every login with the same scripted bytes, then closes; TLS attempts are refused.
class ScriptedPeer {
  public:
    explicit ScriptedPeer(std::string reply) : reply_(std::move(reply))
    {
        listener_ = LoopbackListener(&port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedPeer()
    {
        closesocket(listener_);
        thread_.join();
    }
    uint16_t port() const { return port_; }

  private:
    void Serve()
    {
        for (;;) {
            SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            std::string request;
            char buffer[4096];
            int n = 0;
            while ((n = recv(client, buffer, sizeof buffer, 0)) > 0) {
                request.append(buffer, n);
                if (static_cast<uint8_t>(request[0]) == 0x16) break;  // a TLS handshake: refused
                const size_t head = request.find("\r\n\r\n");
                if (head != std::string::npos && request.find("\r\n", head + 4) != std::string::npos) {
                    send(client, reply_.data(), static_cast<int>(reply_.size()), 0);
                    break;
                }
            }
            shutdown(client, SD_BOTH);
            closesocket(client);
        }
    }

    std::string reply_;
    SOCKET listener_ = INVALID_SOCKET;
    uint16_t port_ = 0;
    std::thread thread_;
};

std::string Le32(uint32_t v)
{
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

// A text field of a reply.
std::string TextField(const std::string& tag, const std::string& value)
{
    return std::string{10, 0} + Le32(uint32_t(tag.size() + 1)) + tag + '\0' + Le32(uint32_t(value.size() + 1)) + value +
           '\0';
}

// A counted text of an event frame (its length counts the terminator).
std::string Counted(const std::string& s)
{
    return Le32(uint32_t(s.size() + 1)) + s + '\0';
}

// A presence event (103) of `source` without status text.
std::string PresenceFrame(const std::string& source)
{
    return Le32(103) + Counted(source) + std::string{2, 0} + Le32(0);
}

TEST_F(EngineSessionTest, BadPeerGivesAnErrorNeverACrash)
{
    Start("client.plainconnections = allow\n");
    const std::string head = "HTTP/1.0 200 \r\n\r\n";
    const std::string result = std::string{10, 0} + Le32(20) + "QP_A_SZ_RESULT_CODE" + '\0' + Le32(2) + "0" + '\0';
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"bad status line", "HTTQ/1.0 200\r\n\r\n"},
        {"field type 17", head + std::string{17, 0} + Le32(2) + "A" + '\0' + Le32(1)},
        {"tag length 65", head + std::string{10, 0} + Le32(65) + std::string(65, 'a')},
        {"4 GB text length", head + std::string{10, 0} + Le32(2) + "A" + '\0' + Le32(0xFFFFFFFF)},
        {"cut reply", head + result.substr(0, 10)},
        {"no result code", head + std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer(c.bytes);
        QPUserHandle user = nullptr;
        const QPResultCode rc = Login("w09", &user, peer.port());
        EXPECT_TRUE(rc == 0xD130 || rc == 0x890F) << std::hex << rc;
        EXPECT_EQ(user, nullptr);
    }
}

// The sources of the presence events a session received, and whether it ended.
struct Presence {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> sources;
    std::vector<uint32_t> types;
    bool ended = false;

    static int32_t Callback(QPEventHandle event, uint32_t type, uintptr_t context)
    {
        auto* self = reinterpret_cast<Presence*>(context);
        char source[600] = {};
        QPGetEventSource(event, source, sizeof source);
        std::lock_guard guard(self->lock);
        self->types.push_back(type);
        if (type == 103) self->sources.push_back(source);
        if (type == QP_EVENT_CONNECTION_LOST) self->ended = true;
        self->arrived.notify_all();
        return 0;
    }
};

TEST_F(EngineSessionTest, RejectedEventFramesAreReadPastAndAnUnknownTypeEndsTheSession)
{
    Start("client.plainconnections = allow\n");
    const std::string login = "HTTP/1.0 200 \r\n\r\n" + TextField("QP_A_SZ_RESULT_CODE", "0") +
                              TextField("QP_A_SZ_DN", "cn=w92,o=q") + TextField("QP_A_SZ_TRANSACTION_ID", "1") + '\0';
    const std::string frames =
        Le32(102) + Counted("cn=bad identity,o=q") + Le32(38) + std::string(38, 'x') +  // dropped
        Le32(103) + Le32(600) + std::string(600, 'a') + std::string{2, 0} + Le32(0) +    // dropped
        Le32(112) + Counted("cn=typist,o=q") + Counted("[00000001-00000002-00000003-0004-0005]") +  // unknown
        PresenceFrame("cn=good,o=q") +                                                       // delivered
        Le32(50) + Counted("cn=x,o=q") +                                                // ends the session
        PresenceFrame("cn=after,o=q");                                                       // never read
    ScriptedPeer peer(login + frames);
    Presence seen;
    QPUserHandle user = nullptr;
    ASSERT_EQ(QPLogin("w92", "pw", nullptr, "127.0.0.1", peer.port(), &Presence::Callback,
                      reinterpret_cast<uintptr_t>(&seen), &user),
              0u);
    {
        std::unique_lock guard(seen.lock);
        ASSERT_TRUE(seen.arrived.wait_for(guard, 30s, [&] { return seen.ended; }));
        EXPECT_EQ(seen.sources, std::vector<std::string>{"cn=good,o=q"});
        EXPECT_EQ(seen.types, (std::vector<uint32_t>{103, QP_EVENT_CONNECTION_LOST}));
    }
    EXPECT_EQ(QPReleaseUser(&user), 0u);
}

// An agent played by the test: it answers every request at once with result 0 (a status of 2 included,
// for "getstatus"), logs `dn` in, notes the commands it was sent, and pushes the frames the test gives it.
// TLS attempts are refused.
class ScriptedAgent {
  public:
    explicit ScriptedAgent(std::string dn) : dn_(std::move(dn))
    {
        listener_ = LoopbackListener(&port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedAgent()
    {
        closesocket(listener_);
        {
            std::lock_guard guard(lock_);
            if (client_ != INVALID_SOCKET) shutdown(client_, SD_BOTH);
        }
        thread_.join();
    }
    uint16_t port() const { return port_; }
    void Push(const std::string& frames)
    {
        std::lock_guard guard(lock_);
        send(client_, frames.data(), static_cast<int>(frames.size()), 0);
    }
    std::vector<std::string> Commands()
    {
        std::lock_guard guard(lock_);
        return commands_;
    }

  private:
    void Serve()
    {
        for (;;) {
            SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            {
                std::lock_guard guard(lock_);
                client_ = client;
            }
            std::string pending;
            char buffer[4096];
            int n = 0;
            while ((n = recv(client, buffer, sizeof buffer, 0)) > 0) {
                pending.append(buffer, n);
                if (static_cast<uint8_t>(pending[0]) == 0x16) break;  // a TLS handshake: refused
                Answer(&pending);
            }
            std::lock_guard guard(lock_);
            shutdown(client, SD_BOTH);
            closesocket(client);
            client_ = INVALID_SOCKET;
        }
    }
    // Answers the complete requests in *pending and takes them out.
    void Answer(std::string* pending)
    {
        static const std::regex id("&tag=QP_A_SZ_TRANSACTION_ID&cmd=.&val=([0-9]+)&");
        for (;;) {
            const size_t head = pending->find("\r\n\r\n");
            if (head == std::string::npos) return;
            const size_t end = pending->find("\r\n", head + 4);
            if (end == std::string::npos) return;
            const std::string command = pending->substr(6, pending->find(' ', 6) - 6);  // after "POST /"
            const std::string body = pending->substr(head + 4, end - head - 4);
            pending->erase(0, end + 2);
            std::smatch match;
            const std::string transaction = std::regex_search(body, match, id) ? match[1].str() : "0";
            std::string reply = "HTTP/1.0 200 \r\n\r\n" + TextField("QP_A_SZ_RESULT_CODE", "0") +
                                TextField("QP_A_SZ_TRANSACTION_ID", transaction);
            reply += command == "login" ? TextField("QP_A_SZ_DN", dn_) : TextField("QP_A_SZ_STATUS", "2");
            reply += '\0';
            std::lock_guard guard(lock_);
            commands_.push_back(command);
            send(client_, reply.data(), static_cast<int>(reply.size()), 0);
        }
    }

    std::string dn_;
    SOCKET listener_ = INVALID_SOCKET;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    SOCKET client_ = INVALID_SOCKET;
    std::vector<std::string> commands_;
};

TEST_F(EngineSessionTest, AWatchedContactLeavingAThreePartyConferenceDoesNotHoldUpTheListener)
{
    Start("client.plainconnections = allow\n");
    const std::string conversation = "[00000001-00000002-00000003-0004-0005]";
    ScriptedAgent agent("cn=w91,o=q");
    Inbox box;
    QPUserHandle user = nullptr;
    ASSERT_EQ(QPLogin("w91", "pw", nullptr, "127.0.0.1", agent.port(), &Inbox::Callback,
                      reinterpret_cast<uintptr_t>(&box), &user),
              0u);
    // Bob's message makes the conversation; his participant holds the one use of his presence entry.
    agent.Push(Le32(108) + Counted("cn=bob,o=q") + Counted(conversation) + Le32(0) + Counted("hi"));
    Seen first = box.Take(108);
    ASSERT_NE(first.conference, nullptr);
    // The user watches bob ("notify": he is in no contact list).
    QPConferenceHandle watch = nullptr;
    ASSERT_EQ(QPCreateConference(user, &watch), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(watch, "cn=bob,o=q", nullptr), 0u);
    const auto sent = agent.Commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "notify"), 1);
    // Carol is invited, and bob leaves the three-party conversation: his entry's last use ends on the
    // listener, whose "unsubscribe" waits for nothing, so the next event comes at once (not 30 s later).
    agent.Push(Le32(118) + Counted("cn=carol,o=q") + Counted(conversation));
    agent.Push(Le32(107) + Counted("cn=bob,o=q") + Counted(conversation) + Le32(0));
    agent.Push(PresenceFrame("cn=next,o=q"));
    {
        std::unique_lock guard(box.lock);
        EXPECT_TRUE(box.arrived.wait_for(guard, 10s, [&] {
            return std::any_of(box.seen.begin(), box.seen.end(), [](const Seen& s) { return s.source == "cn=next,o=q"; });
        }));
    }
    Seen left = box.Take(107);
    EXPECT_EQ(left.contactDn, "cn=bob,o=q");
    uint32_t participants = 0;
    EXPECT_EQ(QPGetParticipantCount(first.conference, &participants), 0u);
    EXPECT_EQ(participants, 1u);  // the user; carol is invited
    // The agent's thread notes it when it reads it.
    std::vector<std::string> after;
    for (int i = 0; i < 500 && std::count(after.begin(), after.end(), "unsubscribe") == 0; ++i, Sleep(10))
        after = agent.Commands();
    EXPECT_EQ(std::count(after.begin(), after.end(), "unsubscribe"), 1);
    for (QPConferenceHandle* c : {&first.conference, &left.conference, &watch}) QPReleaseConference(c);
    EXPECT_EQ(QPLogout(&user), 0u);
}

// Counts the reports of a waiting connect and gives it up at the first.
int32_t GiveUp(QPEventHandle, uint32_t type, uintptr_t context)
{
    if (type != QP_EVENT_CONNECT_WAITING) return 0;
    reinterpret_cast<std::atomic<int>*>(context)->fetch_add(1);
    return 1;
}

TEST_F(EngineSessionTest, ApplicationGivesUpAConnectThatWaits)
{
    Start();
    // A listener that never accepts: the connection opens, and nothing ever answers its handshake.
    SOCKET silent = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size);
    std::atomic<int> reports{0};
    const FixtureUser& u = fixture_.User("w10");
    QPUserHandle user = nullptr;
    EXPECT_EQ(QPLogin(u.name.c_str(), u.password.c_str(), nullptr, "127.0.0.1", ntohs(address.sin_port), &GiveUp,
                      reinterpret_cast<uintptr_t>(&reports), &user),
              0x8913u);
    EXPECT_EQ(reports.load(), 1);
    EXPECT_EQ(user, nullptr);
    closesocket(silent);
}

TEST_F(EngineSessionTest, UserAgentRules)
{
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(QPCreateUser(&user), 0u);
    const struct {
        const char* text;
        QPResultCode rc;
        const char* stored;
    } cases[] = {
        {"a/b", 0, "a/b"},
        {"Client/1.0  ", 0, "Client/1.0"},
        {"Client1.0", 0xD11A, ""},
        {"Client /1.0", 0xD11A, ""},
        {"Client/(1.0", 0xD11A, ""},
        {"Client/1;0", 0xD11A, ""},
        {"ab", 0xD11A, ""},
        {"a/cdefghijklmnopqrstuvwxyz01234567", 0xD11A, ""},  // 34 characters
        {"a/cdefghijklmnopqrstuvwxyz0123456", 0, "a/cdefghijklmnopqrstuvwxyz0123456"},
        {"", 0xD101, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QPUserHandle fresh = nullptr;
        ASSERT_EQ(QPCreateUser(&fresh), 0u);
        EXPECT_EQ(QPSetUserAgent(fresh, c.text), c.rc);
        char out[64] = "junk";
        EXPECT_EQ(QPGetUserAgent(fresh, out, sizeof out), 0u);
        EXPECT_STREQ(out, c.stored);
        EXPECT_EQ(QPReleaseUser(&fresh), 0u);
        EXPECT_EQ(fresh, nullptr);
    }
    // In UTF-16 the length counts 16-bit units.
    EXPECT_EQ(QPSetTextEncoding(2), 0u);
    uint16_t encoding = 0;
    EXPECT_EQ(QPGetTextEncoding(&encoding), 0u);
    EXPECT_EQ(encoding, 1);
    const wchar_t wide[] = L"Cli\u00e9nt/2";
    EXPECT_EQ(QPSetUserAgent(user, wide), 0u);
    wchar_t back[16] = {};
    EXPECT_EQ(QPGetUserAgent(user, back, 16), 0u);
    EXPECT_EQ(std::wstring(back), wide);
    EXPECT_EQ(QPGetUserAgent(user, back, 5), 0xD11Du);
    QPSetTextEncoding(0);
    EXPECT_EQ(QPReleaseUser(&user), 0u);
    QPUserHandle none = nullptr;
    EXPECT_EQ(QPReleaseUser(&none), 0u);
}

}  // namespace
