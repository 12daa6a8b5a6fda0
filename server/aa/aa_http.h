// The archive agent's web console: its own pages (home, archive users, archive maintenance and the SNMP
// status document) and its console profile, which joins them to the console both agents share
// (server/agent/console/console_server.h): width 600, server signature "Quillpost-AA 1.0.0", the archive agent's
// message numbers, registration as AGENT_QPAA with the "aaPort" fallback.
#pragma once

#include <cstdint>

#include "server/agent/console/console_profile.h"
#include "server/net/http/http_engine.h"

uint32_t HTTPCallBackHome(HTTPCONTEXT_ENG* context, uintptr_t console);
uint32_t HTTPDisplayUsers(HTTPCONTEXT_ENG* context, uintptr_t console);
// "/arcactions": the form of the maintenance requests and, on a POST from that form, the request chosen
// by "ks_action" (1 update, 2 compress, 3 update then compress, 4 rebuild, 5 verify and repair) made of
// the running archive module.
uint32_t HTTPCallBackArchiveActions(HTTPCONTEXT_ENG* context, uintptr_t console);
// The SNMP status document (aa_snmp.cpp).
uint32_t GetSNMPData(HTTPCONTEXT_ENG* context, uintptr_t console);

const ConsoleProfile& QpaaConsoleProfile();
