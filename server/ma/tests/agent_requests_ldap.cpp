// The agent program as a process taking requests as clients really send them, over TLS and plain TCP
// against a private directory server: many requests written at once on one connection (all answered, in
// order), requests over the header-line and body limits (status 500, a log line, the session goes on), a
// long message in one TLS record, logged-in users' logins and messages going through while thousands of
// silent connections and connections that trickle a byte at a time are open, a receiver that never reads
// closed at the output limit while the others go on, and peers gone inside the TLS handshake closed
// without the agent spinning.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/base/field_allocator.h"
#include "server/base/tests/temp_folder.h"
#include "server/base/text_cipher.h"
#include "server/directory/tests/directory_test_env.h"
#include "tests/fixtures/agents/agent_directory_setup.h"
#include "tests/fixtures/agents/agent_process.h"
#include "tests/fixtures/agents/protocol_client.h"

namespace {

using namespace dirtest;
using matest::AgentProcess;
using matest::Connection;
using matest::Group;
using matest::Post;

class AgentRequestsTest : public matest::AgentSuite, public ::testing::WithParamInterface<bool> {
  protected:
    static void SetUpTestSuite()
    {
        // A write to a connection the agent closed (TLS writes cannot ask for no signal) must not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        StartAgentSuite();
        if (HasFatalFailure()) return;
        const std::string s = slapd_->suffix();
        std::string ldif = matest::AgentSystemLdif(s, "vqpServices: 1\nvqpThreads: 4\n");
        for (const char* name : {"rqa", "rqb", "rqc"}) {
            ldif += "dn: cn=" + std::string(name) + ",ou=users," + s +
                    "\nobjectClass: inetOrgPerson\ncn: " + name + "\nuid: " + name + "\nsn: Sur" + name +
                    "\nuserPassword: " + name + "-pw\n\n";
        }
        ASSERT_TRUE(slapd_->AddLdif(ldif));
    }
    void SetUp() override
    {
        ASSERT_NE(slapd_, nullptr);
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (!Tls() && name.find("Handshake") != std::string::npos) GTEST_SKIP() << "a handshake needs TLS";
        port_ = matest::FreePort();
        std::vector<std::string> s =
            matest::AgentSwitches(*slapd_, "cn=ma,ou=srv,ou=system," + slapd_->suffix(), port_, folder_.path() + "/log");
        s.push_back("-queue=" + folder_.path() + "/queue");
        if (Tls()) {
            for (std::string more : {std::string("-ssl=enable"), "-certfile=" + slapd_->folder() + "/server.pem",
                                     "-keyfile=" + slapd_->folder() + "/server.key",
                                     std::string("-keypassword=key-secret-19")})
                s.push_back(std::move(more));
        }
        agent_ = matest::StartAgent(s, port_, folder_.path() + "/out.txt");
        ASSERT_NE(agent_, nullptr);
    }

    bool Tls() const { return GetParam(); }
    std::unique_ptr<Connection> Open(int receiveBuffer = 0) const
    {
        return std::make_unique<Connection>(port_, Tls() ? slapd_->ca_file() : std::string(), receiveBuffer);
    }

    // A new connection and the result code of `name`'s login on it ("(none)" when no answer came).
    std::unique_ptr<Connection> TryLogin(const std::string& name, std::string* result, int receiveBuffer = 0) const
    {
        auto c = Open(receiveBuffer);
        char* sealed = nullptr;
        EXPECT_EQ(EncryptEncodeAttribute(1, (name + "::" + name + "-pw").c_str(), &sealed), 0);
        const std::string credentials = sealed != nullptr ? sealed : "";
        MemFree_t(&sealed);
        *result = c->ok() && c->Send(Post("login", Group("QP_A_PARM1", credentials), port_))
                      ? c->Read().Value("QP_A_SZ_RESULT_CODE")
                      : "(none)";
        return c;
    }

    // A user logged in and available.
    std::unique_ptr<Connection> Login(const std::string& name, int receiveBuffer = 0)
    {
        std::string result;
        auto c = TryLogin(name, &result, receiveBuffer);
        EXPECT_EQ(result, "0") << name;
        EXPECT_EQ(Call(*c, "setstatus", Group("QP_A_SZ_STATUS", "2")).Value("QP_A_SZ_RESULT_CODE"), "0") << name;
        return c;
    }

    matest::Reply Call(Connection& c, const std::string& command, const std::string& body) const
    {
        EXPECT_TRUE(c.Send(Post(command, body + Group("QP_A_SZ_TRANSACTION_ID", "5"), port_)));
        return c.Read();
    }

