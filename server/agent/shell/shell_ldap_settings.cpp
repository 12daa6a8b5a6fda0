/*
 * Turns an agent's directory settings into a connection mode and a new field array for the engine.
 * The base is chosen first: a copy of the checked LDAP profile, the forced direct-access identity,
 * or an empty array merged into the engine's defaults. The agent's own numeric settings are then
 * appended in each case, so they share one path. The first failure is kept in rc and makes the
 * later steps do nothing. *settings is written only on success, but *mode may already be set when
 * a failure is returned.
 */
#include "server/agent/shell/shell_ldap_settings.h"

#include "server/base/field_allocator.h"
#include "server/directory/directory.h"
#include "server/engine/agent_objects.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/engine/user_settings.h"

RESULT ShellGetLdapSettings(const ShellLdapSettingsInput& in, uint16_t* mode, FIELD** settings)
{
    if (mode == nullptr || settings == nullptr) return QP_ERR_AGENT_ARGUMENT;
    engine_fields::FieldArray out;
    RESULT rc = 0;
    uint16_t maxFallback = in.maxFallback, defaultFallback = in.defaultFallback;

    if (in.profile != nullptr) {
        *mode = DIR_BACKEND_LDAP;
        if ((rc = CopyFieldArray(out.out(), in.profile)) != 0) return rc;
        // A directory setting of the agent wins over the profile's attribute of the same meaning.
        const struct {
            const char* attribute;
            bool given;
        } overridden[] = {
            {"vqpLDAPQueryMaxResults", in.queryMaxResults != 0}, {"vqpLDAPQueryTimeout", in.queryTimeout != 0},
            {"vqpLDAPIdleTimeout", in.idleTimeout != 0},         {"vqpLDAPMaxConnections", in.maxConnections != 0},
            {"vqpLDAPDefaultConnections", in.defaultConnections != 0},
            {"vqpLDAPAuthenticateUser", in.authBind},
        };
        for (const auto& entry : overridden) {
            if (!entry.given) continue;
            // The search goes on after a match, so a repeated attribute is blanked at each place.
            // Only the copy is touched; in.profile keeps its values.
            for (FIELD* field = out.get(); field != nullptr && field->tag != nullptr; ++field)
                if (IsField(field, entry.attribute))
                    if ((rc = BlankField(field)) != 0) return rc;
        }
        // Asked after the blanking: a fallback is dropped when the profile itself still gives the
        // count, as an appended fallback would compete with it.
        if (engine_fields::FindPresent(out.get(), "vqpLDAPMaxConnections") != nullptr) maxFallback = 0;
        if (engine_fields::FindPresent(out.get(), "vqpLDAPDefaultConnections") != nullptr) defaultFallback = 0;
    } else if (in.forcedDirectAfterLdap) {
        *mode = DIR_BACKEND_DIRECT;
        if (in.replica[0] != '\0')
            rc = engine_fields::AddTextField(out.out(), "F_SZ_SERVER_ADDRESS", in.replica, FT_SZ);
        if (rc == 0) rc = engine_fields::AddTextField(out.out(), "F_SZ_DEFAULT_USER", in.user, FT_SZ);
        if (rc == 0) rc = engine_fields::AddTextField(out.out(), "F_SZ_DEFAULT_PASSWORD", in.password, FT_SZ);
    } else {
        // The connection that read the agent object (its servers are in the engine's default settings).
        *mode = QP_CONFIG_MERGE;
    }

    // A value of 0 means not set. With value 0 and fallback 8 the field gets 8; with 20 and 8 it
    // gets 20; with 0 and 0 no field is added.
    auto number = [&](const char* tag, uint16_t value, uint16_t fallback) {
        if (rc == 0 && (value != 0 || fallback != 0))
            rc = AddField(out.out(), tag, 0, 0, 0, value != 0 ? value : fallback, FT_UW);
    };
    number("F_UW_MAX_RETURNED_ENTRIES", in.queryMaxResults, 0);
    number("F_UW_SERVER_TIMEOUT", in.queryTimeout, 0);
    number("F_UW_IDLE_TIMEOUT", in.idleTimeout, 0);
    number("F_UW_MAX_CONNECTIONS", in.maxConnections, maxFallback);
    number("F_UW_DEFAULT_CONNECTIONS", in.defaultConnections, defaultFallback);
    if (rc == 0 && in.authBind) rc = AddField(out.out(), "F_B_USE_USER_AUTH", 0, 0, 0, 1, FT_B);
    number("F_UW_POOL_RESET", in.poolResetTime, 0);
    // Leaves before release(), which hands the array to the caller and so must come last.
    if (rc != 0) return rc;
    *settings = out.release();
    return 0;
}
