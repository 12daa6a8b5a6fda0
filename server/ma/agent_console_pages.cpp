// The messaging agent's home and connections pages and its console profile.
#include "server/ma/agent_console_pages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "server/agent/console/console_guard.h"
#include "server/agent/console/console_home.h"
#include "server/agent/console/console_html.h"
#include "server/agent/console/console_pages.h"
#include "server/agent/console/console_server.h"
#include "server/ma/agent_messages.h"
#include "server/ma/archive_messages.h"

namespace {

// Joins the messaging agent to the shared web console. The route table and the profile are
// constant data that the shared server reads, and the page handlers only choose options or rows
// before passing the request on to the shared page builders. The rows are produced afresh from the
// figures given for each request, so nothing here holds state that changes.
constexpr ConsoleRoute kRoutes[] = {
    {"/", HTTPCallBackHome},
    {"/home", HTTPCallBackHome},
    {"/conns", HTTPDisplayUsers},
};

// Message numbers and handlers are bound here, so shared console code can report and route without
// knowing this agent. The signature repeats the text of QPMA_SIGNATURE in agent_data.h; a change
// to one needs the same change in the other.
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
                 .loginLockedOut = MSG_LOGIN_LOCKED_OUT},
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
    // The profile has static storage, so callers may keep the reference.
    return kProfile;
}

uint32_t HTTPCallBackHome(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    // Built once, on the first request, and shared by later ones. The two lambdas capture nothing
    // and take every value from their argument, which keeps the shared layout free of per-request
    // data.
    static const ConsoleHomeLayout kHome = {
        .xmlElement = "STATUS_QPMA",
        .eventWorkerRow = true,
        .statistics = [](const ConsoleHomeFigures& f) {
            // The transferred figure comes from the archived counter, through
            // AgentConsoleState::Counters. It rises when a conversation is archived at once, not
            // when its record is only held for later.
            return std::vector<ConsoleHomeRow>{
                {"STATUS_CONVERSATIONS_CURRENT", "Current Conversations/Conferences", f.conferences},
                {"STATUS_CONVERSATIONS_TOTAL", "Total Conversations/Conferences", f.counters.conversations},
                {"STATUS_MESSAGES_TOTAL", "Total Messages", f.counters.messages},
                {"STATUS_QUERIES_TOTAL", "Total Queries", f.counters.queries},
                {"STATUS_SESSIONS_TRANSFERRED", "Total Sessions Transferred", f.counters.sessionsTransferred}};
        },
        .archive = [](const ConsoleHomeFigures& f) {
            // Held records are those waiting in the hand-off, while the other three rows describe
            // the engine's conversation-record memory.
            return std::vector<ConsoleHomeRow>{
                {"STATUS_ARCHIVE_HELD", "Records Held in Memory", f.archive.heldRecords},
                {"STATUS_LOG_MAX_CONFERENCE_TOTAL", "Maxiumum memory per conference", f.archive.maxPerConference},
                {"STATUS_LOG_MAX_TOTAL", nullptr, f.archive.maxTotal},
                {"STATUS_LOG_CURRENT_TOTAL", "Current total memory usage", f.archive.currentTotal}};
        },
    };
    return ConsoleHomePage(context, console, kHome);
}

uint32_t HTTPDisplayUsers(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    // Turns on the user agent column, whose text the session listing fills for each row.
    return ConsoleUsersPage(context, console, {.xmlWrapper = nullptr, .userAgent = true});
}
