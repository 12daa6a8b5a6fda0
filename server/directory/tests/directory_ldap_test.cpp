// Directory access against a private directory server: binds and password checks, searches with limits
// and many entries, changes of entries, password changes, name conversion, and TLS to the server's ldaps
// port with its certificate checked against the test CA.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "server/directory/dir_result_codes.h"
#include "server/directory/ldap_backend.h"
#include "server/directory/tests/directory_test_env.h"

namespace {

using namespace dirtest;

constexpr int kManyEntries = 600;

class DirectoryLdapTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        root_ = new DirectoryRoot();
        slapd_ = qptest::SlapdServer::Start().release();
        ASSERT_NE(slapd_, nullptr);
        std::string ldif = "dn: ou=many," + slapd_->suffix() + "\nobjectClass: organizationalUnit\nou: many\n\n";
        for (int i = 0; i < kManyEntries; ++i) {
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

    // A handle over the shared server; `userAuth` binds users instead of comparing their passwords.
    void Open(Dir& dir, bool userAuth = false, bool ssl = false)
    {
        ASSERT_NE(slapd_, nullptr);
        Fields settings;
        AddPoolDefaults(settings, *slapd_);
        AddServer(settings, *slapd_, 0, 0, ssl);
        if (userAuth) settings.Number("F_B_USE_USER_AUTH", 1);
        ASSERT_EQ(DirCreate(DIR_BACKEND_LDAP, slapd_->admin_dn().c_str(), slapd_->admin_password().c_str(),
                            settings.array, 0, CallbackLog::Record, reinterpret_cast<uintptr_t>(&log_),
                            &dir.handle),
                  0);
    }

    static DirectoryRoot* root_;
    static qptest::SlapdServer* slapd_;
    CallbackLog log_;
};

DirectoryRoot* DirectoryLdapTest::root_ = nullptr;
qptest::SlapdServer* DirectoryLdapTest::slapd_ = nullptr;

TEST_F(DirectoryLdapTest, AuthenticateUsers)
{
    struct Case {
        const char* user;
        const char* password;
        RESULT bindMode;   // users bound as themselves
        RESULT checkMode;  // password compared on the pooled session
    };
    const Case cases[] = {
        {"alice", "alice-pw", 0, 0},
        {"alice", "wrong", DIRLDAP_ERR_CREDENTIALS, DIRLDAP_ERR_CREDENTIALS},
        {"alice", "", DIRLDAP_ERR_CREDENTIALS, DIRLDAP_ERR_CREDENTIALS},
        {"nobody", "x", DIRLDAP_ERR_CREDENTIALS, DIRLDAP_ERR_NAME},
    };
    for (bool userAuth : {true, false}) {
        SCOPED_TRACE(userAuth ? "bind mode" : "check mode");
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
            EXPECT_EQ(auth != nullptr, rc == 0);
            if (rc == 0) {
                EXPECT_EQ(log_.Count(DIR_CB_AUTH_LDAP), 1);
                Fields wanted;
                wanted.Want("uid");
                EXPECT_EQ(DirUserReadEntry(auth, &wanted.array), 0);
                EXPECT_EQ(Values(wanted.array, "uid"), std::vector<std::string>{c.user});
            }
            DirUserAuthFree(&auth);
        }
        // The pooled connection still works after the failed attempts.
        EXPECT_EQ(DirCheckEntry(conn.conn, slapd_->user_dn("bob").c_str()), 0);
    }
}

TEST_F(DirectoryLdapTest, VerifyAndChangePassword)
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
    ASSERT_EQ(DirChangePassword(conn.conn, dave.c_str(), "new-pw", "dave-pw"), 0);
    EXPECT_EQ(DirSetPassword(conn.conn, dave.c_str(), "x"), DIR_ERR_NOT_AVAILABLE);
}

