// What sets one agent's web console apart from the other's: its server signature and thread name, its
// message table and the numbers of the lines the console writes, its URL table and home and status
// pages, and how it registers with the SNMP plug-in. Each agent defines one constant profile; the shared
// console (console_server.h) and SNMP registration (snmp_registration.h) read it.
#pragma once

#include <cstdint>
#include <span>

#include "server/net/http/http_engine.h"

struct ConsoleRoute {
    const char* path;
    ZDP_URI_HANDLER handler;
};

// Numbers of the agent's message table that the console and the registration log (the console's own
// lines, numbered alike in both agents' tables, are in console_guard.h).
struct ConsoleMessageNumbers {
    uint16_t webFailed;           // "Web Console initialization failure %r1"
    uint16_t webStarting;         // "Web Console initialization..."
    uint16_t snmpFailed;          // "SNMP initialization failure %r1"
    uint16_t snmpStarting;        // "SNMP initialization..."
    uint16_t snmpStopping;        // "SNMP shutdown..."
    uint16_t dateTimePattern;     // the date-time picture of times shown
    uint16_t logLevelChanged;     // "Log Level: %s"
    uint16_t logDiskLogging;      // "  Disk Logging: %s"
    uint16_t logMaxAgeChanged;    // "  Maximum Log File Age: %d Days"
    uint16_t logMaxSizeChanged;   // "  Maximum Log Disk Space: %d MB"
    uint16_t loginLockedOut;      // "Login: %s1 locked out for %d2 seconds after %d3 failed logins (the last from %s4)"
};

struct ConsoleProfile {
    const char* signature;   // the Server header, "Quillpost-MA 1.0.0"
    const char* threadName;  // the listener thread
    const char* const* (*messageTable)();
    ConsoleMessageNumbers messages;
    // The agent's own pages of a full console ("/", "/home", "/conns", ...). Every full console also
    // serves the shared pages of console_pages.h, and every console the default page and "/snmp".
    std::span<const ConsoleRoute> routes;
    ZDP_URI_HANDLER home;  // the page of paths no route claims (full console only)
    ZDP_URI_HANDLER snmp;  // the SNMP status document
    // The configuration page links the archive maintenance page from its General section.
    bool maintenanceLink;
    // Registration with the SNMP plug-in: the agent's kind and the options-file key of the port a
    // console opened only for the plug-in listens on.
    const char* agentType;
    const char* fallbackPortOption;
};
