// The frame of an agent's "/snmp" status document, shared by both agents: the XML head, the agent's
// element (SNMP_QPMA, SNMP_QPAA) and one element per value with a "value" attribute, or the same values as
// an HTML table; and the event-log values both documents carry.
#pragma once

#include <cstdint>
#include <string>

#include "server/agent/console/console_state.h"
#include "server/base/types.h"
#include "server/net/http/http_engine.h"
#include "server/snmp/snmp_document_names.h"

// One value line of the SNMP status document (kind 1 a number, kind 2 a text), XML or an HTML row.
std::string SNMPWriteValue(bool xml, const char* name, uint64_t number, const std::string& text, int kind);

// Builds one document for `context` (XML when it asks for XML); Send writes it whole.
class SnmpDocument {
public:
    SnmpDocument(const HTTPCONTEXT_ENG* context, const ConsoleSettings& settings, const char* element);
    void Number(const char* name, uint64_t value);
    void Text(const char* name, const std::string& value);
    // The values both agents' documents begin with, under the agent kind's `names`: context, uptime, the
    // event log's five, system, version, the console's port and the archive queue's entries and size in KB.
    void AgentValues(const SnmpDocumentNames& names, class WebConsole& console,
                     const ConsoleSettings& settings, const ConsoleArchiveStatus& archive);
    // The client/server framework's four: requests, pending, handler threads, busy ones.
    void RequestValues(const SnmpDocumentNames& names, const ConsoleTcpStatus& tcp);
    // Closes the document and sends it; 0 or the engine's code.
    RESULT Send(HTTPCONTEXT_ENG* context);

private:
    bool xml_;
    std::string element_;
    std::string out_;
};

// The event log's values of the document; all 0 and "None" without a log.
struct SnmpLogValues {
    uint16_t level = 0;
    uint32_t diskLogging = 0;
    uint16_t maxAgeDays = 0;
    uint32_t maxSizeMb = 0;
    std::string currentFile = "None";  // the log folder joined with the current file, with disk logging
};
SnmpLogValues SnmpReadLogValues(MM_VOID log);
