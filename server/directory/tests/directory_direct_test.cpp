// The pool on the direct-access back-end (type 1) against a private directory server, through our
// libarxsdk: the same behaviours as the LDAP back-end's tests where the two overlap (user checks, reads,
// searches, changes, passwords, create, rename, remove), plus subtree removal, dotted names and the
// server found through the host configuration file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/arxsdk/arxsdk.h"
#include "server/directory/dir_backend.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/tests/directory_test_env.h"

namespace {

using namespace dirtest;

class DirectoryDirectTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        root_ = new DirectoryRoot();
        slapd_ = qptest::SlapdServer::Start().release();
        ASSERT_NE(slapd_, nullptr);
        std::string ldif = "dn: ou=many," + slapd_->suffix() + "\nobjectClass: organizationalUnit\nou: many\n\n";
        for (int i = 0; i < kMany; ++i) {
            const std::string n = "m" + std::to_string(i);
            ldif += "dn: cn=" + n + ",ou=many," + slapd_->suffix() +
                    "\nobjectClass: inetOrgPerson\ncn: " + n + "\nsn: many\n\n";
        }
        ASSERT_TRUE(slapd_->AddLdif(ldif));
    }
    static void TearDownTestSuite()
    {
        delete slapd_;
        slapd_ = nullptr;
        delete root_;
        root_ = nullptr;
    }

    static std::string Address() { return "127.0.0.1:" + std::to_string(slapd_->ldap_port()); }

    // A type-1 handle on the shared server; without `address` the server comes from the host configuration.
    void Open(Dir& dir, bool userAuth = false, bool address = true)
    {
        ASSERT_NE(slapd_, nullptr);
        Fields settings;
        AddPoolDefaults(settings, *slapd_);
        if (address) settings.Text("F_SZ_SERVER_ADDRESS", Address());
        if (userAuth) settings.Number("F_B_USE_USER_AUTH", 1);
        ASSERT_EQ(DirCreate(DIR_BACKEND_DIRECT, slapd_->admin_dn().c_str(), slapd_->admin_password().c_str(),
                            settings.array, 0, CallbackLog::Record, reinterpret_cast<uintptr_t>(&log_), &dir.handle),
                  0);
    }

    static constexpr int kMany = 300;
    static DirectoryRoot* root_;
    static qptest::SlapdServer* slapd_;
    CallbackLog log_;
};

DirectoryRoot* DirectoryDirectTest::root_ = nullptr;
qptest::SlapdServer* DirectoryDirectTest::slapd_ = nullptr;

TEST_F(DirectoryDirectTest, AuthenticateUsers)
{
    ASSERT_TRUE(slapd_->plugin_loaded()) << "the expired-password answer comes from the server plug-in";
    struct Case {
        const char* user;
        const char* password;
        RESULT bindMode;   // users logged in as themselves
        RESULT checkMode;  // password checked on the pooled session
    };
    const Case cases[] = {
        {"alice", "alice-pw", 0, 0},
        {"alice", "wrong", DIRZRK_ERR_LOGIN, DIRZRK_ERR_PASSWORD},
        {"alice", "", DIRZRK_ERR_LOGIN, DIRZRK_ERR_PASSWORD},
        {"carol", "carol-pw", DIR_ERR_GRACE_LOGIN, DIR_ERR_GRACE_LOGIN},
        {"carol", "wrong", DIRZRK_ERR_LOGIN, DIRZRK_ERR_PASSWORD},
        {"nobody", "x", DIRZRK_ERR_LOGIN, DIRZRK_ERR_RESOLVE},
    };
    for (bool userAuth : {true, false}) {
        SCOPED_TRACE(userAuth ? "login mode" : "check mode");
        Dir dir;
        Open(dir, userAuth);
        Connection conn;
        ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.user) + "/" + c.password);
            log_.calls.clear();
            const std::string dn = c.user == std::string("nobody") ? "cn=nobody,ou=users," + slapd_->suffix()
                                                                   : slapd_->user_dn(c.user);
            DirUserAuth* auth = nullptr;
            const RESULT rc = DirAuthenticateUser(conn.conn, dn.c_str(), c.password, &auth);
            EXPECT_EQ(rc, userAuth ? c.bindMode : c.checkMode);
            EXPECT_EQ(auth != nullptr, rc == 0 || rc == DIR_ERR_GRACE_LOGIN);
            if (rc == 0) {
                EXPECT_EQ(log_.Count(DIR_CB_AUTH_DIRECT), 1);
                Fields wanted;
                wanted.Want("uid");
                EXPECT_EQ(DirUserReadEntry(auth, &wanted.array), 0);
                EXPECT_EQ(Values(wanted.array, "uid"), std::vector<std::string>{c.user});
            }
            DirUserAuthFree(&auth);
        }
        EXPECT_EQ(DirCheckEntry(conn.conn, slapd_->user_dn("bob").c_str()), 0);
    }
}