TEST_F(DirectoryLdapTest, SearchLimitsFiltersAndManyEntries)
{
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);

    // The server answers "size limit exceeded": the entries received are the result.
    {
        Objects found;
        uint16_t count = 0;
        EXPECT_EQ(DirSearch(conn.conn, "User", nullptr, 0, nullptr, nullptr, 3, &found.list, &count), 0);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(CountObjects(found.list), 3);
    }
    // Every entry of a large container.
    {
        Objects found;
        uint16_t count = 0;
        Fields wanted;
        wanted.Want("cn");
        const std::string base = "ou=many," + slapd_->suffix();
        ASSERT_EQ(DirSearch(conn.conn, "User", base.c_str(), 2, nullptr, wanted.array, 0, &found.list, &count), 0);
        EXPECT_EQ(count, kManyEntries);
        EXPECT_STREQ(found.list[0].objectClass, "User");
    }
    // Filter values are matched literally: an asterisk in a value is no wildcard.
    struct Case {
        uint8_t method;
        const char* value;
        int expected;
    };
    const Case cases[] = {
        {FM_EQUAL, "alice", 1}, {FM_EQUAL, "al*", 0},   {FM_BEGINS_WITH, "al", 1},
        {FM_CONTAINS, "o", 2},  {FM_ENDS_WITH, "ve", 1}, {FM_EQUAL, "*)(uid=*", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Fields filter;
        filter.Text("uid", c.value, 0, c.method);
        Objects found;
        uint16_t count = 0;
        ASSERT_EQ(DirSearch(conn.conn, "User", nullptr, 0, filter.array, nullptr, 0, &found.list, &count), 0);
        EXPECT_EQ(count, c.expected);
    }
}

