// The messaging agent's home and connections pages and its console profile.
#include "server/ma/agent_console_pages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "server/agent/console/console_guard.h"
#include "server/agent/console/console_html.h"
#include "server/agent/console/console_pages.h"
#include "server/agent/console/console_server.h"
#include "server/ma/agent_messages.h"
#include "server/ma/archive_messages.h"

namespace {

WebConsole& ConsoleOf(uintptr_t console)
{
    return *reinterpret_cast<WebConsole*>(console);
}

constexpr ConsoleRoute kRoutes[] = {
    {"/", HTTPCallBackHome},
    {"/home", HTTPCallBackHome},
    {"/conns", HTTPDisplayUsers},
};

constexpr ConsoleProfile kProfile = {
    .signature = "Quillpost-MA 1.0.0",
    .threadName = "QPMA-WEB-CONSOLE",
    .messageTable = AppGetMessageTable,
    .messages = {.webFailed = MSG_WEB_CONSOLE_FAILED,
                 .webStarting = MSG_WEB_CONSOLE_STARTING,
                 .snmpFailed = MSG_SNMP_FAILED,
                 .snmpStarting = MSG_SNMP_STARTING,
                 .snmpStopping = MSG_SNMP_STOPPING,
                 .dateTimePattern = MSG_DATE_TIME_PATTERN,
                 .logLevelChanged = MSG_LOG_LEVEL_CHANGED,
                 .logDiskLogging = MSG_LOG_DISK_LOGGING,
                 .logMaxAgeChanged = MSG_LOG_MAX_AGE_CHANGED,
                 .logMaxSizeChanged = MSG_LOG_MAX_SIZE_CHANGED,
                 .loginLockedOut = MSG_LOGIN_LOCKED_OUT,
                 .logSettingsChanged = MSG_WEB_LOG_SETTINGS_CHANGED,
                 .logCycled = MSG_WEB_LOG_CYCLED,
                 .noUser = MSG_WEB_NO_USER},
    .routes = kRoutes,
    .home = HTTPCallBackHome,
    .snmp = GetSNMPData,
    .maintenanceLink = false,
    .agentType = "AGENT_QPMA",
    .fallbackPortOption = "maPort",
};

}  // namespace

const ConsoleProfile& QpmaConsoleProfile()
{
    return kProfile;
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
    const int64_t up = ConsoleUptime(agent);

    if (ConsoleWantsXml(context)) {
        std::string xml = HomeXmlStart(settings, "STATUS_QPMA", counters, tcp, up);
        xml += StatusLine("STATUS_CONVERSATIONS_CURRENT", conferences);
        xml += StatusLine("STATUS_CONVERSATIONS_TOTAL", counters.conversations);
        xml += StatusLine("STATUS_MESSAGES_TOTAL", counters.messages);
        xml += StatusLine("STATUS_QUERIES_TOTAL", counters.queries);
        xml += StatusLine("STATUS_SESSIONS_TRANSFERRED", counters.sessionsTransferred);
        xml += HomeXmlDirectory(directory);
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

    HomeTable table;
    HomeHtmlStart(table, counters, tcp, up);
    table.Row("Event Worker Threads", "0", "0");
    table.Heading("Statistics", "Total");
    table.Row("C/S Requests", counters.csRequests);
    table.Row("C/S Requests Pending", tcp.requestsPending);
    table.Row("Current Conversations/Conferences", conferences);
    table.Row("Total Conversations/Conferences", counters.conversations);
    table.Row("Total Messages", counters.messages);
    table.Row("Total Queries", counters.queries);
    table.Row("Total Sessions Transferred", counters.sessionsTransferred);
    HomeHtmlDirectory(table, directory);
    table.Heading("Archive Status", "Total");
    table.Row("Archive Queue", archive.queueEntries);
    table.Row("Archive Queue Size (MB)", QueueMegabytes(archive.queueKilobytes));
    table.Row("Records Held in Memory", archive.heldRecords);
    table.Row("Maxiumum memory per conference", archive.maxPerConference);
    table.Row("Current total memory usage", archive.currentTotal);
    ConsoleSend(context, HTTPWritePageHead(settings, 60, "Status", "", 1) + PageTable(settings) + table.html() +
                             HTTPWriteHtmlTail());
    return 0;
}

uint32_t HTTPDisplayUsers(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    constexpr uint32_t kPage = 100;
    ConsoleAgentState& agent = ConsoleOf(console).agent();
    const ConsoleSettings settings = agent.Settings();
    const uint32_t offset = ConsoleQueryOffset(context);
    bool more = false;
    const std::vector<ConsoleSession> sessions = agent.Sessions(offset, kPage, &more);

    if (ConsoleWantsXml(context)) {
        std::string xml = HTTPWriteXmlHead(settings);
        for (const ConsoleSession& s : sessions) {
            xml += "\t\t<USER_CONN" + XmlAttribute("user", s.user) + XmlAttribute("address", s.address) +
                   XmlAttribute("loginTime", s.loginTime) + XmlAttribute("useragent", s.userAgent) +
                   XmlAttribute("clientRelease", s.clientRelease) + "/>\r\n";
        }
        ConsoleSend(context, xml + HTTPWriteXmlTail());
        return 0;
    }
    std::string html = HTTPWritePageHead(settings, 0, "User Connections", "", -1);
    html += TableHead(settings, "User Connections", {"User Id", "IP Address", "Logged In", "Client Release"});
    bool odd = false;
    for (const ConsoleSession& s : sessions) {
        html += std::string("<tr bgcolor=\"") + (odd ? "#F5F5EC" : "#FFFFFF") + "\"><td>" + HtmlEscape(s.user) +
                "</td><td>" + HtmlEscape(s.address) + "</td><td>" + HtmlEscape(s.loginTime) + "</td><td>" +
                HtmlEscape(s.userAgent) + "</td></tr>\n";
        odd = !odd;
    }
    html += ConsoleNextPageRow(4, offset, uint32_t(sessions.size()), more);
    ConsoleSend(context, html + HTTPWriteHtmlTail());
    return 0;
}

