// Web console over real HTTP and HTTPS: every page answers, XML pages parse, credentials are required
// when configured (and the console keeps to loopback without them), outside text is escaped, counters
// move, the log settings form changes the event log within its limits and only in the fields it carries,
// changes are logged with who made them, and a new log file is started only by the form.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/base/event_log.h"
#include "server/base/tests/temp_folder.h"
#include "server/base/text_cipher.h"
#include "server/ma/console_guard.h"
#include "server/ma/console_html.h"
#include "server/ma/agent_console_pages.h"
#include "server/ma/console_server.h"
#include "server/ma/login_throttle.h"
#include "server/ma/tests/console_test_util.h"
#include "server/net/http/http_engine.h"

namespace {

using namespace consoletest;

const std::string kAdmin = "admin:s3cret pass";

// The messaging agent's console over an agent state the test sets.
struct ConsoleFixture : consoletest::ConsoleFixture {
    explicit ConsoleFixture(bool withCredentials, bool tls = false)
        : consoletest::ConsoleFixture(QpmaConsoleProfile(), "qpma", withCredentials ? kAdmin : "", tls)
    {
        agent.settings.objectDn = "cn=qpma,o=acme & sons";
        agent.settings.nameText = "<b>agent</b>";
    }
};

std::string LogText(ConsoleFixture& f)
{
    return f.LogText();
}

TEST(WebConsole, EveryPageAnswersInBothFormsOverHttpAndHttps)
{
    for (const bool tls : {false, true}) {
        ConsoleFixture f(true, tls);
        ASSERT_EQ(f.console.Start(0), 0);
        ASSERT_TRUE(f.console.running());
        EXPECT_FALSE(f.console.snmpOnly());
        const char* pages[] = {"/", "/home", "/conns?queryOffset=0", "/csthrd", "/settings", "/server",
                               "/eventlog", "/logsettings", "/snmp", "/unknown-path"};
        for (const char* page : pages) {
            SCOPED_TRACE(std::string(page) + (tls ? " https" : " http"));
            const Reply html = Request(f.port(), "GET", page, false, kAdmin, tls);
            EXPECT_EQ(html.status, 200);
            EXPECT_NE(html.body.find("</html>"), std::string::npos) << html.body.substr(0, 300);
            EXPECT_EQ(html.body.find("<b>agent</b>"), std::string::npos);  // the name text is escaped
            // Without TLS the page says what Basic authentication gives away.
            if (std::string(page) != "/snmp") {
                EXPECT_EQ(html.body.find("its password crosses the network in Base64") != std::string::npos, !tls);
            }
            if (std::string(page) == "/settings") continue;  // an HTML-only page
            const Reply xml = Request(f.port(), "GET", page, true, kAdmin, tls);
            EXPECT_EQ(xml.status, 200);
            std::string error;
            EXPECT_TRUE(XmlParses(xml.body, &error)) << error << xml.body.substr(0, 400);
            EXPECT_EQ(xml.body.rfind("<?xml version=\"1.0\"?>\r\n<Varden>\r\n<QUILLPOST>\r\n\t<AGENT name=\"Varden "
                                     "Quillpost Messaging Agent\" version=\"1.0.5 \" >\r\n",
                                     0),
                      0u);
        }
    }
}

TEST(WebConsole, CredentialsAreRequiredWhenConfigured)
{
    // A failure holds the name a while (the throttle has tests of its own): here right after a failure
    // the right password must work.
    struct NoHolds {
        NoHolds()
        {
            qpma::AppLoginThrottle().Configure({std::chrono::milliseconds(0), 10, std::chrono::seconds(300)});
        }
        ~NoHolds() { qpma::AppLoginThrottle().Configure({}); }
    } noHolds;
    ConsoleFixture f(true);
    ASSERT_EQ(f.console.Start(0), 0);
    EXPECT_TRUE(f.console.authenticated());
    for (const char* page : {"/", "/home", "/eventlog", "/logsettings", "/snmp", "/settings"}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(Request(f.port(), "GET", page).status, 401);
        EXPECT_EQ(Request(f.port(), "GET", page, false, "admin:wrong").status, 401);
        EXPECT_EQ(Request(f.port(), "GET", page, false, "nobody:s3cret pass").status, 401);
        // The user name is compared exactly.
        EXPECT_EQ(Request(f.port(), "GET", page, false, "Admin:s3cret pass").status, 401);
        EXPECT_EQ(Request(f.port(), "GET", page, false, kAdmin).status, 200);
    }
    // A post that would change the log settings changes nothing without credentials.
    EXPECT_EQ(Request(f.port(), "POST", "/logsettings", false, "", false, "LogEnable=2&LogLevel=3").status, 401);
    EXPECT_EQ(f.agent.settingsChanged.load(), 0);
}

TEST(WebConsole, WithoutCredentialsOnlyLoopbackAnswersAndTheLogSaysSo)
{
    ConsoleFixture f(false);
    f.agent.settings.bindToAddress = true;
    f.agent.settings.address = "0.0.0.0";  // asked for every address: still loopback only
    ASSERT_EQ(f.console.Start(0), 0);
    EXPECT_FALSE(f.console.authenticated());
    EXPECT_EQ(Request(f.port(), "GET", "/home").status, 200);
    EXPECT_NE(LogText(f).find("no console user and password configured; answering on 127.0.0.1 only"),
              std::string::npos);
    // The listening socket is bound to 127.0.0.1, not to every address.
    const std::string tcp = ReadFile("/proc/net/tcp");
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", f.port());
    char any[32];
    std::snprintf(any, sizeof any, "00000000:%04X", f.port());
    EXPECT_NE(tcp.find(local), std::string::npos);
    EXPECT_EQ(tcp.find(any), std::string::npos);
}

TEST(WebConsole, LogLinesAndSessionTextsAreEscaped)
{
    ConsoleFixture f(true);
    ZdpLogWriteText(f.agent.log, 1, "TST", "login from <script>alert('x')</script> & more", 0);
    ZdpLogWriteText(f.agent.log, 1, nullptr, "WEB: second <script>alert(2)</script>", 0);
    f.agent.sessions.push_back({"<img src=x onerror=y>", "10.0.0.1", "now", "agent\"><script>", "1.0"});
    f.agent.counters.currentUsers = 1;
    ASSERT_NE(LogText(f).find("<script>alert"), std::string::npos);
    ASSERT_EQ(f.console.Start(0), 0);
    for (const bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "xml" : "html");
        for (const char* page : {"/eventlog?TXTFind=alert", "/eventlog?SearchAll=1"}) {
            const Reply reply = Request(f.port(), "GET", page, xml, kAdmin);
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body.find("<script>"), std::string::npos) << reply.body;
            EXPECT_NE(reply.body.find("&lt;script&gt;alert("), std::string::npos) << reply.body;
            if (xml) {
                std::string error;
                EXPECT_TRUE(XmlParses(reply.body, &error)) << error << reply.body;
            }
        }
        const Reply conns = Request(f.port(), "GET", "/conns", xml, kAdmin);
        EXPECT_EQ(conns.body.find("<img"), std::string::npos);
        EXPECT_EQ(conns.body.find("<script>"), std::string::npos);
        EXPECT_NE(conns.body.find("&lt;img src=x"), std::string::npos);
    }
    // A search line's parts: time, thread, category (when a colon follows it) and message.
    const Reply entry = Request(f.port(), "GET", "/eventlog?TXTFind=alert", true, kAdmin);
    EXPECT_NE(entry.body.find("category=\"\" >TST login from &lt;script&gt;"), std::string::npos) << entry.body;
    EXPECT_NE(entry.body.find("category=\"WEB\" >second &lt;script&gt;"), std::string::npos) << entry.body;
}

