// Web console pages both agents serve: the default page, handler threads, configuration and environment.
#include "server/agent/console/console_pages.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "server/agent/console/console_html.h"
#include "server/agent/console/console_server.h"
#include "server/base/event_log.h"

namespace {

// Makes a page that exists only as HTML go out as HTML.
void HtmlOnly(HTTPCONTEXT_ENG* context)
{
    // Clears only the XML bit; the other bits of the accept mask stay as the request set them.
    context->accept &= ~HTTP_ACCEPT_XML;
}

const char* EnabledText(bool on)
{
    return on ? "Enabled" : "Disabled";
}

}  // namespace

// Paths no page claims: the full console shows its home page, an SNMP-only console writes nothing.
uint32_t HTTPCallBackDefault(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    // This handler is registered on both kinds of console, so the choice is made here for each
    // request. The home page gets the same context and user data and sends its own answer; its
    // return value is ignored.
    if (!ConsoleOf(console).snmpOnly()) ConsoleOf(console).profile().home(context, console);
    return 0;
}

namespace {

// The returned text goes unescaped into an XML attribute and an HTML cell, so a new text must be
// free of markup characters. States 5 and 16 read alike, and a number without a case shows as
// Unknown.
const char* ThreadStateText(int32_t state)
{
    switch (state) {
        case 3: return "Idle";
        case 5:
        case 16: return "Handle Request";
        case 6: return "Request Done";
        case 1: return "Starting";
        case 2: return "Exiting";
        case 4: return "Getting Info";
        case 7: return "Disconnected";
        default: return "Unknown";
    }
}

}  // namespace

// Takes the settings and the thread list once, then renders that list either as XML elements or as
// an HTML table. Thread names are escaped in both forms; the counts and state texts need no
// escaping.
uint32_t HTTPDisplayCSThreads(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    ConsoleAgentState& agent = ConsoleOf(console).agent();
    const ConsoleSettings settings = agent.Settings();
    const std::vector<ConsoleThread> threads = agent.Threads();
    // Idle threads (state 3) and negative times have no elapsed time to show. State 5 with 12
    // seconds shows 12; state 3 with 12 seconds, or state 5 with -1, shows none.
    const auto elapsed = [](const ConsoleThread& t) { return t.state != 3 && t.secondsElapsed >= 0; };
    if (ConsoleWantsXml(context)) {
        std::string xml = HTTPWriteXmlHead(settings);
        for (const ConsoleThread& t : threads) {
            xml += "\t\t<TCP_CS_THREAD" + XmlAttribute("name", t.name) + " requests=\"" + std::to_string(t.requests) +
                   "\" state=\"" + ThreadStateText(t.state) + "\"";
            // In XML the attribute is left out when there is no time, so a reader must treat it as
            // optional.
            if (elapsed(t)) xml += " timeElapsed=\"" + std::to_string(t.secondsElapsed) + "\"";
            xml += "/>\r\n";
        }
        ConsoleSend(context, xml + HTTPWriteXmlTail());
        return 0;
    }
    std::string html = HTTPWritePageHead(settings, 0, "C/S Handler Threads", "", -1);
    html += TableHead(settings, "C/S Handler Threads", {"Threads", "Request count", "State", "Time Elapsed (Secs)"});
    for (const ConsoleThread& t : threads) {
        // The HTML row keeps its fourth cell even without a time, only empty, so it still matches
        // the four column headings.
        html += "<tr><td>" + HtmlEscape(t.name) + "</td><td>" + std::to_string(t.requests) + "</td><td>" +
                ThreadStateText(t.state) + "</td><td>" + (elapsed(t) ? std::to_string(t.secondsElapsed) : "") +
                "</td></tr>\n";
    }
    ConsoleSend(context, html + HTTPWriteHtmlTail());
    return 0;
}

