// Web console URL handlers. Each takes the request and, as user data, the WebConsole it serves, and
// answers 0; a page is XML when the request accepts text/xml, else HTML.
#pragma once

#include <cstdint>
#include <string>

#include "server/net/http/http_engine.h"

uint32_t HTTPCallBackDefault(HTTPCONTEXT_ENG* context, uintptr_t console);
uint32_t HTTPCallBackHome(HTTPCONTEXT_ENG* context, uintptr_t console);
uint32_t HTTPDisplayUsers(HTTPCONTEXT_ENG* context, uintptr_t console);
uint32_t HTTPDisplayCSThreads(HTTPCONTEXT_ENG* context, uintptr_t console);
uint32_t HTTPCallBackSettings(HTTPCONTEXT_ENG* context, uintptr_t console);
uint32_t HTTPCallDisplayMachine(HTTPCONTEXT_ENG* context, uintptr_t console);
uint32_t HTTPCallBackEventLog(HTTPCONTEXT_ENG* context, uintptr_t console);
uint32_t HTTPCallBackCycleEventLog(HTTPCONTEXT_ENG* context, uintptr_t console);
uint32_t HTTPCallBackChangeLogSettings(HTTPCONTEXT_ENG* context, uintptr_t console);
// The SNMP status document.
uint32_t GetSNMPData(HTTPCONTEXT_ENG* context, uintptr_t console);
// The configuration page (HTML), also shown after the log settings changed.
std::string ConsoleSettingsPage(class WebConsole& console);
// One value line of the SNMP status document (kind 1 a number, kind 2 a text), XML or an HTML row.
std::string SNMPWriteValue(bool xml, const char* name, uint64_t number, const std::string& text, int kind);
