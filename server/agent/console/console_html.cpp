// Web console page writing.
#include "server/agent/console/console_html.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "server/base/event_log.h"
#include "server/base/xml_scanner.h"

namespace {

// Turns console data into page text: escaped values, the HTML and XML frames, table rows and the
// status lines of the home page. A page is put together by calling the functions in document
// order, head first, then tables or elements, then the matching tail; the only state kept between
// calls is the text and row stripe inside a HomeTable. String values in the XML helpers are
// escaped, but table headings, labels and cells go in as given, so a caller must escape outside
// text before passing it there. Two further functions read numbers back from the request's query
// text and map bad input to 0 or -1.
struct MenuHeading {
    const char* text;
    const char* url;
    int index;
};

// The index is compared with the menuIndex a page passes to HTTPWritePageHead. Entries count from
// 1 because 0 there leaves the whole menu out.
constexpr MenuHeading g_HTMLMenuHeadings[] = {
    {"Status", "/home", 1},
    {"Configuration", "/settings", 2},
    {"Environment", "/server", 3},
    {"Log Files", "/eventlog", 4},
};

}  // namespace

std::string HtmlEscape(std::string_view text)
{
    std::string out;
    XmlAppendText(&out, text);
    return out;
}

// Tests one bit of the accept mask, so a request that takes XML among other types gets XML.
bool ConsoleWantsXml(const HTTPCONTEXT_ENG* context)
{
    return (context->accept & HTTP_ACCEPT_XML) != 0;
}

RESULT ConsoleSend(HTTPCONTEXT_ENG* context, const std::string& text)
{
    // Empty text counts as sent without calling the engine. The log search relies on this when a
    // file has no matching line.
    if (text.empty()) return 0;
    return ZdpHttpStream(context, text.data(), uint32_t(text.size()));
}

// The title table is opened and closed here, while body stays open for the tail. extraHead goes in
// unescaped, so it has to be finished markup.
std::string HTTPWritePageHead(const ConsoleSettings& settings, int refreshSeconds, const std::string& titleSuffix,
                              const std::string& extraHead, int menuIndex)
{
    std::string name = settings.displayName;
    // With the display name "A", the name text "B" and the suffix "Status", the browser title
    // reads "A - B Status" and the title bar "A - B". An empty name text leaves out the dash.
    if (!settings.nameText.empty()) name += " - " + settings.nameText;
    std::string page = "<html><head><title>" + HtmlEscape(name + " " + titleSuffix) + "</title>\n";
    if (refreshSeconds > 0)
        page += "<meta http-equiv=\"Refresh\" content=\"" + std::to_string(refreshSeconds) + "\">\n";
    page += extraHead;
    page += "</head>\n<body bgcolor=\"#FFFFFF\"><basefont face=\"Arial,Helvetica,Univers,Zurich BT\">\n"
            "<table width=\"" +
            HtmlEscape(settings.pageWidth) +
            "\" cellspacing=\"0\" cellpadding=\"4\"><tr><td bgcolor=\"#000000\">"
            "<font color=\"#FFFFFF\"><b>" +
            HtmlEscape(name) + "</b></font></td></tr>\n";
    if (menuIndex != 0) {
        page += "<tr><td>";
        bool first = true;
        for (const MenuHeading& heading : g_HTMLMenuHeadings) {
            if (!first) page += " | ";
            first = false;
            if (heading.index == menuIndex)
                page += std::string("<font color=\"#C82700\"><b>") + heading.text + "</b></font>";
            else
                page += std::string("<a href=\"") + heading.url + "\">" + heading.text + "</a>";
        }
        page += "</td></tr>\n";
    }
    // Basic authentication sends the password in Base64 on every request: say so while it is not under TLS.
    if (!settings.credentials.empty() && !(settings.webSsl && settings.sslKernel != nullptr))
        page += "<tr><td><font color=\"#C82700\">This console does not use SSL: its password crosses the network "
                "in Base64, readable by anyone who can see the traffic. Turn on the web console's SSL "
                "(-httpssl=enable).</font></td></tr>\n";
    page += "</table>\n";
    return page;
}

// The table closed here is the one begun by PageTable or TableHead, which only open it.
std::string HTTPWriteHtmlTail()
{
    return "</table></body></html>\r\n";
}

// Leaves its three elements open, and HTTPWriteXmlTail closes them in reverse order. The two must
// be changed as a pair to keep the document well formed.
std::string HTTPWriteXmlHead(const ConsoleSettings& settings)
{
    return "<?xml version=\"1.0\"?>\r\n<Varden>\r\n<QUILLPOST>\r\n\t<AGENT name=\"" + HtmlEscape(settings.xmlAgentName) +
           "\" version=\"" + HtmlEscape(settings.version) + "\" >\r\n";
}

std::string HTTPWriteXmlTail()
{
    return "\t</AGENT>\r\n</QUILLPOST>\r\n</Varden>\r\n";
}

