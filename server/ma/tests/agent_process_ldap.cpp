// The agent program as a process against a private directory server: start-up from its directory object
// and switches, logins over TLS and plain TCP, logout, the https redirect for plain text on the SSL
// port, client downloads, malformed requests, and the start-up refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/agent/tests/console_test_util.h"
#include "server/base/field_allocator.h"
#include "server/base/tests/temp_folder.h"
#include "server/base/text_cipher.h"
#include "server/directory/tests/directory_test_env.h"
#include "tests/fixtures/agents/agent_directory_setup.h"
#include "tests/fixtures/agents/agent_process.h"
#include "tests/fixtures/agents/login_body.h"
#include "tests/fixtures/agents/protocol_client.h"

namespace {

using namespace dirtest;
using matest::AgentProcess;
using matest::Connection;
using matest::Group;
using matest::Hex;
using matest::LoginBody;
using matest::Post;

// SslSwitches passes this as -keypassword, and LoginsOverTlsAndLogout then searches the agent's
// output and logs for it. It has to be a text that could not appear there for any other reason.
constexpr const char* kKeyPassword = "key-secret-19";

// Fixture for tests that run the real agent program and talk to it over sockets. The directory
// server slapd_ is shared by the whole suite, while the tests start their own agent process,
// usually through Start on port_. Switches points the agent at its directory object and at the log
// folder that AllOutput later reads. A test that searches the logs calls Stop first, so that the
// agent has finished writing.
class AgentProcessTest : public matest::AgentSuite {
  protected:
    // Runs once, before the first test, and loads the directory with two agent objects: the one
    // the tests normally use and a second one under ou=off with vqpServices: 0. StartUpRefusals
    // starts an agent on the second and expects it to refuse service.
    static void SetUpTestSuite()
    {
        StartAgentSuite();
        // A failed ASSERT inside StartAgentSuite leaves only that function. Without this check the
        // code would go on to use slapd_ although the server may not have started.
        if (HasFatalFailure()) return;
        const std::string s = slapd_->suffix();
        const std::string sys = "ou=system," + s;
        std::string ldif = matest::AgentSystemLdif(s, "vqpServices: 1\nvqpClientDownload: 1\nvqpThreads: 4\n");
        // A blank line ends each LDIF record, so every appended entry closes with an empty line.
        // The parent ou=off has to come before cn=ma below it, because a directory does not add an
        // entry whose parent is missing.
        ldif += "dn: ou=off," + sys + "\nobjectClass: vqpServer\nou: off\n\n";
        ldif += "dn: cn=ma,ou=off," + sys + "\nobjectClass: vqpMessagingAgent\ncn: ma\nvqpVersion: 1\nvqpServices: 0\n\n";
        ASSERT_TRUE(slapd_->AddLdif(ldif));
    }
    void SetUp() override
    {
        // The base set-up comes first because software_ is built from root_. The check after it
        // stops a failed set-up from going on to use root_.
        AgentSuite::SetUp();
        if (HasFatalFailure()) return;
        software_ = root_->path() + "/opt/varden/quillpost/software";
    }

    // The DN of an agent's directory object: AgentDn("off") gives cn=ma,ou=off,ou=system, followed
    // by the suffix. The names must match the entries loaded in SetUpTestSuite.
    std::string AgentDn(const std::string& server = "srv") const
    {
        return "cn=ma,ou=" + server + ",ou=system," + slapd_->suffix();
    }

    // The switches for a plain TCP agent on port_. The log folder has to stay folder_/log, since
    // AllOutput looks for the log files there.
    std::vector<std::string> Switches(const std::string& server = "srv") const
    {
        return matest::AgentSwitches(*slapd_, AgentDn(server), port_, folder_.path() + "/log");
    }
    // Adds TLS to the plain switches. The certificate and key come from the directory server's
    // folder, and the tests hand slapd_->ca_file() to Connection to go with them.
    std::vector<std::string> SslSwitches() const
    {
        std::vector<std::string> s = Switches();
        s.push_back("-ssl=enable");
        s.push_back("-certfile=" + slapd_->folder() + "/server.pem");
        s.push_back("-keyfile=" + slapd_->folder() + "/server.key");
        s.push_back("-keypassword=" + std::string(kKeyPassword));
        s.push_back("-diruserauthbind");  // passwords checked by a bind, which sees an expired password
        return s;
    }

    // The tests check the result against nullptr before they use it. The process output goes to
    // out.txt, so a second agent started in the same test needs another file if the first one's
    // output is still wanted.
    std::unique_ptr<AgentProcess> Start(const std::vector<std::string>& switches)
    {
        return matest::StartAgent(switches, port_, folder_.path() + "/out.txt");
    }

