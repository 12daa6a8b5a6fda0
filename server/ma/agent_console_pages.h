// The messaging agent's own web console pages (home, connections, the SNMP status document) and its
// console profile, which joins them to the shared pages (console_pages.h).
#pragma once

#include <cstdint>

#include "server/agent/console/console_profile.h"
#include "server/net/http/http_engine.h"

uint32_t HTTPCallBackHome(HTTPCONTEXT_ENG* context, uintptr_t console);
uint32_t HTTPDisplayUsers(HTTPCONTEXT_ENG* context, uintptr_t console);
// The SNMP status document.
uint32_t GetSNMPData(HTTPCONTEXT_ENG* context, uintptr_t console);

const ConsoleProfile& QpmaConsoleProfile();