TEST(WebConsole, OnlyLogFilesOfTheLogFolderAreShown)
{
    ConsoleFixture f(true);
    WriteFile(f.folder / "secret.txt", "top secret");
    ZdpLogWriteText(f.agent.log, 1, nullptr, "an ordinary line", 0);
    LogText(f);
    ASSERT_EQ(f.console.Start(0), 0);
    for (const char* page : {"/eventlog?LogFile=../secret.txt", "/eventlog?LogFile=%2E%2E%2Fsecret.txt",
                             "/eventlog?LogFile=/etc/passwd"}) {
        const Reply reply = Request(f.port(), "GET", page, false, kAdmin);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body.find("top secret"), std::string::npos) << page;
        EXPECT_EQ(reply.body.find("root:"), std::string::npos) << page;
    }
}

TEST(WebConsole, CountersMove)
{
    ConsoleFixture f(true);
    ASSERT_EQ(f.console.Start(0), 0);
    const auto home = [&f] { return Request(f.port(), "GET", "/home", true, kAdmin).body; };
    EXPECT_EQ(ValueOf(home(), "STATUS_USERS_TOTAL"), "0");
    {
        std::lock_guard g(f.agent.lock);
        f.agent.counters.currentUsers = 2;
        f.agent.counters.peakUsers = 5;
        f.agent.counters.messages = 17;
        f.agent.archive.queueKilobytes = 300;
        f.agent.directory = {{1, 2, 3}, {4, 5}, 6, 7};
        f.agent.tcp = {9, 15, 4, 1234, 2};
    }
    const std::string xml = home();
    EXPECT_EQ(ValueOf(xml, "STATUS_USERS_TOTAL"), "2");
    EXPECT_EQ(ValueOf(xml, "STATUS_USERS_PEAK"), "5");
    EXPECT_EQ(ValueOf(xml, "STATUS_MESSAGES_TOTAL"), "17");
    EXPECT_EQ(ValueOf(xml, "STATUS_DIRECTORY_MAX_CONN"), "28");
    EXPECT_EQ(ValueOf(xml, "STATUS_DIRECTORY_ACTIVE_CONN"), "6");
    EXPECT_EQ(ValueOf(xml, "STATUS_DIRECTORY_AVAIL_CONN"), "9");
    EXPECT_EQ(ValueOf(xml, "STATUS_AVAILABLE_CS_THREAD"), "11");
    EXPECT_NE(xml.find("<UPTIME days=\"2\" hours=\"3\" minutes=\"4\"/>"), std::string::npos);
    // 300 KB shows as 1 MB on the HTML page.
    EXPECT_NE(Request(f.port(), "GET", "/home", false, kAdmin).body.find("Archive Queue Size (MB)</td><td align=\"right\">1<"),
              std::string::npos);
    const std::string snmp = Request(f.port(), "GET", "/snmp", true, kAdmin).body;
    EXPECT_EQ(ValueOf(snmp, "qpmaCSRequests"), "1234");
    EXPECT_EQ(ValueOf(snmp, "qpmaCSThreadsBusy"), "4");
}