TEST_F(DirectoryDirectTest, VerifyChangeAndSetPassword)
{
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    const std::string dave = slapd_->user_dn("dave");
    EXPECT_EQ(DirVerifyPassword(conn.conn, dave.c_str(), "dave-pw"), 0);
    EXPECT_EQ(DirVerifyPassword(conn.conn, dave.c_str(), "nope"), DIR_ERR_BAD_PASSWORD);
    EXPECT_EQ(DirChangePassword(conn.conn, dave.c_str(), "nope", "new-pw"), DIR_ERR_BAD_PASSWORD);
    EXPECT_EQ(DirChangePassword(conn.conn, dave.c_str(), "dave-pw", ""), DIR_ERR_MISSING_ARGUMENT);
    ASSERT_EQ(DirChangePassword(conn.conn, dave.c_str(), "dave-pw", "new-pw"), 0);
    EXPECT_EQ(DirVerifyPassword(conn.conn, dave.c_str(), "dave-pw"), DIR_ERR_BAD_PASSWORD);
    EXPECT_EQ(DirVerifyPassword(conn.conn, dave.c_str(), "new-pw"), 0);
    ASSERT_EQ(DirSetPassword(conn.conn, dave.c_str(), "dave-pw"), 0);
    EXPECT_EQ(DirVerifyPassword(conn.conn, dave.c_str(), "dave-pw"), 0);
}

TEST_F(DirectoryDirectTest, SearchLimitsFiltersAndManyEntries)
{
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    {
        Objects found;
        uint16_t count = 0;
        EXPECT_EQ(DirSearch(conn.conn, "User", nullptr, 3, nullptr, nullptr, 3, &found.list, &count), 0);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(CountObjects(found.list), 3);
    }
    {
        Objects found;
        uint16_t count = 0;
        Fields wanted;
        wanted.Want("cn");
        const std::string base = "ou=many," + slapd_->suffix();
        ASSERT_EQ(DirSearch(conn.conn, "User", base.c_str(), 2, nullptr, wanted.array, 0, &found.list, &count), 0);
        EXPECT_EQ(count, kMany);
        EXPECT_STREQ(found.list[0].objectClass, "User");
        EXPECT_EQ(Values(found.list[0].fields, "cn").size(), 1u);
    }
    // In this directory's filters "*" in an equality value is a wildcard (the LDAP back-end matches it
    // literally); parentheses never change the filter. The container of many entries holds users without
    // a uid, which an absent or not-equal term finds.
    struct Case {
        uint8_t method;
        const char* value;
        int expected;
    };
    const Case cases[] = {
        {FM_EQUAL, "alice", 1},      {FM_EQUAL, "al*", 1},    {FM_BEGINS_WITH, "al", 1}, {FM_CONTAINS, "o", 2},
        {FM_ENDS_WITH, "ve", 1},     {FM_EQUAL, "*)(uid=*", 0}, {FM_PRESENT, "", 4},      {FM_ABSENT, "", kMany},
        {FM_NOT_EQUAL, "alice", kMany + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + " " + c.value);
        Fields filter;
        filter.Text("uid", c.value, 0, c.method);
        Objects found;
        uint16_t count = 0;
        ASSERT_EQ(DirSearch(conn.conn, "User", slapd_->suffix().c_str(), 3, filter.array, nullptr, 0, &found.list,
                            &count),
                  0);
        EXPECT_EQ(count, c.expected);
    }
}

