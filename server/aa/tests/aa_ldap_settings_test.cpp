// The user store's directory settings of the archive agent: the messaging agent's rules with the archive
// agent's identity for forced direct access and its smaller connection defaults.
#include <gtest/gtest.h>

#include <string>

#include "server/aa/aa_data.h"
#include "server/aa/aa_settings.h"
#include "server/agent/shell/shell_text.h"
#include "server/base/field_allocator.h"
#include "server/directory/directory.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"

namespace {

using engine_fields::FieldArray;

// Each test starts from fresh agent data and zeroed switches, writes straight into the settings or
// switches, then has the directory settings built by Get and looks fields up in the result with
// Text and Number. The allocator is set up once for the whole suite, around the agent data that
// each test creates and frees.
class ArchiveLdapSettingsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { MemoryInit(); }
    static void TearDownTestSuite() { MemoryCleanup(); }
    void SetUp() override
    {
        ASSERT_EQ(AppInitData(), 0);
        *AppGetSwitches() = {};
    }
    void TearDown() override { AppFreeData(); }

    static FieldArray Get(uint16_t* mode)
    {
        FieldArray settings;
        EXPECT_EQ(AppGetLdapSettings(mode, settings.out()), 0);
        return settings;
    }
    // An absent field reads as "(none)", so it can't be mistaken for one that is present with
    // empty text.
    static std::string Text(FIELD* settings, const char* tag)
    {
        FIELD* field = engine_fields::FindPresent(settings, tag);
        return field != nullptr ? std::string(engine_fields::TextOf(*field)) : "(none)";
    }
    // Here -1 stands for an absent field, which keeps it apart from a field holding 0.
    static long Number(FIELD* settings, const char* tag)
    {
        FIELD* field = engine_fields::FindPresent(settings, tag);
        return field != nullptr ? long(field->value) : -1;
    }
};

TEST_F(ArchiveLdapSettingsTest, ConnectionDefaultsAreFiveAndNone)
{
    uint16_t mode = 0;
    FieldArray s = Get(&mode);
    EXPECT_EQ(mode, QP_CONFIG_MERGE);
    EXPECT_EQ(Number(s.get(), "F_UW_MAX_CONNECTIONS"), 5);
    // No default count is configured, so the field must be left out of the list altogether, not
    // sent as 0.
    EXPECT_EQ(Number(s.get(), "F_UW_DEFAULT_CONNECTIONS"), -1);
    // The settings change after the first list was built, so the second Get must pick up the
    // current values: 9 replaces the default of 5, and the field missing before now appears with
    // 2.
    AppGetSettings()->dirMaxConnections = 9;
    AppGetSettings()->dirDefaultConnections = 2;
    FieldArray given = Get(&mode);
    EXPECT_EQ(Number(given.get(), "F_UW_MAX_CONNECTIONS"), 9);
    EXPECT_EQ(Number(given.get(), "F_UW_DEFAULT_CONNECTIONS"), 2);
}

TEST_F(ArchiveLdapSettingsTest, ForcedDirectAccessTakesTheLdapIdentityWhenGiven)
{
    auto& c = *AppGetSettings();
    auto& sw = *AppGetSwitches();
    c.directoryMode = DIR_BACKEND_LDAP;
    c.userForceDirect = 1;
    ShellCopyText(sw.user, "cn=agent");
    ShellCopyText(sw.password, "agent-pw");
    struct Case {
        const char* ldapUser;
        const char* ldapPassword;
        const char* user;
        const char* password;
    };
    // User and password fall back separately. In the third case only the LDAP user is given, so
    // "cn=ldap" is paired with the agent's own "agent-pw".
    const Case cases[] = {
        {"", "", "cn=agent", "agent-pw"},
        {"cn=ldap", "ldap-pw", "cn=ldap", "ldap-pw"},
        {"cn=ldap", "", "cn=ldap", "agent-pw"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.ldapUser) + "/" + k.ldapPassword);
        // Both switches are rewritten on every pass, so no LDAP identity carries over from the
        // case before.
        ShellCopyText(sw.ldapUser, k.ldapUser);
        ShellCopyText(sw.ldapPassword, k.ldapPassword);
        uint16_t mode = 0;
        FieldArray s = Get(&mode);
        // The configured mode is LDAP, but userForceDirect turns the reported mode into direct
        // access.
        EXPECT_EQ(mode, DIR_BACKEND_DIRECT);
        EXPECT_EQ(Text(s.get(), "F_SZ_DEFAULT_USER"), k.user);
        EXPECT_EQ(Text(s.get(), "F_SZ_DEFAULT_PASSWORD"), k.password);
    }
}

}  // namespace