    // Everything the agent wrote: its output and its log files.
    std::string AllOutput(AgentProcess& agent) const
    {
        std::string all = agent.Output();
        // With an error code given, a log folder that does not exist yields an empty walk instead
        // of an exception, and the result is then just the process output.
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path() + "/log", ec)) {
            std::ifstream in(entry.path());
            all += std::string(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }

    // Puts a file into the agent's download folder, creating the folders on the way. The path is
    // relative to software_, so client/readme.txt is fetched as /client/readme.txt or as
    // /~down/client/readme.txt.
    void WriteSoftware(const std::string& relative, const std::string& content) const
    {
        const std::string path = software_ + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The stream is a temporary that closes at the end of the statement, so the content is
        // completely written before the agent can be asked for it. Binary mode keeps the bytes as
        // given.
        std::ofstream(path, std::ios::binary) << content;
    }

    std::string software_;
};

// One agent serves all the blocks. Each block opens its own connection, because a login belongs to
// the connection it was made on and a second login there is refused.
TEST_F(AgentProcessTest, LoginsOverTlsAndLogout)
{
    auto agent = Start(SslSwitches());
    ASSERT_NE(agent, nullptr);
    const std::string ca = slapd_->ca_file();

    {
        // Passing the CA file makes the connection use TLS; the tests for plain text leave it out.
        Connection c(port_, ca);
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(c.Send(Post("login", LoginBody("alice", "alice-pw"), port_)));
        auto reply = c.Read();
        ASSERT_EQ(reply.status, 200) << reply.head;
        EXPECT_TRUE(reply.ended);
        EXPECT_EQ(reply.Value("QP_A_SZ_RESULT_CODE"), "0");
        EXPECT_EQ(reply.Value("QP_A_SZ_TRANSACTION_ID"), "7");
        EXPECT_EQ(reply.Value("QP_A_SZ_DN"), slapd_->user_dn("alice"));
        const auto* au = reply.Find("QP_A_FA_AU_SETTINGS");
        ASSERT_NE(au, nullptr);
        EXPECT_EQ(au->nested.size(), 2u);  // a Linux client: the current date and version only
        // The two trailer records come last.
        ASSERT_GE(reply.records.size(), 2u);
        // The size check above has to stay an ASSERT. With a single record, size() - 2 is unsigned
        // and wraps to a huge index, so the access would fall outside the vector.
        EXPECT_EQ(reply.records[reply.records.size() - 2].tag, "QP_A_SZ_RESULT_CODE");
        EXPECT_EQ(reply.records.back().tag, "QP_A_SZ_TRANSACTION_ID");

        // The connection's own session answers; an unknown command says so.
        ASSERT_TRUE(c.Send(Post("nosuchcommand", Group("QP_A_SZ_TRANSACTION_ID", "8"), port_)));
        reply = c.Read();
        // D10A is the answer for a logged-in connection. The same command sent without a login
        // gets HTTP status 404 instead, as the table in PlainLoginDownloadsAndMalformedRequests
        // expects.
        EXPECT_EQ(Hex(reply.Value("QP_A_SZ_RESULT_CODE")), "D10A");
        EXPECT_EQ(reply.Value("QP_A_SZ_TRANSACTION_ID"), "8");

        // A second login on the same connection is refused and the connection closed.
        ASSERT_TRUE(c.Send(Post("login", LoginBody("bob", "bob-pw", "9"), port_)));
        reply = c.Read();
        EXPECT_EQ(Hex(reply.Value("QP_A_SZ_RESULT_CODE")), "D14D");
        EXPECT_TRUE(c.Closed());
    }

    struct Case {
        const char* user;
        const char* password;
        const char* code;
    };
    // A wrong password, an unknown user and an empty password share the code D149, so the reply
    // does not tell which names exist. The empty password deserves its own case: many LDAP servers
    // accept a bind with a name and no password as an anonymous one, which must not count as a
    // login.
    for (const Case& k : {Case{"bob", "wrong", "D149"}, Case{"nobody", "whatever", "D149"}, Case{"bob", "", "D149"}}) {
        Connection c(port_, ca);
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(c.Send(Post("login", LoginBody(k.user, k.password), port_)));
        EXPECT_EQ(Hex(c.Read().Value("QP_A_SZ_RESULT_CODE")), k.code) << k.user << "/" << k.password;
    }

    {
        // An expired password: the directory refuses the bind; the client is told why (not "bad password").
        Connection c(port_, ca);
        ASSERT_TRUE(c.Send(Post("login", LoginBody("carol", "carol-pw"), port_)));
        // D142 is distinct from the D149 of a wrong password. The agent can tell the two apart
        // here because SslSwitches has passwords checked by a bind.
        EXPECT_EQ(Hex(c.Read().Value("QP_A_SZ_RESULT_CODE")), "D142");
    }

    {
        // Without a login a connection has no session to act on, and cannot end another's.
        Connection other(port_, ca);
        ASSERT_TRUE(other.Send(Post("logout", Group("QP_A_SZ_TRANSACTION_ID", "3"), port_)));
        auto reply = other.Read();
        EXPECT_NE(reply.Value("QP_A_SZ_RESULT_CODE"), "0");
        EXPECT_EQ(reply.Value("QP_A_SZ_TRANSACTION_ID"), "3");
        // The refused logout must not close the connection, unlike a successful one. Ping needs no
        // login, so its answer here shows that the connection is still served.
        ASSERT_TRUE(other.Send(Post("ping", Group("QP_A_SZ_TRANSACTION_ID", "4"), port_)));
        EXPECT_EQ(other.Read().Value("QP_A_SZ_RESULT_CODE"), "0");
    }

    {
        Connection c(port_, ca);
        ASSERT_TRUE(c.Send(Post("login", LoginBody("dave", "dave-pw"), port_)));
        // dave lives outside the scope the system names: not found.
        EXPECT_EQ(Hex(c.Read().Value("QP_A_SZ_RESULT_CODE")), "D149");
    }

    {
        // The full cycle: after an accepted logout the reply still arrives with its transaction
        // id, and only then does the agent close the connection.
        Connection c(port_, ca);
        ASSERT_TRUE(c.Send(Post("login", LoginBody("bob", "bob-pw"), port_)));
        EXPECT_EQ(c.Read().Value("QP_A_SZ_RESULT_CODE"), "0");
        ASSERT_TRUE(c.Send(Post("logout", Group("QP_A_SZ_TRANSACTION_ID", "5"), port_)));
        auto reply = c.Read();
        EXPECT_EQ(reply.Value("QP_A_SZ_RESULT_CODE"), "0");
        EXPECT_EQ(reply.Value("QP_A_SZ_TRANSACTION_ID"), "5");
        EXPECT_TRUE(c.Closed());
    }

    // Stop gives 0 only when the agent ended by itself with status 0. An agent that crashed or had
    // to be killed with SIGKILL gives -1. Stopping also comes before AllOutput so that the last
    // log lines are in the files; Output reads by path and works after the end.
    EXPECT_EQ(agent->Stop(), 0);
    // Neither the directory password nor the key password given as switches reaches the output or log.
    const std::string all = AllOutput(*agent);
    // This search has to succeed for the next two to mean anything: it proves that the log was
    // really read, so a password that is not found was not written.
    EXPECT_NE(all.find("Login: " + slapd_->user_dn("alice")), std::string::npos) << all;
    EXPECT_EQ(all.find(slapd_->admin_password()), std::string::npos);
    EXPECT_EQ(all.find(kKeyPassword), std::string::npos);
}

// A client that speaks plain HTTP to the TLS port gets a readable answer pointing to https, not a
// failed handshake. The login it sends is not carried out; the reply starts with the redirect.
TEST_F(AgentProcessTest, PlainTextOnTheSslPortIsRedirected)
{
    auto agent = Start(SslSwitches());
    ASSERT_NE(agent, nullptr);
    Connection c(port_);
    ASSERT_TRUE(c.Send(Post("login", LoginBody("alice", "alice-pw"), port_)));
    const std::string all = c.ReadToEnd();
    // rfind with start position 0 can match only at index 0, so this checks how the reply begins
    // and allows more text after the blank line.
    EXPECT_EQ(all.rfind("HTTP/1.0 301 Moved Permanently\r\nLocation: https://127.0.0.1:" + std::to_string(port_) +
                            "\r\n\r\n", 0),
              0u)
        << all;
}

// Runs without TLS, so the test controls the exact bytes sent. One agent takes the normal
// requests, the downloads and then the malformed input, which shows that no earlier request spoils
// a later one.
TEST_F(AgentProcessTest, PlainLoginDownloadsAndMalformedRequests)
{
    WriteSoftware("client/readme.txt", "hello client\n");
    // The test writes no files.txt. The expected answer for /client/win32/files.txt is a list
    // naming this file by its path below software_, ended with CR LF.
    WriteSoftware("client/win32/vdnqpst.exe", "MZ");
    // 70000 bytes is more than 65535, so a length kept in 16 bits would show up as a wrong body.
    WriteSoftware("tools/kit.bin", std::string(70000, 'k'));
    auto agent = Start(Switches());
    ASSERT_NE(agent, nullptr);

    {
        Connection c(port_);
        ASSERT_TRUE(c.Send(Post("login", LoginBody("alice", "alice-pw"), port_)));
        EXPECT_EQ(c.Read().Value("QP_A_SZ_RESULT_CODE"), "0");
        // Two requests in one segment are both answered, in order.
        ASSERT_TRUE(c.Send(Post("ping", Group("QP_A_SZ_TRANSACTION_ID", "11"), port_) +
                           Post("ping", Group("QP_A_SZ_TRANSACTION_ID", "12"), port_)));
        EXPECT_EQ(c.Read().Value("QP_A_SZ_TRANSACTION_ID"), "11");
        EXPECT_EQ(c.Read().Value("QP_A_SZ_TRANSACTION_ID"), "12");
    }

    struct Download {
        const char* request;
        int status;
        // The expected body. Left empty for a status other than 200, it means that the body is not
        // compared, as for the 404 entry.
        std::string body;
    };
    // /client/ leads to the client folder and /~down/ to software_ itself. A path with .. is
    // answered 403, while a plain path to a file that is not there is 404.
    const Download downloads[] = {
        {"GET /client/readme.txt HTTP/1.0\r\n\r\n", 200, "hello client\n"},
        {"GET /client/win32/files.txt HTTP/1.0\r\n\r\n", 200, "client/win32/vdnqpst.exe\r\n"},
        {"GET /~down/tools/kit.bin HTTP/1.0\r\n\r\n", 200, std::string(70000, 'k')},
        {"GET /client/../../../etc/passwd HTTP/1.0\r\n\r\n", 403, "<HTML><BODY><H1>403 Forbidden</H1></BODY></HTML>\r\n"},
        {"GET /~down/../secret HTTP/1.0\r\n\r\n", 403, "<HTML><BODY><H1>403 Forbidden</H1></BODY></HTML>\r\n"},
        {"GET /client/missing.txt HTTP/1.0\r\n\r\n", 404, ""},
    };
    for (const auto& d : downloads) {
        Connection c(port_);
        ASSERT_TRUE(c.Send(d.request));
        auto reply = c.Read();
        EXPECT_EQ(reply.status, d.status) << d.request << reply.head;
        if (d.status == 200) {
            EXPECT_EQ(reply.body, d.body) << d.request;
        } else if (!d.body.empty()) {
            // An error page is compared in full: what Read returned plus whatever still arrives
            // until the agent closes the connection.
            EXPECT_EQ(reply.body + c.ReadToEnd(), d.body) << d.request;
        }
        EXPECT_TRUE(c.Closed()) << d.request;
    }

    // Hostile input: each gets an error reply or a closed connection, and the agent keeps serving.
    const std::string huge(3000, 'a');
    struct Bad {
        std::string bytes;
        int status;  // 0: closed without a reply
        const char* code;  // protocol result (hex) when the status is 200
    };
    // The first entry states its length, 12, because the literal contains zero bytes: without it
    // the string would end after 3 bytes. The entries with status 200 are well-formed HTTP with
    // bad fields inside, so the error is in the protocol result and not in the HTTP status.
    const Bad bad[] = {
        {std::string("\x16\x03\x01\x00\x05\x00\xff\xfe\r\n\r\n", 12), 0, nullptr},
        {"HEAD /login HTTP/1.0\r\n\r\n", 0, nullptr},
        {"GET /" + huge + " HTTP/1.0\r\n\r\n", 500, nullptr},
        {"POST /ping HTTP/1.0\r\nX: " + huge + "\r\n\r\n\r\n", 500, nullptr},
        {Post("ping", std::string(25000, 'x'), port_), 500, nullptr},
        {Post("login", Group("QP_A_PARM1", "1234", 14) + Group("QP_A_SZ_TRANSACTION_ID", "1"), port_), 200, "D101"},
        {Post("login", Group("QP_A_FA_X", "1000", 9) + Group("QP_A_SZ_TRANSACTION_ID", "1"), port_), 200, "D149"},
        {Post("login", Group("QP_A_UD_X", "12abc", 8) + "&tag=&cmd=&val=%zz&type=99", port_), 200, "D101"},
        {Post("nosuchcommand", Group("QP_A_SZ_TRANSACTION_ID", "1"), port_), 404, nullptr},
    };
    // Failures are reported by index, since some of the requests are not printable.
    for (size_t i = 0; i < std::size(bad); ++i) {
        Connection c(port_);
        ASSERT_TRUE(c.Send(bad[i].bytes));
        if (bad[i].status == 0) {
            // ReadToEnd returning an empty text covers both halves of the expectation: nothing was
            // sent and the connection was closed.
            EXPECT_EQ(c.ReadToEnd(), "") << i;
            continue;
        }
        auto reply = c.Read();
        EXPECT_EQ(reply.status, bad[i].status) << i << " " << reply.head;
        if (bad[i].code != nullptr) {
            EXPECT_EQ(Hex(reply.Value("QP_A_SZ_RESULT_CODE")), bad[i].code) << i;
        }
    }
    Connection c(port_);
    ASSERT_TRUE(c.Send(Post("ping", Group("QP_A_SZ_TRANSACTION_ID", "2"), port_)));
    EXPECT_EQ(c.Read().Value("QP_A_SZ_TRANSACTION_ID"), "2");
    // A crash caused by the malformed input would give -1 here, as the process would have ended by
    // a signal.
    EXPECT_EQ(agent->Stop(), 0);
}

// Three connections stay open side by side: two logged-in users and one without a login. What
// alice sets must be visible to bob, and the stranger must not be able to change it.
TEST_F(AgentProcessTest, StatusAndAddressBetweenTwoUsers)
{
    auto agent = Start(Switches());
    ASSERT_NE(agent, nullptr);
    Connection alice(port_), bob(port_), stranger(port_);
    ASSERT_TRUE(alice.Send(Post("login", LoginBody("alice", "alice-pw"), port_)));
    ASSERT_EQ(alice.Read().Value("QP_A_SZ_RESULT_CODE"), "0");
    ASSERT_TRUE(bob.Send(Post("login", LoginBody("bob", "bob-pw"), port_)));
    ASSERT_EQ(bob.Read().Value("QP_A_SZ_RESULT_CODE"), "0");

    // No DN is given, so the status goes to the user logged in on this connection. bob has to name
    // alice by her DN to read it.
    ASSERT_TRUE(alice.Send(Post("setstatus", Group("QP_A_SZ_STATUS", "3") + Group("QP_A_SZ_STATUS_TEXT", "in a meeting") +
                                                 Group("QP_A_SZ_TRANSACTION_ID", "21"),
                                port_)));
    EXPECT_EQ(alice.Read().Value("QP_A_SZ_RESULT_CODE"), "0");
    ASSERT_TRUE(bob.Send(Post("getstatus", Group("QP_A_SZ_DN", slapd_->user_dn("alice")) +
                                               Group("QP_A_SZ_TRANSACTION_ID", "22"),
                              port_)));
    auto reply = bob.Read();
    EXPECT_EQ(reply.Value("QP_A_SZ_RESULT_CODE"), "0");
    EXPECT_EQ(reply.Value("QP_A_SZ_STATUS"), "3");
    ASSERT_TRUE(bob.Send(Post("getaddress", Group("QP_A_SZ_DN", slapd_->user_dn("alice")) +
                                                Group("QP_A_SZ_TRANSACTION_ID", "23"),
                              port_)));
    reply = bob.Read();
    EXPECT_EQ(reply.Value("QP_A_SZ_RESULT_CODE"), "0");
    EXPECT_EQ(reply.Value("vqpIPAddress"), "127.0.0.1");  // a loopback address the client gave is replaced

    // A connection without a login changes nobody's status.
    ASSERT_TRUE(stranger.Send(Post("setstatus", Group("QP_A_SZ_STATUS", "1") + Group("QP_A_SZ_DN", slapd_->user_dn("alice")) +
                                                    Group("QP_A_SZ_TRANSACTION_ID", "24"),
                                   port_)));
    EXPECT_NE(stranger.Read().Value("QP_A_SZ_RESULT_CODE"), "0");
    // The refusal alone would not prove that nothing was changed, so bob reads the status again:
    // still the 3 that alice set, not the stranger's 1.
    ASSERT_TRUE(bob.Send(Post("getstatus", Group("QP_A_SZ_DN", slapd_->user_dn("alice")) +
                                               Group("QP_A_SZ_TRANSACTION_ID", "25"),
                              port_)));
    EXPECT_EQ(bob.Read().Value("QP_A_SZ_STATUS"), "3");

    // After alice logs out her address is gone.
    ASSERT_TRUE(alice.Send(Post("logout", Group("QP_A_SZ_TRANSACTION_ID", "26"), port_)));
    EXPECT_EQ(alice.Read().Value("QP_A_SZ_RESULT_CODE"), "0");
    ASSERT_TRUE(bob.Send(Post("getaddress", Group("QP_A_SZ_DN", slapd_->user_dn("alice")) +
                                                Group("QP_A_SZ_TRANSACTION_ID", "27"),
                              port_)));
    // D161 is the answer once alice has no address any more. bob's own session is not affected by
    // her logout, otherwise his request would be refused for another reason.
    EXPECT_EQ(Hex(bob.Read().Value("QP_A_SZ_RESULT_CODE")), "D161");
    EXPECT_EQ(agent->Stop(), 0);
}

// Creates a folder and a contact in one session, logs out, and expects both in the reply to the
// next login on a new connection.
TEST_F(AgentProcessTest, ContactListKeptAcrossLogins)
{
    auto agent = Start(Switches());
    ASSERT_NE(agent, nullptr);
    {
        Connection c(port_);
        ASSERT_TRUE(c.Send(Post("login", LoginBody("bob", "bob-pw"), port_)));
        ASSERT_EQ(c.Read().Value("QP_A_SZ_RESULT_CODE"), "0");
        ASSERT_TRUE(c.Send(Post("createfolder", Group("QP_A_SZ_DISPLAY_NAME", "Team") + Group("QP_A_SZ_PARENT_ID", "0") +
                                                    Group("QP_A_SZ_TRANSACTION_ID", "31"),
                                port_)));
        auto reply = c.Read();
        ASSERT_EQ(reply.Value("QP_A_SZ_RESULT_CODE"), "0");
        // The agent chooses the folder's id, so it is taken from the reply and used as the parent
        // of the contact. The top level, by contrast, is the fixed parent id 0.
        const std::string team = reply.Value("QP_A_SZ_OBJECT_ID");
        ASSERT_NE(team, "(none)");
        ASSERT_TRUE(c.Send(Post("createcontact", Group("QP_A_SZ_DN", slapd_->user_dn("alice"), 13) +
                                                     Group("QP_A_SZ_DISPLAY_NAME", "Alice") +
                                                     Group("QP_A_SZ_PARENT_ID", team) +
                                                     Group("QP_A_SZ_TRANSACTION_ID", "32"),
                                port_)));
        reply = c.Read();
        ASSERT_EQ(reply.Value("QP_A_SZ_RESULT_CODE"), "0");
        EXPECT_NE(reply.Find("QP_A_FA_RESULTS"), nullptr);
        ASSERT_TRUE(c.Send(Post("logout", Group("QP_A_SZ_TRANSACTION_ID", "33"), port_)));
        EXPECT_EQ(c.Read().Value("QP_A_SZ_RESULT_CODE"), "0");
    }
    Connection c(port_);
    ASSERT_TRUE(c.Send(Post("login", LoginBody("bob", "bob-pw"), port_)));
    auto reply = c.Read();
    ASSERT_EQ(reply.Value("QP_A_SZ_RESULT_CODE"), "0");
    // The whole body is searched, not single records, so it does not matter how deeply the contact
    // is nested. The login is bob's, so alice's DN comes from the contact saved above.
    std::string all = reply.body;
    EXPECT_NE(all.find(slapd_->user_dn("alice")), std::string::npos);
    EXPECT_NE(all.find("Team"), std::string::npos);
    EXPECT_EQ(agent->Stop(), 0);
}

// Keeps one download stuck on purpose, checks that the next one is turned away with 503, then lets
// the first client go and expects downloads to work again.
TEST_F(AgentProcessTest, DownloadsBeyondHalfTheHandlersAreBusy)
{
    // A file far larger than the socket buffers keeps its download running while the client does not read.
    WriteSoftware("client/big.bin", std::string(64 << 20, 'b'));
    WriteSoftware("client/small.txt", "small");
    auto switches = Switches();
    switches.push_back("-threads=2");  // half of them: one download at a time
    auto agent = Start(switches);
    ASSERT_NE(agent, nullptr);
    {
        // slow has to outlive the request of second: the end of this block closes it and gives its
        // handler back.
        Connection slow(port_);
        ASSERT_TRUE(slow.Send("GET /client/big.bin HTTP/1.0\r\n\r\n"));
        // Reading 16 bytes proves that the big download has begun and holds its handler before the
        // second request is sent. Reading much more would let the agent get ahead with the 64 MiB
        // file.
        ASSERT_NE(slow.ReadSome(16).find("HTTP/1.0 200"), std::string::npos);
        Connection second(port_);
        ASSERT_TRUE(second.Send("GET /client/small.txt HTTP/1.0\r\n\r\n"));
        auto reply = second.Read();
        EXPECT_EQ(reply.status, 503) << reply.head;
    }
    // With the slow client gone the next download is served.
    for (int attempt = 0; attempt < 100; ++attempt) {
        Connection again(port_);
        ASSERT_TRUE(again.Send("GET /client/small.txt HTTP/1.0\r\n\r\n"));
        auto reply = again.Read();
        if (reply.status == 200) {
            EXPECT_EQ(reply.body, "small");
            break;
        }
        // The agent may need a moment to notice that the slow client is gone, so 503 is accepted
        // and tried again after 100 ms. Any other status fails the test at once.
        ASSERT_EQ(reply.status, 503);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(agent->Stop(), 0);
}

// These agents are expected to end by themselves, so they are started directly as AgentProcess and
// waited for with WaitExit, not through Start, which is meant for an agent that comes up.
TEST_F(AgentProcessTest, StartUpRefusals)
{
    struct Case {
        std::vector<std::string> switches;
        const char* text;
    };
    // Two different certificate errors: here TLS is switched on with no file named, while
    // missingCertificate names a file that does not exist.
    std::vector<std::string> noCertificate = Switches();
    noCertificate.push_back("-ssl=enable");
    std::vector<std::string> missingCertificate = Switches();
    missingCertificate.push_back("-certfile=" + folder_.path() + "/none.pem");
    // The last two cases carry no directory or log switches; the bad switch alone is enough to be
    // refused. In the -nodir case the agent has no directory object to read, which counts as
    // disabled too.
    const Case cases[] = {
        {Switches("off"), "This service has been disabled. Contact the system administrator"},
        {{"-nodir", "-log=" + folder_.path() + "/log"}, "This service has been disabled."},
        {noCertificate, "no certificate file is configured"},
        {missingCertificate, "Error loading SSL certificate file"},
        {{"-port=0"}, "Invalid Value: -port=0"},
        {{"-nosuchswitch"}, "Unknown Parameter: -nosuchswitch"},
    };
    for (const auto& k : cases) {
        // AgentProcess opens its output file with mode w, so each case starts with an empty
        // out.txt and cannot match the text of the case before it.
        AgentProcess agent(QPMA_PROGRAM, k.switches, folder_.path() + "/out.txt");
        // A refusal ends with status 0. An agent still running after the 30 seconds of WaitExit
        // would give -1, so this also checks that it really ended.
        EXPECT_EQ(agent.WaitExit(), 0);
        EXPECT_NE(agent.Output().find(k.text), std::string::npos) << agent.Output();
        EXPECT_FALSE(matest::Accepts(port_));
    }
}

// What can be tested depends on the user running it: without root only the refusal with status 1,
// with root the detached start and its report.
TEST_F(AgentProcessTest, DaemonStartNeedsRootAndReportsIntoTheErrorFile)
{
    const std::string errorFile = root_->path() + "/var/opt/varden/log/quillpost/qpma.err";
    // Removes a report left by an earlier run, which would otherwise satisfy the search below. A
    // file that is not there is no error for remove.
    std::filesystem::remove(errorFile);
    AgentProcess agent(QPMA_PROGRAM, {"Daemon", "-nodir", "-log=" + folder_.path() + "/log"}, folder_.path() + "/d.txt");
    if (geteuid() != 0) {
        EXPECT_EQ(agent.WaitExit(), 1);
        EXPECT_NE(agent.Output().find("You must be root to run as a daemon."), std::string::npos) << agent.Output();
        return;
    }
    // The parent returns at once; the detached agent stops by itself and leaves its report in the file.
    EXPECT_EQ(agent.WaitExit(), 0);
    std::string report;
    // WaitExit follows only the parent; the detached agent is not a child of the test and cannot
    // be waited for. The file is therefore polled, 300 times 50 ms or about 15 seconds at most,
    // and opened anew in each round to see what was added.
    for (int i = 0; i < 300 && report.find("disabled") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(errorFile);
        report.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The leading line break in the search text makes sure that the report starts on a line of its
    // own.
    EXPECT_NE(report.find("\nQPMA:  This service has been disabled."), std::string::npos) << report;
}

// Switches can come from a file named with @ on the command line, one to a line, with ; starting a
// comment. The settings printed in the log show that they took effect.
TEST_F(AgentProcessTest, StartupFileAndHelp)
{
    const std::string file = folder_.path() + "/qpma.cfg";
    std::ofstream(file) << "; the agent's switches\n-threads=3\n-logdays=7\n";
    auto switches = Switches();
    switches.push_back("@" + file);
    auto agent = Start(switches);
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->Stop(), 0);
    // Read after Stop, because the line about cleaning up is written only while the agent shuts
    // down.
    const std::string all = AllOutput(*agent);
    EXPECT_NE(all.find("Threads: 3"), std::string::npos) << all;
    EXPECT_NE(all.find("Log Max Age (in days): 7"), std::string::npos);
    EXPECT_NE(all.find("Cleaning up..."), std::string::npos);

    // The help run ends by itself and gets its own output file. It needs neither a directory nor a
    // port.
    AgentProcess help(QPMA_PROGRAM, {"?"}, folder_.path() + "/help.txt");
    EXPECT_EQ(help.WaitExit(), 0);
    EXPECT_NE(help.Output().find("  -home=[DN Format]"), std::string::npos) << help.Output();
}

TEST_F(AgentProcessTest, WebConsoleShowsTheLoggedInUser)
{
    // The console listens on a port of its own, next to the client port, so a second free port is
    // needed.
    const uint16_t web = matest::FreePort();
    std::vector<std::string> switches = Switches();
    switches.push_back("-httpport=" + std::to_string(web));
    switches.push_back("-httpuser=admin");
    switches.push_back("-httppassword=console-pw");
    auto agent = Start(switches);
    ASSERT_NE(agent, nullptr);
    // Start waits for port_ only, and the console may open later. This waits for it up to 200
    // times 50 ms, about 10 seconds.
    for (int i = 0; i < 200 && !matest::Accepts(web); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    using consoletest::Request;
    using consoletest::ValueOf;
    EXPECT_EQ(Request(web, "GET", "/home", true).status, 401);
    // Each call fetches the page again, so the same expression gives the count before and after
    // the login.
    const auto home = [web] { return Request(web, "GET", "/home", true, "admin:console-pw").body; };
    EXPECT_EQ(ValueOf(home(), "STATUS_USERS_TOTAL"), "0") << home();
    Connection c(port_);
    ASSERT_TRUE(c.Send(Post("login", LoginBody("alice", "alice-pw"), port_)));
    EXPECT_EQ(c.Read().Value("QP_A_SZ_RESULT_CODE"), "0");
    // c has to stay open and logged in up to here, since the total counts the users present now,
    // while the peak keeps the highest count.
    EXPECT_EQ(ValueOf(home(), "STATUS_USERS_TOTAL"), "1");
    EXPECT_EQ(ValueOf(home(), "STATUS_USERS_PEAK"), "1");
    const std::string snmp = Request(web, "GET", "/snmp", true, "admin:console-pw").body;
    EXPECT_EQ(ValueOf(snmp, "qpmaContext"), AgentDn()) << snmp;
    // Only a count other than 0 is asked for, because the exact number of requests is not what
    // matters here.
    EXPECT_NE(ValueOf(snmp, "qpmaCSRequests"), "0");
    const std::string settings = Request(web, "GET", "/settings", false, "admin:console-pw").body;
    EXPECT_NE(settings.find(std::to_string(port_)), std::string::npos);
}

// Hostile texts over TLS: a byte 0 or bytes that are not UTF-8 in any text field refuse the request with
// 0xD101 (never cut: "alice\0bob" is not alice), user texts reach the log with their control characters
// escaped, and a missing download names only its escaped path under the download folder.
TEST_F(AgentProcessTest, HostileTextsAreRefusedAndLoggedEscaped)
{
    WriteSoftware("client/readme.txt", "hello client\n");
    auto agent = Start(SslSwitches());
    ASSERT_NE(agent, nullptr);
    const std::string ca = slapd_->ca_file();
    auto plainLogin = [](const std::string& user, const std::string& password) {
        // Sends the name and password as plain fields, so the bytes under test reach the agent
        // exactly as written; LoginBody would send them enciphered.
        return Group("QP_A_SZ_USERID", user) + Group("QP_A_SZ_CREDENTIALS", password) +
               Group("QP_A_SZ_USER_AGENT", "VHBMX (Linux; test)") + Group("QP_A_SZ_TRANSACTION_ID", "7");
    };
    struct Case {
        // A std::string and not a const char*, because a C string would lose everything from the
        // zero byte on.
        std::string user;
        std::string password;
        const char* code;
    };
    // The lengths count the zero byte: alice, 0 and bob make 5 + 1 + 3 = 9. The name with CR LF is
    // valid UTF-8, so it gets past the text check and fails as an unknown user with D149; that is
    // how it reaches the log searched at the end. The last case shows that the refusals are not
    // caused by the plain form itself.
    const Case logins[] = {
        {std::string("alice\0bob", 9), "alice-pw", "D101"},
        {"alice", std::string("alice-pw\0tail", 13), "D101"},
        {"alice\xff", "alice-pw", "D101"},
        {"caf\xE9", "x", "D101"},
        {"alice\r\n12:00:00 001 SPL Login: forged", "x", "D149"},
        {"alice", "alice-pw", "0"},  // the same plain form, sound, logs in
    };
    for (const auto& k : logins) {
        SCOPED_TRACE(k.user);
        Connection c(port_, ca);
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(c.Send(Post("login", plainLogin(k.user, k.password), port_)));
        const auto reply = c.Read();
        EXPECT_EQ(Hex(reply.Value("QP_A_SZ_RESULT_CODE")), k.code);
        EXPECT_EQ(reply.Value("QP_A_SZ_TRANSACTION_ID"), "7");  // a refused request is still answered in turn
        if (std::string(k.code) != "0") {
            // A refused login must not hand back a DN, which would reveal whom the agent took the
            // client for.
            EXPECT_EQ(reply.Find("QP_A_SZ_DN"), nullptr);
        }
    }
    {
        // The enciphered form carries UTF-8 names too.
        Connection c(port_, ca);
        ASSERT_TRUE(c.Send(Post("login", LoginBody("caf\xE9", "x"), port_)));
        EXPECT_EQ(Hex(c.Read().Value("QP_A_SZ_RESULT_CODE")), "D101");
    }

    {
        // A logged-in user's request naming "bob\0..." is refused, not taken as bob.
        Connection c(port_, ca);
        ASSERT_TRUE(c.Send(Post("login", LoginBody("alice", "alice-pw"), port_)));
        ASSERT_EQ(c.Read().Value("QP_A_SZ_RESULT_CODE"), "0");
        // Cut at its zero byte, the first DN would be exactly bob's and the request would succeed.
        // The second ends in C0, a byte that never occurs in valid UTF-8.
        for (const std::string& dn : {slapd_->user_dn("bob") + std::string("\0x", 2), slapd_->user_dn("bob") + "\xC0"}) {
            ASSERT_TRUE(c.Send(Post("getstatus", Group("QP_A_SZ_DN", dn, 13) + Group("QP_A_SZ_TRANSACTION_ID", "8"), port_)));
            const auto reply = c.Read();
            EXPECT_EQ(Hex(reply.Value("QP_A_SZ_RESULT_CODE")), "D101");
            EXPECT_EQ(reply.Value("QP_A_SZ_TRANSACTION_ID"), "8");
        }
        // The same request with the clean DN succeeds, so the two refusals came from the added
        // bytes, and they did not end alice's session.
        ASSERT_TRUE(c.Send(Post("getstatus", Group("QP_A_SZ_DN", slapd_->user_dn("bob"), 13) +
                                                 Group("QP_A_SZ_TRANSACTION_ID", "9"), port_)));
        EXPECT_EQ(c.Read().Value("QP_A_SZ_RESULT_CODE"), "0");
        // Also where the fields are not used: the request is refused, the session stays.
        for (const char* command : {"ping", "getausettings", "logout"}) {
            // The bad text sits in a field named X that these commands have no use for. The check
            // therefore covers the whole request before any command runs, including logout.
            ASSERT_TRUE(c.Send(Post(command, Group("X", std::string("a\0b", 3)) + Group("QP_A_SZ_TRANSACTION_ID", "10"),
                                    port_)));
            EXPECT_EQ(Hex(c.Read().Value("QP_A_SZ_RESULT_CODE")), "D101") << command;
        }
        // An accepted logout closes the connection, so an answer here shows that the refused one
        // was not carried out.
        ASSERT_TRUE(c.Send(Post("ping", Group("QP_A_SZ_TRANSACTION_ID", "11"), port_)));
        EXPECT_EQ(c.Read().Value("QP_A_SZ_RESULT_CODE"), "0");
    }

    {
        // A missing download: a page with a content type, naming the escaped path, not the server's folder.
        Connection c(port_, ca);
        ASSERT_TRUE(c.Send("GET /~down/<b>x</b>.txt HTTP/1.0\r\n\r\n"));
        auto reply = c.Read();
        const std::string body = reply.body + c.ReadToEnd();
        EXPECT_EQ(reply.status, 404) << reply.head;
        EXPECT_NE(reply.head.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << reply.head;
        // The path is shown as text: each angle bracket of the request appears as an entity, so a
        // browser would not take it as markup.
        EXPECT_NE(body.find("File: &lt;b&gt;x&lt;/b&gt;.txt\r\n"), std::string::npos) << body;
        EXPECT_EQ(body.find(software_), std::string::npos) << body;
        EXPECT_EQ(body.find("<b>"), std::string::npos) << body;
    }

    EXPECT_EQ(agent->Stop(), 0);
    const std::string all = AllOutput(*agent);
    // The raw string looks for a backslash followed by r and a backslash followed by n, the
    // escaped form. The next check makes sure that the forged text never begins a log line of its
    // own.
    EXPECT_NE(all.find(R"(alice\r\n12:00:00 001 SPL Login: forged)"), std::string::npos) << all;
    EXPECT_EQ(all.find("\n12:00:00 001 SPL Login: forged"), std::string::npos);
}

// A connection over the -maxconns limit is refused with a line that says so.
TEST_F(AgentProcessTest, RefusalOverMaxconnsIsLoggedPlainly)
{
    std::vector<std::string> switches = Switches();
    switches.push_back("-maxconns=1");
    auto agent = Start(switches);
    ASSERT_NE(agent, nullptr);
    Connection first(port_);
    // The answered ping proves that the agent has accepted the first connection and counts it.
    // Without it the second could be taken first and fill the single place.
    ASSERT_TRUE(first.Send(Post("ping", Group("QP_A_SZ_TRANSACTION_ID", "1"), port_)));
    EXPECT_EQ(first.Read().Value("QP_A_SZ_TRANSACTION_ID"), "1");
    Connection second(port_);
    // The connection itself succeeds; the refusal follows as a close from the agent's side, so
    // ok() holds and Closed() is what shows it.
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second.Closed());
    EXPECT_EQ(agent->Stop(), 0);
    const std::string all = AllOutput(*agent);
    EXPECT_NE(all.find("TCP ** NEW PHYSICAL CONNECTION REQUEST REJECTED, TABLE FULL **"), std::string::npos) << all;
}

}  // namespace
