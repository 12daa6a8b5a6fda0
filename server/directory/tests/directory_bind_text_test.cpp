// The server's diagnostic texts for expired and bad passwords, as a scripted responder gives them: an
// expired password with a successful bind or compare is a grace login, a refused one is "expired", and a
// bad password stays a bad password. A login checks the password by a bind in either mode, so what the
// server refuses at bind time is refused even where a compare of the password would match.
#include <gtest/gtest.h>

#include <string>

#include "server/directory/dir_result_codes.h"
#include "server/directory/tests/directory_test_env.h"
#include "server/directory/tests/scripted_ldap_responder.h"

namespace {

using namespace dirtest;

constexpr const char* kExpired = "ARX error: password expired (-223)";
constexpr const char* kBadPassword = "ARX error: bad password (-222)";

TEST(DirectoryBindTexts, ExpiredAndBadPasswordTexts)
{
    ScriptedLdapResponder responder(
        {
            {"cn=grace", {0, kExpired}},
            {"cn=expired", {49, "arx ERROR: password EXPIRED (-223)"}},
            {"cn=bad", {49, kBadPassword}},
            {"cn=plain", {49, ""}},
            {"cn=busy", {51, ""}},
            {"cn=lapsed", {49, kExpired}},
        },
        {
            {"cn=grace", {6, kExpired}},
            {"cn=expired", {5, kExpired}},
            {"cn=bad", {5, kBadPassword}},
            {"cn=plain", {5, ""}},
            {"cn=noattr", {16, ""}},
            {"cn=lapsed", {6, ""}},
        });
    DirectoryRoot root;
    struct Case {
        const char* dn;
        RESULT bindMode;
        RESULT checkMode;
    };
    const Case cases[] = {
        {"cn=grace", DIR_ERR_GRACE_LOGIN, DIR_ERR_GRACE_LOGIN},
        {"cn=expired", DIRLDAP_ERR_EXPIRED, DIRLDAP_ERR_EXPIRED},
        {"cn=bad", DIRLDAP_ERR_CREDENTIALS, DIRLDAP_ERR_CREDENTIALS},
        {"cn=plain", DIRLDAP_ERR_CREDENTIALS, DIRLDAP_ERR_CREDENTIALS},
        {"cn=noattr", 0, 0},
        {"cn=lapsed", DIRLDAP_ERR_EXPIRED, DIRLDAP_ERR_EXPIRED},
    };
    for (bool userAuth : {true, false}) {
        SCOPED_TRACE(userAuth ? "bind mode" : "check mode");
        Fields settings;
        settings.Text("F_SZ_SERVER_ADDRESS", "127.0.0.1")
            .Number("F_UW_SERVER_PORT", responder.port())
            .Text("F_SZ_DEFAULT_USER", "cn=pool")
            .Text("F_SZ_DEFAULT_PASSWORD", "pool-pw")
            .Number("F_UW_DEFAULT_CONNECTIONS", 1)
            .Number("F_UW_ATTEMPT_WAIT", 50)
            .Number("F_B_USE_USER_AUTH", userAuth ? 1 : 0);
        Dir dir;
        ASSERT_EQ(DirCreate(DIR_BACKEND_LDAP, "cn=pool", "pool-pw", settings.get(), 0, nullptr, 0, &dir.handle), 0);
        Connection conn;
        ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.dn);
            DirUserAuth* auth = nullptr;
            const RESULT rc = DirAuthenticateUser(conn.conn, c.dn, "secret", &auth);
            EXPECT_EQ(rc, userAuth ? c.bindMode : c.checkMode);
            // A grace login still hands out the user's record.
            EXPECT_EQ(auth != nullptr, rc == 0 || rc == DIR_ERR_GRACE_LOGIN);
            DirUserAuthFree(&auth);
        }
        if (!userAuth) {
            EXPECT_EQ(DirVerifyPassword(conn.conn, "cn=bad", "secret"), DIR_ERR_BAD_PASSWORD);
            EXPECT_EQ(DirVerifyPassword(conn.conn, "cn=grace", "secret"), DIR_ERR_GRACE_LOGIN);
            EXPECT_EQ(DirVerifyPassword(conn.conn, "cn=noattr", "secret"), DIR_ERR_BAD_PASSWORD);
        }
    }
}

TEST(DirectoryBindTexts, ExpiredDefaultIdentityFailsTheFirstConnection)
{
    ScriptedLdapResponder responder({{"cn=pool", {0, kExpired}}}, {});
    DirectoryRoot root;
    Fields settings;
    settings.Text("F_SZ_SERVER_ADDRESS", "127.0.0.1").Number("F_UW_SERVER_PORT", responder.port());
    Dir dir;
    EXPECT_EQ(DirCreate(DIR_BACKEND_LDAP, "cn=pool", "pool-pw", settings.get(), 0, nullptr, 0, &dir.handle),
              DIR_ERR_DEFAULT_EXPIRED);
    EXPECT_EQ(dir.handle, nullptr);
}

}  // namespace
