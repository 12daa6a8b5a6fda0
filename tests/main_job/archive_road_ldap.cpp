// The archive road end to end, set up as the main job sets it up: the demo directory (schema tool, demo
// users, archiving on for them, alice on the archive list, a servers' key of the run folder's own), qpma
// and qpaa as processes with TLS everywhere and MTP between them. Two qpclient programs talk and quit;
// the conversation travels to the archive; `qparc update` asks qpaa's console for an index update, and
// `qparc search` and `qparc show` find and print it, with the same commands the README walks through;
// `qparc` says why a login is refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/wire/client_session.h"
#include "server/aa/tests/aa_test_system.h"
#include "server/agent/tests/console_test_util.h"
#include "server/base/field_allocator.h"
#include "server/base/tests/temp_folder.h"
#include "tests/fixtures/agents/agent_process.h"
#include "tools/demo_directory/demo_directory.h"

namespace {

using matest::AgentProcess;

constexpr char kConsoleUser[] = "admin";
constexpr char kConsolePassword[] = "road-console-7";
// Words of the conversation: the search looks for one of each user's.
constexpr char kMessage[] = "the walrus counts seven oysters";
constexpr char kReply[] = "and the carpenter brings bread";

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A program run to its end: its exit code (-1 when it did not exit) and its output, standard error too.
struct Ran {
    int code = -1;
    std::string output;
};

Ran RunProgram(const std::string& line)
{
    Ran ran;
    FILE* pipe = popen((line + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return ran;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) ran.output.append(buffer, n);
    const int status = pclose(pipe);
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// A qpclient program fed line by line, its output in a file. Ends by itself once its input closes.
class ChatClient {
  public:
    ChatClient(const std::string& line, std::string output) : output_(std::move(output))
    {
        pipe_ = popen((line + " > " + output_ + " 2>&1").c_str(), "w");
    }
    ~ChatClient() { Quit(); }
    ChatClient(const ChatClient&) = delete;
    ChatClient& operator=(const ChatClient&) = delete;

    void Say(const std::string& command)
    {
        if (pipe_ == nullptr) return;
        std::fputs((command + "\n").c_str(), pipe_);
        std::fflush(pipe_);
    }
    // Waits (bounded) until the output holds `text`.
    bool WaitFor(const std::string& text) const
    {
        for (int i = 0; i < 600; ++i) {
            if (Output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // "quit", then the exit code once the program ended.
    int Quit()
    {
        if (pipe_ == nullptr) return -1;
        Say("quit");
        const int status = pclose(pipe_);
        pipe_ = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Output() const { return ReadWhole(output_); }

  private:
    std::string output_;
    FILE* pipe_ = nullptr;
};

class ArchiveRoadTest : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        MemoryInit();
        run_ = new TempFolder;
        ASSERT_TRUE(demo::UseRunRoot(run_->path()));
        const std::string root = run_->path() + "/root";
        // The servers' own key, as the main job makes one for its run folder: the archive passphrase is
        // stored under it, while the clients keep the built-in credentials keys.
        std::filesystem::create_directories(root + "/etc/opt/varden/quillpost");
        std::ofstream(root + "/etc/opt/varden/quillpost/quillpost.conf") << "cipher.key0 = 5a17c3e94b2d81\n";
        aatest::InstallCharTables(root);
        bool prepared = false;
        testing::internal::CaptureStdout();
        directory_ = demo::StartDirectory(run_->path(), &prepared).release();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(directory_, nullptr);
        ASSERT_TRUE(prepared);
        // Certificates as the main job makes them: each agent's self-signed for 127.0.0.1, its clients' CA
        // file, and the other agent's trust for MTP, where each is also a TLS client.
        std::filesystem::create_directories(Certs());
        for (const char* agent : {"qpma", "qpaa"}) {
            const std::string line = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                     "-days 2 -keyout " + Certs() + "/" + agent + "-key.pem -out " + Certs() + "/" +
                                     agent + "-cert.pem -subj /CN=road -addext subjectAltName=IP:127.0.0.1 "
                                     "-addext basicConstraints=critical,CA:TRUE 2>/dev/null";
            ASSERT_EQ(std::system(line.c_str()), 0) << line;
        }
        std::filesystem::copy_file(Certs() + "/qpaa-cert.pem", Certs() + "/archive-trust.pem");
        std::filesystem::copy_file(Certs() + "/qpma-cert.pem", Certs() + "/messaging-trust.pem");
        std::ofstream(run_->path() + "/console-password") << kConsolePassword << "\n";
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
        maPort_ = matest::FreePort();
        mtpPort_ = matest::FreePort();
        aaPort_ = matest::FreePort();
        consolePort_ = matest::FreePort();
    }

    static std::string Certs() { return run_->path() + "/certs"; }
    static std::string Path(const std::string& name) { return run_->path() + "/" + name; }
    // Where the schema tool put the archive agent's store for this run folder.
    static std::string Store() { return run_->path() + "/agents/aa/store"; }

    // The switches of agent `agent` ("MessagingAgent", "ArchiveAgent") with its certificate `cert`.
    std::vector<std::string> AgentSwitches(const std::string& agent, const std::string& cert, uint16_t port,
                                           const std::string& log) const
    {
        return {"-home=cn=" + agent + ",ou=LINUXSERVER," + demo::ServiceDn(*directory_),
                "-ldapipaddr=127.0.0.1",
                "-ldapport=" + std::to_string(directory_->ldap_port()),
                "-ldapuser=" + directory_->admin_dn(),
                "-ldappwd=" + directory_->admin_password(),
                "-ip=127.0.0.1",
                "-port=" + std::to_string(port),
                "-log=" + Path(log),
                "-ssl=enable",
                "-certfile=" + Certs() + "/" + cert + "-cert.pem",
                "-keyfile=" + Certs() + "/" + cert + "-key.pem",
                "-certpath=" + Certs(),
                "-nosnmp"};
    }
    std::unique_ptr<AgentProcess> StartArchiveAgent() const
    {
        std::vector<std::string> switches = AgentSwitches("ArchiveAgent", "qpaa", aaPort_, "aa-log");
        for (const std::string& more : {"-mtpport=" + std::to_string(mtpPort_), std::string("-mtpssl=enable"),
                                        "-httpport=" + std::to_string(consolePort_), std::string("-httpssl=enable"),
                                        std::string("-httpuser=") + kConsoleUser,
                                        std::string("-httppassword=") + kConsolePassword})
            switches.push_back(more);
        auto agent = std::make_unique<AgentProcess>(QPAA_PROGRAM, switches, Path("qpaa.out"));
        for (const uint16_t port : {aaPort_, mtpPort_, consolePort_}) {
            if (!agent->WaitReady(port)) {
                ADD_FAILURE() << "qpaa did not answer on " << port << ":\n" << agent->Output();
                return nullptr;
            }
        }
        return agent;
    }
    std::unique_ptr<AgentProcess> StartMessagingAgent() const
    {
        std::vector<std::string> switches = AgentSwitches("MessagingAgent", "qpma", maPort_, "ma-log");
        switches.push_back("-mtpipaddr=127.0.0.1");
        switches.push_back("-mtpport=" + std::to_string(mtpPort_));
        auto agent = std::make_unique<AgentProcess>(QPMA_PROGRAM, switches, Path("qpma.out"));
        if (!agent->WaitReady(maPort_)) {
            ADD_FAILURE() << "qpma did not start:\n" << agent->Output();
            return nullptr;
        }
        return agent;
    }

    std::string ClientLine(const std::string& user) const
    {
        return std::string(QPCLIENT_PROGRAM) + " --ca " + Certs() + "/qpma-cert.pem --port " + std::to_string(maPort_) +
               " --user " + user + " --password " + user + "-pw";
    }
    // qparc as the README runs it, against this run's archive agent.
    Ran Archive(const std::string& arguments) const
    {
        return RunProgram(std::string(QPARC_PROGRAM) + " --ca " + Certs() + "/qpaa-cert.pem --port " +
                          std::to_string(aaPort_) + " " + arguments);
    }
    Ran Update() const
    {
        return Archive(std::string("--user ") + kConsoleUser + " --password-file " + Path("console-password") +
                       " update --console-port " + std::to_string(consolePort_));
    }

    // Segments in the store, from the index files' sizes (20-byte entries between a 16-byte head and a
    // 16-byte control block).
    static size_t SegmentCount()
    {
        size_t count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(Store(), error))
            if (entry.path().extension() == ".mai") {
                const auto size = std::filesystem::file_size(entry.path(), error);
                if (!error && size >= 32) count += (size - 32) / 20;
            }
        return count;
    }

    static TempFolder* run_;
    static qpslapd::Instance* directory_;
    uint16_t maPort_ = 0, mtpPort_ = 0, aaPort_ = 0, consolePort_ = 0;
};

TempFolder* ArchiveRoadTest::run_ = nullptr;
qpslapd::Instance* ArchiveRoadTest::directory_ = nullptr;

TEST_F(ArchiveRoadTest, AConversationIsFoundAndShownAfterAnIndexUpdate)
{
    auto aa = StartArchiveAgent();
    ASSERT_NE(aa, nullptr);
    auto ma = StartMessagingAgent();
    ASSERT_NE(ma, nullptr);

    // alice and bob talk in one conference and quit, which ends the conversation.
    {
        ChatClient bob(ClientLine("bob"), Path("bob.out"));
        ASSERT_TRUE(bob.WaitFor("logged in as ")) << bob.Output();
        ChatClient alice(ClientLine("alice"), Path("alice.out"));
        ASSERT_TRUE(alice.WaitFor("logged in as ")) << alice.Output();
        alice.Say(std::string("send bob ") + kMessage);
        ASSERT_TRUE(bob.WaitFor(std::string("message from alice")) && bob.WaitFor(kMessage)) << bob.Output();
        bob.Say(std::string("send alice ") + kReply);
        ASSERT_TRUE(alice.WaitFor(kReply)) << alice.Output();
        EXPECT_EQ(alice.Quit(), 0) << alice.Output();
        EXPECT_EQ(bob.Quit(), 0) << bob.Output();
        EXPECT_NE(alice.Output().find("logged out"), std::string::npos) << alice.Output();
        EXPECT_NE(bob.Output().find("logged out"), std::string::npos) << bob.Output();
    }

    // qpma's MTP sender delivers it; qpaa stores it.
    for (int i = 0; i < 1200 && SegmentCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(SegmentCount(), 1u) << "qpma:\n" << ma->Output() << "\nqpaa:\n" << aa->Output();

    // Searchable after an index update, which `qparc update` asks for at once (the schedule's may be hours
    // away). The update runs on qpaa's maintenance thread, so the search is asked again (bounded) until it
    // has run. The segment is on disk before qpaa hands the conversation to its month index (after the
    // store's sync), and an update that ran before the hand-off leaves it for the next: the update is
    // asked for again when a round does not find it.
    const std::string alice = "--user alice --password alice-pw ";
    Ran found = Archive(alice + "search --text oysters");
    EXPECT_EQ(found.code, 0) << found.output;
    EXPECT_NE(found.output.find(" hit(s)"), std::string::npos) << found.output;
    for (int round = 0; round < 10 && found.output.find("1 hit(s)") == std::string::npos; ++round) {
        const Ran update = Update();
        EXPECT_EQ(update.code, 0) << update.output << "\nqpaa:\n" << aa->Output();
        EXPECT_NE(update.output.find("index update requested"), std::string::npos) << update.output;
        for (int i = 0; i < 30 && found.output.find("1 hit(s)") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            found = Archive(alice + "search --text oysters");
        }
    }
    EXPECT_EQ(found.code, 0) << found.output;
    ASSERT_NE(found.output.find("1 hit(s)"), std::string::npos) << found.output << "\nqpaa:\n" << aa->Output();
    // Hit 1 names both participants.
    const size_t hit = found.output.find("\n   1  ");
    ASSERT_NE(hit, std::string::npos) << found.output;
    const std::string line = found.output.substr(hit + 1, found.output.find('\n', hit + 1) - hit - 1);
    EXPECT_NE(line.find("alice"), std::string::npos) << line;
    EXPECT_NE(line.find("bob"), std::string::npos) << line;

    // By either user's words, by a participant's user id or DN; nothing for a word nobody wrote, nor for a
    // user who was not there.
    struct Case {
        std::string options;
        const char* hits;
    };
    const Case cases[] = {
        {"--text carpenter", "1 hit(s)"},
        {"--userid bob", "1 hit(s)"},
        {"--dn " + directory_->user_dn("alice"), "1 hit(s)"},
        {"--userid bob --text walrus", "1 hit(s)"},
        {"--text lobster", "0 hit(s)"},
        {"--userid dave", "0 hit(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Ran ran = Archive(alice + "search " + c.options);
        EXPECT_EQ(ran.code, 0) << ran.output;
        EXPECT_NE(ran.output.find(c.hits), std::string::npos) << ran.output;
    }

    // The stored conversation, with both messages.
    const Ran shown = Archive(alice + "show 1 --text oysters");
    EXPECT_EQ(shown.code, 0) << shown.output;
    EXPECT_NE(shown.output.find("<conv"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find(kMessage), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find(kReply), std::string::npos) << shown.output;
    const Ran missing = Archive(alice + "show 2 --text oysters");
    EXPECT_NE(missing.code, 0);
    EXPECT_NE(missing.output.find("no hit number 2"), std::string::npos) << missing.output;

    EXPECT_EQ(ma->Stop(), 0) << ma->Output();
    EXPECT_EQ(aa->Stop(), 0) << aa->Output();
}

// qparc says what a refusal means besides its code: bob, with his right password, is not on the archive
// list; a wrong password is only that, on the list or not.
TEST_F(ArchiveRoadTest, ARefusedArchiveLoginSaysWhy)
{
    auto aa = StartArchiveAgent();
    ASSERT_NE(aa, nullptr);
    struct Refusal {
        const char* credentials;
        const char* says;
    };
    const Refusal refusals[] = {
        {"--user bob --password bob-pw ",
         "qparc: login refused (0xD202): access to the archive is denied: not on the archive list"},
        {"--user bob --password wrong ", "qparc: login refused (0xD149): wrong name or password"},
        {"--user alice --password wrong ", "qparc: login refused (0xD149): wrong name or password"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.credentials);
        const Ran ran = Archive(std::string(r.credentials) + "search --text oysters");
        EXPECT_EQ(ran.code, 1) << ran.output;
        EXPECT_NE(ran.output.find(r.says), std::string::npos) << ran.output;
    }
    EXPECT_EQ(aa->Stop(), 0) << aa->Output();
}

// The running agent's console over HTTPS lists the search service's logged-in users, and a user whose
// connection ends without "/logout" leaves the list (and the count of current users) at once.
TEST_F(ArchiveRoadTest, ConsoleListsArchiveUsersUntilTheirConnectionEnds)
{
    auto aa = StartArchiveAgent();
    ASSERT_NE(aa, nullptr);
    const std::string credentials = std::string(kConsoleUser) + ":" + kConsolePassword;
    auto users = [&] {
        const consoletest::Reply reply = consoletest::Request(consolePort_, "GET", "/conns", true, credentials, true);
        EXPECT_EQ(reply.status, 200);
        size_t n = 0;
        for (size_t at = reply.body.find("<USER_CONN "); at != std::string::npos;
             at = reply.body.find("<USER_CONN ", at + 1))
            ++n;
        return n;
    };
    // The count of current users moves just after the list does: it is waited for (bounded).
    auto current = [&] {
        return consoletest::ValueOf(consoletest::Request(consolePort_, "GET", "/home", true, credentials, true).body,
                                    "STATUS_USERS_TOTAL");
    };
    auto settles = [](auto read, auto expected) {
        for (int i = 0; i < 200 && read() != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return read();
    };
    EXPECT_EQ(consoletest::Request(consolePort_, "GET", "/conns", true, "", true).status, 401);
    EXPECT_EQ(users(), 0u);

    std::string error;
    auto stays = qpwire::Session::Connect("127.0.0.1", aaPort_, Certs() + "/qpaa-cert.pem", &error);
    ASSERT_NE(stays, nullptr) << error;
    auto reply = stays->Login("alice", "alice-pw", &error);
    ASSERT_TRUE(reply && reply->Result() == 0u) << error << aa->Output();
    {
        auto goes = qpwire::Session::Connect("127.0.0.1", aaPort_, Certs() + "/qpaa-cert.pem", &error);
        ASSERT_NE(goes, nullptr) << error;
        reply = goes->Login("alice", "alice-pw", &error);
        ASSERT_TRUE(reply && reply->Result() == 0u) << error;
        EXPECT_EQ(users(), 2u);  // on the list before the login is answered
        EXPECT_EQ(settles(current, std::string("2")), "2");
    }
    // The agent notices the closed connection on its own thread.
    EXPECT_EQ(settles(users, size_t{1}), 1u);
    EXPECT_EQ(settles(current, std::string("1")), "1");
    reply = stays->Call("logout", {}, &error);
    EXPECT_TRUE(reply && reply->Result() == 0u) << error;
    EXPECT_EQ(users(), 0u);  // off the list before the logout is answered
    EXPECT_EQ(settles(current, std::string("0")), "0");
    EXPECT_EQ(aa->Stop(), 0) << aa->Output();
}

}  // namespace