// Returns the page instead of sending it, so a caller can pass notices to show above the tables.
// HTTPCallBackSettings passes none.
std::string ConsoleSettingsPage(WebConsole& console, const std::vector<std::string>& notices)
{
    ConsoleAgentState& agent = console.agent();
    const ConsoleSettings s = agent.Settings();
    // The log rows come from the event log itself, not from the agent's settings in s.
    const ConsoleLogSettings logSettings = ReadLogSettings(agent.EventLog());
    const uint32_t disk = logSettings.diskLogging, maxSize = logSettings.maxSizeMb;
    const uint16_t level = logSettings.level, maxAge = logSettings.maxAgeDays;
    // The buffer starts zeroed and is cut at its first zero byte after the call. Without an event
    // log nothing is written to it, so the path comes out empty and its row stays blank.
    std::string logPath(4096, '\0');
    if (MM_VOID log = agent.EventLog()) ZdpLogGetPath(log, logPath.data());
    logPath.resize(std::strlen(logPath.c_str()));
    std::string rows;
    // Adds a full-width heading row. The link wraps the title first, then the anchor is put in
    // front of it, so either may be given without the other. Title, anchor and link go in
    // unescaped and must be literals.
    const auto heading = [&rows](const std::string& title, const char* anchor = nullptr, const char* link = nullptr) {
        std::string shown = link ? "<a href=\"" + std::string(link) + "\">" + title + "</a>" : title;
        if (anchor) shown = "<a name=\"" + std::string(anchor) + "\"></a>" + shown;
        rows += "<tr bgcolor=\"#D9D9CB\"><td colspan=\"2\"><b>" + shown + "</b></td></tr>\n";
    };
    // Only the value is escaped, since it may come from configuration; the label goes in as it is
    // and must be a literal.
    const auto row = [&rows](const char* label, const std::string& value) {
        rows += std::string("<tr><td align=\"right\">") + label + "</td><td>" + HtmlEscape(value) + "</td></tr>\n";
    };
    const auto blank = [&rows] { rows += "<tr><td colspan=\"2\">&nbsp;</td></tr>\n"; };
    // Only levels 2 and 3 have a name of their own; anything else, such as 1 or 7, shows as
    // Normal.
    const char* levelText = level == 2 ? "Verbose" : level == 3 ? "Diagnostic" : "Normal";
    heading("General");
    row("Object DN:", s.objectDn);
    row("Parent DN:", s.parentDn);
    row("Description:", s.description);
    row("Version:", s.version);
    row("IP/DNS Address:", s.address);
    row("Bind to IP/DNS Address:", EnabledText(s.bindToAddress));
    row("Port:", std::to_string(s.port));
    row("Work Path:", s.workPath);
    // The link row spans both columns and bypasses the row helper, which would escape its markup.
    if (console.profile().maintenanceLink)
        rows += "<tr><td colspan=\"2\"><a href=\"arcactions\">Archive Maintenance</a></td></tr>\n";
    blank();
    heading("Security");
    row("Use SSL:", EnabledText(s.useSsl));
    row("SSL Certificate Path:", s.sslCertificatePath);
    row("SSL Certificate File:", s.sslCertificateFile);
    row("SSL Key File:", s.sslKeyFile);
    row("Use SNMP:", EnabledText(s.useSnmp));
    blank();
    // The heading is the target of links to the logfiles anchor and itself leads to logsettings, a
    // page the shared routes in console_server.cpp register.
    heading("Event Log", "logfiles", "logsettings");
    row("Log to disk:", EnabledText(disk != 0));
    row("Log Level:", levelText);
    row("Log Max Age:", std::to_string(maxAge));
    row("Log Max Size:", std::to_string(maxSize));
    row("Log Path:", logPath);
    blank();
    heading("Web Console");
    row("WebConsole Port:", std::to_string(s.webPort));
    row("WebConsole SSL:", EnabledText(s.webSsl));
    // Notices are gathered apart from the other rows because they go above the page title. Each is
    // escaped, so a notice may repeat text a user typed; with no notices nothing is added.
    std::string said;
    for (const std::string& notice : notices)
        said += "<tr><td colspan=\"2\"><font color=\"#CC0000\"><b>" + HtmlEscape(notice) +
                "</b></font></td></tr>\n";
    return HTTPWritePageHead(s, 0, "Configuration", "", 2) + PageTable(s) + said +
           "<tr><td colspan=\"2\"><b>Agent Configuration</b></td></tr>\n" +
           rows + HTTPWriteHtmlTail();
}

// The XML bit has to be cleared before the page is sent, because ConsoleSend works from the same
// context.
uint32_t HTTPCallBackSettings(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    HtmlOnly(context);
    ConsoleSend(context, ConsoleSettingsPage(ConsoleOf(console)));
    return 0;
}

// The two forms have different sources: XML reports what uname returns now, HTML shows the
// description the agent supplies.
uint32_t HTTPCallDisplayMachine(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    ConsoleAgentState& agent = ConsoleOf(console).agent();
    const ConsoleSettings settings = agent.Settings();
    if (ConsoleWantsXml(context)) {
        // This line stands unless uname succeeds, so the SERVER element has a version child even
        // when the system call fails.
        std::string line = "\t\t<SERVER_OS_VERSION value=\"UNKNOWN\"/>\r\n";
        struct utsname names {};
        if (uname(&names) == 0) {
            line = "\t\t<SERVER_OS_VERSION" + XmlAttribute("value", names.sysname) + XmlAttribute("kernel", names.release) +
                   XmlAttribute("version", names.version) + "/>\r\n";
        }
        ConsoleSend(context, HTTPWriteXmlHead(settings) + "\t<SERVER>\r\n" + line + "\t</SERVER>\r\n" +
                                 HTTPWriteXmlTail());
        return 0;
    }
    ConsoleSend(context, HTTPWritePageHead(settings, 0, "Environment", "", 3) + PageTable(settings) +
                             "<tr bgcolor=\"#D9D9CB\"><td><b>OS Data</b></td></tr>\n<tr><td>" +
                             HtmlEscape(agent.OsDescription()) + "</td></tr>\n" + HTTPWriteHtmlTail());
    return 0;
}
