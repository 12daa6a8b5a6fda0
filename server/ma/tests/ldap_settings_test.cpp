// The directory settings the protocol server gives the engine: the LDAP profile with the agent's own
// directory settings winning over the profile's attributes of the same meaning, and the connection that
// read the agent object when there is no profile or users are forced to direct access.
#include <gtest/gtest.h>

#include <string>

#include "server/base/field_allocator.h"
#include "server/base/memory_manager.h"
#include "server/directory/directory.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_settings.h"

namespace {

using engine_fields::FieldArray;

class LdapSettings : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { MemoryInit(); }
    void SetUp() override { ASSERT_EQ(AppInitData(), 0); }
    void TearDown() override
    {
        AppGetSwitches()->replica[0] = 0;
        AppFreeData();
    }

    static void Profile()
    {
        FIELD** profile = &AppGetData()->ldapProfile;
        ASSERT_EQ(engine_fields::AddTextField(profile, "vqpLDAPProxy", "cn=proxy:pw", FT_SZ), 0);
        ASSERT_EQ(engine_fields::AddTextField(profile, "vqpLDAPMaxConnections", "4", FT_SZ), 0);
        ASSERT_EQ(engine_fields::AddTextField(profile, "vqpLDAPQueryTimeout", "9", FT_SZ), 0);
    }

    struct Result {
        uint16_t mode = 0;
        FieldArray settings;
    };
    static void Get(Result& r)
    {
        FIELD* settings = nullptr;
        ASSERT_EQ(AppGetLdapSettings(&r.mode, &settings), 0);
        *r.settings.out() = settings;
    }
    static long Number(FIELD* settings, const char* tag)
    {
        FIELD* field = engine_fields::FindPresent(settings, tag);
        return field != nullptr ? long(field->value) : -1;
    }
};

TEST_F(LdapSettings, ProfileWithTheAgentsSettingsOverIt)
{
    Profile();
    AppGetSettings()->dirQueryTimeout = 30;
    Result r;
    Get(r);
    EXPECT_EQ(r.mode, DIR_BACKEND_LDAP);
    FIELD* s = r.settings.get();
    EXPECT_NE(engine_fields::FindPresent(s, "vqpLDAPProxy"), nullptr);
    // The agent's query time-out replaces the profile's; the profile's maximum stays and gets no default.
    EXPECT_EQ(engine_fields::FindPresent(s, "vqpLDAPQueryTimeout"), nullptr);
    EXPECT_EQ(Number(s, "F_UW_SERVER_TIMEOUT"), 30);
    EXPECT_NE(engine_fields::FindPresent(s, "vqpLDAPMaxConnections"), nullptr);
    EXPECT_EQ(Number(s, "F_UW_MAX_CONNECTIONS"), -1);
    EXPECT_EQ(Number(s, "F_UW_DEFAULT_CONNECTIONS"), 10);

    AppGetSettings()->dirMaxConnections = 7;
    Result again;
    Get(again);
    EXPECT_EQ(engine_fields::FindPresent(again.settings.get(), "vqpLDAPMaxConnections"), nullptr);
    EXPECT_EQ(Number(again.settings.get(), "F_UW_MAX_CONNECTIONS"), 7);
}

TEST_F(LdapSettings, WithoutProfileOrForcedDirect)
{
    {
        Result r;
        Get(r);
        EXPECT_EQ(r.mode, QP_CONFIG_MERGE);
        EXPECT_EQ(Number(r.settings.get(), "F_UW_MAX_CONNECTIONS"), 50);
        EXPECT_EQ(Number(r.settings.get(), "F_UW_DEFAULT_CONNECTIONS"), 10);
    }
    // Forced to direct access after an LDAP read: the profile is not used; the replica and the
    // switches' identity are.
    Profile();
    AppGetSettings()->userForceDirect = 1;
    AppGetSettings()->directoryMode = DIR_BACKEND_LDAP;
    ShellCopyText(AppGetSwitches()->replica, "10.1.2.3");
    Result r;
    Get(r);
    EXPECT_EQ(r.mode, DIR_BACKEND_DIRECT);
    FIELD* address = engine_fields::FindPresent(r.settings.get(), "F_SZ_SERVER_ADDRESS");
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(engine_fields::TextOf(*address), "10.1.2.3");
    EXPECT_EQ(engine_fields::FindPresent(r.settings.get(), "vqpLDAPProxy"), nullptr);
    EXPECT_EQ(AppValidateLdapProfile(), 0);  // not checked when unused
}

}  // namespace
