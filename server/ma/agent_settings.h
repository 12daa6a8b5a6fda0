// The agent's settings: default folders, the agent object read from the directory through the engine
// (its server object and system container too), switches applied over them, the services check, the
// configuration log, the engine's directory settings and the engine callback.
#pragma once

#include <cstdint>
#include <string>

#include "server/agent/shell/shell_ldap_profile.h"
#include "server/base/fields.h"
#include "server/base/types.h"

struct QP_Engine;

RESULT AppReadSettings();
void AppSetDefaultPaths();
void AppApplySwitches();
void AppResolveCertPaths();
// 0 to go on; 1 when the agent's services are disabled (message 843 logged and reported); else the
// LDAP profile check's result.
RESULT AppCheckServices();
// Checks the system's LDAP profile (unless users are forced to direct access) and keeps the checked form:
// 0, or 0x6001 after logging and reporting why (messages 847-849).
RESULT AppValidateLdapProfile();
void AppLogConfiguration();
void AppReadVersionFiles();
// The mode and directory settings with which the protocol server configures the engine.
RESULT AppGetLdapSettings(uint16_t* mode, FIELD** settings);
// The archive agent's transfer address and port the engine found for this agent (from the system's
// archive master) into the agent's settings; transfer is enabled when both are set.
void AppReadMtpAddress(QP_Engine* engine);
// The messaging engine's application callback. Always 0.
uint32_t AppCallback(uintptr_t context, uint16_t code, void* data);
