// The archive agent's web console over real HTTP and HTTPS: its pages in both forms at width 600, the
// archive figures of its home page, the archive users paged by hundreds, the archive maintenance form and
// its requests (only by a POST of the console's own form), the "/snmp" document with its sixteen values,
// the registration as AGENT_QPAA at a small plug-in fixture with the "aaPort" fallback, and the state the
// running agent hands the console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/aa/aa_console_state.h"
#include "server/aa/aa_data.h"
#include "server/aa/aa_http.h"
#include "server/aa/store/archive_module.h"
#include "server/agent/console/console_server.h"
#include "server/agent/console/snmp_registration.h"
#include "server/agent/tests/console_test_util.h"
#include "server/base/event_log.h"
#include "server/base/tests/temp_folder.h"
#include "server/base/text_cipher.h"

namespace {

using namespace consoletest;

// User and password joined by a colon. The same text configures the console and signs the
// requests, so the two cannot drift apart.
const std::string kAdmin = "admin:archive pass";

// The archive agent's console over an agent state the test sets.
struct ConsoleFixture : consoletest::ConsoleFixture {
    // Hands the shared fixture the archive agent's profile and then replaces the agent settings
    // that its pages display. The ampersand in the object DN is deliberate: every page or document
    // showing it has to escape it.
    explicit ConsoleFixture(bool withCredentials = true, bool tls = false)
        : consoletest::ConsoleFixture(QpaaConsoleProfile(), "qpaa", withCredentials ? kAdmin : "", tls)
    {
        agent.settings.displayName = agent.settings.xmlAgentName = "Varden Quillpost Archive Agent";
        agent.settings.pageWidth = "600";
        agent.settings.objectDn = "aa.srv.acme & sons";
        agent.settings.port = 8310;
    }
    // Chooses HTTP or HTTPS by the agent's own setting, so the same test body works for both.
    Reply Get(const std::string& page, bool xml = false) const
    {
        return Request(port(), "GET", page, xml, kAdmin, agent.settings.webSsl);
    }
    // Sends the body with valid credentials but adds no form token; a test that wants its request
    // accepted must put the token in the body itself.
    Reply Post(const std::string& page, const std::string& body) const
    {
        return Request(port(), "POST", page, false, kAdmin, agent.settings.webSsl, body);
    }
};

// Moves on by a single character after a hit, so overlapping occurrences count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ArchiveConsole, EveryPageAnswersInBothFormsOverHttpAndHttps)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        ConsoleFixture f(true, tls);
        ASSERT_EQ(f.console.Start(0), 0);
        EXPECT_EQ(f.console.tls(), tls);
        // The list ends with a path that does not exist; it too is answered with 200 and a page in
        // the usual frame.
        for (const char* page : {"/", "/home", "/conns", "/csthrd", "/settings", "/server", "/eventlog",
                                 "/logsettings", "/arcactions", "/snmp", "/unknown"}) {
            SCOPED_TRACE(page);
            const Reply html = f.Get(page);
            EXPECT_EQ(html.status, 200);
            // The status document has its own plain form, without the fixed width and the title.
            if (std::string(page) != "/snmp") {
                EXPECT_NE(html.body.find("width=\"600\""), std::string::npos) << html.body.substr(0, 600);
                EXPECT_NE(html.body.find("<title>Varden Quillpost Archive Agent"), std::string::npos);
            }
            const Reply xml = f.Get(page, true);
            EXPECT_EQ(xml.status, 200);
            // Asking for XML is no error on such a page, so only the status is checked there.
            if (xml.body.rfind("<?xml", 0) != 0) continue;  // pages that exist only as HTML
            std::string error;
            EXPECT_TRUE(XmlParses(xml.body, &error)) << error << xml.body.substr(0, 400);
            // Searching backwards from position 0 can only match at the very start, so this
            // compares the beginning of the document, line ends and tabs included.
            EXPECT_EQ(xml.body.rfind("<?xml version=\"1.0\"?>\r\n<Varden>\r\n<QUILLPOST>\r\n\t<AGENT name=\"Varden "
                                     "Quillpost Archive Agent\" version=\"1.0.5 \" >\r\n",
                                     0),
                      0u);
        }
        // Credentials are asked for on every page.
        EXPECT_EQ(Request(f.port(), "GET", "/home", false, "", tls).status, 401);
        // A correct user name with a wrong password is refused just like a request without
        // credentials.
        EXPECT_EQ(Request(f.port(), "GET", "/arcactions", false, "admin:wrong", tls).status, 401);
    }
}