std::string XmlValueLine(const char* name, const std::string& value)
{
    return std::string("\t\t\t<") + name + " value=\"" + HtmlEscape(value) + "\" />\r\n";
}

// Differs from StatusLine by one blank before the closing slash, so swapping the two changes the
// bytes a client receives.
std::string XmlValueLine(const char* name, uint64_t value)
{
    return std::string("\t\t\t<") + name + " value=\"" + std::to_string(value) + "\" />\r\n";
}

// The settings form and ApplyLogSettings both read through here, so they start from the same
// values. A null log skips the getters and keeps the defaults.
ConsoleLogSettings ReadLogSettings(MM_VOID log)
{
    ConsoleLogSettings settings;
    if (log) {
        ZdpLogGetDiskLogging(log, &settings.diskLogging);
        ZdpLogGetLevel(log, &settings.level);
        ZdpLogGetMaxAge(log, &settings.maxAgeDays);
        ZdpLogGetMaxSize(log, &settings.maxSizeMb);
    }
    return settings;
}

std::string PageTable(const ConsoleSettings& settings)
{
    return "<table width=\"" + HtmlEscape(settings.pageWidth) + "\" cellspacing=\"0\" cellpadding=\"3\">\n";
}

std::string TableHead(const ConsoleSettings& settings, const std::string& heading,
                      std::initializer_list<const char*> columns)
{
    // The heading's span comes from the number of titles, so four columns give colspan 4 and a
    // title can be added without touching this line.
    std::string html = PageTable(settings) + "<tr bgcolor=\"#D9D9CB\"><td colspan=\"" + std::to_string(columns.size()) +
                       "\"><b>" + heading + "</b></td></tr>\n<tr>";
    for (const char* column : columns) html += std::string("<td><b>") + column + "</b></td>";
    return html + "</tr>\n";
}

std::string XmlAttribute(const char* name, const std::string& value)
{
    return std::string(" ") + name + "=\"" + HtmlEscape(value) + "\"";
}

std::string StatusLine(const char* name, uint64_t value)
{
    return std::string("\t\t\t<") + name + " value=\"" + std::to_string(value) + "\"/>\r\n";
}

void HomeTable::Heading(const std::string& title, const std::string& column1, const std::string& column2)
{
    html_ += "<tr bgcolor=\"#D9D9CB\"><td><b>" + title + "</b></td><td align=\"right\"><b>" + column1 +
             "</b></td><td align=\"right\"><b>" + column2 + "</b></td></tr>\n";
    // Each section starts its stripes afresh, so the first row under a heading is white.
    odd_ = false;
}

// Passes the number on as text with an empty third cell, so rows of both overloads have three
// cells and share one stripe sequence.
void HomeTable::Row(const std::string& label, uint64_t value, const char* link)
{
    Row(label, std::to_string(value), "", link);
}

void HomeTable::Row(const std::string& label, const std::string& value, const std::string& second, const char* link)
{
    // Only the label becomes the link, not the value. A null link leaves the label as plain text.
    const std::string shown = link ? "<a href=\"" + std::string(link) + "\">" + label + "</a>" : label;
    html_ += std::string("<tr bgcolor=\"") + (odd_ ? "#F5F5EC" : "#FFFFFF") + "\"><td>" + shown +
             "</td><td align=\"right\">" + value + "</td><td align=\"right\">" + second + "</td></tr>\n";
    odd_ = !odd_;
}

int64_t ConsoleUptime(ConsoleAgentState& agent)
{
    // The system clock can be set back after the agent started; the lower bound of 0 then keeps
    // negative days and hours off the page.
    return std::max<int64_t>(0, int64_t(std::time(nullptr)) - int64_t(agent.StartTime()));
}

uint64_t QueueMegabytes(uint64_t kilobytes)
{
    // The division rounds down, so 3000 KB gives 2. For 512 KB it gives 0, which would read as an
    // empty queue, so 1 is returned; 0 KB stays 0.
    const uint64_t megabytes = kilobytes / 1024;
    return megabytes == 0 && kilobytes > 0 ? 1 : megabytes;
}