TEST_F(DirectoryLdapTest, AdditionalBasesAreSearchedInOrder)
{
    Fields settings;
    AddPoolDefaults(settings, *slapd_);
    AddServer(settings, *slapd_, 0, 0);
    settings.Text("F_SZ_ADDITIONAL_BASE", "2:ou=sales," + slapd_->suffix())
        .Text("F_SZ_ADDITIONAL_BASE", "1:*,ou=users," + slapd_->suffix());
    Dir dir;
    ASSERT_EQ(DirCreate(DIR_BACKEND_LDAP, slapd_->admin_dn().c_str(), slapd_->admin_password().c_str(),
                        settings.array, 0, nullptr, 0, &dir.handle), 0);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    Fields filter;
    filter.Text("uid", "dave", 0, FM_EQUAL);
    Objects found;
    uint16_t count = 0;
    // The main base is the users' container (one level): dave is found only through the second base.
    const std::string base = "ou=users," + slapd_->suffix();
    ASSERT_EQ(DirSearch(conn.conn, "User", base.c_str(), 2, filter.array, nullptr, 0, &found.list, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(found.list[0].objectName, slapd_->user_dn("dave").c_str());
}

TEST_F(DirectoryLdapTest, CreateReadModifyRenameDelete)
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
    EXPECT_EQ(Values(created.list[0].fields, "objectClass"), std::vector<std::string>{"inetOrgPerson"});
    EXPECT_EQ(DirCreateEntry(conn.conn, "User", dn.c_str(), attributes.array, nullptr), DIRLDAP_ERR_NAMING);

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
    EXPECT_EQ(LocateFieldExact("title", fields)->method, FM_IGNORE);  // the entry has none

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
    EXPECT_EQ(DirRenameEntry(conn.conn, object.list, "cn=eve3"), DIR_ERR_RENAME);

    Objects renamedObject;
    ASSERT_EQ(F_AddObject(&renamedObject.list, "*", renamed.c_str(), nullptr), 0);
    EXPECT_EQ(DirDeleteEntry(conn.conn, 1, renamedObject.list), DIRLDAP_ERR_NOT_SUPPORTED);
    ASSERT_EQ(DirDeleteEntry(conn.conn, 0, renamedObject.list), 0);
    EXPECT_EQ(DirCheckEntry(conn.conn, renamed.c_str()), DIR_ERR_NO_ENTRY);
    EXPECT_EQ(DirDeleteEntry(conn.conn, 0, renamedObject.list), DIR_ERR_DELETE);
}

TEST_F(DirectoryLdapTest, ServerInfoAndNameConversion)
{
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
        const char* name;
        RESULT rc;
        int isDn;
        const char* converted;
    };
    const Case cases[] = {
        {"cn=alice,o=x", 0, 1, ""},
        {"plainword", 0, 1, ""},
        {"a\\b", DIR_ERR_BACKSLASH_NAME, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int isDn = -1;
        char text[DIR_NAME_SIZE];
        EXPECT_EQ(DirCanonicalizeName(conn.conn, c.name, &isDn, text), c.rc);
        EXPECT_EQ(isDn, c.isDn);
        EXPECT_STREQ(text, c.converted);
    }
}

TEST_F(DirectoryLdapTest, TlsWithTheServerCertificateChecked)
{
    Dir dir;
    Open(dir, true, true);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    EXPECT_EQ(DirLDAPIsSSL(conn.conn->request), 1);
    log_.calls.clear();
    DirUserAuth* auth = nullptr;
    ASSERT_EQ(DirAuthenticateUser(conn.conn, slapd_->user_dn("bob").c_str(), "bob-pw", &auth), 0);
    EXPECT_EQ(log_.Count(DIR_CB_AUTH_LDAPS), 1);
    DirUserAuthFree(&auth);
}

TEST_F(DirectoryLdapTest, TlsStaysUpWhileAnotherHandleUsesIt)
{
    Dir first;
    Open(first, true, true);
    Dir second;
    Open(second, true, true);
    DirDestroy(&first.handle);
    // The second handle still opens new SSL sessions (a user binding takes a slot of its own).
    Connection conn;
    ASSERT_EQ(DirGetConnection(second.handle, &conn.conn), 0);
    DirUserAuth* auth = nullptr;
    EXPECT_EQ(DirAuthenticateUser(conn.conn, slapd_->user_dn("alice").c_str(), "alice-pw", &auth), 0);
    DirUserAuthFree(&auth);
}

TEST_F(DirectoryLdapTest, TlsRefusesAServerOutsideTheTrustedCa)
{
    // A CA file that did not sign the server's certificate: no session is made.
    const std::string otherCa = root_->path() + "/other-ca.pem";
    {
        std::ofstream out(otherCa);
        std::ifstream in("/etc/ssl/certs/ca-certificates.crt");
        out << in.rdbuf();
    }
    Fields settings;
    AddPoolDefaults(settings, *slapd_);
    AddServer(settings, *slapd_, 0, 0, true);
    ASSERT_NE(RemoveField(LocateFieldExact("F_SZ_SERVER_SSL_KEYFILE", settings.array)), 1);
    settings.Text("F_SZ_SERVER_SSL_KEYFILE", otherCa);
    Dir dir;
    EXPECT_NE(DirCreate(DIR_BACKEND_LDAP, slapd_->admin_dn().c_str(), slapd_->admin_password().c_str(),
                        settings.array, 0, nullptr, 0, &dir.handle), 0);
    EXPECT_EQ(dir.handle, nullptr);
}

TEST_F(DirectoryLdapTest, DottedNamesThroughTheServerPlugin)
{
    ASSERT_TRUE(slapd_->plugin_loaded()) << "the name conversion needs the server plug-in";
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    struct Case {
        std::string name;
        RESULT rc;
        std::string converted;
    };
    const Case cases[] = {
        {"alice.users", 0, slapd_->user_dn("alice")},
        {".dave.sales", 0, slapd_->user_dn("dave")},
        {".bob.users." + slapd_->tree_name() + ".", 0, slapd_->user_dn("bob")},
        {"nobody.users", DIR_ERR_NAME_FORM, ""},
        {"alice.." , DIR_ERR_NAME_FORM, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int isDn = -1;
        char text[DIR_NAME_SIZE];
        EXPECT_EQ(DirCanonicalizeName(conn.conn, c.name.c_str(), &isDn, text), c.rc);
        EXPECT_EQ(isDn, 0);
        if (c.rc == 0) EXPECT_EQ(std::string(text), c.converted);
    }
}

TEST_F(DirectoryLdapTest, ExpiredPasswordIsReportedOnBind)
{
    ASSERT_TRUE(slapd_->plugin_loaded()) << "the expired-password text comes from the server plug-in";
    Dir dir;
    Open(dir, true);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    DirUserAuth* auth = nullptr;
    EXPECT_EQ(DirAuthenticateUser(conn.conn, slapd_->user_dn("carol").c_str(), "carol-pw", &auth),
              DIRLDAP_ERR_EXPIRED);
    EXPECT_EQ(auth, nullptr);
    // The server's bad-password text stays a bad password.
    EXPECT_EQ(DirAuthenticateUser(conn.conn, slapd_->user_dn("carol").c_str(), "wrong", &auth),
              DIRLDAP_ERR_CREDENTIALS);
    EXPECT_EQ(auth, nullptr);
}

}  // namespace
