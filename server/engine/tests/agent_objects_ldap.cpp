// Agent and host objects against a private directory server: the agent found by DN or under its server,
// its server, system container, policy, profiles, hosts and file module read into the agent record, with
// absent values blanked and the refusals for missing, ambiguous and unwritable agent objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/base/memory_manager.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/tests/directory_test_env.h"
#include "server/engine/agent_objects.h"
#include "server/engine/engine_tags.h"

namespace {

using namespace dirtest;

// An agent record block, freed with AgentFree.
struct Record {
    MM_VOID handle = MM_NULL_HANDLE;
    AgentRecord* record = nullptr;
    // Expectations rather than assertions, because a constructor cannot return early. The record
    // stays locked for the object's whole life, so the tests can use `record` directly.
    Record()
    {
        EXPECT_EQ(AgentAllocate(&handle), 0);
        record = static_cast<AgentRecord*>(KtrmmLock(handle));
    }
    // The lock goes before the block is freed, and AgentFree takes the handle's address because it
    // must also reset it to MM_NULL_HANDLE.
    ~Record()
    {
        KtrmmUnlock(handle);
        EXPECT_EQ(AgentFree(&handle), 0);
        EXPECT_EQ(handle, MM_NULL_HANDLE);
    }
    // A null text becomes "", since building a std::string from a null pointer is undefined. An
    // absent word and an empty one therefore compare alike in the tests.
    std::string Text(AgentWord word) const { return record->Text(word) ? record->Text(word) : ""; }
};

// The entries are loaded once for the whole suite, while each test gets its own directory handle
// and connection. Changing an entry can thus affect several tests at once.
class AgentObjectsTest : public DirectorySuite {
  protected:
    static void SetUpTestSuite()
    {
        DirectorySuite::SetUpTestSuite();
        // A fatal failure in the base set-up only returns from that function, so it has to be
        // checked here before slapd_ is used.
        if (HasFatalFailure()) return;
        const std::string sys = "ou=system," + slapd_->suffix();
        // A directory takes an entry only when its parent exists, so the text runs from the system
        // entry down to servers, agents and modules. The two vqpHostList values are in the order
        // the host checks expect.
        std::string ldif = "dn: " + sys + "\nobjectClass: vqpSystem\nou: system\nvqpVersion: 1\n"
                           "vqpPolicyDN: cn=policy," + sys + "\nvqpScopeProfileDN: cn=scope," + sys +
                           "\nvqpLDAPProfileDN: cn=profile," + sys + "\nvqpHostList: cn=h1," + sys +
                           "\nvqpHostList: cn=h2," + sys + "\n\n";
        ldif += "dn: cn=policy," + sys + "\nobjectClass: vqpPolicy\ncn: policy\nvqpServices: 1\n\n";
        ldif += "dn: cn=scope," + sys + "\nobjectClass: vqpScopeProfile\ncn: scope\nvqpScopeContextList: 1:ou=users," +
                slapd_->suffix() + "\n\n";
        ldif += "dn: cn=profile," + sys + "\nobjectClass: vqpLDAPProfile\ncn: profile\nvqpLDAPBaseDN: " +
                slapd_->suffix() + "\n\n";
        ldif += "dn: cn=h1," + sys + "\nobjectClass: vqpHost\ncn: h1\nvqpHostName: chat1\n\n";
        // Left without vqpHostName on purpose: it provides the host with no name in the agent's
        // list and the entry that reads as zero fields.
        ldif += "dn: cn=h2," + sys + "\nobjectClass: vqpHost\ncn: h2\n\n";
        // The three servers differ in how many messaging agents they hold: srv1 has one, srv2 two
        // and srv3 none. Only the first count lets a search by server succeed.
        for (const char* server : {"srv1", "srv2", "srv3"})
            ldif += "dn: ou=" + std::string(server) + "," + sys + "\nobjectClass: vqpServer\nou: " + server + "\n\n";
        // Of the four settings only "Threads:8" has both a tag and a value. ":bad" lacks the tag,
        // "novalue:" the value and "plain" the colon.
        ldif += "dn: cn=ma,ou=srv1," + sys + "\nobjectClass: vqpMessagingAgent\ncn: ma\nvqpVersion: 2\n"
                "vqpPort: C/S:8300\nvqpPort: MTP:8302\nvqpAgentSettings: Threads:8\nvqpAgentSettings: :bad\n"
                "vqpAgentSettings: novalue:\nvqpAgentSettings: plain\n\n";
        ldif += "dn: cn=aa,ou=srv1," + sys + "\nobjectClass: vqpArchiveAgent\ncn: aa\nvqpVersion: 2\n\n";
        // A decoy beside the real module, added first, so that simply taking the first module
        // under the agent could give the wrong one.
        ldif += "dn: cn=other,cn=aa,ou=srv1," + sys + "\nobjectClass: vqpModule\ncn: other\nvqpModuleName: Other\n"
                "vqpModuleBin: other\n\n";
        ldif += "dn: cn=files,cn=aa,ou=srv1," + sys + "\nobjectClass: vqpModule\ncn: files\nvqpModuleName: filemodule\n"
                "vqpModuleBin: files\n\n";
        ldif += "dn: ou=noversion,ou=srv1," + sys + "\nobjectClass: organizationalUnit\nou: noversion\n\n";
        for (const char* agent : {"m1", "m2"})
            ldif += "dn: cn=" + std::string(agent) + ",ou=srv2," + sys + "\nobjectClass: vqpMessagingAgent\ncn: " +
                    agent + "\nvqpVersion: 2\n\n";
        ASSERT_TRUE(slapd_->AddLdif(ldif));
    }