    std::string Dn(const std::string& name) const { return "cn=" + name + ",ou=users," + slapd_->suffix(); }

    // A conference of `from` and `to` made by `from`, its identity.
    std::string Conference(Connection& c, const std::string& from, const std::string& to) const
    {
        const matest::Reply made = Call(c, "createconf", Group("QP_A_SZ_DN", Dn(from)) + Group("QP_A_SZ_DN", Dn(to)));
        EXPECT_EQ(made.Value("QP_A_SZ_RESULT_CODE"), "0");
        const matest::Record* conversation = made.Find("QP_A_FA_CONVERSATION");
        if (conversation != nullptr)
            for (const auto& r : conversation->nested)
                if (r.tag == "QP_A_SZ_OBJECT_ID") return r.value;
        return "";
    }
    // A message in the conference to `to`.
    std::string Message(const std::string& guid, const std::string& to, const std::string& text) const
    {
        return Group("QP_A_FA_CONVERSATION", "1", 9) + Group("QP_A_SZ_OBJECT_ID", guid) + Group("QP_A_SZ_DN", Dn(to)) +
               Group("QP_A_FA_MESSAGE", "1", 9) + Group("QP_A_SZ_MESSAGE_BODY", text);
    }
    // The next message event (108) `c` receives, skipping others; its text ("" when none came in 10 s).
    static std::string NextMessage(Connection& c)
    {
        for (int i = 0; i < 20; ++i) {
            const matest::Event e = c.NextEvent(true);
            if (e.type == 0) return "";
            if (e.type == 108) return e.text;
        }
        return "";
    }

