// The home and connections pages both agents serve, each in its own layout.
#include "server/agent/console/console_home.h"

#include <string>

#include "server/agent/console/console_html.h"
#include "server/agent/console/console_server.h"

// Builds the status page and the connections page from readings of the agent's state and answers
// as XML or HTML, whichever the request asks for. The status page takes its figures first, lets
// the layout's two callbacks turn them into rows and feeds the same rows to both forms, where a
// null tag or label drops a row from one form only. The connections page fetches one slice of
// sessions, starting at the offset in the query. Both pages are built as one text, sent with a
// single call at the end, and both return 0 whatever that send gives back.
uint32_t ConsoleHomePage(HTTPCONTEXT_ENG* context, uintptr_t console, const ConsoleHomeLayout& layout)
{
    ConsoleAgentState& agent = ConsoleOf(console).agent();
    const ConsoleSettings settings = agent.Settings();
    ConsoleHomeFigures figures;
    figures.counters = agent.Counters();
    const ConsoleTcpStatus tcp = agent.Tcp();
    const ConsoleDirectoryStatus directory = agent.Directory();
    figures.archive = agent.Archive();
    figures.conferences = agent.CurrentConferences();
    const int64_t up = ConsoleUptime(agent);
    const std::vector<ConsoleHomeRow> statistics = layout.statistics(figures);
    const std::vector<ConsoleHomeRow> archive = layout.archive(figures);

    if (ConsoleWantsXml(context)) {
        std::string xml = HomeXmlStart(settings, layout.xmlElement, figures.counters, tcp, up);
        for (const ConsoleHomeRow& row : statistics)
            if (row.xmlTag != nullptr) xml += StatusLine(row.xmlTag, row.value);
        xml += HomeXmlDirectory(directory);
        xml += StatusLine("STATUS_ARCHIVE_QUEUE", figures.archive.queueEntries);
        xml += StatusLine("STATUS_ARCHIVE_QUEUE_SIZE", figures.archive.queueKilobytes);
        for (const ConsoleHomeRow& row : archive)
            if (row.xmlTag != nullptr) xml += StatusLine(row.xmlTag, row.value);
        // Closes the element that HomeXmlStart opened, so both places must use the same
        // layout.xmlElement. The tail then closes the elements of the XML head.
        xml += std::string("\t\t</") + layout.xmlElement + ">\r\n" + HTTPWriteXmlTail();
        ConsoleSend(context, xml);
        return 0;
    }
    HomeTable table;
    HomeHtmlStart(table, figures.counters, tcp, up);
    if (layout.eventWorkerRow) table.Row("Event Worker Threads", "0", "0");
    table.Heading("Statistics", "Total");
    table.Row("C/S Requests", figures.counters.csRequests);
    table.Row("C/S Requests Pending", tcp.requestsPending);
    for (const ConsoleHomeRow& row : statistics)
        if (row.label != nullptr) table.Row(row.label, row.value);
    HomeHtmlDirectory(table, directory);
    table.Heading("Archive Status", "Total");
    table.Row("Archive Queue", figures.archive.queueEntries);
    // The HTML row is in MB while the XML line gives the raw KB: a queue of 1536 KB reads 1 here
    // and 1536 there.
    table.Row("Archive Queue Size (MB)", QueueMegabytes(figures.archive.queueKilobytes));
    for (const ConsoleHomeRow& row : archive)
        if (row.label != nullptr) table.Row(row.label, row.value);
    // The head closes its own title table, so PageTable opens the one the rows stand in and
    // HTTPWriteHtmlTail closes it.
    ConsoleSend(context, HTTPWritePageHead(settings, 60, "Status", "", 1) + PageTable(settings) +
                             table.html() + HTTPWriteHtmlTail());
    return 0;
}

uint32_t ConsoleUsersPage(HTTPCONTEXT_ENG* context, uintptr_t console, const ConsoleUsersLayout& layout)
{
    constexpr uint32_t kPage = 100;
    ConsoleAgentState& agent = ConsoleOf(console).agent();
    const ConsoleSettings settings = agent.Settings();
    const uint32_t offset = ConsoleQueryOffset(context);
    bool more = false;
    // `more` decides at the end of the HTML page whether the last row links to the next slice or
    // back to the start; the XML form does not carry it.
    const std::vector<ConsoleSession> sessions = agent.Sessions(offset, kPage, &more);

    if (ConsoleWantsXml(context)) {
        const bool wrapped = layout.xmlWrapper != nullptr;
        std::string xml = HTTPWriteXmlHead(settings);
        if (wrapped) xml += std::string("\t\t<") + layout.xmlWrapper + ">\r\n";
        for (const ConsoleSession& s : sessions) {
            xml += std::string(wrapped ? "\t\t\t" : "\t\t") + "<USER_CONN" + XmlAttribute("user", s.user) +
                   XmlAttribute("address", s.address) + XmlAttribute("loginTime", s.loginTime);
            if (layout.userAgent) xml += XmlAttribute("useragent", s.userAgent);
            xml += XmlAttribute("clientRelease", s.clientRelease) + (wrapped ? " />\r\n" : "/>\r\n");
        }
        if (wrapped) xml += std::string("\t\t</") + layout.xmlWrapper + ">\r\n";
        ConsoleSend(context, xml + HTTPWriteXmlTail());
        return 0;
    }
    std::string html = HTTPWritePageHead(settings, 0, "User Connections", "", -1);
    // The fourth title, the fourth cell of each row and the column span of the last row all hang
    // on layout.userAgent. Change them together, or the table goes out of line.
    html += layout.userAgent
                ? TableHead(settings, "User Connections",
                            {"User Id", "IP Address", "Logged In", "Client Release"})
                : TableHead(settings, "User Connections", {"User Id", "IP Address", "Logged In"});
    bool odd = false;
    for (const ConsoleSession& s : sessions) {
        html += std::string("<tr bgcolor=\"") + (odd ? "#F5F5EC" : "#FFFFFF") + "\"><td>" +
                HtmlEscape(s.user) + "</td><td>" + HtmlEscape(s.address) + "</td><td>" +
                HtmlEscape(s.loginTime) + "</td>";
        if (layout.userAgent) html += "<td>" + HtmlEscape(s.userAgent) + "</td>";
        html += "</tr>\n";
        odd = !odd;
    }
    // The next offset counts the rows really shown: offset 200 with 100 sessions links to
    // queryOffset=300.
    html += ConsoleNextPageRow(layout.userAgent ? 4 : 3, offset, uint32_t(sessions.size()), more);
    ConsoleSend(context, html + HTTPWriteHtmlTail());
    return 0;
}
