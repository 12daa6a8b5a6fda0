// The archive agent's settings: defaults, the system, server, agent and module objects read through the
// engine, switches applied over them, the services and passphrase checks, the LDAP profile check, the
// SSL set-up of the agent's ports and the configuration dump.
#pragma once

#include "server/base/fields.h"
#include "server/base/types.h"

// Fills the settings record; 0 or the failing code (the caller reports "Agent configuration failure").
RESULT AppReadSettings();
// Builds the archive module's settings list from the system and agent records' archive attributes and
// the module object's fields (null: none). 0 or a memory failure's code.
RESULT AppBuildModuleSettings(FIELD* system, FIELD* agent, FIELD* module);
// The services and passphrase checks, then the LDAP profile check: 0 to go on, else non-zero after the
// reason was logged and reported.
RESULT AppCheckServices();
// Checks the system's LDAP profile (unless users are forced to direct access) and keeps the checked
// form: 0, or 0x6001 after logging and reporting why.
RESULT AppValidateLdapProfile();
// The SSL kernel of the agent's ports: 0, or the failure's code after it was logged and reported.
RESULT AppStartSSL();
void AppStopSSL();
// The mode and directory settings of the user store through which the archive search service
// authenticates archive users; the caller owns the array. 0 or an error code.
RESULT AppGetLdapSettings(uint16_t* mode, FIELD** settings);
// Writes the settings into the log, one line each.
void AppLogConfiguration();