TEST(ArchiveConsole, HomePageShowsTheArchiveFigures)
{
    ConsoleFixture f;
    // The figures differ from one another, so a value shown in the wrong row would be noticed.
    f.agent.counters = {.currentUsers = 2, .peakUsers = 7, .csRequests = 40, .queries = 9, .archivedSessions = 31,
                        .archiveProblems = 3};
    f.agent.archive.queueEntries = 4;
    f.agent.archive.queueKilobytes = 1536;
    // The numbers 1 to 7 add up to 28, the maximum expected below: the page has to sum all the
    // groups, not show one of them.
    f.agent.directory = {{1, 2, 3}, {4, 5}, 6, 7};
    f.agent.tcp = {9, 15, 4, 1234, 2};
    ASSERT_EQ(f.console.Start(0), 0);
    const std::string xml = f.Get("/home", true).body;
    // Covers the escaping as well: the ampersand in the object DN must arrive as an entity.
    EXPECT_NE(xml.find("\t\t<STATUS_QPAA>\r\n\t\t\t<UPTIME days=\"2\" hours=\"3\" minutes=\"4\"/>\r\n"
                       "\t\t\t<AGENT_NAME name=\"aa.srv.acme &amp; sons\" />\r\n"),
              std::string::npos)
        << xml;
    const char* order[] = {"STATUS_USERS_TOTAL", "STATUS_USERS_PEAK", "STATUS_PHYSICAL_CONN",
                           "STATUS_THREAD_CS_COUNT", "STATUS_AVAILABLE_CS_THREAD", "STATUS_TOTAL_CS_REQUEST",
                           "STATUS_CS_REQUESTS_PENDING", "STATUS_QUERIES_TOTAL", "STATUS_DIRECTORY_MAX_CONN",
                           "STATUS_DIRECTORY_ACTIVE_CONN", "STATUS_DIRECTORY_AVAIL_CONN", "STATUS_DIRECTORY_UNUSABLE",
                           "STATUS_ARCHIVE_QUEUE", "STATUS_ARCHIVE_QUEUE_SIZE", "/STATUS_QPAA"};
    // Each search starts where the previous element was found, so an element that is present but
    // out of order fails as well.
    size_t at = 0;
    for (const char* name : order) {
        // The opening bracket is part of the search, which keeps a name from matching inside a
        // longer one or in a closing tag.
        const size_t next = xml.find(std::string("<") + name, at);
        ASSERT_NE(next, std::string::npos) << name << xml;
        at = next;
    }
    // Nothing of the messaging agent's conversations or memory.
    EXPECT_EQ(xml.find("CONVERSATIONS"), std::string::npos);
    EXPECT_EQ(ValueOf(xml, "STATUS_USERS_TOTAL"), "2");
    EXPECT_EQ(ValueOf(xml, "STATUS_QUERIES_TOTAL"), "9");
    EXPECT_EQ(ValueOf(xml, "STATUS_DIRECTORY_MAX_CONN"), "28");
    EXPECT_EQ(ValueOf(xml, "STATUS_ARCHIVE_QUEUE"), "4");
    EXPECT_EQ(ValueOf(xml, "STATUS_ARCHIVE_QUEUE_SIZE"), "1536");  // KB in XML
    const std::string html = f.Get("/home").body;
    // Each text runs from the label into its value cell and ends with the next bracket, so a 1
    // cannot pass for a 15. The queue size is cut, not rounded: 1536 / 1024 = 1.5 shows as 1.
    for (const char* row : {"Archive Queue Size (MB)</td><td align=\"right\">1<",  // 1536 KB shows as 1 MB
                            "Archived Sessions</td><td align=\"right\">31<", "Archive Problems</td><td align=\"right\">3<",
                            "<a href=\"conns\">Current Users</a></td><td align=\"right\">2<",
                            "Total Queries</td><td align=\"right\">9<", "C/S Requests</td><td align=\"right\">40<"})
        EXPECT_NE(html.find(row), std::string::npos) << row;
    // The coloured entry marks the page being shown in the menu.
    EXPECT_NE(html.find("<font color=\"#C82700\"><b>Status</b></font>"), std::string::npos);
}

