// The client against the real agent program over TLS, set up as the main job sets it up: the demo directory
// (prepared by the schema tool, with the demo users) and the agent started on its directory object. Two users
// log in through the library, follow each other's status and exchange a message when the agent carries
// messages; the program logs a user in from a command file; a message the agent did not answer in time is
// not confirmed and not delivered late; a wrong CA is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/wire/client_session.h"
#include "server/base/field_allocator.h"
#include "server/base/tests/temp_folder.h"
#include "tests/fixtures/agents/agent_process.h"
#include "tools/demo_directory/demo_directory.h"

namespace {

using namespace qpwire;

class ClientAgentTest : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        MemoryInit();
        run_ = new TempFolder;
        ASSERT_TRUE(demo::UseRunRoot(run_->path()));
        bool prepared = false;
        testing::internal::CaptureStdout();
        directory_ = demo::StartDirectory(run_->path(), &prepared).release();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(directory_, nullptr);
    }
    static void TearDownTestSuite()
    {
        delete directory_;
        directory_ = nullptr;
        delete run_;
        run_ = nullptr;
        MemoryCleanup();
    }

    void SetUp() override
    {
        ASSERT_NE(directory_, nullptr);
        port_ = matest::FreePort();
        const std::string folder = directory_->folder();
        agent_ = std::make_unique<matest::AgentProcess>(
            QPMA_PROGRAM,
            std::vector<std::string>{"-home=cn=MessagingAgent,ou=LINUXSERVER," + demo::ServiceDn(*directory_),
                                     "-ldapipaddr=127.0.0.1", "-ldapport=" + std::to_string(directory_->ldap_port()),
                                     "-ldapuser=" + directory_->admin_dn(), "-ldappwd=" + directory_->admin_password(),
                                     "-ip=127.0.0.1", "-port=" + std::to_string(port_),
                                     "-log=" + run_->path() + "/log", "-ssl=enable", "-certfile=" + folder + "/server.pem",
                                     "-keyfile=" + folder + "/server.key"},
            run_->path() + "/agent-out.txt");
        ASSERT_TRUE(agent_->WaitReady(port_)) << agent_->Output();
    }
    void TearDown() override
    {
        if (agent_) {
            EXPECT_EQ(agent_->Stop(), 0) << agent_->Output();
        }
    }

    std::unique_ptr<Session> LoggedIn(const std::string& user)
    {
        std::string error;
        auto session = Session::Connect("127.0.0.1", port_, directory_->ca_file(), &error);
        EXPECT_NE(session, nullptr) << error;
        if (!session) return nullptr;
        auto reply = session->Login(user, user + "-pw", &error);
        EXPECT_TRUE(reply.has_value()) << error;
        if (!reply) return nullptr;
        EXPECT_EQ(reply->Result(), 0u) << user;
        EXPECT_EQ(session->dn(), directory_->user_dn(user));
        return session;
    }

    // The next event of `session` that is not a status change (those follow every conference change).
    static std::optional<Event> NextNonStatus(Session& session)
    {
        for (int i = 0; i < 20; ++i) {
            auto event = session.NextEvent(10000);
            if (!event || event->type != QP_EVENT_STATUS_CHANGE) return event;
        }
        return std::nullopt;
    }

    static TempFolder* run_;
    static qpslapd::Instance* directory_;
    uint16_t port_ = 0;
    std::unique_ptr<matest::AgentProcess> agent_;
};

TempFolder* ClientAgentTest::run_ = nullptr;
qpslapd::Instance* ClientAgentTest::directory_ = nullptr;

