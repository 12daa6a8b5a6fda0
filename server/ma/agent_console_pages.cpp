// The messaging agent's home and connections pages and its console profile.
#include "server/ma/agent_console_pages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "server/ma/agent_messages.h"
#include "server/ma/archive_messages.h"
#include "server/ma/console_guard.h"
#include "server/ma/console_html.h"
#include "server/ma/console_pages.h"
#include "server/ma/console_server.h"

namespace {

WebConsole& ConsoleOf(uintptr_t console)
{
    return *reinterpret_cast<WebConsole*>(console);
}

constexpr ConsoleRoute kRoutes[] = {
    {"/", HTTPCallBackHome},
    {"/home", HTTPCallBackHome},
    {"/conns", HTTPDisplayUsers},
    {"/csthrd", HTTPDisplayCSThreads},
    {"/settings", HTTPCallBackSettings},
    {"/server", HTTPCallDisplayMachine},
    {"/eventlog", HTTPCallBackEventLog},
    {"/cyclelog", HTTPCallBackCycleEventLog},
    {"/logsettings", HTTPCallBackChangeLogSettings},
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
    const int64_t up = std::max<int64_t>(0, int64_t(std::time(nullptr)) - int64_t(agent.StartTime()));
    const int64_t days = up / 86400, hours = up / 3600 % 24, minutes = up / 60 % 60;
    const uint32_t available = tcp.handlerThreads > tcp.busyThreads ? tcp.handlerThreads - tcp.busyThreads : 0;

    if (ConsoleWantsXml(context)) {
        std::string xml = HTTPWriteXmlHead(settings) + "\t\t<STATUS_QPMA>\r\n";
        xml += "\t\t\t<UPTIME days=\"" + std::to_string(days) + "\" hours=\"" + std::to_string(hours) +
               "\" minutes=\"" + std::to_string(minutes) + "\"/>\r\n";
        xml += "\t\t\t<AGENT_NAME" + XmlAttribute("name", settings.objectDn) + " />\r\n";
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

    uint64_t queueMb = archive.queueKilobytes / 1024;
    if (queueMb == 0 && archive.queueKilobytes > 0) queueMb = 1;
    char uptime[96];
    std::snprintf(uptime, sizeof uptime, "      Up Time: %lli Days %lli Hrs %lli Mins   ", (long long)days,
                  (long long)hours, (long long)minutes);
    HomeTable table;
    table.Heading(uptime, "Total");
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
                             PageTable(settings) + table.html() +
                             HTTPWriteHtmlTail());
    return 0;
}

uint32_t HTTPDisplayUsers(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    constexpr uint32_t kPage = 100;
    ConsoleAgentState& agent = ConsoleOf(console).agent();
    const ConsoleSettings settings = agent.Settings();
    char value[16] = {};
    uint32_t offset = 0;
    if (ZdpHttpGetFormValueOccurence(context->query.c_str(), "queryOffset", 0, value, sizeof value) == 0) {
        char* end = nullptr;
        const unsigned long parsed = std::strtoul(value, &end, 10);
        if (end != value && *end == '\0' && parsed <= UINT32_MAX) offset = uint32_t(parsed);
    }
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
    if (more)
        html += "<tr><td colspan=\"4\"><a href=\"/conns?queryOffset=" + std::to_string(offset + kPage) +
                "\">Display Next</a></td></tr>\n";
    else
        html += "<tr><td colspan=\"4\"><a href=\"/conns\">Display From Start</a></td></tr>\n";
    ConsoleSend(context, html + HTTPWriteHtmlTail());
    return 0;
}

