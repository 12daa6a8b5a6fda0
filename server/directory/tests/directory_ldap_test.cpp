// Directory access against a private directory server: binds and password checks, searches with limits
// and many entries, changes of entries, password changes, name conversion, and TLS to the server's ldaps
// port with its certificate checked against the test CA.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "server/directory/dir_result_codes.h"
#include "server/directory/ldap_backend.h"
#include "server/directory/tests/directory_behaviour.h"
#include "server/directory/tests/directory_test_env.h"

namespace {

using namespace dirtest;

constexpr int kManyEntries = 600;

class DirectoryLdapTest : public DirectorySuite {
  protected:
    static void SetUpTestSuite()
    {
        DirectorySuite::SetUpTestSuite();
        if (HasFatalFailure()) return;
        std::string ldif = "dn: ou=many," + slapd_->suffix() + "\nobjectClass: organizationalUnit\nou: many\n\n";
        for (int i = 0; i < kManyEntries; ++i) {
            const std::string n = "m" + std::to_string(i);
            ldif += "dn: cn=" + n + ",ou=many," + slapd_->suffix() +
                    "\nobjectClass: inetOrgPerson\ncn: " + n + "\nsn: many\n\n";
        }
        ASSERT_TRUE(slapd_->AddLdif(ldif));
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
                            settings.get(), 0, CallbackLog::Record, reinterpret_cast<uintptr_t>(&log_),
                            &dir.handle),
                  0);
    }

    CallbackLog log_;
};

TEST_F(DirectoryLdapTest, AuthenticateUsers)
{
    ExpectAuthentication([this](Dir& dir, bool userAuth) { Open(dir, userAuth); }, *slapd_, log_, DIR_CB_AUTH_LDAP,
                         {
                             {"alice", "alice-pw", 0, 0},
                             {"alice", "wrong", DIRLDAP_ERR_CREDENTIALS, DIRLDAP_ERR_CREDENTIALS},
                             {"alice", "", DIRLDAP_ERR_CREDENTIALS, DIRLDAP_ERR_CREDENTIALS},
                             // Both modes bind as the user: a name without an entry is bad credentials.
                             {"nobody", "x", DIRLDAP_ERR_CREDENTIALS, DIRLDAP_ERR_CREDENTIALS},
                         });
}

TEST_F(DirectoryLdapTest, VerifyAndChangePassword)
{
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    ExpectPasswordChecksAndChanges(conn.conn, *slapd_);
    EXPECT_EQ(DirSetPassword(conn.conn, slapd_->user_dn("dave").c_str(), "x"), DIR_ERR_NOT_AVAILABLE);
}

TEST_F(DirectoryLdapTest, SearchLimitsFiltersAndManyEntries)
{
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    // The server answers "size limit exceeded" to the limited search: the entries received are the result.
    // Filter values are matched literally: an asterisk in a value is no wildcard.
    ExpectSearches(conn.conn, *slapd_, kManyEntries,
                   {
                       {FM_EQUAL, "alice", 1}, {FM_EQUAL, "al*", 0},    {FM_BEGINS_WITH, "al", 1},
                       {FM_CONTAINS, "o", 2},  {FM_ENDS_WITH, "ve", 1}, {FM_EQUAL, "*)(uid=*", 0},
                   });
    // With no base and scope the search takes the configured base and the whole tree.
    Objects found;
    uint16_t count = 0;
    EXPECT_EQ(DirSearch(conn.conn, "User", nullptr, 0, nullptr, nullptr, 3, &found.list, &count), 0);
    EXPECT_EQ(count, 3);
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
                        settings.get(), 0, nullptr, 0, &dir.handle), 0);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    Fields filter;
    filter.Text("uid", "dave", 0, FM_EQUAL);
    Objects found;
    uint16_t count = 0;
    // The main base is the users' container (one level): dave is found only through the second base.
    const std::string base = "ou=users," + slapd_->suffix();
    ASSERT_EQ(DirSearch(conn.conn, "User", base.c_str(), 2, filter.get(), nullptr, 0, &found.list, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(found.list[0].objectName, slapd_->user_dn("dave").c_str());
}

TEST_F(DirectoryLdapTest, CreateReadModifyRenameDelete)
{
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    ExpectEntryLifecycle(conn.conn, *slapd_, {DIRLDAP_ERR_NAMING, "objectClass", "inetOrgPerson"});
    // This back-end removes no subtrees.
    Objects users;
    const std::string container = "ou=users," + slapd_->suffix();
    ASSERT_EQ(F_AddObject(&users.list, "*", container.c_str(), nullptr), 0);
    EXPECT_EQ(DirDeleteEntry(conn.conn, 1, users.list), DIRLDAP_ERR_NOT_SUPPORTED);
}

TEST_F(DirectoryLdapTest, LdifFileThroughTheFrontRoutine)
{
    Dir dir;
    Open(dir);
    Connection conn;
    ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
    ExpectLdifApply(conn.conn, *slapd_, log_, true, DIRLDAP_ERR_NAMING);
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
    ASSERT_NE(RemoveField(LocateFieldExact("F_SZ_SERVER_SSL_KEYFILE", settings.get())), 1);
    settings.Text("F_SZ_SERVER_SSL_KEYFILE", otherCa);
    Dir dir;
    EXPECT_NE(DirCreate(DIR_BACKEND_LDAP, slapd_->admin_dn().c_str(), slapd_->admin_password().c_str(),
                        settings.get(), 0, nullptr, 0, &dir.handle), 0);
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
        if (c.rc == 0) {
            EXPECT_EQ(std::string(text), c.converted);
        }
    }
}

TEST_F(DirectoryLdapTest, ExpiredPasswordIsReportedOnBind)
{
    ASSERT_TRUE(slapd_->plugin_loaded()) << "the expired-password text comes from the server plug-in";
    // Both modes: without user binds the password is still checked by a bind, so the server's expiry holds.
    for (bool userAuth : {true, false}) {
        SCOPED_TRACE(userAuth ? "bind mode" : "check mode");
        Dir dir;
        Open(dir, userAuth);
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
        EXPECT_EQ(DirAuthenticateUser(conn.conn, slapd_->user_dn("alice").c_str(), "alice-pw", &auth), 0);
        DirUserAuthFree(&auth);
    }
}

}  // namespace