TEST_F(ClientAgentTest, TwoUsersFollowStatusAndExchangeAMessage)
{
    auto alice = LoggedIn("alice");
    auto bob = LoggedIn("bob");
    ASSERT_TRUE(alice && bob);
    const std::string aliceDn = directory_->user_dn("alice");
    const std::string bobDn = directory_->user_dn("bob");
    std::string error;

    // Bob follows alice: her current status comes at once, her changes as they happen.
    auto reply = bob->Call("notify", {Field::Text("QP_A_SZ_DN", aliceDn, kTypeDn)}, &error);
    ASSERT_TRUE(reply) << error;
    ASSERT_EQ(reply->Result(), 0u);
    auto event = bob->NextEvent(10000);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, QP_EVENT_STATUS_CHANGE);
    EXPECT_EQ(event->source, aliceDn);

    reply = alice->Call("setstatus", {Field::Text("QP_A_SZ_STATUS", "3"), Field::Text("QP_A_SZ_STATUS_TEXT", "in a meeting")},
                        &error);
    ASSERT_TRUE(reply) << error;
    ASSERT_EQ(reply->Result(), 0u);
    event = bob->NextEvent(10000);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, QP_EVENT_STATUS_CHANGE);
    EXPECT_EQ(event->source, aliceDn);
    EXPECT_EQ(event->status, 3);
    EXPECT_EQ(event->text, "in a meeting");

    reply = bob->Call("getstatus", {Field::Text("QP_A_SZ_DN", aliceDn, kTypeDn)}, &error);
    ASSERT_TRUE(reply) << error;
    EXPECT_EQ(TextOf(reply->fields, "QP_A_SZ_STATUS"), "3");

    // A session starts offline, and an offline user gets no messages: bob becomes available first.
    reply = bob->Call("setstatus", {Field::Text("QP_A_SZ_STATUS", "2")}, &error);
    ASSERT_TRUE(reply) << error;
    ASSERT_EQ(reply->Result(), 0u);

    // A message goes through a conference of the two.
    reply = alice->Call("createconf", {Field::Text("QP_A_SZ_DN", aliceDn, kTypeDn), Field::Text("QP_A_SZ_DN", bobDn, kTypeDn)},
                        &error);
    ASSERT_TRUE(reply) << error;
    ASSERT_EQ(reply->Result(), 0u);
    const Field* conversation = FindTop(reply->fields, "QP_A_FA_CONVERSATION");
    ASSERT_NE(conversation, nullptr);
    const std::string guid = TextOf(conversation->nested, "QP_A_SZ_OBJECT_ID");
    ASSERT_EQ(guid.size(), 38u);
    reply = alice->Call("sendmessage",
                        {Field::Array("QP_A_FA_CONVERSATION", {Field::Text("QP_A_SZ_OBJECT_ID", guid)}),
                         Field::Text("QP_A_SZ_DN", bobDn, kTypeDn),
                         Field::Array("QP_A_FA_MESSAGE", {Field::Text("QP_A_SZ_MESSAGE_BODY", "hello bob & co = 100%")})},
                        &error);
    ASSERT_TRUE(reply) << error;
    EXPECT_EQ(reply->Result(), 0u);
    event = NextNonStatus(*bob);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, QP_EVENT_MESSAGE);
    EXPECT_EQ(event->source, aliceDn);
    EXPECT_EQ(event->conference, guid);
    EXPECT_EQ(event->text, "hello bob & co = 100%");
}

TEST_F(ClientAgentTest, ProgramLogsInFromACommandFile)
{
    auto alice = LoggedIn("alice");
    ASSERT_TRUE(alice);
    const std::string bobDn = directory_->user_dn("bob");
    std::string error;
    auto reply = alice->Call("setstatus", {Field::Text("QP_A_SZ_STATUS", "2")}, &error);
    ASSERT_TRUE(reply && reply->Result() == 0u) << error;
    reply = alice->Call("notify", {Field::Text("QP_A_SZ_DN", bobDn, kTypeDn)}, &error);
    ASSERT_TRUE(reply && reply->Result() == 0u) << error;

    const std::string commands = run_->path() + "/commands.txt";
    const std::string password = run_->path() + "/bob-password";
    // A message too long for its field is refused whole, with its answer matched to it.
    std::ofstream(commands) << "status alice\nstatus nobody\nset away out for lunch\nsend alice hi from the program\n"
                            << "send alice " << std::string(5000, 'x') << "\nwait 1\n";
    std::ofstream(password) << "bob-pw\n";
    const std::string line = std::string(QPCLIENT_PROGRAM) + " --user bob --password-file " + password + " --ca " +
                             directory_->ca_file() + " --port " + std::to_string(port_) + " < " + commands + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("logged in as " + bobDn + " over TLS"), std::string::npos) << output;
    EXPECT_NE(output.find("alice: available"), std::string::npos) << output;
    // A refusal carries its text beside its code.
    EXPECT_NE(output.find("getstatus: refused (0xD124): no such entry in the directory"), std::string::npos)
        << output;
    EXPECT_NE(output.find("status set to away"), std::string::npos) << output;
    EXPECT_NE(output.find("(0xD12D): too much data in the message"), std::string::npos) << output;
    EXPECT_NE(output.find("logged out"), std::string::npos) << output;

    // Alice saw bob come, change and go.
    bool sawAway = false;
    while (auto event = alice->NextEvent(sawAway ? 2000 : 10000)) {
        if (event->type == QP_EVENT_STATUS_CHANGE && event->source == bobDn && event->status == 4) {
            EXPECT_EQ(event->text, "out for lunch");
            sawAway = true;
        }
        if (event->type == QP_EVENT_MESSAGE) {
            EXPECT_EQ(event->text, "hi from the program");
        }
    }
    EXPECT_TRUE(sawAway);
}

