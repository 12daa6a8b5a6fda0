// Opening the agent against a private directory server: the pool settings built from the agent's login,
// the engine record given the default settings, login contexts, hosts, policy, archive settings and the
// loaded back-end library; the refusals, which leave the engine as it was; and connections on pools made
// from the default settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "server/base/memory_manager.h"
#include "server/base/tests/field_render.h"
#include "server/directory/tests/directory_test_env.h"
#include "server/engine/agent_objects.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"

namespace {

using namespace dirtest;

// An engine that is destroyed with its back-end libraries.
struct Engine {
    QP_Engine* engine = nullptr;
    Engine() { EXPECT_EQ(QP_EngineCreate(nullptr, 0, &engine), 0); }
    ~Engine() { EXPECT_EQ(QP_EngineDestroy(&engine), 0); }
};

// The agent record handle that every AgentOpen hands out, freed even after a failure.
struct RecordHandle {
    MM_VOID handle = MM_NULL_HANDLE;
    ~RecordHandle() { EXPECT_EQ(AgentFree(&handle), 0); }
};

class AgentOpenTest : public DirectorySuite {
  protected:
    static void SetUpTestSuite()
    {
        DirectorySuite::SetUpTestSuite();
        if (HasFatalFailure()) return;
        // Three systems, each with a messaging agent and an archive master found a different way:
        // a: the archive agent has no address and sits under the messaging agent's own server;
        // b: it has no address and sits under another server, which is read;
        // c: it has its own address.
        std::string ldif;
        auto system = [&](const std::string& name, const std::string& extra) {
            const std::string sys = "ou=" + name + "," + slapd_->suffix();
            ldif += "dn: " + sys + "\nobjectClass: vqpSystem\nou: " + name + "\nvqpVersion: 1\nvqpPolicyDN: cn=policy," +
                    sys + "\nvqpScopeProfileDN: cn=scope," + sys + "\nvqpHostList: cn=h1," + sys + "\n" + extra + "\n";
            ldif += "dn: cn=policy," + sys + "\nobjectClass: vqpPolicy\ncn: policy\nvqpServices: 1\n\n";
            ldif += "dn: cn=scope," + sys + "\nobjectClass: vqpScopeProfile\ncn: scope\nvqpScopeContextList: 1:ou=users," +
                    slapd_->suffix() + "\n\n";
            ldif += "dn: cn=h1," + sys + "\nobjectClass: vqpHost\ncn: h1\nvqpHostName: chat1\n\n";
            ldif += "dn: ou=srv1," + sys + "\nobjectClass: vqpServer\nou: srv1\nvqpIPAddress: 10.0.0.1\n\n";
            ldif += "dn: ou=srv2," + sys + "\nobjectClass: vqpServer\nou: srv2\nvqpIPAddress: 10.0.0.2\n\n";
            ldif += "dn: cn=ma,ou=srv1," + sys + "\nobjectClass: vqpMessagingAgent\ncn: ma\nvqpVersion: 2\n\n";
        };
        const std::string& s = slapd_->suffix();
        system("sysa", "vqpArchiveACL: cn=alice,ou=users," + s + "\nvqpArchiveMaster: cn=aa,ou=srv1,ou=sysa," + s + "\n");
        ldif += "dn: cn=aa,ou=srv1,ou=sysa," + s + "\nobjectClass: vqpArchiveAgent\ncn: aa\nvqpVersion: 2\n"
                "vqpPort: C/S:8310\nvqpPort: MTP:8312\n\n";
        system("sysb", "vqpArchiveMaster: cn=aa,ou=srv2,ou=sysb," + s + "\n");
        ldif += "dn: cn=aa,ou=srv2,ou=sysb," + s + "\nobjectClass: vqpArchiveAgent\ncn: aa\nvqpVersion: 2\nvqpPort: 8320\n\n";
        system("sysc", "vqpArchiveMaster: cn=aa,ou=srv2,ou=sysc," + s + "\n");
        ldif += "dn: cn=aa,ou=srv2,ou=sysc," + s + "\nobjectClass: vqpArchiveAgent\ncn: aa\nvqpVersion: 2\n"
                "vqpIPAddress: 10.0.0.3\nvqpPort: 8330\nvqpPort: MTP:8332\nvqpPort: 8339\n\n";
        // System b's server 2 also runs two messaging agents: one with addresses of its own (one of them the
        // server's), one without.
        ldif += "dn: cn=ma2,ou=srv2,ou=sysb," + s + "\nobjectClass: vqpMessagingAgent\ncn: ma2\nvqpVersion: 1\n"
                "vqpIPAddress: 10.0.2.1\nvqpIPAddress: chat.example\nvqpIPAddress: 10.0.0.2\n\n";
        ldif += "dn: cn=ma3,ou=srv2,ou=sysb," + s + "\nobjectClass: vqpMessagingAgent\ncn: ma3\nvqpVersion: 1\n\n";
        ldif += "dn: ou=noversion,ou=srv1,ou=sysa," + s + "\nobjectClass: organizationalUnit\nou: noversion\n\n";
        // The directory server's own entry, as the direct-access back-end names it, points to system a's server.
        ldif += "dn: cn=" + slapd_->server_name() + "," + s + "\nobjectClass: device\nobjectClass: extensibleObject\ncn: " +
                slapd_->server_name() + "\nvqpServerDN: ou=srv1,ou=sysa," + s + "\n\n";
        ASSERT_TRUE(slapd_->AddLdif(ldif));
    }

