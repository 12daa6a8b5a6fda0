// Web console status pages: home, connections, handler threads, configuration and environment.
#include "server/ma/console_pages.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "server/base/event_log.h"
#include "server/ma/console_html.h"
#include "server/ma/console_server.h"

namespace {

// Answers the web console's page requests. A handler turns its user-data number back into the
// WebConsole, takes the figures it needs from the agent state into locals, and then writes an XML
// document or an HTML page from them. ConsoleWantsXml makes that choice; the configuration page
// has no XML form. Pages are built whole in a string and sent with one ConsoleSend call, between a
// head and the matching tail. The handlers keep nothing between requests, so the position in the
// list of sessions travels in the link to the next page.
WebConsole& ConsoleOf(uintptr_t console)
{
    return *reinterpret_cast<WebConsole*>(console);
}

std::string Attribute(const char* name, const std::string& value)
{
    // The leading space lets calls be chained straight after an element's name or after one
    // another.
    return std::string(" ") + name + "=\"" + HtmlEscape(value) + "\"";
}

// One status value of the home page's XML: an empty element with a value attribute.
std::string StatusLine(const char* name, uint64_t value)
{
    return std::string("\t\t\t<") + name + " value=\"" + std::to_string(value) + "\"/>\r\n";
}

// Home-page rows alternate their backgrounds.
class HomeTable {
public:
    // Resets the stripe, so the first row under each heading is white and the second is #F5F5EC.
    // An omitted column2 still writes its empty cell, which keeps the table at three cells a row.
    void Heading(const std::string& title, const std::string& column1, const std::string& column2 = "")
    {
        html_ += "<tr bgcolor=\"#D9D9CB\"><td><b>" + title + "</b></td><td align=\"right\"><b>" + column1 +
                 "</b></td><td align=\"right\"><b>" + column2 + "</b></td></tr>\n";
        odd_ = false;
    }
    // Formats the number and hands over to the text form; the empty second argument is what
    // selects that overload and leaves the third cell blank.
    void Row(const std::string& label, uint64_t value, const char* link = nullptr)
    {
        Row(label, std::to_string(value), "", link);
    }
    void Row(const std::string& label, const std::string& value, const std::string& second,
             const char* link = nullptr)
    {
        // A null link leaves the label as plain text. Label, value and second go in unescaped, so
        // they must already be valid markup.
        const std::string shown = link ? "<a href=\"" + std::string(link) + "\">" + label + "</a>" : label;
        html_ += std::string("<tr bgcolor=\"") + (odd_ ? "#F5F5EC" : "#FFFFFF") + "\"><td>" + shown +
                 "</td><td align=\"right\">" + value + "</td><td align=\"right\">" + second + "</td></tr>\n";
        odd_ = !odd_;
    }
    const std::string& html() const { return html_; }

private:
    // Holds rows only; the page that uses it must open and close the table around them.
    std::string html_;
    bool odd_ = false;
};

// Makes a page that exists only as HTML go out as HTML.
void HtmlOnly(HTTPCONTEXT_ENG* context)
{
    // Clears just the XML bit, so ConsoleWantsXml answers false for this request from here on and
    // the other accept bits stay.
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
    if (!ConsoleOf(console).snmpOnly()) HTTPCallBackHome(context, console);
    return 0;
}

uint32_t HTTPCallBackHome(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    ConsoleAgentState& agent = ConsoleOf(console).agent();
    const ConsoleSettings settings = agent.Settings();
    const ConsoleCounters counters = agent.Counters();
    const ConsoleTcpStatus tcp = agent.Tcp();
    const ConsoleDirectoryStatus directory = agent.Directory();
    const ConsoleArchiveStatus archive = agent.Archive();
    const uint32_t conferences = agent.CurrentConferences();
    // A start time later than the clock, as after the clock is set back, counts as an up time of 0
    // instead of going negative.
    const int64_t up = std::max<int64_t>(0, int64_t(std::time(nullptr)) - int64_t(agent.StartTime()));
    // Whole units, each less the part the larger unit already shows: 93784 seconds give 93784 /
    // 86400 = 1 day, 26 % 24 = 2 hours and 1563 % 60 = 3 minutes, with the last 4 seconds dropped.
    const int64_t days = up / 86400, hours = up / 3600 % 24, minutes = up / 60 % 60;
    // Both counts are unsigned, so the comparison comes first: 8 threads with 3 busy leave 5,
    // while a busy count above the total gives 0 where a plain subtraction would wrap to a huge
    // number.
    const uint32_t available = tcp.handlerThreads > tcp.busyThreads ? tcp.handlerThreads - tcp.busyThreads : 0;

    if (ConsoleWantsXml(context)) {
        std::string xml = HTTPWriteXmlHead(settings) + "\t\t<STATUS_QPMA>\r\n";
        xml += "\t\t\t<UPTIME days=\"" + std::to_string(days) + "\" hours=\"" + std::to_string(hours) +
               "\" minutes=\"" + std::to_string(minutes) + "\"/>\r\n";
        xml += "\t\t\t<AGENT_NAME" + Attribute("name", settings.objectDn) + " />\r\n";
        xml += StatusLine("STATUS_USERS_TOTAL", counters.currentUsers);
        xml += StatusLine("STATUS_USERS_PEAK", counters.peakUsers);
        xml += StatusLine("STATUS_PHYSICAL_CONN", tcp.physicalConnections);
        xml += "\t\t\t<STATUS_THREAD_CS_COUNT total=\"" + std::to_string(tcp.handlerThreads) + "\" busy=\"" +
               std::to_string(tcp.busyThreads) + "\"/>\r\n";
        xml += StatusLine("STATUS_AVAILABLE_CS_THREAD", available);
        xml += StatusLine("STATUS_TOTAL_CS_REQUEST", tcp.requestsHandled);
        xml += StatusLine("STATUS_CS_REQUESTS_PENDING", tcp.requestsPending);
        xml += StatusLine("STATUS_CONVERSATIONS_CURRENT", conferences);
        xml += StatusLine("STATUS_CONVERSATIONS_TOTAL", counters.conversations);
        xml += StatusLine("STATUS_MESSAGES_TOTAL", counters.messages);
        xml += StatusLine("STATUS_QUERIES_TOTAL", counters.queries);
        xml += StatusLine("STATUS_SESSIONS_TRANSFERRED", counters.sessionsTransferred);
        xml += StatusLine("STATUS_DIRECTORY_MAX_CONN", directory.Maximum());
        xml += StatusLine("STATUS_DIRECTORY_ACTIVE_CONN", directory.Active());
        xml += StatusLine("STATUS_DIRECTORY_AVAIL_CONN", directory.Available());
        xml += StatusLine("STATUS_DIRECTORY_UNUSABLE", directory.unusable);
        xml += StatusLine("STATUS_ARCHIVE_QUEUE", archive.queueEntries);
        xml += StatusLine("STATUS_ARCHIVE_QUEUE_SIZE", archive.queueKilobytes);
        xml += StatusLine("STATUS_ARCHIVE_HELD", archive.heldRecords);
        xml += StatusLine("STATUS_LOG_MAX_CONFERENCE_TOTAL", archive.maxPerConference);
        xml += StatusLine("STATUS_LOG_MAX_TOTAL", archive.maxTotal);
        xml += StatusLine("STATUS_LOG_CURRENT_TOTAL", archive.currentTotal);
        xml += "\t\t</STATUS_QPMA>\r\n" + HTTPWriteXmlTail();
        ConsoleSend(context, xml);
        return 0;
    }

    // The XML above reports kilobytes as read; this page shows megabytes. Division rounds down, so
    // 2560 KB shows as 2. A queue that holds something but less than 1024 KB would show as 0 and
    // look empty, so it is raised to 1.
    uint64_t queueMb = archive.queueKilobytes / 1024;
    if (queueMb == 0 && archive.queueKilobytes > 0) queueMb = 1;
    char uptime[96];
    std::snprintf(uptime, sizeof uptime, "      Up Time: %lli Days %lli Hrs %lli Mins   ", (long long)days,
                  (long long)hours, (long long)minutes);
    HomeTable table;
    table.Heading(uptime, "Total");
    // The link to the session list appears only while the count of current users is not 0.
    table.Row("Current Users", counters.currentUsers, counters.currentUsers ? "conns" : nullptr);
    table.Row("Peak Users", counters.peakUsers);
    table.Row("Physical Connections", tcp.physicalConnections);
    table.Heading("Thread Status", "Total", "Busy");
    table.Row("C/S Handler Threads", std::to_string(tcp.handlerThreads), std::to_string(tcp.busyThreads),
              "csthrd/tcp");
    table.Row("Event Worker Threads", "0", "0");
    table.Heading("Statistics", "Total");
    table.Row("C/S Requests", counters.csRequests);
    table.Row("C/S Requests Pending", tcp.requestsPending);
    table.Row("Current Conversations/Conferences", conferences);
    table.Row("Total Conversations/Conferences", counters.conversations);
    table.Row("Total Messages", counters.messages);
    table.Row("Total Queries", counters.queries);
    table.Row("Total Sessions Transferred", counters.sessionsTransferred);
    table.Heading("Directory Status", "Total");
    table.Row("Maximum Connections", directory.Maximum());
    table.Row("Active Connections", directory.Active());
    table.Row("Available Connections", directory.Available());
    table.Row("Unusable Connections", directory.unusable);
    table.Heading("Archive Status", "Total");
    table.Row("Archive Queue", archive.queueEntries);
    table.Row("Archive Queue Size (MB)", queueMb);
    table.Row("Records Held in Memory", archive.heldRecords);
    table.Row("Maxiumum memory per conference", archive.maxPerConference);
    table.Row("Current total memory usage", archive.currentTotal);
    ConsoleSend(context, HTTPWritePageHead(settings, 60, "Status", "", 1) +
                             "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"3\">\n" + table.html() +
                             HTTPWriteHtmlTail());
    return 0;
}

uint32_t HTTPDisplayUsers(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    // Sessions per page, and also the step the Display Next link adds: offset 0 leads to 100, then
    // 200.
    constexpr uint32_t kPage = 100;
    ConsoleAgentState& agent = ConsoleOf(console).agent();
    const ConsoleSettings settings = agent.Settings();
    char value[16] = {};
    uint32_t offset = 0;
    if (ZdpHttpGetFormValueOccurence(context->query.c_str(), "queryOffset", 0, value, sizeof value) == 0) {
        char* end = nullptr;
        const unsigned long parsed = std::strtoul(value, &end, 10);
        // Only a text that is a number to its end and fits 32 bits counts. An empty value leaves
        // end at value, "12x" leaves it on the x, and 4294967296 is over the limit; in each case
        // the list starts at 0.
        if (end != value && *end == '\0' && parsed <= UINT32_MAX) offset = uint32_t(parsed);
    }
    // Stays false unless Sessions sets it, and then the HTML page offers the way back to the start
    // instead of a next page.
    bool more = false;
    const std::vector<ConsoleSession> sessions = agent.Sessions(offset, kPage, &more);

    if (ConsoleWantsXml(context)) {
        std::string xml = HTTPWriteXmlHead(settings);
        // The XML list has no mark for further sessions, so a reader has to ask for the next
        // queryOffset itself.
        for (const ConsoleSession& s : sessions) {
            xml += "\t\t<USER_CONN" + Attribute("user", s.user) + Attribute("address", s.address) +
                   Attribute("loginTime", s.loginTime) + Attribute("useragent", s.userAgent) +
                   Attribute("clientRelease", s.clientRelease) + "/>\r\n";
        }
        ConsoleSend(context, xml + HTTPWriteXmlTail());
        return 0;
    }
    // -1 matches no menu heading, so all four stay links; a refresh of 0 writes no reload tag.
    std::string html = HTTPWritePageHead(settings, 0, "User Connections", "", -1);
    html += TableHead("User Connections", {"User Id", "IP Address", "Logged In", "Client Release"});
    bool odd = false;
    for (const ConsoleSession& s : sessions) {
        html += std::string("<tr bgcolor=\"") + (odd ? "#F5F5EC" : "#FFFFFF") + "\"><td>" + HtmlEscape(s.user) +
                "</td><td>" + HtmlEscape(s.address) + "</td><td>" + HtmlEscape(s.loginTime) + "</td><td>" +
                HtmlEscape(s.userAgent) + "</td></tr>\n";
        odd = !odd;
    }
    if (more)
        html += "<tr><td colspan=\"4\"><a href=\"/conns?queryOffset=" + std::to_string(offset + kPage) +
                "\">Display Next</a></td></tr>\n";
    else
        html += "<tr><td colspan=\"4\"><a href=\"/conns\">Display From Start</a></td></tr>\n";
    ConsoleSend(context, html + HTTPWriteHtmlTail());
    return 0;
}

namespace {

// States 5 and 16 read the same to a user, and a number not listed gives Unknown. The texts are
// literals without markup characters, so the handler can write them unescaped.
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

uint32_t HTTPDisplayCSThreads(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    ConsoleAgentState& agent = ConsoleOf(console).agent();
    const ConsoleSettings settings = agent.Settings();
    const std::vector<ConsoleThread> threads = agent.Threads();
    // State 3 is Idle in ThreadStateText. An idle thread or a negative count has no time to show:
    // the XML leaves the attribute out and the HTML cell stays empty, which keeps a missing time
    // apart from 0 seconds.
    const auto elapsed = [](const ConsoleThread& t) { return t.state != 3 && t.secondsElapsed >= 0; };
    if (ConsoleWantsXml(context)) {
        std::string xml = HTTPWriteXmlHead(settings);
        for (const ConsoleThread& t : threads) {
            xml += "\t\t<TCP_CS_THREAD" + Attribute("name", t.name) + " requests=\"" + std::to_string(t.requests) +
                   "\" state=\"" + ThreadStateText(t.state) + "\"";
            if (elapsed(t)) xml += " timeElapsed=\"" + std::to_string(t.secondsElapsed) + "\"";
            xml += "/>\r\n";
        }
        ConsoleSend(context, xml + HTTPWriteXmlTail());
        return 0;
    }
    std::string html = HTTPWritePageHead(settings, 0, "C/S Handler Threads", "", -1);
    html += TableHead("C/S Handler Threads", {"Threads", "Request count", "State", "Time Elapsed (Secs)"});
    for (const ConsoleThread& t : threads) {
        html += "<tr><td>" + HtmlEscape(t.name) + "</td><td>" + std::to_string(t.requests) + "</td><td>" +
                ThreadStateText(t.state) + "</td><td>" + (elapsed(t) ? std::to_string(t.secondsElapsed) : "") +
                "</td></tr>\n";
    }
    ConsoleSend(context, html + HTTPWriteHtmlTail());
    return 0;
}

// Collects the rows first through small lambdas that append to the same string, so the order of
// the calls is the order on the page, and puts head and tail around them at the end. Returns the
// page unsent, leaving the sending to the caller.
std::string ConsoleSettingsPage(WebConsole& console)
{
    ConsoleAgentState& agent = console.agent();
    const ConsoleSettings s = agent.Settings();
    const ConsoleLogSettings logSettings = ReadLogSettings(agent.EventLog());
    const uint32_t disk = logSettings.diskLogging, maxSize = logSettings.maxSizeMb;
    const uint16_t level = logSettings.level, maxAge = logSettings.maxAgeDays;
    // Zero-filled, so without a log the first byte ends the text and the path row comes out empty.
    // With one, the resize below cuts the 4096 bytes down to the text before its terminator.
    std::string logPath(4096, '\0');
    if (MM_VOID log = agent.EventLog()) ZdpLogGetPath(log, logPath.data());
    logPath.resize(std::strlen(logPath.c_str()));
    std::string rows;
    // The title goes in as markup and may carry both a link and a named anchor; the anchor is put
    // in front, so a URL ending in #logfiles jumps to the Event Log rows.
    const auto heading = [&rows](const std::string& title, const char* anchor = nullptr, const char* link = nullptr) {
        std::string shown = link ? "<a href=\"" + std::string(link) + "\">" + title + "</a>" : title;
        if (anchor) shown = "<a name=\"" + std::string(anchor) + "\"></a>" + shown;
        rows += "<tr bgcolor=\"#D9D9CB\"><td colspan=\"2\"><b>" + shown + "</b></td></tr>\n";
    };
    // Only the value is escaped, as it can hold configured text; the labels passed here are
    // literals.
    const auto row = [&rows](const char* label, const std::string& value) {
        rows += std::string("<tr><td align=\"right\">") + label + "</td><td>" + HtmlEscape(value) + "</td></tr>\n";
    };
    const auto blank = [&rows] { rows += "<tr><td colspan=\"2\">&nbsp;</td></tr>\n"; };
    // 2 and 3 have names of their own; 0, 1 and anything above 3 show as Normal.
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
    blank();
    heading("Security");
    row("Use SSL:", EnabledText(s.useSsl));
    row("SSL Certificate Path:", s.sslCertificatePath);
    row("SSL Certificate File:", s.sslCertificateFile);
    row("SSL Key File:", s.sslKeyFile);
    row("Use SNMP:", EnabledText(s.useSnmp));
    blank();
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
    return HTTPWritePageHead(s, 0, "Configuration", "", 2) +
           "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"3\">\n<tr><td colspan=\"2\"><b>Agent "
           "Configuration</b></td></tr>\n" +
           rows + HTTPWriteHtmlTail();
}

uint32_t HTTPCallBackSettings(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    // Done before anything is written, so whatever looks at the accept bits while the reply goes
    // out sees an HTML request.
    HtmlOnly(context);
    ConsoleSend(context, ConsoleSettingsPage(ConsoleOf(console)));
    return 0;
}

uint32_t HTTPCallDisplayMachine(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    ConsoleAgentState& agent = ConsoleOf(console).agent();
    const ConsoleSettings settings = agent.Settings();
    if (ConsoleWantsXml(context)) {
        // Stays in the document if uname fails, so the SERVER element still has its version line.
        std::string line = "\t\t<SERVER_OS_VERSION value=\"UNKNOWN\"/>\r\n";
        struct utsname names {};
        if (uname(&names) == 0) {
            line = "\t\t<SERVER_OS_VERSION" + Attribute("value", names.sysname) + Attribute("kernel", names.release) +
                   Attribute("version", names.version) + "/>\r\n";
        }
        ConsoleSend(context, HTTPWriteXmlHead(settings) + "\t<SERVER>\r\n" + line + "\t</SERVER>\r\n" +
                                 HTTPWriteXmlTail());
        return 0;
    }
    ConsoleSend(context, HTTPWritePageHead(settings, 0, "Environment", "", 3) +
                             "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"3\">\n<tr bgcolor=\"#D9D9CB\">"
                             "<td><b>OS Data</b></td></tr>\n<tr><td>" +
                             HtmlEscape(agent.OsDescription()) + "</td></tr>\n" + HTTPWriteHtmlTail());
    return 0;
}