    // True once the agent's log holds `text` (bounded wait).
    bool Logged(const std::string& text) const
    {
        for (int i = 0; i < 100; ++i) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path() + "/log", ec)) {
                std::ifstream in(entry.path());
                if (std::string(std::istreambuf_iterator<char>(in), {}).find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::unique_ptr<AgentProcess> agent_;
};

TEST_P(AgentRequestsTest, RequestsWrittenAtOnceAreAllAnsweredInOrder)
{
    auto a = Login("rqa");
    // About 100 KB in all: more than the agent reads in one turn, so the later ones wait in the socket.
    std::string batch;
    constexpr int kRequests = 1000;
    for (int i = 1; i <= kRequests; ++i) {
        const std::string command = i % 2 == 0 ? "ping" : "getstatus";
        batch += Post(command, Group("QP_A_SZ_TRANSACTION_ID", std::to_string(i)), port_);
    }
    ASSERT_TRUE(a->Send(batch));
    for (int i = 1; i <= kRequests; ++i) {
        const matest::Reply reply = a->Read();
        ASSERT_EQ(reply.status, 200) << i;
        EXPECT_EQ(reply.Value("QP_A_SZ_TRANSACTION_ID"), std::to_string(i));
        EXPECT_EQ(reply.Value("QP_A_SZ_RESULT_CODE"), "0") << i;
    }
    // The connection and its session go on.
    EXPECT_EQ(Call(*a, "setstatus", Group("QP_A_SZ_STATUS", "2")).Value("QP_A_SZ_RESULT_CODE"), "0");
}

TEST_P(AgentRequestsTest, OverLimitRequestsAreRefusedAndTheSessionGoesOn)
{
    auto a = Login("rqa");
    auto b = Login("rqb");
    const std::string guid = Conference(*a, "rqa", "rqb");
    // A 2,000-character message makes a request over 2,000 bytes, sent in one TLS record: delivered.
    const std::string longText(2000, 'm');
    EXPECT_EQ(Call(*a, "sendmessage", Message(guid, "rqb", longText)).Value("QP_A_SZ_RESULT_CODE"), "0");
    EXPECT_EQ(NextMessage(*b), longText);
    struct Case {
        const char* name;
        std::string request;
        const char* logged;
    };
    const Case cases[] = {
        {"header line over 2000 bytes",
         "POST /setstatus HTTP/1.0\r\nX-Filler: " + std::string(2100, 'h') + "\r\nHost: x\r\n\r\n" +
             Group("QP_A_SZ_STATUS", "2") + "\r\n",
         "a header line is longer than 2000 bytes"},
        {"request line over 2000 bytes", "POST /" + std::string(2100, 'p') + " HTTP/1.0\r\n\r\nbody\r\n",
         "a header line is longer than 2000 bytes"},
        {"header lines over 16000 bytes in all",
         [] {
             std::string many = "POST /setstatus HTTP/1.0\r\n";
             for (int i = 0; i < 100; ++i)
                 many += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
             return many + "\r\n" + Group("QP_A_SZ_STATUS", "2") + "\r\n";
         }(),
         "its header lines are longer than 16000 bytes in all"},
        {"body over 20000 bytes",
         Post("sendmessage", Message(guid, "rqb", std::string(21000, 'b')), port_),
         "its body is longer than 20000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(a->Send(c.request));
        EXPECT_EQ(a->Read().status, 500);
        EXPECT_TRUE(Logged(c.logged));
        // The same connection and session go on, and the refused message was not delivered.
        EXPECT_EQ(Call(*a, "sendmessage", Message(guid, "rqb", std::string("after ") + c.name)).Value("QP_A_SZ_RESULT_CODE"),
                  "0");
        EXPECT_EQ(NextMessage(*b), std::string("after ") + c.name);
    }
}

// A form value is read whole, however long, within the body's limit; a value over its field's limit (a
// message text of 4,096 bytes or more) or a tag over its size refuses the whole request with 0xD12D, and
// the refusal carries the request's transaction ID. Nothing of a refused request is delivered.
TEST_P(AgentRequestsTest, LongValuesAreReadWholeOrRefusedWithTheirTransactionId)
{
    auto a = Login("rqa");
    auto b = Login("rqb");
    auto c = Login("rqc");
    const std::string guid = Conference(*a, "rqa", "rqb");
    const std::string conversation = Group("QP_A_FA_CONVERSATION", "1", 9) + Group("QP_A_SZ_OBJECT_ID", guid);

    // An invitation of 9,000 bytes arrives as sent.
    const std::string invitation(9000, 'i');
    const std::string request =
        conversation + Group("QP_A_SZ_DN", Dn("rqc")) + Group("QP_A_SZ_MESSAGE_BODY", invitation);
    const matest::Reply invited = Call(*a, "sendinvite", request);
    EXPECT_EQ(invited.Value("QP_A_SZ_RESULT_CODE"), "0");
    EXPECT_EQ(invited.Value("QP_A_SZ_TRANSACTION_ID"), "5");
    matest::Event invite = c->NextEvent(true);
    for (int i = 0; i < 20 && invite.type != 0 && invite.type != 117; ++i) invite = c->NextEvent(true);
    EXPECT_EQ(invite.type, 117u);
    EXPECT_EQ(invite.text.size(), invitation.size());
    EXPECT_TRUE(invite.text == invitation);

    const std::string tooLong = std::to_string(0xD12D);
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"message text of 4,096 bytes", Message(guid, "rqb", std::string(4096, 'm'))},
        {"plain copy of 5,000 bytes",
         conversation + Group("QP_A_SZ_DN", Dn("rqb")) + Group("QP_A_FA_MESSAGE", "2", 9) +
             Group("QP_A_SZ_MESSAGE_BODY", "short") + Group("QP_A_SZ_MESSAGE_TEXT", std::string(5000, 'p'))},
        {"tag of 64 bytes", Message(guid, "rqb", "tagged") + Group(std::string(64, 'T'), "x")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const matest::Reply refused = Call(*a, "sendmessage", k.body);
        EXPECT_EQ(refused.Value("QP_A_SZ_RESULT_CODE"), tooLong);
        EXPECT_EQ(refused.Value("QP_A_SZ_TRANSACTION_ID"), "5");
        const std::string after = std::string("after ") + k.name;
        EXPECT_EQ(Call(*a, "sendmessage", Message(guid, "rqb", after)).Value("QP_A_SZ_RESULT_CODE"), "0");
        EXPECT_EQ(NextMessage(*b), after);  // the refused message never came
    }
    // A conference named with a DN too long for any user is not made without it: the request fails whole.
    const std::string longDn = "cn=" + std::string(5000, 'd');
    const std::string members =
        Group("QP_A_SZ_DN", Dn("rqa")) + Group("QP_A_SZ_DN", longDn) + Group("QP_A_SZ_DN", Dn("rqb"));
    const matest::Reply made = Call(*a, "createconf", members);
    EXPECT_EQ(made.Value("QP_A_SZ_RESULT_CODE"), std::to_string(0xD138));  // no user has that DN
    EXPECT_EQ(made.Value("QP_A_SZ_TRANSACTION_ID"), "5");
    EXPECT_EQ(made.Find("QP_A_FA_CONVERSATION"), nullptr);
}

// Two users send each other messages as fast as they can, each writing many requests at once: every reply
// comes back (in order) and every message arrives while replies and events for the same user cross.
TEST_P(AgentRequestsTest, RepliesAndEventsForOneUserCrossWithoutLoss)
{
    auto a = Login("rqa");
    auto b = Login("rqb");
    const std::string guid = Conference(*a, "rqa", "rqb");
    constexpr int kEach = 150;
    std::string toB, toA;
    for (int i = 0; i < kEach; ++i) {
        toB += Post("sendmessage", Message(guid, "rqb", "to b " + std::to_string(i)) +
                                       Group("QP_A_SZ_TRANSACTION_ID", std::to_string(i)), port_);
        toA += Post("sendmessage", Message(guid, "rqa", "to a " + std::to_string(i)) +
                                       Group("QP_A_SZ_TRANSACTION_ID", std::to_string(i)), port_);
    }
    std::thread sendB([&] { EXPECT_TRUE(b->Send(toA)); });
    EXPECT_TRUE(a->Send(toB));
    sendB.join();
    for (auto* c : {a.get(), b.get()}) {
        for (int i = 0; i < kEach; ++i) {
            const matest::Reply reply = c->Read();
            ASSERT_EQ(reply.Value("QP_A_SZ_TRANSACTION_ID"), std::to_string(i));
            EXPECT_EQ(reply.Value("QP_A_SZ_RESULT_CODE"), "0");
        }
    }
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(NextMessage(*b), "to b " + std::to_string(i));
        EXPECT_EQ(NextMessage(*a), "to a " + std::to_string(i));
    }
}

// Thousands of silent connections and connections that send a byte at a time hold no handler (the agent
// has four): logged-in users' messages and a new login go through, each within the client's own wait.
TEST_P(AgentRequestsTest, SilentAndTricklingConnectionsDoNotHoldUpOtherUsers)
{
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    constexpr rlim_t kWanted = 4000;
    if (files.rlim_cur < kWanted && files.rlim_max >= kWanted) {
        files.rlim_cur = kWanted;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    getrlimit(RLIMIT_NOFILE, &files);
    const int silentCount = files.rlim_cur >= kWanted ? 3000 : int(files.rlim_cur) - 200;
    ASSERT_GT(silentCount, 100);
    auto a = Login("rqa");
    auto b = Login("rqb");
    const std::string guid = Conference(*a, "rqa", "rqb");

    // The tricklers first: while thousands of connections arrive at once, the listener may refuse some
    // (its queue of new connections is full), as it is meant to.
    std::vector<std::unique_ptr<Connection>> tricklers;
    for (int i = 0; i < 20; ++i) {
        tricklers.push_back(Open());
        ASSERT_TRUE(tricklers.back()->ok());
    }
    std::vector<std::unique_ptr<Connection>> silent;
    for (int i = 0; i < silentCount; ++i)
        silent.push_back(std::make_unique<Connection>(port_));  // plain TCP that never speaks
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        const std::string request = Post("ping", Group("QP_A_SZ_TRANSACTION_ID", "1"), port_);
        for (size_t at = 0; !done.load(); ++at) {
            for (auto& t : tricklers)
                t->Send(request.substr(at % request.size(), 1));
            for (int i = 0; i < 10 && !done.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    for (int i = 0; i < 10; ++i) {
        const std::string ab = "a to b " + std::to_string(i), ba = "b to a " + std::to_string(i);
        EXPECT_EQ(Call(*a, "sendmessage", Message(guid, "rqb", ab)).Value("QP_A_SZ_RESULT_CODE"), "0");
        EXPECT_EQ(NextMessage(*b), ab);
        EXPECT_EQ(Call(*b, "sendmessage", Message(guid, "rqa", ba)).Value("QP_A_SZ_RESULT_CODE"), "0");
        EXPECT_EQ(NextMessage(*a), ba);
    }
    // A new login meanwhile. While the listener still works through the thousands of arrivals, it may
    // refuse this connection too (its queue of new connections full); a refused client connects again.
    std::string result;
    std::unique_ptr<Connection> c;
    for (int attempt = 0; attempt < 40 && result != "0"; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        c = TryLogin("rqc", &result);
    }
    EXPECT_EQ(result, "0");
    if (result == "0") {
        EXPECT_EQ(Call(*c, "getstatus", "").Value("QP_A_SZ_RESULT_CODE"), "0");
    }
    done = true;
    trickle.join();
}

// A receiver that stops reading is closed once what waits for it passes the agent's limit, and its session
// ends as a lost connection (the others see it leave the conference); its sender and a third user are
// served as before.
TEST_P(AgentRequestsTest, AReceiverThatNeverReadsIsClosedAtTheLimitAndOthersGoOn)
{
    auto a = Login("rqa");
    auto b = Login("rqb", 16384);  // reads nothing from here on
    auto c = Login("rqc");
    const std::string withB = Conference(*a, "rqa", "rqb");
    const std::string withC = Conference(*a, "rqa", "rqc");
    const std::string body(4000, 'x');
    constexpr int kBatch = 100;
    bool undelivered = false, left = false;
    const auto look = [&](const matest::Event& e) {
        undelivered = undelivered || (e.type == 102 && e.source == Dn("rqb"));
        left = left || (e.type == 107 && e.source == Dn("rqb"));
    };
    // Batches of messages to b written at once (far more than the system buffers and the agent's limit
    // hold); c gets one after each batch.
    int batches = 0;
    for (; batches < 40 && !left; ++batches) {
        std::string requests;
        for (int i = 0; i < kBatch; ++i)
            requests += Post("sendmessage", Message(withB, "rqb", body) + Group("QP_A_SZ_TRANSACTION_ID", "5"), port_);
        ASSERT_TRUE(a->Send(requests));
        // Each is answered (once b is gone and the conference with it closed, with 0xD12B).
        for (int i = 0; i < kBatch; ++i) ASSERT_NE(a->Read().Value("QP_A_SZ_RESULT_CODE"), "(none)");
        for (matest::Event e = a->NextEvent(true, 0); e.type != 0; e = a->NextEvent(true, 0)) look(e);
        const std::string text = "still here " + std::to_string(batches);
        EXPECT_EQ(Call(*a, "sendmessage", Message(withC, "rqc", text)).Value("QP_A_SZ_RESULT_CODE"), "0");
        EXPECT_EQ(NextMessage(*c), text);
    }
    for (int i = 0; i < 20 && !left; ++i) {
        const matest::Event e = a->NextEvent(true);
        if (e.type == 0) break;
        look(e);
    }
    EXPECT_TRUE(undelivered) << "after " << batches << " batches";
    EXPECT_TRUE(left) << "after " << batches << " batches";
    EXPECT_TRUE(Logged("stopped reading"));
    EXPECT_EQ(Call(*a, "sendmessage", Message(withC, "rqc", "after")).Value("QP_A_SZ_RESULT_CODE"), "0");
    EXPECT_EQ(NextMessage(*c), "after");
}

// Peers that go away inside the TLS handshake are closed, and the agent does not spin on them: it stays
// mostly idle and goes on serving.
TEST_P(AgentRequestsTest, PeersGoneInsideTheHandshakeAreClosedWithoutSpinning)
{
    const std::string partialHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    for (int i = 0; i < 20; ++i) {
        Connection raw(port_);
        ASSERT_TRUE(raw.ok());
        if (i % 2 == 0) raw.Send(partialHello);  // half a ClientHello, then gone (or gone at once)
    }
    // All closed by the agent: none waits to be accepted, none is left open on its side. (The login waits
    // for this: on a busy machine the handlers may still hold the burst in their queue, and the listener
    // then refuses a new connection, as it is meant to.)
    const auto pending = [this] {
        std::ifstream in("/proc/net/tcp");
        std::string line;
        std::getline(in, line);  // the heading
        char local[16];
        std::snprintf(local, sizeof local, "0100007F:%04X", unsigned(port_));
        int count = 0;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, address, remote, state, queues;
            fields >> slot >> address >> remote >> state >> queues;
            if (address != local) continue;
            // A listening socket's receive queue is its backlog of connections not yet accepted.
            if (state == "0A") count += int(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
            if (state == "01" || state == "08") ++count;  // established or closed by the peer only
        }
        return count;
    };
    for (int i = 0; i < 300 && pending() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(pending(), 0) << "connections of gone peers left open by the agent";
    auto a = Login("rqa");
    // CPU seconds of the agent process (user + system), from /proc.
    const auto cpu = [this] {
        std::ifstream in("/proc/" + std::to_string(agent_->pid()) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        for (int n = 3; fields >> field; ++n) {
            if (n == 14) user = std::stoull(field);
            if (n == 15) {
                system = std::stoull(field);
                break;
            }
        }
        return double(user + system) / double(sysconf(_SC_CLK_TCK));
    };
    const auto wall = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    const double cpu0 = cpu(), wall0 = wall();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double share = (cpu() - cpu0) / (wall() - wall0);
    EXPECT_LT(share, 0.3) << "the agent kept " << share * 100 << "% of a core busy";
    EXPECT_EQ(Call(*a, "getstatus", "").Value("QP_A_SZ_RESULT_CODE"), "0");
}

INSTANTIATE_TEST_SUITE_P(Transport, AgentRequestsTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& transport) {
                             return transport.param ? "Tls" : "Plain";
                         });

}  // namespace