std::string HomeXmlStart(const ConsoleSettings& settings, const char* element, const ConsoleCounters& counters,
                         const ConsoleTcpStatus& tcp, int64_t uptime)
{
    // Hours and minutes are what remains after the larger unit: 93784 seconds give 1 day, 2 hours
    // and 3 minutes, and the last 4 seconds are dropped.
    const int64_t days = uptime / 86400, hours = uptime / 3600 % 24, minutes = uptime / 60 % 60;
    // With 10 handlers and 4 busy this gives 6. Should the busy count read above the total, the
    // unsigned result would wrap to a huge number, so it is set to 0.
    const uint32_t available = tcp.handlerThreads > tcp.busyThreads ? tcp.handlerThreads - tcp.busyThreads : 0;
    std::string xml = HTTPWriteXmlHead(settings) + "\t\t<" + element + ">\r\n";
    xml += "\t\t\t<UPTIME days=\"" + std::to_string(days) + "\" hours=\"" + std::to_string(hours) + "\" minutes=\"" +
           std::to_string(minutes) + "\"/>\r\n";
    xml += "\t\t\t<AGENT_NAME" + XmlAttribute("name", settings.objectDn) + " />\r\n";
    xml += StatusLine("STATUS_USERS_TOTAL", counters.currentUsers);
    xml += StatusLine("STATUS_USERS_PEAK", counters.peakUsers);
    xml += StatusLine("STATUS_PHYSICAL_CONN", tcp.physicalConnections);
    xml += "\t\t\t<STATUS_THREAD_CS_COUNT total=\"" + std::to_string(tcp.handlerThreads) + "\" busy=\"" +
           std::to_string(tcp.busyThreads) + "\"/>\r\n";
    xml += StatusLine("STATUS_AVAILABLE_CS_THREAD", available);
    xml += StatusLine("STATUS_TOTAL_CS_REQUEST", tcp.requestsHandled);
    xml += StatusLine("STATUS_CS_REQUESTS_PENDING", tcp.requestsPending);
    return xml;
}

std::string HomeXmlDirectory(const ConsoleDirectoryStatus& directory)
{
    return StatusLine("STATUS_DIRECTORY_MAX_CONN", directory.Maximum()) +
           StatusLine("STATUS_DIRECTORY_ACTIVE_CONN", directory.Active()) +
           StatusLine("STATUS_DIRECTORY_AVAIL_CONN", directory.Available()) +
           StatusLine("STATUS_DIRECTORY_UNUSABLE", directory.unusable);
}

void HomeHtmlStart(HomeTable& table, const ConsoleCounters& counters, const ConsoleTcpStatus& tcp, int64_t uptime)
{
    // Hours and minutes take at most two digits for the non-negative uptime that ConsoleUptime
    // gives, so the heading fits even with a 19-digit day count.
    char heading[96];
    std::snprintf(heading, sizeof heading, "      Up Time: %lli Days %lli Hrs %lli Mins   ", (long long)(uptime / 86400),
                  (long long)(uptime / 3600 % 24), (long long)(uptime / 60 % 60));
    table.Heading(heading, "Total");
    // The label links to the connections page only while there is someone to list.
    table.Row("Current Users", counters.currentUsers, counters.currentUsers ? "conns" : nullptr);
    table.Row("Peak Users", counters.peakUsers);
    table.Row("Physical Connections", tcp.physicalConnections);
    table.Heading("Thread Status", "Total", "Busy");
    table.Row("C/S Handler Threads", std::to_string(tcp.handlerThreads), std::to_string(tcp.busyThreads),
              "csthrd/tcp");
}

void HomeHtmlDirectory(HomeTable& table, const ConsoleDirectoryStatus& directory)
{
    table.Heading("Directory Status", "Total");
    table.Row("Maximum Connections", directory.Maximum());
    table.Row("Active Connections", directory.Active());
    table.Row("Available Connections", directory.Available());
    table.Row("Unusable Connections", directory.unusable);
}

uint32_t ConsoleQueryOffset(const HTTPCONTEXT_ENG* context)
{
    char value[16] = {};
    if (ZdpHttpGetFormValueOccurence(context->query.c_str(), "queryOffset", 0, value, sizeof value) != 0) return 0;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(value, &end, 10);
    // Text without digits, trailing characters as in "12x" and numbers beyond 32 bits all give 0,
    // the first page. Without the range check 4294967301 would be cut to 5 where unsigned long has
    // 64 bits.
    return end != value && *end == '\0' && parsed <= UINT32_MAX ? uint32_t(parsed) : 0;
}

std::string ConsoleNextPageRow(int columns, uint32_t offset, uint32_t shown, bool more)
{
    const std::string cell = "<tr><td colspan=\"" + std::to_string(columns) + "\">";
    // The sum is made in 64 bits so that it cannot wrap. From 4294967290 with 100 shown the link
    // carries 4294967390, which ConsoleQueryOffset turns into 0 and so into the first page.
    if (more)
        return cell + "<a href=\"/conns?queryOffset=" + std::to_string(uint64_t(offset) + shown) +
               "\">Display Next</a></td></tr>\n";
    return cell + "<a href=\"/conns\">Display From Start</a></td></tr>\n";
}

// The result -1 stands for a missing, empty, malformed or out-of-range value alike, so low must be
// 0 or more. A caller that has to tell a missing field from a bad one asks HasForm as well.
long ConsoleFormNumber(const HTTPCONTEXT_ENG* context, const char* name, long low, long high)
{
    char text[16] = {};
    if (ZdpHttpGetFormValueOccurence(context->query.c_str(), name, 0, text, sizeof text) != 0 || text[0] == '\0')
        return -1;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Empty text has already returned, so text without digits leaves `end` on a character that is
    // not the terminator and fails here too. For the range 1 to 90, "30" gives 30 while "91" and
    // "30d" give -1.
    if (*end != '\0' || value < low || value > high) return -1;
    return value;
}
