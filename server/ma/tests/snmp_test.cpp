// SNMP registration against a small HTTP fixture standing in for the plug-in, and the "/snmp" status
// document read over HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/agent/console/console_server.h"
#include "server/agent/console/snmp_registration.h"
#include "server/agent/tests/console_test_util.h"
#include "server/base/event_log.h"
#include "server/base/tests/temp_folder.h"
#include "server/base/text_cipher.h"
#include "server/base/url_form.h"
#include "server/ma/agent_console_pages.h"
#include "server/net/http/http_engine.h"

namespace {

using namespace consoletest;

// Undoes form coding: '+' becomes a space and "%2b" becomes '+'. A '%' with fewer than two
// characters after it is copied as it stands; two characters that do not start with a hex digit
// would make std::stoi throw.
std::string FormDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // With the loop's own step this passes the '%' and both digits.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Member order matters: console is built on agent and options on folder, so each must be declared
// after what it uses. Destruction runs the other way, so the console goes before its agent.
struct SnmpFixture {
    TempFolder folder;
    FakeAgent agent;
    WebConsole console{agent, QpmaConsoleProfile()};
    std::string options = folder / "qpsnmp.conf";
    MM_VOID ssl = nullptr;

    SnmpFixture()
    {
        agent.settings.useSnmp = true;
        agent.settings.webPort = FreePort();
    }
    ~SnmpFixture()
    {
        // The console may be serving with this SSL context through settings.sslKernel, so it is
        // stopped before the context is freed.
        console.Stop();
        if (ssl) ZdpHttpSSLCleanup(&ssl);
    }
    void Options(const std::string& text) { WriteFile(options, text); }
};

TEST(SnmpRegistration, RegisterAndRemoveReachThePlugin)
{
    PluginFixture plugin;
    SnmpFixture f;
    char stored[256] = {};
    // The plain text holds a space and the signs that form coding must escape; what the settings
    // keep, and what the request must carry, is the encrypted and encoded form.
    ASSERT_EQ(EncryptEncodeAttributeSize(0, "admin:pass word/+=", stored, sizeof stored), 0);
    f.agent.settings.credentials = stored;
    ASSERT_EQ(ZdpHttpMakeTempSSL(&f.ssl), 0);
    f.agent.settings.webSsl = true;
    f.agent.settings.sslKernel = f.ssl;
    // The file mixes a comment line, several options on one line and options the test expects no
    // effect from; daemonPort leads to the fixture.
    f.Options("; options shared with the plug-in\n/daemonPort=" + std::to_string(plugin.port()) +
              "\n/mibdir=/somewhere /pollsecs=30 /aaPort=7777\n");
    ASSERT_EQ(f.console.Start(0), 0);
    {
        // The inner scope destroys the registration before the requests are counted, so a second
        // removal sent on destruction would show up as a third request.
        SnmpRegistration registration(f.agent, f.console, f.options);
        ASSERT_EQ(registration.Register(), 0);
        EXPECT_TRUE(registration.registered());
        registration.Unregister();
        EXPECT_FALSE(registration.registered());
    }
    const std::vector<std::string> requests = plugin.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string prefix =
        "/snmptrap?agenttype=AGENT_QPMA&port=" + std::to_string(f.agent.settings.webPort) + "&ssl=1&parm1=";
    // rfind from position 0 tests for a prefix. It is an ASSERT because the next line cuts the
    // string by the prefix's length.
    ASSERT_EQ(requests[0].rfind(prefix, 0), 0u) << requests[0];
    // The 6 is the length of " [xml]", the tail of the recorded request that is checked below.
    const std::string parm1 = requests[0].substr(prefix.size(), requests[0].size() - prefix.size() - 6);
    EXPECT_EQ(parm1.find_first_of("+/="), std::string::npos);  // base64's signs travel encoded
    // Decoding gives back the stored text exactly, so the credentials travel in their encrypted
    // form.
    EXPECT_EQ(FormDecode(parm1), stored);
    EXPECT_EQ(requests[0].substr(requests[0].size() - 6), " [xml]");
    // The removal names the agent type and port but carries neither ssl nor parm1.
    EXPECT_EQ(requests[1], "/snmptrap?agenttype=AGENT_QPMA&port=" + std::to_string(f.agent.settings.webPort) +
                               "&op=remove [xml]");
}

TEST(SnmpRegistration, NothingIsSentWithoutSnmpOrDaemonPort)
{
    PluginFixture plugin;
    struct Case {
        const char* what;
        bool useSnmp;
        std::string options;
    };
    // In each case Register has nothing to do and reports success, yet registered() stays false.
    const Case cases[] = {
        {"SNMP off", false, "/daemonPort=" + std::to_string(plugin.port()) + "\n"},
        {"daemon port absent", true, "/maPort=9000\n"},
        {"daemon port 0", true, "/daemonPort=0\n"},
    };
    for (const Case& c : cases) {
        SnmpFixture f;
        f.agent.settings.useSnmp = c.useSnmp;
        f.Options(c.options);
        SnmpRegistration registration(f.agent, f.console, f.options);
        EXPECT_EQ(registration.Register(), 0) << c.what;
        EXPECT_FALSE(registration.registered()) << c.what;
    }
    EXPECT_TRUE(plugin.Requests().empty());
    // A missing options file is the parser's error.
    SnmpFixture f;
    SnmpRegistration registration(f.agent, f.console, f.folder / "missing.conf");
    // An unreadable options file is an error, unlike a readable one without a daemon port.
    EXPECT_NE(registration.Register(), 0);
}

TEST(SnmpRegistration, WithoutConsoleItOpensOneForSnmpOnMaPort)
{
    PluginFixture plugin;
    SnmpFixture f;
    // The free port moves from the settings to the /maPort option; webPort 0 then stands for an
    // agent without a web console.
    const uint16_t maPort = f.agent.settings.webPort;
    f.agent.settings.webPort = 0;
    f.Options("/daemonPort=" + std::to_string(plugin.port()) + "\n");
    {
        SnmpRegistration registration(f.agent, f.console, f.options);
        // With neither a console port nor /maPort there is no port to announce.
        EXPECT_EQ(registration.Register(), SNMP_ERR_NO_CONSOLE_PORT);
    }
    f.Options("/daemonPort=" + std::to_string(plugin.port()) + " /maPort=" + std::to_string(maPort) + "\n");
    SnmpRegistration registration(f.agent, f.console, f.options);
    ASSERT_EQ(registration.Register(), 0);
    EXPECT_TRUE(f.console.snmpOnly());
    // A count of 1 also shows that the refused attempt above sent nothing.
    ASSERT_EQ(plugin.Requests().size(), 1u);
    EXPECT_EQ(plugin.Requests()[0], "/snmptrap?agenttype=AGENT_QPMA&port=" + std::to_string(maPort) + "&ssl=0 [xml]");
    // The announced port really answers, so the plug-in could poll it.
    EXPECT_NE(Request(maPort, "GET", "/snmp", true).body.find("<SNMP_QPMA>"), std::string::npos);
}

TEST(SnmpRegistration, FailedRegistrationIsRetriedUntilThePluginAnswers)
{
    SnmpFixture f;
    // The port is chosen now but not listened on until the plug-in fixture is made below, so the
    // first attempt finds nobody there.
    const uint16_t pluginPort = FreePort();
    f.Options("/daemonPort=" + std::to_string(pluginPort) + "\n");
    ASSERT_EQ(f.console.Start(0), 0);
    SnmpRegistration registration(f.agent, f.console, f.options, std::chrono::milliseconds(100));
    EXPECT_NE(registration.Register(), 0);  // nothing listens yet
    EXPECT_FALSE(registration.registered());
    PluginFixture plugin(pluginPort);
    // Waits at most 200 times 50 ms, 10 seconds, and stops as soon as a retry, due every 100 ms,
    // gets through.
    for (int i = 0; i < 200 && !registration.registered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(registration.registered());
    ASSERT_FALSE(plugin.Requests().empty());
    EXPECT_EQ(plugin.Requests()[0].rfind("/snmptrap?agenttype=AGENT_QPMA&port=", 0), 0u);
}

TEST(SnmpRegistration, RegistrationIsRepeatedUntilTheAgentStops)
{
    // A plug-in that restarted, or dropped the agent while it could not poll it, learns of it again.
    PluginFixture plugin;
    SnmpFixture f;
    f.Options("/daemonPort=" + std::to_string(plugin.port()) + "\n");
    ASSERT_EQ(f.console.Start(0), 0);
    SnmpRegistration registration(f.agent, f.console, f.options, std::chrono::milliseconds(50));
    ASSERT_EQ(registration.Register(), 0);
    // Waits up to 4 seconds for three registrations. Unregister then adds the removal, hence at
    // least 4 requests; there may be more, as the repeat goes on until it is stopped.
    for (int i = 0; i < 200 && plugin.Requests().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    registration.Unregister();
    const std::vector<std::string> requests = plugin.Requests();
    ASSERT_GE(requests.size(), 4u);
    const std::string add = "/snmptrap?agenttype=AGENT_QPMA&port=" + std::to_string(f.agent.settings.webPort) + "&ssl=0 [xml]";
    // The bound leaves out the last request, which must be the removal; each one before it must be
    // the same full registration.
    for (size_t i = 0; i + 1 < requests.size(); ++i) EXPECT_EQ(requests[i], add) << i;
    EXPECT_EQ(requests.back(), "/snmptrap?agenttype=AGENT_QPMA&port=" + std::to_string(f.agent.settings.webPort) +
                                   "&op=remove [xml]");
    // Three times the 50 ms repeat interval, long enough for a repeat that was still running to
    // show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(plugin.Requests().size(), requests.size());  // nothing after the removal
    // The removal can also be sent without a registration object, with the caller's own port and
    // agent type.
    EXPECT_EQ(SnmpSendRemoveRequest(plugin.port(), 8312, 0, "AGENT_QPAA"), 0);
    EXPECT_EQ(plugin.Requests().back(), "/snmptrap?agenttype=AGENT_QPAA&port=8312&op=remove [xml]");
}

TEST(SnmpRegistration, UrlEncoding)
{
    // Letters and digits stay and a space becomes '+'. Everything else is written as lower-case
    // hex, even '-', '.', '_' and '~', which many URL encoders leave alone.
    EXPECT_EQ(UrlFormEncode("Ab9 +/=:-._~"), "Ab9+%2b%2f%3d%3a%2d%2e%5f%7e");
    // The 0xff byte must be taken as unsigned to give two hex digits.
    EXPECT_EQ(UrlFormEncode(std::string("\xff\x01", 2)), "%ff%01");
}

TEST(SnmpStatus, DocumentCarriesTheTwentyValuesInOrder)
{
    SnmpFixture f;
    TempFolder logs;
    ASSERT_EQ(ZdpLogOpen(&f.agent.log, logs.c_str(), 0, "qpma", 10, 30, nullptr, 2, 1, nullptr, 0, nullptr), 0);
    ZdpLogWriteText(f.agent.log, 1, nullptr, "a line", 0);
    ZdpLogFlush(f.agent.log);
    // The '&' must come out escaped for the document to parse; ValueOf returns it still escaped.
    f.agent.settings.objectDn = "cn=qpma,o=a&b";
    // Different numbers in each field, so that values swapped in the document would be noticed.
    f.agent.archive.queueEntries = 4;
    f.agent.archive.queueKilobytes = 1500;
    f.agent.archive.currentTotal = 4096;
    ASSERT_EQ(f.console.Start(0), 0);
    const std::string xml = Request(f.agent.settings.webPort, "GET", "/snmp", true).body;
    std::string error;
    EXPECT_TRUE(XmlParses(xml, &error)) << error << xml;
    const char* names[] = {"qpmaContext", "qpmaUptime", "qpmaLogLevel", "qpmaDiskLogging", "qpmaMaxLogFileAge",
                           "qpmaMaxLogFileSpace", "qpmaCurrentLogFile", "qpmaOS", "qpmaVersion", "qpmaHTTPPort",
                           "qpmaArchiveQueueCount", "qpmaArchiveQueueSize", "qpmaArchiveTransferStatus",
                           "qpmaDirConnectionsActive", "qpmaDirConnectionsAvailable", "qpmaCSRequests",
                           "qpmaCSRequestsPending", "qpmaCSThreads", "qpmaCSThreadsBusy", "qpmaMemUsed"};
    size_t at = xml.find("\t\t<SNMP_QPMA>\r\n");
    ASSERT_NE(at, std::string::npos);
    for (const char* name : names) {
        // Each search starts at the previous hit, so a name that stands too early is reported as
        // missing. The text after the name keeps qpmaCSRequests from matching
        // qpmaCSRequestsPending.
        const size_t next = xml.find(std::string("\t\t\t<") + name + " value=\"", at);
        EXPECT_NE(next, std::string::npos) << name;
        // When a name is missing the position stays, so the names after it are still checked.
        if (next != std::string::npos) at = next;
    }
    EXPECT_NE(xml.find("\t\t</SNMP_QPMA>\r\n\t</AGENT>\r\n</QUILLPOST>\r\n</Varden>\r\n"), std::string::npos);
    EXPECT_EQ(ValueOf(xml, "qpmaContext"), "cn=qpma,o=a&amp;b");
    EXPECT_EQ(ValueOf(xml, "qpmaUptime"), "0");  // the first answer
    EXPECT_EQ(ValueOf(xml, "qpmaLogLevel"), "2");
    EXPECT_EQ(ValueOf(xml, "qpmaDiskLogging"), "1");
    EXPECT_EQ(ValueOf(xml, "qpmaVersion"), "1.0.5 ");
    EXPECT_EQ(ValueOf(xml, "qpmaHTTPPort"), std::to_string(f.agent.settings.webPort));
    EXPECT_EQ(ValueOf(xml, "qpmaArchiveQueueSize"), "1500");
    EXPECT_EQ(ValueOf(xml, "qpmaMemUsed"), "4096");
    EXPECT_EQ(ValueOf(xml, "qpmaCurrentLogFile").rfind(logs.path(), 0), 0u);
    // Without the XML Accept header: the HTML table.
    const std::string html = Request(f.agent.settings.webPort, "GET", "/snmp", false).body;
    EXPECT_NE(html.find("SNMP Varden Quillpost Messaging Agent"), std::string::npos);
    EXPECT_NE(html.find("qpmaArchiveQueueCount</td><td><b>4</b>"), std::string::npos);
    // The console reads the agent's log for its answers, so it is stopped here, before the log is
    // closed, and not left to the fixture's destructor.
    f.console.Stop();
    ZdpLogClose(&f.agent.log);
}

}  // namespace