TEST(WebConsole, ConnectionsArePagedByHundreds)
{
    ConsoleFixture f(true);
    for (int i = 0; i < 250; ++i) f.agent.sessions.push_back({"user" + std::to_string(i), "127.0.0.1", "t", "ua", "r"});
    ASSERT_EQ(f.console.Start(0), 0);
    const auto rows = [](const std::string& body) {
        size_t n = 0;
        for (size_t at = body.find("<USER_CONN"); at != std::string::npos; at = body.find("<USER_CONN", at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(rows(Request(f.port(), "GET", "/conns", true, kAdmin).body), 100u);
    EXPECT_EQ(rows(Request(f.port(), "GET", "/conns?queryOffset=200", true, kAdmin).body), 50u);
    EXPECT_NE(Request(f.port(), "GET", "/conns", false, kAdmin).body.find("/conns?queryOffset=100\">Display Next"),
              std::string::npos);
    EXPECT_NE(Request(f.port(), "GET", "/conns?queryOffset=200", false, kAdmin).body.find("Display From Start"),
              std::string::npos);
}

// The token the console's forms carry for the fixture's user, read from the settings form.
std::string FormToken(ConsoleFixture& f)
{
    return FormTokenOf(Request(f.port(), "GET", "/logsettings", false, kAdmin).body);
}

TEST(WebConsole, LogSettingsPostStaysWithinLimits)
{
    ConsoleFixture f(true);
    ASSERT_EQ(f.console.Start(0), 0);
    const std::string token = FormToken(f);
    ASSERT_EQ(token.size(), 64u);
    const auto post = [&f, &token](const std::string& body) {
        return Request(f.port(), "POST", "/logsettings", false, kAdmin, false, "FormToken=" + token + "&" + body);
    };
    struct Step {
        const char* form;
        uint16_t age, level;
        uint32_t size, disk;
        std::vector<const char*> says;  // on the page that answers
    };
    const Step steps[] = {
        // age 0 refused, size 128 taken
        {"LogEnable=1&MAXAge=0&MAXSize=128&LogLevel=2", 30, 2, 128, 1, {"MAXAge=0 is refused"}},
        // all out of range
        {"LogEnable=1&MAXAge=91&MAXSize=129&LogLevel=7", 30, 2, 128, 1, {"MAXAge=91 is refused",
                                                                          "MAXSize=129 is refused",
                                                                          "LogLevel=7 is refused"}},
        {"MAXAge=90", 90, 2, 128, 1, {}},  // a partial form: only the age changes
        // disk logging is neither turned off nor on by another value
        {"LogEnable=7", 90, 2, 128, 1, {"LogEnable=7 is refused: 1 enables disk logging, 2 disables it"}},
        {"LogEnable=%3Cb%3E", 90, 2, 128, 1, {"LogEnable=&lt;b&gt; is refused"}},
        {"LogEnable=2", 90, 2, 128, 0, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.form);
        const auto reply = post(step.form);
        EXPECT_EQ(reply.status, 200);
        const ConsoleLogSettings now = ReadLogSettings(f.agent.log);
        EXPECT_EQ(now.maxAgeDays, step.age);
        EXPECT_EQ(now.level, step.level);
        EXPECT_EQ(now.maxSizeMb, step.size);
        EXPECT_EQ(now.diskLogging, step.disk);
        for (const char* text : step.says)
            EXPECT_NE(reply.body.find(text), std::string::npos) << text;
        EXPECT_EQ(reply.body.find("is refused") != std::string::npos, !step.says.empty()) << reply.body;
    }
    EXPECT_GE(f.agent.settingsChanged.load(), 4);
    // A GET with the same form changes nothing.
    EXPECT_EQ(Request(f.port(), "GET", "/logsettings?LogEnable=1&MAXAge=5&FormToken=" + token, false, kAdmin).status,
              405);
    EXPECT_EQ(ReadLogSettings(f.agent.log).maxAgeDays, 90);
}

// Each change names its maker in the log, and the lines of a change that stops disk logging still reach
// the file.
TEST(WebConsole, ChangesAreLoggedWithWhoMadeThem)
{
    ConsoleFixture f(true);
    ASSERT_EQ(f.console.Start(0), 0);
    const std::string token = FormToken(f);
    const auto post = [&f, &token](const std::string& body) {
        return Request(f.port(), "POST", "/logsettings", false, kAdmin, false, "FormToken=" + token + "&" + body);
    };
    const std::string who = "LOG Web Console: log settings changed by admin from 127.0.0.1";
    ASSERT_EQ(post("MAXAge=5&LogLevel=1").status, 200);  // the level is already 1: only the age changes
    std::string log = LogText(f);
    const size_t line = log.find(who);
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find("LOG   Maximum Log File Age: 5 Days", line), std::string::npos) << log;
    EXPECT_EQ(log.find("Log Level:"), std::string::npos) << log;
    EXPECT_EQ(log.find("Disk Logging"), std::string::npos) << log;
    // A post that changes nothing logs nothing.
    ASSERT_EQ(post("LogEnable=1&MAXAge=5").status, 200);
    EXPECT_EQ(LogText(f).find(who, line + 1), std::string::npos);

    ASSERT_EQ(post("LogEnable=2").status, 200);
    log = LogText(f);
    const size_t second = log.find(who, line + 1);
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_NE(log.find("LOG   Disk Logging: Disabled", second), std::string::npos) << log;
}

TEST(WebConsole, CycleLogStartsANewFileOnlyByTheForm)
{
    ConsoleFixture f(true);
    ZdpLogWriteText(f.agent.log, 1, nullptr, "first file", 0);
    LogText(f);
    ASSERT_EQ(f.console.Start(0), 0);
    EXPECT_EQ(Request(f.port(), "GET", "/cyclelog", true, kAdmin).status, 405);
    EXPECT_EQ(f.agent.cycled.load(), 0);
    const std::string list = Request(f.port(), "GET", "/eventlog", false, kAdmin).body;
    const std::string token = FormTokenOf(list);
    EXPECT_NE(list.find("<form method=\"post\" action=\"/cyclelog\">"), std::string::npos) << list;
    const Reply reply = Request(f.port(), "POST", "/cyclelog", true, kAdmin, false, "FormToken=" + token);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(f.agent.cycled.load(), 1);
    std::string error;
    EXPECT_TRUE(XmlParses(reply.body, &error)) << error;
    EXPECT_NE(reply.body.find("current=\"TRUE\""), std::string::npos) << reply.body;
    EXPECT_NE(LogText(f).find("LOG Web Console: new log file started by admin from 127.0.0.1"), std::string::npos);
}

TEST(WebConsole, SameOriginNamesTheConsolesSchemeHostAndPort)
{
    struct Case {
        const char* url;
        const char* host;
        bool tls;
        bool same;
    };
    const Case cases[] = {
        {"https://127.0.0.1:8301", "127.0.0.1:8301", true, true},
        {"https://127.0.0.1:8301/logsettings?x=1", "127.0.0.1:8301", true, true},
        {"HTTPS://LocalHost:8301/", "localhost:8301", true, true},
        {"https://console.example", "console.example:443", true, true},
        {"http://[::1]:8301/eventlog", "[::1]:8301", false, true},
        {"http://127.0.0.1:8301", "127.0.0.1:8301", true, false},  // plain page, TLS console
        {"https://127.0.0.1:8302", "127.0.0.1:8301", true, false},
        {"https://evil.example:8301", "127.0.0.1:8301", true, false},
        {"https://127.0.0.1:8301@evil.example/", "127.0.0.1:8301", true, false},
        {"https://127.0.0.1.evil.example:8301", "127.0.0.1:8301", true, false},
        {"null", "127.0.0.1:8301", true, false},
        {"https://127.0.0.1:8301", "", true, false},  // no Host header to compare with
        {"https://127.0.0.1:0", "127.0.0.1:0", true, false},
        {"https://127.0.0.1:x", "127.0.0.1:x", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " at " + c.host);
        EXPECT_EQ(ConsoleSameOrigin(c.url, c.host, c.tls), c.same);
    }
}

TEST(WebConsole, SnmpOnlyConsoleServesTheStatusDocumentAlone)
{
    ConsoleFixture f(true);
    const uint16_t port = f.agent.settings.webPort;
    f.agent.settings.webPort = 0;
    ASSERT_EQ(f.console.Start(port), 0);
    EXPECT_TRUE(f.console.snmpOnly());
    EXPECT_EQ(f.console.port(), port);
    EXPECT_NE(Request(port, "GET", "/snmp", true, kAdmin).body.find("<SNMP_QPMA>"), std::string::npos);
    EXPECT_EQ(Request(port, "GET", "/home", true, kAdmin).body, "");
    // No port at all: no console.
    WebConsole none(f.agent, QpmaConsoleProfile());
    EXPECT_EQ(none.Start(0), 0);
    EXPECT_FALSE(none.running());
}

}  // namespace

// Times on the pages are local and follow the message table's date-time pattern.
TEST(WebConsole, TimesAreLocalByTheMessageTablesPattern)
{
    for (const int64_t seconds : {int64_t(0), int64_t(951825600), int64_t(1797500000)}) {
        const std::time_t t = std::time_t(seconds);
        std::tm local{};
        localtime_r(&t, &local);
        char expected[32];
        std::strftime(expected, sizeof expected, "%m-%d-%y %H:%M:%S", &local);
        EXPECT_EQ(ConsoleTimeText(QpmaConsoleProfile(), seconds), expected) << seconds;
    }
}
