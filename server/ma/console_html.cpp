// Web console page writing.
#include "server/ma/console_html.h"

#include "server/base/event_log.h"
#include "server/base/xml_scanner.h"

namespace {

// Builds the web console's HTML and XML as strings and sends finished text to the HTTP engine. A
// page is put together from a head, its own rows and a tail; head and tail open and close the
// outer elements for each other, so they belong together and in that order. Text values of XML
// attributes pass through the one escaping function, while headings, labels and extra head markup
// go in as they are given. A HomeTable gathers rows and remembers the next background colour
// between calls.
struct MenuHeading {
    const char* text;
    const char* url;
    int index;
};

constexpr MenuHeading g_HTMLMenuHeadings[] = {
    {"Status", "/home", 1},
    {"Configuration", "/settings", 2},
    {"Environment", "/server", 3},
    {"Log Files", "/eventlog", 4},
};

}  // namespace

// One escape serves HTML and XML alike: the result goes both between tags and inside double-quoted
// attributes, so a change in XmlAppendText reaches both uses.
std::string HtmlEscape(std::string_view text)
{
    std::string out;
    XmlAppendText(&out, text);
    return out;
}

bool ConsoleWantsXml(const HTTPCONTEXT_ENG* context)
{
    return (context->accept & HTTP_ACCEPT_XML) != 0;
}

RESULT ConsoleSend(HTTPCONTEXT_ENG* context, const std::string& text)
{
    // An empty text succeeds without a call to the engine. Any other length is passed as 32 bits,
    // so one text must stay below 4 GiB.
    if (text.empty()) return 0;
    return ZdpHttpStream(context, text.data(), uint32_t(text.size()));
}

// menuIndex picks the heading shown as red text instead of a link; 0 leaves the menu out, and a
// number no heading has, such as -1, shows every heading as a link. titleSuffix is escaped here,
// but extraHead is markup and goes in unchanged.
std::string HTTPWritePageHead(const ConsoleSettings& settings, int refreshSeconds, const std::string& titleSuffix,
                              const std::string& extraHead, int menuIndex)
{
    std::string name = settings.displayName;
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
    // The head's own table ends here, so a page has to open another one for its rows;
    // HTTPWriteHtmlTail closes that one.
    page += "</table>\n";
    return page;
}

std::string HTTPWriteHtmlTail()
{
    return "</table></body></html>\r\n";
}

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

std::string XmlValueLine(const char* name, uint64_t value)
{
    return std::string("\t\t\t<") + name + " value=\"" + std::to_string(value) + "\" />\r\n";
}

ConsoleLogSettings ReadLogSettings(MM_VOID log)
{
    ConsoleLogSettings settings;
    // Without a log the struct goes back with its initial values.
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

// The heading spans as many cells as there are columns, so four columns give colspan 4. The table
// stays open for the caller's rows, and heading and columns are not escaped here.
std::string TableHead(const ConsoleSettings& settings, const std::string& heading,
                      std::initializer_list<const char*> columns)
{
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
    // The first row after a heading is white again, however many rows came before.
    odd_ = false;
}

void HomeTable::Row(const std::string& label, uint64_t value, const char* link)
{
    Row(label, std::to_string(value), "", link);
}

void HomeTable::Row(const std::string& label, const std::string& value, const std::string& second, const char* link)
{
    // Label, value and second are written as markup, so plain text has to be escaped by the
    // caller.
    const std::string shown = link ? "<a href=\"" + std::string(link) + "\">" + label + "</a>" : label;
    html_ += std::string("<tr bgcolor=\"") + (odd_ ? "#F5F5EC" : "#FFFFFF") + "\"><td>" + shown +
             "</td><td align=\"right\">" + value + "</td><td align=\"right\">" + second + "</td></tr>\n";
    odd_ = !odd_;
}