    void SetUp() override
    {
        ASSERT_NE(slapd_, nullptr);
        Fields settings;
        AddPoolDefaults(settings, *slapd_);
        AddServer(settings, *slapd_, 0, 0);
        ASSERT_EQ(DirCreate(DIR_BACKEND_LDAP, slapd_->admin_dn().c_str(), slapd_->admin_password().c_str(),
                            settings.get(), 0, nullptr, 0, &dir_.handle),
                  0);
        ASSERT_EQ(DirGetConnection(dir_.handle, &conn_.conn), 0);
    }

    std::string Sys(const std::string& rdn = "") const
    {
        return (rdn.empty() ? "" : rdn + ",") + "ou=system," + slapd_->suffix();
    }

    // Members are destroyed in reverse order of declaration, so conn_ goes before the dir_ it was
    // obtained from. Keep this order.
    Dir dir_;
    Connection conn_;
};

TEST_F(AgentObjectsTest, ReadsTheMessagingAgentUnderItsServer)
{
    Record r;
    // With no agent DN, the agent is looked up by class under the server; srv1 has exactly one of
    // this class.
    ASSERT_EQ(AgentReadObjects(conn_.conn, nullptr, Sys("ou=srv1").c_str(), "vqpMessagingAgent", r.record), 0);
    EXPECT_EQ(r.Text(AGENT_DN), Sys("cn=ma,ou=srv1"));
    EXPECT_EQ(r.Text(AGENT_CLASS), "vqpMessagingAgent");
    EXPECT_EQ(r.Text(AGENT_SERVER_DN), Sys("ou=srv1"));
    EXPECT_EQ(r.Text(AGENT_CONTAINER_DN), Sys());
    // This DN and the two profile DNs are not on the agent's entry; they come from the system
    // entry above its server.
    EXPECT_EQ(r.Text(AGENT_POLICY_DN), Sys("cn=policy"));
    EXPECT_EQ(r.Text(AGENT_LDAP_PROFILE_DN), Sys("cn=profile"));
    EXPECT_EQ(r.Text(AGENT_SCOPE_PROFILE_DN), Sys("cn=scope"));
    // Blank because this agent has no module entry beneath it; the archive agent's test covers the
    // filled case.
    EXPECT_EQ(r.Text(AGENT_MODULE_DN), "");
    EXPECT_EQ(Values(r.record->Fields(AGENT_POLICY), "vqpServices"), std::vector<std::string>{"1"});
    EXPECT_EQ(Values(r.record->Fields(AGENT_ATTRIBUTES), "vqpPort"),
              (std::vector<std::string>{"C/S:8300", "MTP:8302"}));
    // Absent attributes are placeholders.
    EXPECT_EQ(LocateField("vqpIPAddress", r.record->Fields(AGENT_ATTRIBUTES), nullptr), nullptr);
    // The field of an absent attribute stays in the array under the blank tag, so a search by the
    // attribute's name misses it while the array keeps the slot.
    EXPECT_NE(LocateField(FIELD_BLANK_TAG, r.record->Fields(AGENT_ATTRIBUTES), nullptr), nullptr);

    // The hosts in list order; the second has no host name.
    FIELD* hosts = r.record->Fields(AGENT_HOSTS);
    ASSERT_EQ(CountFields(hosts), 2);
    EXPECT_STREQ(hosts[0].tag, QP_A_FA_HOST_FIELDS);
    // A host field's value holds a pointer to that host's own field array, hence the cast.
    EXPECT_EQ(Values(reinterpret_cast<FIELD*>(hosts[0].value), "vqpHostName"), std::vector<std::string>{"chat1"});
    EXPECT_EQ(Values(reinterpret_cast<FIELD*>(hosts[1].value), "vqpHostName"), std::vector<std::string>{});

    // The agent program's extra settings: only well-formed "tag:value" values.
    Fields settings;
    ASSERT_EQ(AgentSplitTaggedValues2("vqpAgentSettings", r.record->Fields(AGENT_ATTRIBUTES), settings.out()), 0);
    ASSERT_EQ(CountFields(settings.get()), 1);
    EXPECT_EQ(Values(settings.get(), "Threads"), std::vector<std::string>{"8"});
    Fields ports;
    ASSERT_EQ(AgentSplitTaggedValues("vqpPort", r.record->Fields(AGENT_ATTRIBUTES), ports.out()), 0);
    EXPECT_EQ(Values(ports.get(), "C/S"), std::vector<std::string>{"8300"});
    EXPECT_EQ(Values(ports.get(), "MTP"), std::vector<std::string>{"8302"});
}

TEST_F(AgentObjectsTest, ReadsTheArchiveAgentWithItsFileModule)
{
    Record r;
    // The reverse of the lookup by server: only the agent's DN is given, and the server DN checked
    // below has to be derived from it.
    ASSERT_EQ(AgentReadObjects(conn_.conn, Sys("cn=aa,ou=srv1").c_str(), nullptr, "vqpArchiveAgent", r.record), 0);
    EXPECT_EQ(r.Text(AGENT_MODULE_DN), Sys("cn=files,cn=aa,ou=srv1"));
    EXPECT_EQ(Values(r.record->Fields(AGENT_MODULE), "vqpModuleBin"), std::vector<std::string>{"files"});
    EXPECT_EQ(r.Text(AGENT_SERVER_DN), Sys("ou=srv1"));
    // A second read replaces what the first one left.
    ASSERT_EQ(AgentReadObjects(conn_.conn, Sys("cn=aa,ou=srv1").c_str(), nullptr, "vqpArchiveAgent", r.record), 0);
    // Still two hosts; a read that appended to the record would give four.
    EXPECT_EQ(CountFields(r.record->Fields(AGENT_HOSTS)), 2);
}

TEST_F(AgentObjectsTest, RefusesMissingAmbiguousAndUnwritableAgents)
{
    // An empty DN here is passed to the call as a null pointer.
    struct Case {
        const char* name;
        std::string agentDn, serverDn;
        RESULT rc;
    };
    const Case cases[] = {
        {"two agents of the class", "", Sys("ou=srv2"), QP_ERR_AGENT_NOT_ONE},
        {"no agent of the class", "", Sys("ou=srv3"), QP_ERR_AGENT_NOT_ONE},
        {"no vqpVersion", Sys("ou=noversion,ou=srv1"), "", QP_ERR_AGENT_NOT_WRITABLE},
        {"neither DN", "", "", QP_ERR_AGENT_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case, so nothing left by one refusal can influence the next.
        Record r;
        EXPECT_EQ(AgentReadObjects(conn_.conn, c.agentDn.empty() ? nullptr : c.agentDn.c_str(),
                                   c.serverDn.empty() ? nullptr : c.serverDn.c_str(), "vqpMessagingAgent", r.record),
                  c.rc);
    }
    Record missing;
    EXPECT_NE(AgentReadObjects(conn_.conn, Sys("cn=ghost,ou=srv1").c_str(), nullptr, "vqpMessagingAgent",
                               missing.record),
              0);
    // The failed read leaves no attribute array in the record.
    EXPECT_EQ(missing.record->words[AGENT_ATTRIBUTES], 0u);
}

TEST_F(AgentObjectsTest, ReadEntryLeavesAbsentAttributesOut)
{
    Fields empty, host;
    ASSERT_EQ(AgentReadEntry(conn_.conn, Sys("cn=h2").c_str(), 11, empty.out()), 0);
    // Unlike the agent record's attributes, which keep blank-tagged placeholders, this array has
    // no field at all for what the entry lacks.
    EXPECT_EQ(CountFields(empty.get()), 0);
    ASSERT_EQ(AgentReadEntry(conn_.conn, Sys("cn=h1").c_str(), 11, host.out()), 0);
    ASSERT_EQ(CountFields(host.get()), 1);
    EXPECT_EQ(Values(host.get(), "vqpHostName"), std::vector<std::string>{"chat1"});
    // A plain pointer is enough, as both calls fail and must leave it null, so there is nothing to
    // free.
    FIELD* none = nullptr;
    EXPECT_EQ(AgentReadEntry(conn_.conn, nullptr, 11, &none), DIR_ERR_MISSING_ARGUMENT);
    EXPECT_EQ(AgentReadEntry(conn_.conn, Sys("cn=ghost").c_str(), 11, &none), DIRLDAP_ERR_NAME);  // no such object
    EXPECT_EQ(none, nullptr);
}

TEST(AgentHelpers, AddressListsAndUserNames)
{
    struct AddressCase {
        const char* text;
        std::vector<std::string> words;
    };
    const AddressCase addresses[] = {
        {"  a b\tc ", {"a", "b", "c"}}, {"one", {"one"}}, {"", {}}, {" \t ", {}}, {nullptr, {}}};
    for (const AddressCase& c : addresses) {
        Fields out;
        ASSERT_EQ(AgentParseAddressList(c.text, out.out()), 0);
        std::vector<std::string> words;
        // The list ends at a null tag; the test for a null field covers input without words, which
        // may yield no array.
        for (FIELD* field = out.get(); field && field->tag; ++field) {
            EXPECT_STREQ(field->tag, "F_SZ_SERVER_ADDRESS");
            // The flags carry the address's position. "  a b\tc " gives 0, 1 and 2, matching the
            // count of words collected before this one is added.
            EXPECT_EQ(field->flags, words.size());
            words.emplace_back(reinterpret_cast<const char*>(field->value));
        }
        EXPECT_EQ(words, c.words);
    }
    struct NameCase {
        uint16_t type;
        const char* name;
        bool typed;
    };
    // The answer depends on type and name together: for type 2 a dot inside "cn=admin.sales" turns
    // true into false, while type 3 accepts the dotted "admin.sales".
    const NameCase names[] = {{2, "cn=admin,o=corp", true}, {2, "cn=admin.sales,o=corp", false},
                              {1, "corp\\admin", false},   {3, "admin.sales", true}};
    for (const NameCase& c : names) EXPECT_EQ(AgentUserNameIsTyped(c.type, c.name), c.typed) << c.name;
}

}  // namespace