TEST(ArchiveConsole, UsersArePagedByHundredsAndEscaped)
{
    ConsoleFixture f;
    // The first user carries markup in the name and a quote in the client release, the characters
    // that would break out of an element or an attribute if they went out unescaped.
    f.agent.sessions.push_back({"<img src=x onerror=y>", "10.0.0.9", "12-17-2026 10:00:00", "", "qpwin\"> 1.0"});
    // With the one above this makes 150 users: a full page of 100 and a second one of 50.
    for (int i = 1; i < 150; ++i)
        f.agent.sessions.push_back({"user" + std::to_string(i), "127.0.0.1", "t", "agent", "qpwin 1.0"});
    ASSERT_EQ(f.console.Start(0), 0);
    const std::string first = f.Get("/conns", true).body;
    std::string error;
    EXPECT_TRUE(XmlParses(first, &error)) << error;
    EXPECT_EQ(Count(first, "<USER_CONN "), 100u);
    // Under the messaging agent's element, without a user agent.
    EXPECT_NE(first.find("\t\t<STATUS_QPMA>\r\n\t\t\t<USER_CONN user=\"&lt;img src=x onerror=y&gt;\" address=\"10.0.0.9\" "
                         "loginTime=\"12-17-2026 10:00:00\" clientRelease=\"qpwin&quot;&gt; 1.0\" />\r\n"),
              std::string::npos)
        << first.substr(0, 600);
    // The other users do have a user agent, so its absence comes from the archive console's form
    // and not from empty data.
    EXPECT_EQ(first.find("useragent"), std::string::npos);
    EXPECT_EQ(Count(f.Get("/conns?queryOffset=100", true).body, "<USER_CONN "), 50u);

    const std::string html = f.Get("/conns").body;
    // The name must not appear as a tag in the HTML form either.
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_NE(html.find("<td><b>User Id</b></td><td><b>IP Address</b></td><td><b>Logged In</b></td></tr>"),
              std::string::npos);
    EXPECT_NE(html.find("<a href=\"/conns?queryOffset=100\">Display Next</a>"), std::string::npos);
    // The last page offers only the way back to the start, since nothing follows the 150th user.
    const std::string last = f.Get("/conns?queryOffset=100").body;
    EXPECT_NE(last.find("<a href=\"/conns\">Display From Start</a>"), std::string::npos);
    EXPECT_EQ(last.find("Display Next"), std::string::npos);
}

TEST(ArchiveConsole, SettingsPageLinksTheArchiveMaintenance)
{
    ConsoleFixture f;
    // Angle brackets in a path check that settings are escaped like user names.
    f.agent.settings.workPath = "/var/<work>";
    ASSERT_EQ(f.console.Start(0), 0);
    const std::string html = f.Get("/settings").body;
    // The expected texts run from top to bottom of the page, which places the maintenance link in
    // the general part, before the security settings. As on the home page, every search continues
    // from the last hit.
    const char* order[] = {"Agent Configuration", "General", "Object DN:</td><td>aa.srv.acme &amp; sons",
                           "Port:</td><td>8310", "Work Path:</td><td>/var/&lt;work&gt;",
                           "<a href=\"arcactions\">Archive Maintenance</a>", "Security", "Use SNMP:</td><td>Enabled",
                           "Event Log", "Web Console", "WebConsole Port:"};
    size_t at = 0;
    for (const char* text : order) {
        const size_t next = html.find(text, at);
        ASSERT_NE(next, std::string::npos) << text;
        at = next;
    }
    EXPECT_NE(html.find("<font color=\"#C82700\"><b>Configuration</b></font>"), std::string::npos);
}

