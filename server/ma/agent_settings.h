// The agent's settings: default folders, the agent object read from the directory through the engine
// (its server object and system container too), switches applied over them, the services check, the
// configuration log, the engine's directory settings and the engine callback.
#pragma once

#include <cstdint>
#include <string>

#include "server/base/fields.h"
#include "server/base/types.h"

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
// The messaging engine's application callback. Always 0.
uint32_t AppCallback(uintptr_t context, uint16_t code, void* data);
// The first field `tag` of `fields` whose flag byte is `flags`, or null.
FIELD* AppFindFieldWithFlags(const char* tag, uint8_t flags, FIELD* fields);
// A certificate file: a name with a folder part when it exists; else the first of `certFolder`/name and
// the program folder/name that exists; empty when none does.
std::string AppFindCertificate(const char* name, const char* certFolder);
