// Who a user is and how logins are refused, against the agent program over TLS: a DN typed another way is
// the same user (privacy holds), look-ups of names the directory does not have leave nothing behind, the
// address others see is the connection's own, the directory's password expiry holds without user binds,
// and failed logins (client and console) are answered late without holding a handler and lock a user out.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/agent/tests/console_test_util.h"
#include "server/base/tests/temp_folder.h"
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

class AgentIdentityTest : public matest::AgentSuite {
  protected:
    static void SetUpTestSuite()
    {
        StartAgentSuite();
        if (HasFatalFailure()) return;
        const std::string s = slapd_->suffix();
        std::string ldif = matest::AgentSystemLdif(s, "vqpServices: 1\nvqpThreads: 4\n");
        for (const std::string name : {"ivy", "jay", "kim"}) {
            ldif += "dn: cn=" + name + ",ou=users," + s +
                    "\nobjectClass: inetOrgPerson\nobjectClass: qpTestUserExtension\ncn: " + name +
                    "\nuid: " + name + "\nsn: Sur" + name + "\nuserPassword: " + name + "-pw\n";
            if (name == "jay")
                ldif += "vqpBlockingDenyList: cn=ivy,ou=users," + s + "\n";  // jay hides from ivy
            ldif += "\n";
        }
        ASSERT_TRUE(slapd_->AddLdif(ldif));
    }
    std::string Dn(const std::string& name) const { return "cn=" + name + ",ou=users," + slapd_->suffix(); }
    // The same DN with a blank after every comma.
    std::string SpacedDn(const std::string& name) const
    {
        std::string dn = Dn(name);
        for (size_t at = dn.find(','); at != std::string::npos; at = dn.find(',', at + 2))
            dn.insert(at + 1, " ");
        return dn;
    }

    // TLS, without user binds (the default), plus `more`.
    std::unique_ptr<AgentProcess> Start(const std::vector<std::string>& more = {})
    {
        std::vector<std::string> s = matest::AgentSwitches(
            *slapd_, "cn=ma,ou=srv,ou=system," + slapd_->suffix(), port_, folder_.path() + "/log");
        for (std::string extra :
             {std::string("-ssl=enable"), "-certfile=" + slapd_->folder() + "/server.pem",
              "-keyfile=" + slapd_->folder() + "/server.key", std::string("-keypassword=key-secret-19"),
              std::string("-nomtp"), "-queue=" + folder_.path() + "/queue"})
            s.push_back(std::move(extra));
        s.insert(s.end(), more.begin(), more.end());
        return matest::StartAgent(s, port_, folder_.path() + "/out.txt");
    }

    std::unique_ptr<Connection> Open() const
    {
        auto c = std::make_unique<Connection>(port_, slapd_->ca_file());
        EXPECT_TRUE(c->ok());
        return c;
    }
    // Sends a login; the reply.
    matest::Reply Login(Connection& c, const std::string& user, const std::string& password,
                        const std::string& extra = "") const
    {
        EXPECT_TRUE(c.Send(Post("login", LoginBody(user, password) + extra, port_)));
        return c.Read();
    }
    // A logged-in, available user.
    std::unique_ptr<Connection> Available(const std::string& user)
    {
        auto c = Open();
        EXPECT_EQ(Login(*c, user, user + "-pw").Value("QP_A_SZ_RESULT_CODE"), "0") << user;
        EXPECT_EQ(Call(*c, "setstatus", Group("QP_A_SZ_STATUS", "2")).Value("QP_A_SZ_RESULT_CODE"), "0")
            << user;
        return c;
    }
    matest::Reply Call(Connection& c, const std::string& command, const std::string& body) const
    {
        EXPECT_TRUE(c.Send(Post(command, body + Group("QP_A_SZ_TRANSACTION_ID", "5"), port_)));
        return c.Read();
    }

    // Everything the agent wrote to its log files.
    std::string Log() const
    {
        std::string all;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path() + "/log", ec)) {
            std::ifstream in(entry.path());
            all += std::string(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }
    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

};

TEST_F(AgentIdentityTest, ADnTypedAnotherWayIsTheSameUser)
{
    auto agent = Start();
    ASSERT_NE(agent, nullptr);
    auto jay = Available("jay");
    auto ivy = Available("ivy");

    // The DN with blanks logs ivy in as herself: the session is taken over, not doubled.
    auto spaced = Open();
    const matest::Reply reply = Login(*spaced, SpacedDn("ivy"), "ivy-pw");
    ASSERT_EQ(reply.Value("QP_A_SZ_RESULT_CODE"), "0");
    EXPECT_EQ(reply.Value("QP_A_SZ_DN"), Dn("ivy"));
    EXPECT_EQ(ivy->NextEvent(true).type, 114u);

    // jay's deny list still names her: his status stays hidden, in either spelling of his DN.
    for (const std::string& target : {Dn("jay"), SpacedDn("jay")}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Call(*spaced, "getstatus", Group("QP_A_SZ_DN", target)).Value("QP_A_SZ_STATUS"), "0");
    }
    // kim sees jay available under both spellings: one record.
    auto kim = Available("kim");
    for (const std::string& target : {Dn("jay"), SpacedDn("jay")}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Call(*kim, "getstatus", Group("QP_A_SZ_DN", target)).Value("QP_A_SZ_STATUS"), "2");
    }
}