TEST(ArchiveConsole, MaintenanceIsRequestedOnlyByAPostOfTheConsolesForm)
{
    ConsoleFixture f;
    // This module is never started. The console's part ends with setting request flags on it, and
    // the test reads those flags directly.
    ArchiveModule module;
    // The settings are shared by the whole process and the module is local to this test, so the
    // old pointer has to be put back before the test ends.
    ArchiveModule* const saved = AppGetSettings()->archiveModule;
    AppGetSettings()->archiveModule = &module;
    ASSERT_EQ(f.console.Start(0), 0);
    const std::string form = f.Get("/arcactions").body;
    EXPECT_NE(form.find("<FORM METHOD=\"post\" ACTION=\"/arcactions\">\n"), std::string::npos);
    for (int value = 1; value <= 5; ++value)
        EXPECT_NE(form.find("<INPUT TYPE=\"radio\" NAME=\"ks_action\" VALUE=" + std::to_string(value) + " >"),
                  std::string::npos);
    // Taken from the page as a browser would get it; an accepted POST must send this token back.
    const std::string token = FormTokenOf(form);
    ASSERT_FALSE(token.empty());
    const std::string xml = f.Get("/arcactions", true).body;
    EXPECT_NE(xml.find("\t\t\t<QPAA_SETTINGS_KS_FORM>\n\t\t\t\t<QPAA_SETTINGS_KS_ACTION  choice=\"Update Indexes\" />\n"),
              std::string::npos);
    EXPECT_NE(xml.find("choice=\"Verify &amp; Repair Archive\" />\n\t\t\t</QPAA_SETTINGS_KS_FORM>\n"), std::string::npos);

    // Refused: a GET carrying the action, a POST without the form's token or with another's, a POST
    // from another site.
    EXPECT_EQ(f.Get("/arcactions?ks_action=1").status, 405);
    EXPECT_EQ(f.Post("/arcactions", "ks_action=1").status, 403);
    // Zeros of the same length, so the token is refused for its content and not for its size.
    EXPECT_EQ(f.Post("/arcactions", "ks_action=1&FormToken=" + std::string(token.size(), '0')).status, 403);
    // Here the token is right and only the origin is foreign: the token alone does not get a
    // request accepted.
    EXPECT_EQ(Request(f.port(), "POST", "/arcactions", false, kAdmin, false, "ks_action=1&FormToken=" + token,
                      "Origin: http://evil.example\r\n")
                  .status,
              403);
    // The sum over all four flags shows that none of the refused requests left a trace in the
    // module.
    EXPECT_EQ(module.requestUpdate.load() + module.requestCompress + module.requestRebuild + module.requestVerify, 0u);

    struct Case {
        const char* action;
        uint32_t update, compress, rebuild, verify;
    };
    // Action 3 is the one choice that sets two flags, update and compress. An action outside 1 to
    // 5, or one that is no number, sets none and still gets the form back with 200.
    const Case cases[] = {
        {"1", 1, 0, 0, 0}, {"2", 0, 1, 0, 0}, {"3", 1, 1, 0, 0}, {"4", 0, 0, 1, 0},
        {"5", 0, 0, 0, 1}, {"6", 0, 0, 0, 0}, {"x", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // The flags stay set because no module thread takes them back, so each case has to start
        // from zero.
        module.requestUpdate = module.requestCompress = module.requestRebuild = module.requestVerify = 0;
        // The token from the first page serves every case, so it is not used up by a request.
        const Reply reply = f.Post("/arcactions", std::string("ks_action=") + c.action + "&FormToken=" + token);
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.body.find("ACTION=\"/arcactions\""), std::string::npos);  // the same form again
        EXPECT_EQ(module.requestUpdate.load(), c.update);
        EXPECT_EQ(module.requestCompress.load(), c.compress);
        EXPECT_EQ(module.requestRebuild.load(), c.rebuild);
        EXPECT_EQ(module.requestVerify.load(), c.verify);
    }
    // An accepted request leaves a record of who asked and from which address.
    EXPECT_NE(f.LogText().find("archive maintenance requested by admin from 127.0.0.1"), std::string::npos);

    // Without a running module every request fails: update-and-compress logs one index error and skips
    // the compression; verify logs an archive error.
    AppGetSettings()->archiveModule = nullptr;
    EXPECT_EQ(f.Post("/arcactions", "ks_action=3&FormToken=" + token).status, 200);
    EXPECT_EQ(f.Post("/arcactions", "ks_action=5&FormToken=" + token).status, 200);
    const std::string log = f.LogText();
    // Action 3 asks for two steps, but one error is logged: once the update fails, the compression
    // is not tried.
    EXPECT_EQ(Count(log, "Archive index error"), 1u) << log;
    EXPECT_EQ(Count(log, "Archive error"), 1u) << log;
    AppGetSettings()->archiveModule = saved;
}

