/*
 * Checks the parts of the LDAP back-end that need no server: turning LDAP result codes into the
 * system's own, telling a lost server from other failures, deciding which referral targets may
 * receive credentials, and mapping class names. The mapping tests are plain tables and independent
 * of each other. The referral test works on a list that outlives the single call, so it clears the
 * list before filling it and again at the end.
 */
#include <gtest/gtest.h>

#include "server/directory/ldap_backend.h"

namespace {

TEST(LdapErrors, MapError)
{
    struct Case {
        int code;
        RESULT mapped;
    };
    // Codes 5 and 6 map to 0 like success, so callers of the mapping cannot tell them from it.
    const Case cases[] = {
        {0, 0}, {5, 0}, {6, 0},
        {1, 0xAD27}, {2, 0xAD27}, {93, 0xAD27},
        {3, 0xAD28}, {4, 0xAD28}, {97, 0xAD28},
        {50, 0xAD29}, {9, 0xAD26}, {95, 0xAD26}, {10, 0xAD2A}, {14, 0xAD30},
        {16, 0xAD20}, {17, 0xAD21}, {18, 0xAD24}, {19, 0xAD24}, {20, 0xAD23}, {21, 0xAD22},
        {32, 0xAD25}, {36, 0xAD25}, {49, 0xAD0B},
        {51, 0xAD2D}, {52, 0xAD2D}, {54, 0xAD2D}, {81, 0xAD2D}, {85, 0xAD2D}, {91, 0xAD2D},
        {53, 0xAD2F}, {64, 0xAD2B}, {68, 0xAD2B}, {71, 0xAD2B},
        {82, 0xAD0A}, {89, 0xAD0A}, {90, 0xAD2E}, {92, 0xAD2C},
        {15, 0xAD05}, {22, 0xAD05}, {80, 0xAD05}, {98, 0xAD05}, {-1, 0xAD05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(DirLDAPMapError(c.code), c.mapped);
    }
}

TEST(LdapErrors, OnlyServerLossMarksTheServerDown)
{
    // Server loss is narrower than the mapping above suggests: 54 and 85 share 0xAD2D with 51, yet
    // must not set the flag. The flag starts at 7 so that an unwritten output fails.
    for (int code = -20; code < 130; ++code) {
        SCOPED_TRACE(code);
        uint32_t flag = 7;
        ASSERT_EQ(DirLDAPIsServerDown(code, &flag), 0);
        const bool down = code == 51 || code == 52 || code == 81 || code == 91;
        EXPECT_EQ(flag, down ? 1u : 0u);
    }
}

TEST(LdapReferrals, CredentialsGoOnlyToConfiguredServers)
{
    DirLDAPClearRebindCredentials();
    FIELD* first = nullptr;
    char host[] = "Dir1.example.test";
    ASSERT_EQ(AddField(&first, "F_SZ_SERVER_ADDRESS", sizeof host, 0, 0, reinterpret_cast<uintptr_t>(host), FT_SZ), 0);
    ASSERT_EQ(DirLDAPAllowRebindServer(first), 0);
    MemFreeFields(&first);  // the text is the test's own
    FIELD* second = nullptr;
    char address[] = "10.0.0.2:1389";
    ASSERT_EQ(AddField(&second, "F_SZ_SERVER_ADDRESS", sizeof address, 0, 0, reinterpret_cast<uintptr_t>(address),
                       FT_SZ), 0);
    ASSERT_EQ(DirLDAPAllowRebindServer(second), 0);
    MemFreeFields(&second);

    struct Case {
        const char* url;
        bool allowed;
    };
    // Host and port must both match. The first server was added without a port and so stands for
    // 389, whether the link names that port or leaves it out; the second carries 1389 in its
    // address, so the bare host is refused. The host is compared whole and without regard to case,
    // and a longer name that merely starts with it fails.
    const Case cases[] = {
        {"ldap://dir1.example.test/o=x", true},
        {"ldap://DIR1.example.test:389/o=x??sub", true},
        {"ldap://dir1.example.test:1389/o=x", false},
        {"ldaps://dir1.example.test/o=x", false},  // 636 is not the configured port
        {"ldap://10.0.0.2:1389", true},
        {"ldap://10.0.0.2", false},
        {"ldap://evil.example.test/o=x", false},
        {"ldap://dir1.example.test.evil.test/", false},
        {"ldap://", false},
        {"http://dir1.example.test/", false},
        {"dir1.example.test", false},
        {"ldap://10.0.0.2:99999", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url ? c.url : "(null)");
        EXPECT_EQ(DirLDAPRebindAllowed(c.url), c.allowed);
    }
    DirLDAPClearRebindCredentials();
    EXPECT_FALSE(DirLDAPRebindAllowed("ldap://dir1.example.test/"));
}

TEST(LdapNames, ClassNames)
{
    EXPECT_STREQ(DirLDAPMapClassName("user"), "inetOrgPerson");
    EXPECT_STREQ(DirLDAPMapClassName("Organizational Unit"), "organizationalUnit");
    EXPECT_STREQ(DirLDAPMapClassName("RVP SERVER"), "rvpServer");
    // A name without a mapping comes back unchanged; "Users" is not taken for "user", as the whole
    // name has to match.
    EXPECT_STREQ(DirLDAPMapClassName("Users"), "Users");
    EXPECT_EQ(DirLDAPMapClassName(nullptr), nullptr);
}

}  // namespace
