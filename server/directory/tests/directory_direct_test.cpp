// The pool on the direct-access back-end (type 1) against a private directory server, through our
// libarxsdk: the same behaviours as the LDAP back-end's tests where the two overlap (user checks, reads,
// searches, changes, passwords, create, rename, remove, schema definition), plus subtree removal, dotted
// names and the server found through the host configuration file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/arxsdk/arxsdk.h"
#include "server/directory/dir_backend.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/tests/directory_behaviour.h"
#include "server/directory/tests/directory_test_env.h"
#include "server/directory/tests/schema_tables_behaviour.h"

namespace {

using namespace dirtest;

// The tests share one server through slapd_, so a test that changes an entry has to put it back or
// remove it. The handle, the connection and the callback log belong to the single test.
class DirectoryDirectTest : public DirectorySuite {
  protected:
    static void SetUpTestSuite()
    {
        // This function hides the base class's one and googletest calls only this one, so the
        // shared server has to be started explicitly.
        DirectorySuite::SetUpTestSuite();
        // A fatal failure in the base set-up only returns from that function; without this check
        // the code below would go on to use slapd_.
        if (HasFatalFailure()) return;
        // The entries get cn and sn but no uid, which the absent and not-equal filters of the
        // search test rely on. One LDIF text adds the container first, then its kMany entries,
        // since a parent must exist before its children.
        std::string ldif = "dn: ou=many," + slapd_->suffix() + "\nobjectClass: organizationalUnit\nou: many\n\n";
        for (int i = 0; i < kMany; ++i) {
            const std::string n = "m" + std::to_string(i);
            ldif += "dn: cn=" + n + ",ou=many," + slapd_->suffix() +
                    "\nobjectClass: inetOrgPerson\ncn: " + n + "\nsn: many\n\n";
        }
        ASSERT_TRUE(slapd_->AddLdif(ldif));
    }

    // The port has to be spelled out: an address without one is taken to mean port 524.
    static std::string Address() { return "127.0.0.1:" + std::to_string(slapd_->ldap_port()); }

    // A type-1 handle on the shared server; without `address` the server comes from the host configuration.
    void Open(Dir& dir, bool userAuth = false, bool address = true)
    {
        ASSERT_NE(slapd_, nullptr);
        Fields settings;
        AddPoolDefaults(settings, *slapd_);
        if (address) settings.Text("F_SZ_SERVER_ADDRESS", Address());
        if (userAuth) settings.Number("F_B_USE_USER_AUTH", 1);
        // The log's address travels as the callback's context. log_ is a fixture member and so
        // outlives the Dir a test body declares.
        ASSERT_EQ(DirCreate(DIR_BACKEND_DIRECT, slapd_->admin_dn().c_str(), slapd_->admin_password().c_str(),
                            settings.get(), 0, CallbackLog::Record, reinterpret_cast<uintptr_t>(&log_), &dir.handle),
                  0);
    }

    // Lets the sessions' identity change the server's configuration (once per server).
    static void AllowSchemaChanges()
    {
        // Static, so that the rule is added once for the whole run and not once per test. A failed
        // attempt leaves it false and the next caller tries again. The {0} puts the rule ahead of
        // the existing ones, and "by * break" sends every other identity on to those.
        static bool allowed = false;
        if (!allowed)
            allowed = slapd_->AddLdif("dn: olcDatabase={0}config,cn=config\nchangetype: modify\nadd: olcAccess\n"
                                      "olcAccess: {0}to * by dn.exact=\"" + slapd_->admin_dn() +
                                      "\" manage by * break\n\n");
        ASSERT_TRUE(allowed);
    }