TEST_F(DirectoryDirectTest, CreateReadModifyRenameDelete)
{
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    const std::string dn = "cn=eve,ou=users," + slapd_->suffix();
    const std::string renamed = "cn=eve2,ou=users," + slapd_->suffix();

    Fields attributes;
    attributes.Text("cn", "eve").Text("sn", "Example").Text("mail", "eve@example.test");
    Objects created;
    ASSERT_EQ(DirCreateEntry(conn.conn, "User", dn.c_str(), attributes.array, &created.list), 0);
    ASSERT_EQ(CountObjects(created.list), 1);
    EXPECT_EQ(Values(created.list[0].fields, "Object Class"), std::vector<std::string>{"User"});
    EXPECT_EQ(DirCreateEntry(conn.conn, "User", dn.c_str(), attributes.array, nullptr), DIRZRK_ERR_CREATE);
    EXPECT_EQ(DirCreateEntry(conn.conn, "User", "plain", attributes.array, nullptr), DIRZRK_ERR_CREATE_NAME);

    Fields changes;
    changes.Text("mail", "eve@changed.test", 0, FM_REPLACE_VALUES)
        .Multi("telephoneNumber", {"1", "2"}, FM_ADD_VALUES)
        .Text("description", "gone", 0, FM_REMOVE_ATTRIBUTE)
        .Text("title", "skipped", 0, FM_IGNORE);
    Objects object;
    ASSERT_EQ(F_AddObject(&object.list, "*", dn.c_str(), nullptr), 0);
    ASSERT_EQ(DirModifyEntry(conn.conn, object.list, changes.array), 0);

    Objects read;
    Fields wanted;
    wanted.Want("mail").Want("telephoneNumber").Want("title");
    ASSERT_EQ(DirReadEntry(conn.conn, dn.c_str(), wanted.array, &read.list), 0);
    FIELD* fields = read.list[0].fields;
    EXPECT_EQ(Values(fields, "mail"), std::vector<std::string>{"eve@changed.test"});
    EXPECT_EQ(LocateFieldExact("telephoneNumber", fields)->type, FT_MULTI);
    EXPECT_EQ(Values(fields, "telephoneNumber"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(LocateFieldExact("title", fields)->method, FM_IGNORE);

    // An entry without any of the named attributes reads as success with nothing filled.
    Objects none;
    Fields absent;
    absent.Want("title");
    ASSERT_EQ(DirReadEntry(conn.conn, dn.c_str(), absent.array, &none.list), 0);
    EXPECT_TRUE(Values(none.list[0].fields, "title").empty());

    Fields removeOne;
    removeOne.Text("telephoneNumber", "1", 0, FM_DELETE_VALUES);
    ASSERT_EQ(DirModifyEntry(conn.conn, object.list, removeOne.array), 0);
    Objects reread;
    ASSERT_EQ(DirReadEntry(conn.conn, dn.c_str(), nullptr, &reread.list), 0);
    EXPECT_EQ(Values(reread.list[0].fields, "telephoneNumber"), std::vector<std::string>{"2"});

    ASSERT_EQ(DirRenameEntry(conn.conn, object.list, "cn=eve2"), 0);
    EXPECT_EQ(DirCheckEntry(conn.conn, dn.c_str()), DIR_ERR_NO_ENTRY);
    EXPECT_EQ(DirCheckEntry(conn.conn, renamed.c_str()), 0);
    char className[DIR_NAME_SIZE];
    char name[DIR_NAME_SIZE];
    ASSERT_EQ(DirGetEntryInfo(conn.conn, renamed.c_str(), className, name), 0);
    EXPECT_STREQ(name, renamed.c_str());
    EXPECT_STREQ(className, "User");
    EXPECT_EQ(DirRenameEntry(conn.conn, object.list, "cn=eve3"), DIR_ERR_RENAME);

    Objects renamedObject;
    ASSERT_EQ(F_AddObject(&renamedObject.list, "*", renamed.c_str(), nullptr), 0);
    ASSERT_EQ(DirDeleteEntry(conn.conn, 0, renamedObject.list), 0);
    EXPECT_EQ(DirCheckEntry(conn.conn, renamed.c_str()), DIR_ERR_NO_ENTRY);
    EXPECT_EQ(DirDeleteEntry(conn.conn, 0, renamedObject.list), DIR_ERR_DELETE);
}

TEST_F(DirectoryDirectTest, SubtreeRemovalTakesSubordinatesFirst)
{
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    const std::string top = "ou=tree," + slapd_->suffix();
    ASSERT_TRUE(slapd_->AddLdif("dn: " + top + "\nobjectClass: organizationalUnit\nou: tree\n\n"
                                "dn: ou=inner," + top + "\nobjectClass: organizationalUnit\nou: inner\n\n"
                                "dn: cn=leaf,ou=inner," + top + "\nobjectClass: inetOrgPerson\ncn: leaf\nsn: l\n\n"
                                "dn: cn=side," + top + "\nobjectClass: inetOrgPerson\ncn: side\nsn: s\n\n"));
    Objects object;
    ASSERT_EQ(F_AddObject(&object.list, "*", top.c_str(), nullptr), 0);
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
    const std::string etc = root_->path() + "/etc";
    std::filesystem::create_directories(etc);
    {
        std::ofstream out(etc + "/arx.conf");
        out << "tqv.base.tree-name=" << slapd_->tree_name() << "\n"
            << "tqv.arx.server-name=" << slapd_->server_name() << "\n"
            << "tqv.arx.server-context=" << slapd_->suffix() << "\n"
            << "tqv.arx.server-address=" << Address() << "\n";
    }
    Dir dir;
    Open(dir, false, false);
    std::filesystem::remove(etc + "/arx.conf");
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    char server[DIR_NAME_SIZE];
    char tree[DIR_NAME_SIZE];
    ASSERT_EQ(DirGetServerInfo(conn.conn, server, tree), 0);
    EXPECT_EQ(std::string(tree), slapd_->tree_name());
    EXPECT_EQ(std::string(server), "cn=" + slapd_->server_name() + "," + slapd_->suffix());
    EXPECT_EQ(DirCheckEntry(conn.conn, slapd_->user_dn("alice").c_str()), 0);
}

}  // namespace