TEST_F(AgentIdentityTest, LookUpsOfNamesTheDirectoryLacksLeaveNothing)
{
    auto agent = Start();
    ASSERT_NE(agent, nullptr);
    auto kim = Available("kim");
    const std::string ghost = "cn=ghost-17,ou=users," + slapd_->suffix();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Hex(Call(*kim, "getstatus", Group("QP_A_SZ_DN", ghost)).Value("QP_A_SZ_RESULT_CODE")),
                  "D124");
    // Nothing was kept for it: a conference with it is refused.
    const matest::Reply created =
        Call(*kim, "createconf", Group("QP_A_SZ_DN", Dn("kim")) + Group("QP_A_SZ_DN", ghost));
    EXPECT_NE(created.Value("QP_A_SZ_RESULT_CODE"), "0");
    // A user of the directory who never logged in is still found.
    EXPECT_EQ(Call(*kim, "getstatus", Group("QP_A_SZ_DN", Dn("ivy"))).Value("QP_A_SZ_STATUS"), "1");
}

TEST_F(AgentIdentityTest, OthersAreGivenTheConnectionsOwnAddress)
{
    auto agent = Start();
    ASSERT_NE(agent, nullptr);
    auto ivy = Open();
    ASSERT_EQ(Login(*ivy, "ivy", "ivy-pw", Group("vqpIPAddress", "10.9.8.7")).Value("QP_A_SZ_RESULT_CODE"),
              "0");
    auto kim = Available("kim");
    EXPECT_EQ(Call(*kim, "getaddress", Group("QP_A_SZ_DN", Dn("ivy"))).Value("vqpIPAddress"), "127.0.0.1");
}

TEST_F(AgentIdentityTest, ExpiredPasswordIsRefusedWithoutUserBinds)
{
    auto agent = Start();
    ASSERT_NE(agent, nullptr);
    auto carol = Open();
    EXPECT_EQ(Hex(Login(*carol, "carol", "carol-pw").Value("QP_A_SZ_RESULT_CODE")), "D142");
    auto alice = Open();
    EXPECT_EQ(Login(*alice, "alice", "alice-pw").Value("QP_A_SZ_RESULT_CODE"), "0");
}

TEST_F(AgentIdentityTest, AFailedLoginIsAnsweredLateWithoutHoldingAHandler)
{
    // One handler, and a long wait before failures are answered.
    auto agent = Start({"-threads=1", "-logindelay=3000"});
    ASSERT_NE(agent, nullptr);
    auto kim = Available("kim");
    auto guesser = Open();
    std::atomic<int> order{0};
    int refusalCame = 0;
    std::string refusal;
    ASSERT_TRUE(guesser->Send(Post("login", LoginBody("ivy", "guess-1"), port_)));
    std::thread reader([&] {
        refusal = guesser->Read().Value("QP_A_SZ_RESULT_CODE");
        refusalCame = ++order;
    });
    // The one handler is free at once: kim's ping is answered before the refusal comes.
    EXPECT_EQ(Call(*kim, "ping", "").Value("QP_A_SZ_RESULT_CODE"), "0");
    const int pingCame = ++order;
    // While ivy is held, attempts on other connections are refused unchecked, the right password too.
    auto other = Open();
    EXPECT_EQ(Hex(Login(*other, "ivy", "ivy-pw").Value("QP_A_SZ_RESULT_CODE")), "D149");
    reader.join();
    EXPECT_EQ(Hex(refusal), "D149");
    EXPECT_LT(pingCame, refusalCame);
    // Once the hold has passed, the right password works.
    auto ivy = Open();
    EXPECT_EQ(Login(*ivy, "ivy", "ivy-pw").Value("QP_A_SZ_RESULT_CODE"), "0");
}

TEST_F(AgentIdentityTest, RepeatedFailuresLockTheUserOutOnce)
{
    auto agent = Start({"-logindelay=20", "-loginfailures=3", "-loginlockout=600"});
    ASSERT_NE(agent, nullptr);
    for (int i = 0; i < 5; ++i) {
        auto c = Open();
        EXPECT_EQ(Hex(Login(*c, "JAY", "guess-" + std::to_string(i)).Value("QP_A_SZ_RESULT_CODE")), "D149")
            << i;
    }
    // Locked out: the right password is refused too; other users of the same address are not.
    auto jay = Open();
    EXPECT_EQ(Hex(Login(*jay, "jay", "jay-pw").Value("QP_A_SZ_RESULT_CODE")), "D149");
    auto kim = Open();
    EXPECT_EQ(Login(*kim, "kim", "kim-pw").Value("QP_A_SZ_RESULT_CODE"), "0");
    agent->Stop();
    EXPECT_EQ(Count(Log(), "locked out"), 1u) << Log();
}

TEST_F(AgentIdentityTest, ConsoleLoginsShareTheThrottle)
{
    const uint16_t web = matest::FreePort();
    auto agent = Start({"-httpport=" + std::to_string(web), "-httpuser=admin", "-httppassword=console-pw",
                        "-logindelay=0", "-loginfailures=3", "-loginlockout=600"});
    ASSERT_NE(agent, nullptr);
    for (int i = 0; i < 200 && !matest::Accepts(web); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    using consoletest::Request;
    EXPECT_EQ(Request(web, "GET", "/home", true, "admin:console-pw").status, 200);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Request(web, "GET", "/home", true, "admin:wrong").status, 401) << i;
    EXPECT_EQ(Request(web, "GET", "/home", true, "admin:console-pw").status, 401);
    // A messaging user of that name is another name.
    auto kim = Open();
    EXPECT_EQ(Login(*kim, "kim", "kim-pw").Value("QP_A_SZ_RESULT_CODE"), "0");
    agent->Stop();
    EXPECT_EQ(Count(Log(), "locked out"), 1u) << Log();
}

}  // namespace