// A message sent while the agent is held up: the program reports it as not confirmed after its wait, not as
// failed, and the agent, running again, does not deliver what the client gave up; the next one goes through.
TEST_F(ClientAgentTest, MessageTheAgentDidNotAnswerIsNotConfirmedAndNotDeliveredLate)
{
    auto alice = LoggedIn("alice");
    ASSERT_TRUE(alice);
    std::string error;
    auto reply = alice->Call("setstatus", {Field::Text("QP_A_SZ_STATUS", "2")}, &error);
    ASSERT_TRUE(reply && reply->Result() == 0u) << error;

    const std::string password = run_->path() + "/bob-password";
    const std::string output = run_->path() + "/bob-out.txt";
    std::ofstream(password) << "bob-pw\n";
    const std::string line = std::string(QPCLIENT_PROGRAM) + " --user bob --password-file " + password +
                             " --ca " + directory_->ca_file() + " --port " + std::to_string(port_) + " > " +
                             output + " 2>&1";
    FILE* program = popen(line.c_str(), "w");
    ASSERT_NE(program, nullptr);
    const auto command = [&](const std::string& text) {
        std::fputs((text + "\n").c_str(), program);
        std::fflush(program);
    };
    // The program's output holds `text` within `seconds`.
    const auto printed = [&](const std::string& text, int seconds) {
        for (int i = 0; i < seconds * 10; ++i) {
            std::ifstream in(output);
            const std::string all((std::istreambuf_iterator<char>(in)), {});
            if (all.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    const auto nextMessage = [&] {
        // bob's program logs in first: a loaded machine may take a while over it.
        for (std::optional<Event> event; (event = alice->NextEvent(30000));)
            if (event->type == QP_EVENT_MESSAGE) return event->text;
        return std::string("(none)");
    };

    command("send alice before the pause");
    EXPECT_EQ(nextMessage(), "before the pause");
    ASSERT_TRUE(printed("sent to alice", 30));  // its answer is in: the agent owes the program nothing
    ASSERT_TRUE(agent_->Hold());
    command("send alice while held up");
    EXPECT_TRUE(printed(
        "sendmessage: not confirmed: the agent did not answer in 30 s; it may still be delivered", 60));
    // The program's 30 s ran from before its bytes reached the agent's host, where the agent's own 30 s
    // start: a request resumed within that gap is still carried out, as the program's text allows. The
    // test resumes past the gap, so the agent's judgement is not a race.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(agent_->Resume());
    // The agent judges the requests of one read by its newest bytes: the next message is sent once the held
    // one has been read and answered busy (its log line), or after a bounded wait, so the two never share a
    // read and the fresh one does not carry the old one out.
    const auto answeredBusy = [&] {
        return agent_->Output().find("answered busy and not carried out") != std::string::npos;
    };
    for (int i = 0; i < 200 && !answeredBusy(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    command("send alice after the pause");
    EXPECT_EQ(nextMessage(), "after the pause");
    command("quit");
    pclose(program);
    std::ifstream in(output);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all.find("no reply"), std::string::npos) << all;
}

TEST_F(ClientAgentTest, WrongAuthorityAndPlainTextAreRefused)
{
    // The server's own certificate is no authority: the chain cannot be built from it.
    std::string error;
    auto session = Session::Connect("127.0.0.1", port_, directory_->folder() + "/server.pem", &error);
    EXPECT_EQ(session, nullptr);
    EXPECT_NE(error.find("refused"), std::string::npos) << error;

    // Plain text on the TLS port: the agent answers with its https redirect and closes; the reader takes the
    // body that runs to the end of the connection as the reply.
    session = Session::Connect("127.0.0.1", port_, "", &error);
    ASSERT_NE(session, nullptr) << error;
    auto reply = session->Login("alice", "alice-pw", &error);
    ASSERT_TRUE(reply.has_value()) << error;
    EXPECT_EQ(reply->status, 301);
    EXPECT_FALSE(reply->protocol);
    EXPECT_NE(reply->head.find("Location: https://127.0.0.1:" + std::to_string(port_)), std::string::npos)
        << reply->head;
    EXPECT_TRUE(session->dn().empty());
}

}  // namespace