TEST(ArchiveConsole, StatusDocumentCarriesTheSixteenValuesInOrder)
{
    ConsoleFixture f;
    f.agent.archive.queueEntries = 4;
    f.agent.archive.queueKilobytes = 1536;
    f.agent.tcp = {9, 15, 4, 1234, 2};
    ASSERT_EQ(f.console.Start(0), 0);
    const std::string xml = f.Get("/snmp", true).body;
    std::string error;
    EXPECT_TRUE(XmlParses(xml, &error)) << error << xml;
    const char* names[] = {"qpaaContext", "qpaaUptime", "qpaaLogLevel", "qpaaDiskLogging", "qpaaMaxLogFileAge",
                           "qpaaMaxLogFileSpace", "qpaaCurrentLogFile", "qpaaOS", "qpaaVersion", "qpaaHTTPPort",
                           "qpaaArchiveQueueCount", "qpaaArchiveQueueSize", "qpaaCSRequests",
                           "qpaaCSRequestsPending", "qpaaCSThreads", "qpaaCSThreadsBusy"};
    size_t at = xml.find("\t\t<SNMP_QPAA>\r\n");
    ASSERT_NE(at, std::string::npos) << xml;
    for (const char* name : names) {
        // The value attribute is part of the search, so "qpaaCSRequests" cannot match the element
        // "qpaaCSRequestsPending".
        const size_t next = xml.find(std::string("\t\t\t<") + name + " value=\"", at);
        ASSERT_NE(next, std::string::npos) << name;
        at = next;
    }
    // The loop would not notice an additional element; this count does.
    EXPECT_EQ(Count(xml, " value=\""), 16u);
    EXPECT_NE(xml.find("\t\t</SNMP_QPAA>\r\n\t</AGENT>\r\n</QUILLPOST>\r\n</Varden>\r\n"), std::string::npos);
    // ValueOf returns the text as it stands in the document, so the entity is still escaped.
    EXPECT_EQ(ValueOf(xml, "qpaaContext"), "aa.srv.acme &amp; sons");
    EXPECT_EQ(ValueOf(xml, "qpaaUptime"), "0");  // the first request, however long the agent has run
    EXPECT_EQ(ValueOf(xml, "qpaaDiskLogging"), "1");
    EXPECT_EQ(ValueOf(xml, "qpaaVersion"), "1.0.5 ");
    EXPECT_EQ(ValueOf(xml, "qpaaHTTPPort"), std::to_string(f.port()));
    EXPECT_EQ(ValueOf(xml, "qpaaArchiveQueueSize"), "1536");
    // Taken from the agent's TCP figures set above, as is the busy thread count of 4.
    EXPECT_EQ(ValueOf(xml, "qpaaCSRequests"), "1234");
    EXPECT_EQ(ValueOf(xml, "qpaaCSThreadsBusy"), "4");
    // The file name is not fixed, so only its folder is compared.
    EXPECT_EQ(ValueOf(xml, "qpaaCurrentLogFile").rfind(std::string(f.folder / "log"), 0), 0u);
    const std::string html = f.Get("/snmp").body;
    EXPECT_NE(html.find("SNMP Varden Quillpost Archive Agent"), std::string::npos);
    EXPECT_NE(html.find("qpaaArchiveQueueCount</td><td><b>4</b>"), std::string::npos);
}