    std::string Agent(const char* system) const { return "cn=ma,ou=srv1,ou=" + std::string(system) + "," + slapd_->suffix(); }

    RESULT Open(QP_Engine* engine, const std::string& agentDn, RecordHandle& record, const std::string& address,
                const std::string& password = "", uint16_t type = DIR_BACKEND_LDAP,
                const char* className = "vqpMessagingAgent")
    {
        return AgentOpen(engine, className, agentDn.empty() ? nullptr : agentDn.c_str(), slapd_->admin_dn().c_str(),
                         (password.empty() ? slapd_->admin_password() : password).c_str(), address.c_str(),
                         slapd_->ldap_port(), type, 0, nullptr, nullptr, &record.handle);
    }
};

TEST_F(AgentOpenTest, FillsTheEngineAndSharesTheLoadedLibrary)
{
    ASSERT_NE(slapd_, nullptr);
    Engine e;
    QP_Engine* engine = e.engine;
    RecordHandle record;
    ASSERT_EQ(Open(engine, Agent("sysa"), record, " 127.0.0.1 127.0.0.1\t127.0.0.1"), 0);
    {
        KtrmmLockGuard<AgentRecord> agent(record.handle);
        ASSERT_TRUE(agent);
        EXPECT_EQ(std::string(agent->Text(AGENT_DN)), Agent("sysa"));
    }

    // Three servers at positions 0-2, weights 0, 1, 1, each with the port; one connection at most.
    const std::string port = std::to_string(slapd_->ldap_port());
    const std::string settings = field_test::Render(engine->defaultSettings);
    for (int position = 0; position < 3; ++position) {
        FIELD* address = nullptr;
        for (FIELD* f = engine->defaultSettings; f->tag; ++f)
            if (IsField(f, "F_SZ_SERVER_ADDRESS") && f->flags == position) address = f;
        ASSERT_NE(address, nullptr) << settings;
        int weight = -1, portFound = -1;
        for (FIELD* f = engine->defaultSettings; f->tag; ++f) {
            if (f->flags != position) continue;
            if (IsField(f, "F_UB_SERVER_WEIGHT")) weight = static_cast<int>(f->value);
            if (IsField(f, "F_UW_SERVER_PORT")) portFound = static_cast<int>(f->value);
        }
        EXPECT_EQ(weight, position == 0 ? 0 : 1) << settings;
        EXPECT_EQ(std::to_string(portFound), port) << settings;
    }
    EXPECT_NE(settings.find("F_SZ_DEFAULT_USER=" + slapd_->admin_dn()), std::string::npos) << settings;
    EXPECT_EQ(LocateFieldExact("F_UW_MAX_CONNECTIONS", engine->defaultSettings)->value, 1u);

    // The rest of the engine's directory model.
    EXPECT_EQ(engine->defaultServerType, DIR_BACKEND_LDAP);
    EXPECT_NE(engine->defaultLibrary, nullptr);
    EXPECT_EQ(field_test::Render(engine->directory.loginContexts).find("FA_SCOPES"), 0u)
        << field_test::Render(engine->directory.loginContexts);
    EXPECT_EQ(CountFields(engine->directory.hostEntries), 1);
    EXPECT_EQ(Values(engine->directory.defaultPolicy, "vqpServices"), std::vector<std::string>{"1"});
    EXPECT_EQ(Values(engine->directory.archiveRights, "vqpArchiveACL"),
              std::vector<std::string>{"cn=alice,ou=users," + slapd_->suffix()});

    // Configured from these defaults, the engine's own pool reaches the directory through the shared library.
    ASSERT_EQ(QP_EngineConfigure(engine, QP_CONFIG_DEFAULT, nullptr), 0);
    ASSERT_NE(engine->directory.dir, nullptr);
    EXPECT_EQ(engine->currentLibrary, engine->defaultLibrary);

    // A connection on a pool of its own, made from the same defaults.
    DirConnection* conn = nullptr;
    ASSERT_EQ(AgentOpenConnection(engine, &conn), 0);
    Fields host;
    EXPECT_EQ(AgentReadEntry(conn, ("cn=h1,ou=sysa," + slapd_->suffix()).c_str(), 11, host.out()), 0);
    EXPECT_EQ(Values(host.get(), "vqpHostName"), std::vector<std::string>{"chat1"});
    EXPECT_EQ(AgentCloseConnection(&conn), 0);
    EXPECT_EQ(conn, nullptr);
    EXPECT_EQ(AgentOpenConnection(nullptr, &conn), QP_ERR_AGENT_ARGUMENT);
    EXPECT_EQ(AgentCloseConnection(&conn), 0);
}

TEST_F(AgentOpenTest, ArchiveAgentAddressAndPorts)
{
    ASSERT_NE(slapd_, nullptr);
    struct Case {
        const char* system;
        const char* address;
        uint16_t clientServer, mtp;
    };
    // The MTP port keeps its value when an archive agent sets none.
    const Case cases[] = {
        {"sysa", "10.0.0.1", 8310, 8312},  // its server is this agent's own: that server's address
        {"sysb", "10.0.0.2", 8320, 8312},  // another server, read; a bare value is the client/server port
        {"sysc", "10.0.0.3", 8330, 8332},  // its own address; a second bare value changes nothing
    };
    Engine e;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        RecordHandle record;
        ASSERT_EQ(Open(e.engine, Agent(c.system), record, "127.0.0.1"), 0);
        ASSERT_NE(e.engine->directory.archiveAddress, nullptr);
        EXPECT_STREQ(e.engine->directory.archiveAddress, c.address);
        EXPECT_EQ(e.engine->directory.archivePort, c.clientServer);
        EXPECT_EQ(e.engine->archiveMtpPort, c.mtp);
        EXPECT_EQ(std::string(e.engine->archiveMasterDn), "cn=aa,ou=srv" + std::string(c.system == std::string("sysa") ? "1" : "2") +
                                                            ",ou=" + c.system + "," + slapd_->suffix());
    }
    // The rights list belongs to system a only: the next open of another system drops it.
    EXPECT_EQ(e.engine->directory.archiveRights, nullptr);

