// The agent program's directory settings against a private directory server: the system's LDAP profile
// checked at start-up (a broken profile stops it with the reason), a valid profile's servers used for the
// users' directory pool, and the agent object read by direct access, with or without its DN.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server/base/field_allocator.h"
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
using matest::Post;

class AgentSettingsTest : public matest::AgentSuite {
  protected:
    static void SetUpTestSuite()
    {
        StartAgentSuite();
        if (HasFatalFailure()) return;
        const std::string& s = slapd_->suffix();
        deadPort_ = matest::FreePort();
        const std::string live = "127.0.0.1," + std::to_string(slapd_->ldap_port()) + ",0,,";
        const std::string dead = "127.0.0.1," + std::to_string(deadPort_) + ",0,,0";
        const std::string proxy = "vqpLDAPProxy: " + slapd_->admin_dn() + ":" + slapd_->admin_password() + "\n";
        std::string ldif;
        // A system with one server and agent, and (when `profile` is given) an LDAP profile of those lines.
        auto system = [&](const std::string& name, const std::string& profile) {
            const std::string sys = "ou=" + name + "," + s;
            ldif += "dn: " + sys + "\nobjectClass: vqpSystem\nou: " + name + "\nvqpVersion: 1\nvqpPolicyDN: cn=policy," +
                    sys + "\nvqpScopeProfileDN: cn=scope," + sys + "\n" +
                    (profile.empty() ? "" : "vqpLDAPProfileDN: cn=profile," + sys + "\n") + "\n";
            ldif += "dn: cn=policy," + sys + "\nobjectClass: vqpPolicy\ncn: policy\nvqpServices: 1\n\n";
            ldif += "dn: cn=scope," + sys + "\nobjectClass: vqpScopeProfile\ncn: scope\nvqpScopeContextList: 1:ou=users," +
                    s + "\n\n";
            if (!profile.empty()) ldif += "dn: cn=profile," + sys + "\nobjectClass: vqpLDAPProfile\ncn: profile\n" + profile + "\n";
            ldif += "dn: ou=srv," + sys + "\nobjectClass: vqpServer\nou: srv\nvqpServices: 1\n\n";
            ldif += "dn: cn=ma,ou=srv," + sys + "\nobjectClass: vqpMessagingAgent\ncn: ma\nvqpVersion: 1\nvqpServices: 1\n\n";
        };
        system("plain", "");
        system("badspec", proxy + "vqpLDAPConnection: " + live + "0\nvqpLDAPConnection: 127.0.0.1 only\n");
        system("noproxy", "vqpLDAPConnection: " + live + "0\n");
        system("noserver", proxy);
        system("nokey", proxy + "vqpLDAPConnection: 127.0.0.1,636,1,,0\n");
        // The first server is down: the pool goes on with the second one.
        system("failover", proxy + "vqpLDAPBaseDN: " + s + "\nvqpLDAPConnection: " + dead + "\nvqpLDAPConnection: " +
                               live + "1\n");
        system("alldown", proxy + "vqpLDAPBaseDN: " + s + "\nvqpLDAPConnection: " + dead + "\n");
        // The directory server's own entry names the server whose agent a start without DN opens.
        ldif += "dn: cn=" + slapd_->server_name() + "," + s + "\nobjectClass: device\nobjectClass: extensibleObject\ncn: " +
                slapd_->server_name() + "\nvqpServerDN: ou=srv,ou=plain," + s + "\n\n";
        ASSERT_TRUE(slapd_->AddLdif(ldif));
    }
    void SetUp() override
    {
        AgentSuite::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(folder_.path() + "/certs");
    }

    std::string AgentDn(const std::string& system) const { return "cn=ma,ou=srv,ou=" + system + "," + slapd_->suffix(); }

    // The agent's own switches, without the directory ones.
    std::vector<std::string> Common() const
    {
        return {"-ip=127.0.0.1", "-port=" + std::to_string(port_), "-log=" + folder_.path() + "/log", "-loglevel=d",
                "-certpath=" + folder_.path() + "/certs"};
    }
    std::vector<std::string> OverLdap(const std::string& system) const
    {
        std::vector<std::string> s = Common();
        s.insert(s.end(), {"-home=" + AgentDn(system), "-ldapipaddr=127.0.0.1",
                           "-ldapport=" + std::to_string(slapd_->ldap_port()), "-ldapuser=" + slapd_->admin_dn(),
                           "-ldappwd=" + slapd_->admin_password()});
        return s;
    }
    std::vector<std::string> Direct(bool withDn, bool withAddress) const
    {
        std::vector<std::string> s = Common();
        s.insert(s.end(), {"-user=" + slapd_->admin_dn(), "-password=" + slapd_->admin_password()});
        if (withDn) s.push_back("-home=" + AgentDn("plain"));
        if (withAddress) s.push_back("-dirreplicaipaddr=127.0.0.1:" + std::to_string(slapd_->ldap_port()));
        return s;
    }

    // The reply code of alice's login (hexadecimal), or "" when the agent does not answer.
    std::string Login() const
    {
        Connection c(port_, "");
        if (!c.ok() || !c.Send(Post("login", matest::LoginBody("alice", "alice-pw"), port_))) return "";
        return matest::Hex(c.Read().Value("QP_A_SZ_RESULT_CODE"));
    }

