// The archive agent's console pages: home, archive users, archive maintenance, and its console profile.
#include "server/aa/aa_http.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "server/aa/aa_data.h"
#include "server/aa/aa_messages.h"
#include "server/aa/store/archive_error_map.h"
#include "server/aa/store/archive_module.h"
#include "server/agent/console/console_guard.h"
#include "server/agent/console/console_home.h"
#include "server/agent/console/console_html.h"
#include "server/agent/console/console_pages.h"
#include "server/agent/console/console_server.h"

namespace {

// Serves the agent's own console pages and describes them to the shared console server through one
// constant profile. A request reaches a handler by its route; the home and user pages only pass a
// layout to shared page builders, while the maintenance page checks the request, asks the archive
// module for the chosen action and then sends its form again. Action numbers tie the form, the
// range check and the switch together, so all three have to change as one.
constexpr uint16_t MSG_AA_INDEX_ERROR = 1000;    // "Archive index error %r1"
constexpr uint16_t MSG_AA_ARCHIVE_ERROR = 1002;  // "Archive error %r1"

constexpr ConsoleRoute kRoutes[] = {
    {"/", HTTPCallBackHome},
    {"/home", HTTPCallBackHome},
    {"/conns", HTTPDisplayUsers},
    {"/arcactions", HTTPCallBackArchiveActions},
};

// The SNMP document has its own slot here and is not among the routes.
constexpr ConsoleProfile kProfile = {
    .signature = "Quillpost-AA 1.0.0",
    .threadName = "QPAA-WEB-CONSOLE",
    .messageTable = AppGetMessageTable,
    .messages = {.webFailed = MSG_AA_WEB_FAILED,
                 .webStarting = MSG_AA_WEB_STARTING,
                 .snmpFailed = MSG_AA_SNMP_FAILED,
                 .snmpStarting = MSG_AA_SNMP_STARTING,
                 .snmpStopping = MSG_AA_SNMP_STOPPING,
                 .dateTimePattern = MSG_AA_DATE_TIME_PATTERN,
                 .logLevelChanged = MSG_AA_LOG_LEVEL_CHANGED,
                 .logDiskLogging = MSG_AA_LOG_DISK_LOGGING,
                 .logMaxAgeChanged = MSG_AA_LOG_MAX_AGE_CHANGED,
                 .logMaxSizeChanged = MSG_AA_LOG_MAX_SIZE_CHANGED,
                 .loginLockedOut = MSG_AA_LOGIN_LOCKED_OUT},
    .routes = kRoutes,
    .home = HTTPCallBackHome,
    .snmp = GetSNMPData,
    .maintenanceLink = true,
    .agentType = "AGENT_QPAA",
    .fallbackPortOption = "aaPort",
};

}  // namespace

const ConsoleProfile& QpaaConsoleProfile()
{
    return kProfile;
}

uint32_t HTTPCallBackHome(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    // Built once; the lambdas capture nothing and take their figures from the argument at each
    // request, so the shared layout never holds old numbers.
    static const ConsoleHomeLayout kHome = {
        .xmlElement = "STATUS_QPAA",
        .eventWorkerRow = false,
        .statistics = [](const ConsoleHomeFigures& f) {
            return std::vector<ConsoleHomeRow>{{"STATUS_QUERIES_TOTAL", "Total Queries", f.counters.queries}};
        },
        .archive = [](const ConsoleHomeFigures& f) {
            return std::vector<ConsoleHomeRow>{{nullptr, "Archived Sessions", f.counters.archivedSessions},
                                               {nullptr, "Archive Problems", f.counters.archiveProblems}};
        },
    };
    return ConsoleHomePage(context, console, kHome);
}

uint32_t HTTPDisplayUsers(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    // The users' list goes under the messaging agent's element, as clients of both consoles expect.
    return ConsoleUsersPage(context, console, {.xmlWrapper = "STATUS_QPMA", .userAgent = false});
}