// The console holds on to the agent, and options is a path inside folder, so both must be declared
// after what they use. The destructor stops the console while the agent still exists.
struct RegistrationFixture {
    TempFolder folder;
    FakeAgent agent;
    WebConsole console{agent, QpaaConsoleProfile()};
    std::string options = folder / "qpsnmp.conf";
    RegistrationFixture() { agent.settings.useSnmp = true; }
    ~RegistrationFixture() { console.Stop(); }
};

TEST(ArchiveSnmpRegistration, RegistersAsArchiveAgentAndWithdrawsAtTheEnd)
{
    PluginFixture plugin;
    RegistrationFixture f;
    // The console has a port of its own here, so the registration should name this one and ignore
    // the aaPort in the options file.
    f.agent.settings.webPort = FreePort();
    f.agent.settings.credentials = StoredCredentials(kAdmin);
    // Options may be separated by a line end or a blank; the second line holds two of them. The
    // daemon port leads to the plug-in fixture instead of a real daemon.
    WriteFile(f.options, "/daemonPort=" + std::to_string(plugin.port()) + "\n/maPort=7000 /aaPort=7001\n");
    ASSERT_EQ(f.console.Start(0), 0);
    {
        SnmpRegistration registration(f.agent, f.console, f.options);
        ASSERT_EQ(registration.Register(), 0);
        // The block ends right after this, so the registration is destroyed before the requests
        // are counted. Exactly two requests then mean that the destructor did not withdraw a
        // second time.
        registration.Unregister();
    }
    const std::vector<std::string> requests = plugin.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string port = std::to_string(f.agent.settings.webPort);
    // Only the start is compared, because the content of parm1 is not fixed by this test. The
    // withdrawal below is compared in full and carries no such parameter.
    EXPECT_EQ(requests[0].rfind("/snmptrap?agenttype=AGENT_QPAA&port=" + port + "&ssl=0&parm1=", 0), 0u)
        << requests[0];
    EXPECT_EQ(requests[1], "/snmptrap?agenttype=AGENT_QPAA&port=" + port + "&op=remove [xml]");
}

TEST(ArchiveSnmpRegistration, WithoutConsolePortItServesTheDocumentOnAaPort)
{
    PluginFixture plugin;
    {
        // No console port and no aaPort: no console, 0x9507; maPort is the other agent's.
        RegistrationFixture f;
        // Only the other agent's port is written, to show that the archive agent does not fall
        // back on it.
        WriteFile(f.options, "/daemonPort=" + std::to_string(plugin.port()) + "\n/maPort=" +
                                 std::to_string(FreePort()) + "\n");
        SnmpRegistration registration(f.agent, f.console, f.options);
        EXPECT_EQ(registration.Register(), SNMP_ERR_NO_CONSOLE_PORT);
        // A failed registration must not leave a console running.
        EXPECT_FALSE(f.console.running());
    }
    RegistrationFixture f;
    const uint16_t aaPort = FreePort();
    WriteFile(f.options, "/daemonPort=" + std::to_string(plugin.port()) + "\n/aaPort=" + std::to_string(aaPort) + "\n");
    SnmpRegistration registration(f.agent, f.console, f.options);
    // With aaPort given, registering itself starts the console; the test does not call Start.
    ASSERT_EQ(registration.Register(), 0);
    EXPECT_TRUE(f.console.snmpOnly());
    EXPECT_EQ(f.console.port(), aaPort);
    // Only the status document (and an empty default page) answer there.
    EXPECT_NE(Request(aaPort, "GET", "/snmp", true).body.find("<SNMP_QPAA>"), std::string::npos);
    // Pages other than the status document come back empty, so users, settings and maintenance
    // cannot be reached through this port.
    EXPECT_EQ(Request(aaPort, "GET", "/home", true).body, "");
    EXPECT_EQ(Request(aaPort, "GET", "/arcactions", true).body, "");
    registration.Unregister();
    const std::vector<std::string> requests = plugin.Requests();
    // The fixture is shared by both halves, so exactly two requests also means the failed attempt
    // sent none.
    ASSERT_EQ(requests.size(), 2u);
    // No credentials are configured in this fixture, and the request has no parm1.
    EXPECT_EQ(requests[0], "/snmptrap?agenttype=AGENT_QPAA&port=" + std::to_string(aaPort) + "&ssl=0 [xml]");
    EXPECT_EQ(requests[1], "/snmptrap?agenttype=AGENT_QPAA&port=" + std::to_string(aaPort) + "&op=remove [xml]");
}