    static inline uint16_t deadPort_ = 0;
};

TEST_F(AgentSettingsTest, BrokenProfilesStopStartUpWithTheReason)
{
    struct Case {
        const char* system;
        const char* text;
    };
    const Case cases[] = {
        {"badspec", "LDAP validation failure: Error parsing LDAP connection"},
        {"noproxy", "LDAP validation failure: No LDAP default credentials"},
        {"noserver", "LDAP validation failure: No LDAP server address"},
        {"nokey", "LDAP SSL certificate not found: qpkey.der"},
    };
    for (const Case& k : cases) {
        AgentProcess agent(QPMA_PROGRAM, OverLdap(k.system), folder_.path() + "/out.txt");
        EXPECT_EQ(agent.WaitExit(), 0) << k.system;
        EXPECT_NE(agent.Output().find(k.text), std::string::npos) << k.system << ":\n" << agent.Output();
        EXPECT_FALSE(matest::Accepts(port_)) << k.system;
    }
}

TEST_F(AgentSettingsTest, SslConnectionFindsTheDefaultKeyInTheCertificateFolder)
{
    std::ofstream(folder_.path() + "/certs/qpkey.der") << "key";
    AgentProcess agent(QPMA_PROGRAM, OverLdap("nokey"), folder_.path() + "/out.txt");
    // The check passes; the pool then cannot reach that server, which is no concern here.
    agent.WaitReady(port_);
    agent.Stop();
    const std::string out = agent.Output();
    EXPECT_EQ(out.find("LDAP SSL certificate not found"), std::string::npos) << out;
    EXPECT_EQ(out.find("LDAP validation failure"), std::string::npos) << out;
}

TEST_F(AgentSettingsTest, TheProfilesServersServeTheUsers)
{
    {
        // Its first server is down, the second one answers: users log in.
        AgentProcess agent(QPMA_PROGRAM, OverLdap("failover"), folder_.path() + "/out.txt");
        ASSERT_TRUE(agent.WaitReady(port_)) << agent.Output();
        EXPECT_EQ(Login(), "0") << agent.Output();
        EXPECT_EQ(agent.Stop(), 0);
    }
    {
        // The agent object came from a working server, but the profile's only server is down: the users'
        // directory is the profile's, so no login succeeds.
        AgentProcess agent(QPMA_PROGRAM, OverLdap("alldown"), folder_.path() + "/out.txt");
        if (agent.WaitReady(port_)) {
            EXPECT_NE(Login(), "0") << agent.Output();
        }
        agent.Stop();
    }
}

TEST_F(AgentSettingsTest, StartsByDirectAccess)
{
    {
        AgentProcess agent(QPMA_PROGRAM, Direct(true, true), folder_.path() + "/out.txt");
        ASSERT_TRUE(agent.WaitReady(port_)) << agent.Output();
        EXPECT_EQ(Login(), "0") << agent.Output();
        EXPECT_EQ(agent.Stop(), 0);
    }
    {
        // Without a DN the directory server's entry names the agent's server; its host configuration
        // gives the server.
        const std::string configuration = WriteHostConfiguration(
            root_->path(), *slapd_, "127.0.0.1:" + std::to_string(slapd_->ldap_port()));
        AgentProcess agent(QPMA_PROGRAM, Direct(false, false), folder_.path() + "/out.txt");
        const bool ready = agent.WaitReady(port_);
        std::filesystem::remove(configuration);
        ASSERT_TRUE(ready) << agent.Output();
        EXPECT_EQ(agent.Stop(), 0);
    }
    {
        // Without a DN and with a server that names itself by a plain name: no agent is found.
        AgentProcess agent(QPMA_PROGRAM, Direct(false, true), folder_.path() + "/out.txt");
        EXPECT_EQ(agent.WaitExit(), 0);
        EXPECT_NE(agent.Output().find("Agent configuration failure [0xB003]"), std::string::npos) << agent.Output();
    }
}

TEST_F(AgentSettingsTest, ReadsTheAgentObjectOverLdaps)
{
    std::vector<std::string> switches = OverLdap("plain");
    for (auto& s : switches)
        if (s.rfind("-ldapport=", 0) == 0) s = "-ldapport=" + std::to_string(slapd_->ldaps_port());
    switches.push_back("-ldapssl");
    {
        // Without a key file and without the default one the agent stops rather than go on without SSL.
        AgentProcess agent(QPMA_PROGRAM, switches, folder_.path() + "/out.txt");
        EXPECT_EQ(agent.WaitExit(), 0);
        EXPECT_NE(agent.Output().find("Agent configuration failure"), std::string::npos) << agent.Output();
    }
    // A key file named without a folder is found in the certificate folder.
    std::filesystem::copy_file(slapd_->ca_file(), folder_.path() + "/certs/directory-ca.pem");
    switches.push_back("-ldapsslkey=directory-ca.pem");
    AgentProcess agent(QPMA_PROGRAM, switches, folder_.path() + "/out.txt");
    ASSERT_TRUE(agent.WaitReady(port_)) << agent.Output();
    EXPECT_EQ(Login(), "0") << agent.Output();
    EXPECT_EQ(agent.Stop(), 0);
}

}  // namespace