namespace {

// The order is part of the form's meaning: a text's position plus one is its ks_action value.
// "Delete & Regenerate Indexes" stands at index 3, is sent as 4 and reaches case 4. A new text
// needs a new case and a higher upper limit in the handler.
constexpr const char* kActionTexts[] = {"Update Indexes", "Compress Indexes", "Update & Compress Indexes",
                                        "Delete & Regenerate Indexes", "Verify & Repair Archive"};

// The request of one action on the module; a failure is logged under "ARC" with its protocol code.
void RunArchiveAction(WebConsole& console, long action)
{
    ArchiveModule* module = AppGetSettings()->archiveModule;
    // Returns false every time, so that request can log a failure and report it in one expression.
    const auto fail = [&console](uint16_t message, RESULT rc) {
        console.LogMessage("ARC", message, unsigned(ArcMapModuleError(rc)));
        return false;
    };
    // Gives true only when the module returned 0, which lets one action depend on another. With
    // choice 3, a failed update logs message 1000 once and the compression is never requested.
    const auto request = [&](RESULT (*call)(ArchiveModule*), uint16_t message) {
        const RESULT rc = call(module);
        return rc == 0 || fail(message, rc);
    };
    switch (action) {
        case 1: request(QPArcRequestIndexUpdate, MSG_AA_INDEX_ERROR); break;
        case 2: request(QPArcRequestIndexCompress, MSG_AA_INDEX_ERROR); break;
        case 3:
            // A failed update skips the compression.
            if (request(QPArcRequestIndexUpdate, MSG_AA_INDEX_ERROR)) request(QPArcRequestIndexCompress, MSG_AA_INDEX_ERROR);
            break;
        case 4: request(QPArcRequestIndexRebuild, MSG_AA_INDEX_ERROR); break;
        case 5: request(QPArcRequestVerifyRepair, MSG_AA_ARCHIVE_ERROR); break;
        default: break;
    }
}

std::string ArchiveActionsForm(WebConsole& console, const HTTPCONTEXT_ENG* context)
{
    const ConsoleSettings settings = console.agent().Settings();
    if (ConsoleWantsXml(context)) {
        std::string xml = HTTPWriteXmlHead(settings) + "\t\t\t<QPAA_SETTINGS_KS_FORM>\n";
        // The XML choices carry no number, so a client has to count them from 1 in this order.
        // Escaping matters here because three of the texts contain an ampersand.
        for (const char* text : kActionTexts) xml += "\t\t\t\t<QPAA_SETTINGS_KS_ACTION  choice=\"" + HtmlEscape(text) + "\" />\n";
        return xml + "\t\t\t</QPAA_SETTINGS_KS_FORM>\n" + HTTPWriteXmlTail();
    }
    std::string html = HTTPWritePageHead(settings, 0, "Archive Maintenance", "", -1);
    html += "<FORM METHOD=\"post\" ACTION=\"/arcactions\">\n" + ConsoleTokenInput(console, context) +
            "\n<TABLE WIDTH=\"400\" CELLSPACING=\"0\" CELLPADDING=\"3\">\n<TR><TD BGCOLOR=\"#000000\"><FONT "
            "COLOR=\"#FFFFFF\"><B>Archive Maintenance</B></FONT></TD></TR>\n<TR><TD><B>Actions</B></TD></TR>\n";
    // Numbering starts at 1 because the handler treats 0 and below as no choice.
    int value = 1;
    for (const char* text : kActionTexts) {
        html += "<TR><TD><FONT SIZE=\"-1\"><INPUT TYPE=\"radio\" NAME=\"ks_action\" VALUE=" + std::to_string(value++) +
                " >" + HtmlEscape(text) + "</FONT></TD></TR>\n";
    }
    html += "<TR><TD><INPUT TYPE=\"submit\" VALUE=\"Submit\"> <INPUT TYPE=\"reset\" VALUE=\"Reset\"></TD></TR>\n"
            "</TABLE></FORM>\n";
    return html + "</body></html>\r\n";
}

}  // namespace

uint32_t HTTPCallBackArchiveActions(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    WebConsole& web = ConsoleOf(console);
    // Only a POST of the console's own form requests anything; a plain GET shows the form.
    if (context->method == HTTP_POST || context->query.size() > 1) {
        // A GET whose query is longer than one character comes this way too and must pass the same
        // check. On a refusal the handler ends here: no action runs and the form is not sent.
        if (!ConsoleChangeAllowed(web, context)) return 0;
        const long action = ConsoleFormNumber(context, "ks_action", 1, 5);
        if (action > 0) {
            // Logged before the action runs, so the log shows the request ahead of any error it
            // causes.
            ConsoleLogChange(web, context, MSG_AA_ARCHIVE_ACTION);
            RunArchiveAction(web, action);
        }
    }
    // The form goes out whatever became of the action; a failure is shown by the log, not by this
    // page.
    ConsoleSend(context, ArchiveActionsForm(web, context));
    return 0;
}
