// Web console URL handlers both agents serve alike. Each takes the request and, as user data, the
// WebConsole it serves, and answers 0; a page is XML when the request accepts text/xml, else HTML. The
// home, connections and status-document pages are each agent's own (named in its console profile).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/net/http/http_engine.h"

uint32_t HTTPCallBackDefault(HTTPCONTEXT_ENG* context, uintptr_t console);
uint32_t HTTPDisplayCSThreads(HTTPCONTEXT_ENG* context, uintptr_t console);
uint32_t HTTPCallBackSettings(HTTPCONTEXT_ENG* context, uintptr_t console);
uint32_t HTTPCallDisplayMachine(HTTPCONTEXT_ENG* context, uintptr_t console);
uint32_t HTTPCallBackEventLog(HTTPCONTEXT_ENG* context, uintptr_t console);
uint32_t HTTPCallBackCycleEventLog(HTTPCONTEXT_ENG* context, uintptr_t console);
uint32_t HTTPCallBackChangeLogSettings(HTTPCONTEXT_ENG* context, uintptr_t console);
// The configuration page (HTML), also shown after the log settings changed: `notices` (plain texts, such
// as the form values refused) head it.
std::string ConsoleSettingsPage(class WebConsole& console, const std::vector<std::string>& notices = {});