    static constexpr int kMany = 300;
    CallbackLog log_;
};

// In each row the bind-mode code comes before the check-mode code. Logging in as the user gives
// one code for a wrong password and for an unknown entry; checking on the pooled session tells
// them apart, as DIRZRK_ERR_PASSWORD and DIRZRK_ERR_RESOLVE. An empty password is refused in both
// modes. For carol the right password is a grace login, while a wrong one is still a plain
// failure.
TEST_F(DirectoryDirectTest, AuthenticateUsers)
{
    ASSERT_TRUE(slapd_->plugin_loaded()) << "the expired-password answer comes from the server plug-in";
    ExpectAuthentication([this](Dir& dir, bool userAuth) { Open(dir, userAuth); }, *slapd_, log_, DIR_CB_AUTH_DIRECT,
                         {
                             {"alice", "alice-pw", 0, 0},
                             {"alice", "wrong", DIRZRK_ERR_LOGIN, DIRZRK_ERR_PASSWORD},
                             {"alice", "", DIRZRK_ERR_LOGIN, DIRZRK_ERR_PASSWORD},
                             {"carol", "carol-pw", DIR_ERR_GRACE_LOGIN, DIR_ERR_GRACE_LOGIN},
                             {"carol", "wrong", DIRZRK_ERR_LOGIN, DIRZRK_ERR_PASSWORD},
                             {"nobody", "x", DIRZRK_ERR_LOGIN, DIRZRK_ERR_RESOLVE},
                         });
}

TEST_F(DirectoryDirectTest, VerifyChangeAndSetPassword)
{
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    ExpectPasswordChecksAndChanges(conn.conn, *slapd_);
    // An administrator sets a password without the old one.
    const std::string dave = slapd_->user_dn("dave");
    ASSERT_EQ(DirSetPassword(conn.conn, dave.c_str(), "set-pw"), 0);
    EXPECT_EQ(DirVerifyPassword(conn.conn, dave.c_str(), "set-pw"), 0);
    // Puts back the password the shared server started with, which the other checks on dave
    // expect.
    ASSERT_EQ(DirSetPassword(conn.conn, dave.c_str(), "dave-pw"), 0);
}

// The counts follow from four users with a uid (alice, bob, carol, dave) and the kMany entries
// without one. "o" is in bob and carol, so contains gives 2. Not equal to alice gives the other
// three users plus all 300 entries, 303. A change to the server's users or to kMany shifts these
// numbers.
TEST_F(DirectoryDirectTest, SearchLimitsFiltersAndManyEntries)
{
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    // In this directory's filters "*" in an equality value is a wildcard (the LDAP back-end matches it
    // literally); parentheses never change the filter. The container of many entries holds users without
    // a uid, which an absent or not-equal term finds.
    ExpectSearches(conn.conn, *slapd_, kMany,
                   {
                       {FM_EQUAL, "alice", 1},      {FM_EQUAL, "al*", 1},          {FM_BEGINS_WITH, "al", 1},
                       {FM_CONTAINS, "o", 2},       {FM_ENDS_WITH, "ve", 1},       {FM_EQUAL, "*)(uid=*", 0},
                       {FM_PRESENT, "", 4},         {FM_ABSENT, "", kMany},        {FM_NOT_EQUAL, "alice", kMany + 3},
                   });
}

TEST_F(DirectoryDirectTest, LdifFilesAreLdapOnly)
{
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    // With applies false the helper expects no callback and no new entry, so the refusal has to
    // come before any record is applied.
    ExpectLdifApply(conn.conn, *slapd_, log_, false, DIR_ERR_NOT_AVAILABLE);
}

TEST_F(DirectoryDirectTest, CreateReadModifyRenameDelete)
{
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    ExpectEntryLifecycle(conn.conn, *slapd_, {DIRZRK_ERR_CREATE, "Object Class", "User"});
    Fields attributes;
    attributes.Text("cn", "x").Text("sn", "x");
    // A name with no parent part gets its own code, distinct from the DIRZRK_ERR_CREATE that an
    // existing entry gives.
    EXPECT_EQ(DirCreateEntry(conn.conn, "User", "plain", attributes.get(), nullptr), DIRZRK_ERR_CREATE_NAME);
    // An entry without any of the named attributes reads as success with nothing filled.
    Objects none;
    Fields absent;
    absent.Want("title");
    ASSERT_EQ(DirReadEntry(conn.conn, slapd_->user_dn("bob").c_str(), absent.get(), &none.list), 0);
    EXPECT_TRUE(Values(none.list[0].fields, "title").empty());
}

// The first definition must be refused for lack of rights, so this test has to run before any that
// calls AllowSchemaChanges: the added rule stays on the shared server.
TEST_F(DirectoryDirectTest, SchemaDefinition)
{
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    // The sessions' identity may not change the server's configuration yet: nothing is written.
    EXPECT_EQ(DirSchemaDefineAttribute(conn.conn, "qpBehaviourText", 3, 1, 0, nullptr, nullptr, nullptr),
              DIRZRK_ERR_CREATE);
    // DIRZRK_ERR_CREATE also stands for an attribute that exists already; only the status kept
    // from the SDK shows that access was the reason here.
    EXPECT_EQ(DirLastStatus(conn.conn->request), ZRK_NO_ACCESS);
    EXPECT_EQ(DirSchemaDefineAttribute(conn.conn, "qpBehaviourNumber", 8, 1, 0, nullptr, nullptr, nullptr),
              DIRZRK_ERR_NO_LIBRARY);  // the direct-access SDK takes names and texts only
    EXPECT_EQ(DirSchemaSave(conn.conn), DIR_ERR_LDAP_ONLY);
    EXPECT_EQ(DirSchemaEnd(conn.conn), DIR_ERR_LDAP_ONLY);
    // The connection stays open across this call, so the new rights have to reach a session that
    // is already logged in.
    AllowSchemaChanges();
    ExpectSchemaDefinition(conn.conn, *slapd_, {DIRZRK_ERR_CREATE, DIRZRK_ERR_CREATE, DIR_ERR_ADD_OPTIONAL,
                                                DIR_ERR_ADD_OPTIONAL, DIR_ERR_DELETE});
}

TEST_F(DirectoryDirectTest, SchemaTables)
{
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    // Called here as well, so that the test also works when it is run alone.
    AllowSchemaChanges();
    ExpectSchemaTables(conn.conn);
    ExpectSchemaExtensionStops(conn.conn);
}

TEST_F(DirectoryDirectTest, SubtreeRemovalTakesSubordinatesFirst)
{
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    const std::string top = "ou=tree," + slapd_->suffix();
    // Two levels below the top on one side and a single leaf on the other: a removal that handled
    // only direct children would fail at ou=inner, which has a child of its own.
    ASSERT_TRUE(slapd_->AddLdif("dn: " + top + "\nobjectClass: organizationalUnit\nou: tree\n\n"
                                "dn: ou=inner," + top + "\nobjectClass: organizationalUnit\nou: inner\n\n"
                                "dn: cn=leaf,ou=inner," + top + "\nobjectClass: inetOrgPerson\ncn: leaf\nsn: l\n\n"
                                "dn: cn=side," + top + "\nobjectClass: inetOrgPerson\ncn: side\nsn: s\n\n"));
    Objects object;
    ASSERT_EQ(F_AddObject(&object.list, "*", top.c_str(), nullptr), 0);
    // With 0 only the entry itself may go, and the server refuses that while it has children; with
    // 1 below, the whole subtree goes.
    EXPECT_EQ(DirDeleteEntry(conn.conn, 0, object.list), DIR_ERR_DELETE);
    EXPECT_EQ(DirLastStatus(conn.conn->request), ZRK_NOT_LEAF);
    EXPECT_EQ(DirCheckEntry(conn.conn, top.c_str()), 0);
    ASSERT_EQ(DirDeleteEntry(conn.conn, 1, object.list), 0);
    EXPECT_EQ(DirCheckEntry(conn.conn, top.c_str()), DIR_ERR_NO_ENTRY);
    EXPECT_EQ(DirCheckEntry(conn.conn, ("cn=leaf,ou=inner," + top).c_str()), DIR_ERR_NO_ENTRY);
}

TEST_F(DirectoryDirectTest, ServerInfoAndCanonicalNames)
{
    ASSERT_TRUE(slapd_->plugin_loaded()) << "typeless names are converted by the server plug-in";
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    char server[DIR_NAME_SIZE];
    char tree[DIR_NAME_SIZE];
    ASSERT_EQ(DirGetServerInfo(conn.conn, server, tree), 0);
    EXPECT_EQ(std::string(tree), slapd_->tree_name());
    EXPECT_EQ(std::string(server), slapd_->server_name());

    struct Case {
        std::string name;
        RESULT rc;
        int isDn;
        std::string converted;
    };
    // A typed name, or a single word, counts as a DN already: isDn is 1 and the text comes back
    // empty, so the caller keeps its own name. The others are looked up, dotted names entry first
    // and backslash names root first, with or without the tree name. An unknown entry gives a code
    // that depends on which of the two forms was used.
    const Case cases[] = {
        {"cn=alice,o=x", 0, 1, ""},
        {"plainword", 0, 1, ""},
        {"alice.users", 0, 0, slapd_->user_dn("alice")},
        {".dave.sales", 0, 0, slapd_->user_dn("dave")},
        {".bob.users." + slapd_->tree_name() + ".", 0, 0, slapd_->user_dn("bob")},
        {"users\\alice", 0, 0, slapd_->user_dn("alice")},
        {"\\" + slapd_->tree_name() + "\\sales\\dave", 0, 0, slapd_->user_dn("dave")},
        {"nobody.users", DIR_ERR_NAME_FORM, 0, ""},
        {"users\\nobody", DIR_ERR_BACKSLASH_NAME, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int isDn = -1;
        char text[DIR_NAME_SIZE];
        EXPECT_EQ(DirCanonicalizeName(conn.conn, c.name.c_str(), &isDn, text), c.rc);
        EXPECT_EQ(isDn, c.isDn);
        if (c.rc == 0) {
            EXPECT_EQ(std::string(text), c.converted);
        }
    }
}

TEST_F(DirectoryDirectTest, ServerFromTheHostConfiguration)
{
    // The file has to exist before Open, which is told to leave out the address setting and so
    // makes the back-end look here.
    const std::string configuration = WriteHostConfiguration(root_->path(), *slapd_, Address());
    Dir dir;
    Open(dir, false, false);
    // Removed once the handle exists, so that no later test picks it up; the calls below must
    // manage without it.
    std::filesystem::remove(configuration);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    char server[DIR_NAME_SIZE];
    char tree[DIR_NAME_SIZE];
    ASSERT_EQ(DirGetServerInfo(conn.conn, server, tree), 0);
    EXPECT_EQ(std::string(tree), slapd_->tree_name());
    // Here the server goes by its full typed name, built from the file's server name and context.
    // A handle opened by address reports the bare name instead, as the test above expects.
    EXPECT_EQ(std::string(server), "cn=" + slapd_->server_name() + "," + slapd_->suffix());
    EXPECT_EQ(DirCheckEntry(conn.conn, slapd_->user_dn("alice").c_str()), 0);
}

}  // namespace
