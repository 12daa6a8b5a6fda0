// Web console page writing: escaping of outside text, the HTML page frame with its menu, and the XML
// frame shared by the console pages and the SNMP status document. Pages are built as text and sent
// with ConsoleSend.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "server/agent/console/console_state.h"
#include "server/net/http/http_engine.h"

// Text made safe for HTML element content and attribute values (also valid XML), as XmlAppendText writes it.
std::string HtmlEscape(std::string_view text);

// True when the request asks for XML.
bool ConsoleWantsXml(const HTTPCONTEXT_ENG* context);

// Sends text as reply bytes; 0 or the engine's code.
RESULT ConsoleSend(HTTPCONTEXT_ENG* context, const std::string& text);

// HTML page head: title, optional refresh, title bar and, unless menuIndex is 0, the menu with entry
// menuIndex highlighted (-1: none); a console with a password but without SSL warns that the password
// crosses the network in Base64.
std::string HTTPWritePageHead(const ConsoleSettings& settings, int refreshSeconds, const std::string& titleSuffix,
                              const std::string& extraHead, int menuIndex);
std::string HTTPWriteHtmlTail();
std::string HTTPWriteXmlHead(const ConsoleSettings& settings);
std::string HTTPWriteXmlTail();

// The event log's settings as the pages show them (all 0 without a log).
struct ConsoleLogSettings {
    uint32_t diskLogging = 0;
    uint16_t level = 0;
    uint16_t maxAgeDays = 0;
    uint32_t maxSizeMb = 0;
};
ConsoleLogSettings ReadLogSettings(MM_VOID log);

// A time (seconds since 1970) as the pages show it: local time by the date-time pattern of the profile's
// message table (month-day-year and hours, minutes, seconds in English).
std::string ConsoleTimeText(const struct ConsoleProfile& profile, int64_t seconds);

// The opening tag of a page's table, as wide as the agent's pages.
std::string PageTable(const ConsoleSettings& settings);
// The start of a page's table: a heading row over all columns, then the column titles.
std::string TableHead(const ConsoleSettings& settings, const std::string& heading,
                      std::initializer_list<const char*> columns);

// An attribute ` name="value"` with the value escaped.
std::string XmlAttribute(const char* name, const std::string& value);
// One status value of a home page's XML: three tabs, <name value="..."/>, CR LF.
std::string StatusLine(const char* name, uint64_t value);

// The home page's table rows: section headings and label rows with alternating backgrounds.
class HomeTable {
public:
    void Heading(const std::string& title, const std::string& column1, const std::string& column2 = "");
    void Row(const std::string& label, uint64_t value, const char* link = nullptr);
    void Row(const std::string& label, const std::string& value, const std::string& second,
             const char* link = nullptr);
    const std::string& html() const { return html_; }

private:
    std::string html_;
    bool odd_ = false;
};

// The connections page's "queryOffset" form value (decimal; 0 when absent or not a number).
uint32_t ConsoleQueryOffset(const HTTPCONTEXT_ENG* context);
// The row under the connections table: "Display Next" from the position after the `shown` entries from
// `offset` when more follow, else "Display From Start".
std::string ConsoleNextPageRow(int columns, uint32_t offset, uint32_t shown, bool more);
// A decimal form value within [low, high], else -1.
long ConsoleFormNumber(const HTTPCONTEXT_ENG* context, const char* name, long low, long high);

// Seconds the agent has run (its main loop's start to now).
int64_t ConsoleUptime(ConsoleAgentState& agent);
// A queue size in KB as the home page shows it in MB: 1 for any size below 1 MB but above 0.
uint64_t QueueMegabytes(uint64_t kilobytes);
// The part both agents' home pages share. XML: the head, the agent's element, the uptime, agent name,
// users, connections, threads and requests. HTML: the uptime heading, users, connections and the
// handler threads' row. Then the directory status, in XML and as an HTML section.
std::string HomeXmlStart(const ConsoleSettings& settings, const char* element, const ConsoleCounters& counters,
                         const ConsoleTcpStatus& tcp, int64_t uptime);
std::string HomeXmlDirectory(const ConsoleDirectoryStatus& directory);
void HomeHtmlStart(HomeTable& table, const ConsoleCounters& counters, const ConsoleTcpStatus& tcp, int64_t uptime);
void HomeHtmlDirectory(HomeTable& table, const ConsoleDirectoryStatus& directory);

// One value line of an XML status block: three tabs, <name value="..." />, CR LF.
std::string XmlValueLine(const char* name, const std::string& value);
std::string XmlValueLine(const char* name, uint64_t value);
