// The agent's settings: default folders, the agent object read from the directory through the engine
// (its server object and system container too), switches applied over them, the services check, the
// configuration log, the engine's directory settings and the engine callback.
#pragma once

#include <cstdint>

#include "server/base/fields.h"
#include "server/base/types.h"

RESULT AppReadSettings();
void AppSetDefaultPaths();
void AppApplySwitches();
void AppResolveCertPaths();
// 0 to go on; 1 when the agent's services are disabled (message 843 logged and reported).
RESULT AppCheckServices();
void AppLogConfiguration();
void AppReadVersionFiles();
// The mode and directory settings with which the protocol server configures the engine.
RESULT AppGetLdapSettings(uint16_t* mode, FIELD** settings);
// The messaging engine's application callback. Always 0.
uint32_t AppCallback(uintptr_t context, uint16_t code, void* data);
