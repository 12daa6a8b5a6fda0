// The LDAP profile of the agent's system: checked once at start-up (its connections parsed into server
// fields, credentials and addresses required, SSL key files found) and turned, with the agent's own
// directory settings, into the settings with which the protocol server configures the engine.
#include <string>

#include "server/agent/shell/shell_ldap_settings.h"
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
    const auto& s = *AppGetSettings();
    const auto& sw = *AppGetSwitches();
    const ShellLdapSettingsInput in = {
        LdapProfileInUse() ? AppGetData()->ldapProfile : nullptr,
        s.directoryMode == DIR_BACKEND_LDAP && s.userForceDirect != 0,
        sw.replica, sw.user, sw.password,
        s.dirQueryMaxResults, s.dirQueryTimeout, s.dirIdleTimeout, s.dirMaxConnections, s.dirDefaultConnections,
        s.userAuthBind != 0, s.poolResetTime,
        50, 10,
    };
    return ShellGetLdapSettings(in, mode, settings);
}