    // An archive agent reads no archive master of its own.
    RecordHandle archive;
    ASSERT_EQ(Open(e.engine, "cn=aa,ou=srv1,ou=sysa," + slapd_->suffix(), archive, "127.0.0.1", "", DIR_BACKEND_LDAP,
                   "vqpArchiveAgent"),
              0);
    EXPECT_EQ(e.engine->directory.archiveAddress, nullptr);
    EXPECT_EQ(e.engine->directory.archivePort, 0);
    EXPECT_NE(e.engine->directory.archiveRights, nullptr);
}

// The archive agent's view of the messaging agents of its system: their own addresses, else their
// server's, each once, and none from other systems.
TEST_F(AgentOpenTest, MessagingAgentAddressesOfASystem)
{
    ASSERT_NE(slapd_, nullptr);
    Engine e;
    RecordHandle record;
    ASSERT_EQ(Open(e.engine, "cn=aa,ou=srv1,ou=sysa," + slapd_->suffix(), record, "127.0.0.1", "", DIR_BACKEND_LDAP,
                   "vqpArchiveAgent"),
              0);
    DirConnection* conn = nullptr;
    ASSERT_EQ(AgentOpenConnection(e.engine, &conn), 0);
    struct Case {
        std::string base;
        std::vector<std::string> addresses;  // sorted
    };
    const std::string& s = slapd_->suffix();
    const Case cases[] = {
        {"ou=sysa," + s, {"10.0.0.1"}},
        {"ou=sysb," + s, {"10.0.0.1", "10.0.0.2", "10.0.2.1", "chat.example"}},
        {"ou=srv2,ou=sysc," + s, {}},  // only an archive agent there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        std::vector<std::string> addresses = {"left over"};
        ASSERT_EQ(AgentReadMessagingAddresses(conn, c.base.c_str(), &addresses), 0);
        std::sort(addresses.begin(), addresses.end());
        EXPECT_EQ(addresses, c.addresses);
    }
    std::vector<std::string> addresses;
    EXPECT_EQ(AgentReadMessagingAddresses(nullptr, s.c_str(), &addresses), QP_ERR_AGENT_ARGUMENT);
    EXPECT_EQ(AgentReadMessagingAddresses(conn, nullptr, &addresses), QP_ERR_AGENT_ARGUMENT);
    EXPECT_EQ(AgentCloseConnection(&conn), 0);
}

