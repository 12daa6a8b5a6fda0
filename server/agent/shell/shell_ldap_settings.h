// The directory settings with which an agent's protocol server configures the engine for its users: the
// checked LDAP profile with the agent's own directory settings winning over the profile's attributes of
// the same meaning, or the connection that read the agent object. Both agents build them alike; they
// differ only in the identity used for forced direct access and the connection-count fallbacks.
#pragma once

#include <cstdint>

#include "server/base/fields.h"
#include "server/base/types.h"

struct ShellLdapSettingsInput {
    FIELD* profile;              // the checked LDAP profile; null when users do not use it
    bool forcedDirectAfterLdap;  // users forced to direct access although the agent object came over LDAP
    const char* replica;         // the direct-access server for that case ("" for none)
    const char* user;            // and its default identity
    const char* password;
    uint16_t queryMaxResults, queryTimeout, idleTimeout, maxConnections, defaultConnections;
    bool authBind;
    uint16_t poolResetTime;
    // Connection counts used when neither the agent nor the profile gives one.
    uint16_t maxFallback, defaultFallback;
};

// The mode (LDAP, direct access or merge into the engine's own settings) and a new settings array that
// the caller frees. 0 or a memory failure's code.
RESULT ShellGetLdapSettings(const ShellLdapSettingsInput& in, uint16_t* mode, FIELD** settings);
