// The LDAP profile of the agent's system: checked once at start-up (its connections parsed into server
// fields, credentials and addresses required, SSL key files found) and turned, with the agent's own
// directory settings, into the settings with which the protocol server configures the engine.
#include <string>

#include "server/base/field_allocator.h"
#include "server/directory/directory.h"
#include "server/directory/ldap_backend.h"
#include "server/engine/agent_objects.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/engine/user_settings.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/agent_settings.h"

namespace {

using engine_fields::FieldArray;

bool LdapProfileInUse()
{
    return AppGetData()->ldapProfile != nullptr && AppGetSettings()->userForceDirect == 0;
}

}  // namespace

RESULT AppValidateLdapProfile()
{
    if (!LdapProfileInUse()) return 0;
    return ShellValidateLdapProfile(&AppGetData()->ldapProfile, AppGetSettings()->certPath);
}

RESULT AppGetLdapSettings(uint16_t* mode, FIELD** settings)
{
    if (mode == nullptr || settings == nullptr) return QP_ERR_AGENT_ARGUMENT;
    const auto& s = *AppGetSettings();
    const auto& sw = *AppGetSwitches();
    auto* data = AppGetData();
    FieldArray out;
    RESULT rc = 0;
    // Without a value of its own in the profile, the pool's connection counts get these defaults.
    uint16_t maxFallback = 50, defaultFallback = 10;

    if (LdapProfileInUse()) {
        *mode = DIR_BACKEND_LDAP;
        if ((rc = CopyFieldArray(out.out(), data->ldapProfile)) != 0) return rc;
        // A directory setting of the agent wins over the profile's attribute of the same meaning.
        const struct {
            const char* attribute;
            bool given;
        } overridden[] = {
            {"vqpLDAPQueryMaxResults", s.dirQueryMaxResults != 0}, {"vqpLDAPQueryTimeout", s.dirQueryTimeout != 0},
            {"vqpLDAPIdleTimeout", s.dirIdleTimeout != 0},         {"vqpLDAPMaxConnections", s.dirMaxConnections != 0},
            {"vqpLDAPDefaultConnections", s.dirDefaultConnections != 0},
            {"vqpLDAPAuthenticateUser", s.userAuthBind != 0},
        };
        for (const auto& entry : overridden) {
            if (!entry.given) continue;
            for (FIELD* field = out.get(); field != nullptr && field->tag != nullptr; ++field)
                if (IsField(field, entry.attribute))
                    if ((rc = BlankField(field)) != 0) return rc;
        }
        if (engine_fields::FindPresent(out.get(), "vqpLDAPMaxConnections") != nullptr) maxFallback = 0;
        if (engine_fields::FindPresent(out.get(), "vqpLDAPDefaultConnections") != nullptr) defaultFallback = 0;
    } else if (s.directoryMode == DIR_BACKEND_LDAP && s.userForceDirect != 0) {
        // Users are found by direct access although the agent object came over LDAP.
        *mode = DIR_BACKEND_DIRECT;
        if (sw.replica[0] != '\0')
            rc = engine_fields::AddTextField(out.out(), "F_SZ_SERVER_ADDRESS", sw.replica, FT_SZ);
        if (rc == 0) rc = engine_fields::AddTextField(out.out(), "F_SZ_DEFAULT_USER", sw.user, FT_SZ);
        if (rc == 0) rc = engine_fields::AddTextField(out.out(), "F_SZ_DEFAULT_PASSWORD", sw.password, FT_SZ);
    } else {
        // The connection that read the agent object (its servers are in the engine's default settings).
        *mode = QP_CONFIG_MERGE;
    }

    auto number = [&](const char* tag, uint16_t value, uint16_t fallback) {
        if (rc == 0 && (value != 0 || fallback != 0))
            rc = AddField(out.out(), tag, 0, 0, 0, value != 0 ? value : fallback, FT_UW);
    };
    number("F_UW_MAX_RETURNED_ENTRIES", s.dirQueryMaxResults, 0);
    number("F_UW_SERVER_TIMEOUT", s.dirQueryTimeout, 0);
    number("F_UW_IDLE_TIMEOUT", s.dirIdleTimeout, 0);
    number("F_UW_MAX_CONNECTIONS", s.dirMaxConnections, maxFallback);
    number("F_UW_DEFAULT_CONNECTIONS", s.dirDefaultConnections, defaultFallback);
    if (rc == 0 && s.userAuthBind != 0) rc = AddField(out.out(), "F_B_USE_USER_AUTH", 0, 0, 0, 1, FT_B);
    number("F_UW_POOL_RESET", s.poolResetTime, 0);
    if (rc != 0) return rc;
    *settings = out.release();
    return 0;
}