TEST_F(AgentOpenTest, RefusalsLeaveTheEngineAsItWas)
{
    ASSERT_NE(slapd_, nullptr);
    Engine e;
    QP_Engine* engine = e.engine;
    RecordHandle first;
    ASSERT_EQ(Open(engine, Agent("sysa"), first, "127.0.0.1"), 0);
    FIELD* settings = engine->defaultSettings;
    FIELD* contexts = engine->directory.loginContexts;
    FIELD* policy = engine->directory.defaultPolicy;
    void* library = engine->defaultLibrary;

    struct Case {
        const char* name;
        std::string agentDn, password;
        uint16_t type;
        RESULT rc;
    };
    const std::string s = slapd_->suffix();
    const Case cases[] = {
        {"no such agent", "cn=ghost,ou=srv1,ou=sysa," + s, "", DIR_BACKEND_LDAP, DIRLDAP_ERR_NAME},
        {"no agent DN, the directory server names no server", "", "", DIR_BACKEND_LDAP, QP_ERR_AGENT_NOT_FOUND},
        {"no vqpVersion", "ou=noversion,ou=srv1,ou=sysa," + s, "", DIR_BACKEND_LDAP, QP_ERR_AGENT_NOT_WRITABLE},
        {"wrong password", Agent("sysa"), "wrong", DIR_BACKEND_LDAP, QP_ERR_AGENT_LOGIN_FAILED},
        {"unknown back-end", Agent("sysa"), "", 3, QP_ERR_AGENT_BACKEND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordHandle record;
        EXPECT_EQ(Open(engine, c.agentDn, record, "127.0.0.1", c.password, c.type), c.rc);
        EXPECT_NE(record.handle, MM_NULL_HANDLE);  // allocated all the same; freed by the caller
        EXPECT_EQ(engine->defaultSettings, settings);
        EXPECT_EQ(engine->directory.loginContexts, contexts);
        EXPECT_EQ(engine->directory.defaultPolicy, policy);
        EXPECT_EQ(engine->defaultLibrary, library);
    }

    // Arguments checked before anything is allocated.
    MM_VOID none = MM_NULL_HANDLE;
    const std::string user = slapd_->admin_dn();
    EXPECT_EQ(AgentOpen(nullptr, "vqpMessagingAgent", nullptr, user.c_str(), "pw", nullptr, 0, 2, 0, nullptr, nullptr,
                        &none),
              QP_ERR_AGENT_ARGUMENT);
    EXPECT_EQ(AgentOpen(engine, "vqpMessagingAgent", nullptr, user.c_str(), "", nullptr, 0, 2, 0, nullptr, nullptr,
                        &none),
              QP_ERR_AGENT_EMPTY_LOGIN);
    EXPECT_EQ(none, MM_NULL_HANDLE);
    RecordHandle dotted;
    EXPECT_EQ(AgentOpen(engine, "vqpMessagingAgent", nullptr, "cn=admin.sales,o=corp", "pw", nullptr, 0, 2, 0, nullptr,
                        nullptr, &dotted.handle),
              QP_ERR_AGENT_NAME_FORM);
}

TEST_F(AgentOpenTest, DefaultOpenFindsTheAgentThroughTheDirectoryServersEntry)
{
    ASSERT_NE(slapd_, nullptr);
    const std::string address = "127.0.0.1:" + std::to_string(slapd_->ldap_port());
    const std::string user = slapd_->admin_dn();
    const std::string password = slapd_->admin_password();
    {
        // Only the first word of the address counts; the server names itself by a plain name, which has no
        // entry: no agent.
        Engine e;
        RecordHandle record;
        EXPECT_EQ(AgentOpenDefault(e.engine, "vqpMessagingAgent", user.c_str(), password.c_str(),
                                   (" " + address + " unused.example").c_str(), &record.handle),
                  QP_ERR_AGENT_NOT_FOUND);
        EXPECT_EQ(e.engine->defaultSettings, nullptr);
    }

    // Found through the host configuration, the server names itself by the DN of its entry, which names
    // the agent's server; the one messaging agent under it is opened.
    const std::string configuration = WriteHostConfiguration(root_->path(), *slapd_, address);
    Engine e;
    RecordHandle record;
    const RESULT rc =
        AgentOpenDefault(e.engine, "vqpMessagingAgent", user.c_str(), password.c_str(), nullptr, &record.handle);
    std::filesystem::remove(configuration);
    ASSERT_EQ(rc, 0);
    KtrmmLockGuard<AgentRecord> agent(record.handle);
    ASSERT_TRUE(agent);
    EXPECT_TRUE(engine_fields::EqualsNoCase(agent->Text(AGENT_DN), Agent("sysa").c_str())) << agent->Text(AGENT_DN);
    EXPECT_EQ(e.engine->defaultServerType, DIR_BACKEND_DIRECT);
    EXPECT_NE(e.engine->defaultLibrary, nullptr);
    EXPECT_STREQ(e.engine->directory.archiveAddress, "10.0.0.1");
}

}  // namespace