TEST(ArchiveConsoleState, ShowsTheAgentsSettingsCountersAndUsers)
{
    auto& c = *AppGetSettings();
    // The settings belong to the whole process and are restored from this copy at the end. The
    // checks in between are all EXPECTs, so a failed one does not skip the restoring.
    const qpaa::AgentSettings saved = c;
    std::snprintf(c.dottedDn, sizeof c.dottedDn, "%s", "aa.srv.sys");
    std::snprintf(c.dottedServerDn, sizeof c.dottedServerDn, "%s", "srv.sys");
    c.port = 8310;
    c.webPort = 8314;
    c.snmp = 1;
    auto& counters = AppGetData()->counters;
    auto& own = AppGetData()->ownCounters;
    counters.requests = 5;
    counters.requestErrors = 2;
    own.archivedSessions = 11;
    own.archiveFailures = 1;
    // Reads the settings and counters set above through the interface the console uses, without
    // starting a console.
    AgentConsoleState state;
    const ConsoleSettings s = state.Settings();
    EXPECT_EQ(s.xmlAgentName, "Varden Quillpost Archive Agent");
    EXPECT_EQ(s.pageWidth, "600");
    EXPECT_EQ(s.objectDn, "aa.srv.sys");
    EXPECT_EQ(s.parentDn, "srv.sys");
    EXPECT_EQ(s.version, "1.0.5 ");
    EXPECT_EQ(s.port, 8310);
    EXPECT_EQ(s.webPort, 8314);
    EXPECT_TRUE(s.useSnmp);
    const ConsoleCounters n = state.Counters();
    // Failed requests count as requests too: 5 + 2 = 7.
    EXPECT_EQ(n.csRequests, 7u);
    EXPECT_EQ(n.archivedSessions, 11u);
    EXPECT_EQ(n.archiveProblems, 1u);
    // Users come from the archive search service's source while it runs.
    bool more = true;
    EXPECT_TRUE(state.Sessions(0, 100, &more).empty());
    EXPECT_FALSE(more);
    // Stands in for the search service. It has three users at most and returns no more than asked
    // for, so a request for 2 gives 2, and it reports more to follow for offset 0.
    AaConsoleSetUserSource([](uint32_t offset, uint32_t count, bool* follows) {
        *follows = offset == 0;
        return std::vector<ConsoleSession>(std::min<uint32_t>(count, 3), ConsoleSession{"u", "127.0.0.1", "t", "", "r"});
    });
    EXPECT_EQ(state.Sessions(0, 2, &more).size(), 2u);
    EXPECT_TRUE(more);
    // Withdrawing the source takes the users away again, and it keeps this test's function from
    // staying registered for later tests.
    AaConsoleSetUserSource(nullptr);
    EXPECT_TRUE(state.Sessions(0, 2, &more).empty());
    // The counters are shared by the process too, so they go back to zero for whichever test runs
    // next.
    counters.requests = counters.requestErrors = own.archivedSessions = own.archiveFailures = 0;
    c = saved;
}

}  // namespace
