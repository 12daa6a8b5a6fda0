// The registration server and the poller over real HTTP on 127.0.0.1: registration requests as the
// agents send them, and status documents served by small fixtures (plain and TLS, redirects,
// authentication, an agent that never answers). Also the options file and the log lines.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "server/base/field_allocator.h"
#include "server/base/memory_manager.h"
#include "server/base/tests/temp_folder.h"
#include "server/base/text_cipher.h"
#include "server/base/url_form.h"
#include "server/net/socket/socket.h"
#include "server/net/ssl/ssl_wrapper.h"
#include "server/net/tests/test_certificates.h"
#include "server/snmp/snmp_log.h"
#include "server/snmp/snmp_options.h"
#include "server/snmp/snmp_poller.h"
#include "server/snmp/snmp_status_document.h"
#include "server/snmp/snmp_trap_server.h"
#include "server/snmp/tests/status_page_fixture.h"
#include "tests/fixtures/ports/free_port.h"

namespace {

using qptest::FreePort;
using snmptest::AgentFixture;
using snmptest::Reply;
using snmptest::StatusDocument;

// Guards gLog: the log callback may run on a different thread from the test that reads the lines.
std::mutex gLogLock;
std::vector<std::string> gLog;

// Each line is stored as the priority, a space and the text, newline included, so a test compares
// against the whole string, such as "6 HBQSNMP: SSL enabled\n".
void CaptureLog(int priority, const char* text)
{
    std::lock_guard guard(gLogLock);
    gLog.push_back(std::to_string(priority) + " " + text);
}

// Log lines written so far (the queue drained on this thread), then forgotten.
std::vector<std::string> TakeLog()
{
    // Flush before taking the lock: the flush calls CaptureLog on this thread, and gLogLock is not
    // recursive, so holding it here would deadlock.
    SnmpLogFlush();
    std::lock_guard guard(gLogLock);
    return std::exchange(gLog, {});
}

class SnmpHttp : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        // Runs once for the suite, before the tests allocate: Get takes its reply buffer from the
        // memory manager set up here.
        KtrmmTestUInit(__FILE__, __LINE__);
        MemoryInit();
    }
    void SetUp() override
    {
        SnmpLogAttach(CaptureLog);
        // The result is thrown away on purpose: lines still queued from an earlier test must not
        // satisfy a search in this one.
        TakeLog();
    }
    void TearDown() override { SnmpLogDetach(); }
};

// A console that answers plain requests with 404 and TLS requests (told apart by the handshake's first
// byte) with a status document, both on one port.
class MixedConsole {
  public:
    MixedConsole()
    {
        EXPECT_EQ(svTcpLoad(nullptr, 0, &kernel_), 0);
        EXPECT_EQ(SSLInit(&ssl_), 0);
        const testcerts::Identity id = testcerts::MakeCa("127.0.0.1");
        EXPECT_EQ(SSLLoad_mem(ssl_, id.keyPem.data(), uint32_t(id.keyPem.size()), id.certPem.data(),
                              uint32_t(id.certPem.size()), nullptr),
                  0);
        EXPECT_EQ(SSLEnable(ssl_, kernel_), 0);
        port_ = FreePort();
        EXPECT_EQ(svTcpSrvrBind(kernel_, port_, "127.0.0.1", &listener_, 0), 0);
        // The thread starts last, once the kernel, the TLS setup and the bound listener it uses
        // are in place. The port is already bound when the constructor returns, so a caller can
        // connect straight away.
        thread_ = std::thread([this] { Serve(); });
    }
    ~MixedConsole()
    {
        // Serve looks at stop_ only between connections, so the join waits for the accept or
        // exchange in progress. Only then may the listener, TLS and socket layers be torn down, in
        // reverse order of their setup, since the thread uses all of them.
        stop_ = true;
        thread_.join();
        svTcpClientClose(&listener_);
        SSLDisable(&ssl_, kernel_);
        SSLCleanup(&ssl_);
        svTcpUnload(&kernel_);
    }
    uint16_t port() const { return port_; }

  private:
    void Serve()
    {
        while (!stop_) {
            SV_SOCKET c{};
            if (svTcpSrvrOpen(&listener_, 1, 5, &c) != 0) continue;
            unsigned char first = 0;
            // MSG_PEEK leaves the byte in the socket, so the TLS handshake or the plain read below
            // still sees the whole stream. 0x16 is the record type that opens a TLS handshake. A
            // peer that closed without sending counts as plain.
            const bool tls = recv(int(c.descriptor), &first, 1, MSG_PEEK) == 1 && first == 0x16;
            // A failed handshake skips the exchange and goes straight to the close, so the loop
            // carries on with the next connection.
            if (!tls || SSLStart_Server(&c) == 0) {
                std::string request;
                char buffer[1024];
                int32_t n = 0;
                // Reads up to the blank line that ends the headers, which may arrive in several
                // pieces. An error or a closed connection ends the loop too. The request text is
                // not looked at further: the answer depends on TLS or plain alone.
                while (request.find("\r\n\r\n") == std::string::npos &&
                       svTcpRead(&c, buffer, sizeof buffer, &n) == 0 && n > 0)
                    request.append(buffer, size_t(n));
                // The 44 comes back as the uptime in the polling test and shows that this
                // console's TLS side gave the document.
                const std::string body = StatusDocument(44);
                const std::string reply =
                    tls ? "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                              body
                        : std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                int32_t written = 0;
                svTcpWrite(&c, reply.data(), int32_t(reply.size()), &written);
            }
            svTcpClientClose(&c);
        }
    }
    MM_VOID kernel_ = nullptr;
    MM_VOID ssl_ = nullptr;
    SV_SOCKET listener_{};
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One GET to the registration server: the status and the body.
std::pair<RESULT, std::string> Get(uint16_t port, const std::string& path, bool xml, int tls = 0)
{
    MM_VOID kernel = nullptr;
    EXPECT_EQ(svTcpLoad(nullptr, 0, &kernel), 0);
    const std::string request =
        "GET " + path + " HTTP/1.0\r\n" + (xml ? "Accept: text/xml\r\n" : "") + "\r\n";
    HTTPCONTEXT_ENG reply;
    // The caller supplies the body buffer: the handle is kept beside the pointer because unlocking
    // and freeing go by handle.
    reply.body = static_cast<char*>(KtrmmAllocLocked(1024, &reply.bodyHandle, true));
    reply.bodyCapacity = 1024;
    const RESULT status = ZdpHttpClientGetWebPageConnect(kernel, &reply, "127.0.0.1", port, request.data(),
                                                         uint32_t(request.size()), tls);
    // Copied out by length before the unlock and free below, after which reply.body must not be
    // used.
    std::string body(reply.body, reply.bodyLength);
    KtrmmUnlock(reply.bodyHandle);
    KtrmmFree(reply.bodyHandle);
    ZdpHttpRemoveSSL(kernel);
    svTcpUnload(&kernel);
    return {status, body};
}

// Builds a parm1 value as an agent sends it: the credentials encrypted and encoded as text, then
// form-encoded so that characters with a meaning in a query string survive the URL.
std::string Parm1(const char* credentials)
{
    char stored[256] = {};
    EXPECT_EQ(EncryptEncodeAttributeSize(0, credentials, stored, sizeof stored), 0);
    return UrlFormEncode(stored);
}

TEST_F(SnmpHttp, RegistrationRequests)
{
    SnmpAgentRegistry registry;
    SnmpTrapServer server(registry);
    SnmpDaemonInfo info;
    info.daemonPort = FreePort();
    ASSERT_EQ(server.Start(&info), 0);
    const std::string empty = "<html><head></head><body></body></html>\n";
    const std::string emptyXml = "<?xml version=\"1.0\"?>\r\n<Varden>\r\n</Varden>\r\n";
    struct Case {
        std::string query;
        bool xml;
        std::string body;  // the reply's body (none: no body)
        size_t agents;     // registered afterwards
        std::string log;   // a line logged (empty: none looked for)
    };
    // The rows run in order against one registry, so each count builds on the rows before: 3
    // agents, 2 after the removal, then 5 after three more. Numbers run per agent type and a
    // removed one is not reused: with #2 gone, the next AGENT_QPMA is #3. An unknown or lower-case
    // agent type gets no body, while a missing or out-of-range port gets the normal empty page but
    // registers nothing. op is accepted in either case.
    const Case cases[] = {
        {"?agenttype=AGENT_QPMA&port=8311&ssl=0", false, empty, 1,
         "6 HBQSNMP: Added AGENT_QPMA #1 at port 8311\n"},
        {"?agenttype=AGENT_QPMA&port=8311&ssl=3", true, emptyXml, 1, ""},  // a refresh: no new row, no line
        {"?agenttype=AGENT_QPMA&port=8321", true, emptyXml, 2,
         "6 HBQSNMP: Added AGENT_QPMA #2 at port 8321\n"},
        {"?agenttype=AGENT_QPAA&port=8312", true, emptyXml, 3,
         "6 HBQSNMP: Added AGENT_QPAA #1 at port 8312\n"},
        {"?agenttype=AGENT_QPXX&port=8313", true, "", 3, ""},
        {"?agenttype=agent_qpma&port=8313", true, "", 3, ""},
        {"?port=8313", true, "", 3, ""},
        {"?agenttype=AGENT_QPMA", true, emptyXml, 3, ""},
        {"?agenttype=AGENT_QPMA&port=123456", true, emptyXml, 3, ""},
        {"?agenttype=AGENT_QPMA&port=70000", true, emptyXml, 3, ""},
        {"", false, empty, 3, ""},
        {"?agenttype=AGENT_QPMA&port=8399&op=REMOVE", true, emptyXml, 3,
         "3 HBQSNMP: Unable to remove AGENT_QPMA at port 8399\n"},
        {"?agenttype=AGENT_QPMA&port=8321&op=remove", true, emptyXml, 2,
         "6 HBQSNMP: Removed AGENT_QPMA #2 at port 8321\n"},
        {"?agenttype=AGENT_QPMA&port=8331&parm1=" + Parm1("nocolon"), true, emptyXml, 3,
         "6 HBQSNMP: Added AGENT_QPMA #3 at port 8331\n"},
        {"?agenttype=AGENT_QPMA&port=8332&parm1=" + Parm1(":pw"), true, emptyXml, 4,
         "6 HBQSNMP: Added AGENT_QPMA #4 at port 8332\n"},
        {"?agenttype=AGENT_QPMA&port=8333&parm1=" + Parm1("admin:pass:word"), true, emptyXml, 5,
         "6 HBQSNMP: Added AGENT_QPMA #5 at port 8333\n"},
        {"?agenttype=AGENT_QPMA&port=8334&parm1=bm90IGNpcGhlcg%3d%3d", true, "", 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const auto [status, body] = Get(info.daemonPort, "/snmptrap" + c.query, c.xml);
        EXPECT_EQ(body, c.body);
        EXPECT_EQ(registry.size(), c.agents);
        // Taken once per row, so a line from an earlier request cannot match here.
        const std::vector<std::string> log = TakeLog();
        // With no line expected, other log output is allowed, but nothing may report an added
        // agent.
        if (c.log.empty()) {
            for (const std::string& line : log)
                EXPECT_EQ(line.find("Added"), std::string::npos) << line;
        } else {
            EXPECT_NE(std::find(log.begin(), log.end(), c.log), log.end()) << (log.empty() ? "" : log.back());
        }
    }
    // Credentials only when both parts are there; the agent's SSL flag from its latest registration.
    const std::pair<int, std::string> expected[] = {{1, ""}, {3, ""}, {4, ""}, {5, "admin"}};
    // The inner checks run only inside the callback, so the outer EXPECT_TRUE is what makes a
    // missing agent fail the test.
    for (const auto& [index, user] : expected)
        EXPECT_TRUE(registry.ReadAgent(SNMP_AGENT_QPMA, index, [&](const SnmpAgentRecord& a) {
            EXPECT_EQ(a.user, user) << index;
            EXPECT_EQ(a.password, user.empty() ? "" : "pass:word");
            // Agent 1 registered with ssl=0 and then again with ssl=3: the second value wins and
            // is stored as 1.
            EXPECT_EQ(a.ssl, index == 1 ? 1u : 0u);
        })) << index;
    // No daemon port: no server.
    SnmpAgentRegistry other;
    SnmpTrapServer none(other);
    SnmpDaemonInfo unset;
    // An unset port is not an error: Start returns 0, and port() staying 0 is how a caller can
    // tell that nothing listens.
    EXPECT_EQ(none.Start(&unset), 0);
    EXPECT_EQ(none.port(), 0);
}

TEST_F(SnmpHttp, RegistrationServerOverTls)
{
    TempFolder folder;
    const testcerts::Identity ca = testcerts::MakeCa("test CA");
    // The private key is protected with "key-secret", so the case with "wrong" fails when the
    // server starts, not at the first request.
    const testcerts::Identity id = testcerts::MakeSigned("127.0.0.1", ca, "key-secret");
    WriteFile(folder / "cert.pem", id.certPem);
    WriteFile(folder / "key.pem", id.keyPem);
    struct Case {
        const char* password;
        bool serves;
    };
    for (const Case& c : {Case{"key-secret", true}, Case{"wrong", false}}) {
        SCOPED_TRACE(c.password);
        SnmpAgentRegistry registry;
        SnmpTrapServer server(registry);
        SnmpDaemonInfo info;
        info.daemonPort = FreePort();
        std::snprintf(info.certfile, sizeof info.certfile, "%s", (folder / "cert.pem").c_str());
        std::snprintf(info.keyfile, sizeof info.keyfile, "%s", (folder / "key.pem").c_str());
        std::snprintf(info.keypassword, sizeof info.keypassword, "%s", c.password);
        EXPECT_EQ(server.Start(&info) == 0, c.serves);
        EXPECT_EQ(std::string(info.keypassword), "");  // wiped whatever the outcome
        // A server that failed to start has nothing to answer the requests below.
        if (!c.serves) continue;
        const std::vector<std::string> log = TakeLog();
        EXPECT_NE(std::find(log.begin(), log.end(), "6 HBQSNMP: SSL enabled\n"), log.end());
        Get(info.daemonPort, "/snmptrap?agenttype=AGENT_QPAA&port=8312", true, 1);
        EXPECT_EQ(registry.size(), 1u);
        // Uses a new port, 8313, so an accepted request would raise the count to 2. Repeating 8312
        // would prove nothing, since a refresh leaves the count at 1.
        Get(info.daemonPort, "/snmptrap?agenttype=AGENT_QPAA&port=8313", true, 0);  // plain: refused
        EXPECT_EQ(registry.size(), 1u);
    }
}

TEST_F(SnmpHttp, PollingFetchesDocumentsThroughRedirectsAndSsl)
{
    TempFolder folder;
    // A console over TLS that also answers plain requests for /snmp with 404.
    AgentFixture tls(
        [](const std::string& url, const HTTPCONTEXT_ENG&) {
            return Reply{200, "", StatusDocument(77)};
        },
        &folder);
    AgentFixture plain404([](const std::string&, const HTTPCONTEXT_ENG&) {
        return Reply{404, "", "missing"};
    });
    // Declared before the redirect fixture, whose handler reads it by reference while it serves.
    const uint16_t tlsPort = tls.port();
    MixedConsole mixed;
    // Redirect to https on the TLS fixture's port, and a redirect to another path on the same port.
    AgentFixture redirect([&](const std::string&, const HTTPCONTEXT_ENG&) {
        return Reply{302, "https://127.0.0.1:" + std::to_string(tlsPort) + "/snmp", ""};
    });
    // Served without TLS and behind a login. The redirect names a path and no host, so the poller
    // stays on the same port and learns neither SSL nor a redirect port.
    AgentFixture moved(
        [](const std::string& url, const HTTPCONTEXT_ENG&) {
            if (url == "/snmp") return Reply{302, "/status/snmp", ""};
            return Reply{200, "", StatusDocument(5)};
        },
        nullptr, "admin", "pw");
    // A well-formed document far larger than any agent's: refused, not read into memory.
    AgentFixture huge([](const std::string&, const HTTPCONTEXT_ENG&) {
        std::string document = StatusDocument(66);
        // The padding goes just after the 8 characters of "<Varden>", where white space keeps the
        // document well formed. The padding alone equals the limit, so the whole document is past
        // it.
        document.insert(document.find("<Varden>") + 8, std::string(SNMP_POLL_BODY_LIMIT, ' '));
        return Reply{200, "", document};
    });

    SnmpAgentPoller poller;
    ASSERT_EQ(poller.status(), 0);
    struct Case {
        const char* what;
        uint16_t port;
        uint32_t ssl;
        std::string user;
        bool good;
        uint32_t uptime;
        uint32_t sslAfter;
        uint16_t redirectAfter;
    };
    // The uptime tells which fixture's document arrived: 77 from the TLS one, 44 from the mixed
    // console, 5 from the moved path. The last two columns are what the poller learned. For "302
    // to https" it asks the redirect port in plain, is sent to tlsPort, reads 77 there and reports
    // ssl 1 with tlsPort. For "404 then HTTPS" it retries the same port over TLS, so ssl becomes 1
    // and the redirect port stays 0.
    const Case cases[] = {
        {"TLS console polled over TLS", tlsPort, 1, "", true, 77, 1, 0},
        {"plain request to the TLS console: redirected to https", tlsPort, 0, "", true, 77, 1, tlsPort},
        {"404 then HTTPS", mixed.port(), 0, "", true, 44, 1, 0},
        {"404 on both", plain404.port(), 0, "", false, 0, 0, 0},
        {"302 to https", redirect.port(), 0, "", true, 77, 1, tlsPort},
        {"401 without credentials", moved.port(), 0, "", false, 0, 0, 0},
        {"302 to a path with credentials", moved.port(), 0, "admin", true, 5, 0, 0},
        {"a document past the size limit", huge.port(), 0, "", false, 0, 0, 0},
        {"nobody listening", FreePort(), 0, "", false, 0, 0, 0},
        {"port 0 without an HTTP port", 0, 0, "", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SnmpPollTarget target;
        target.type = SNMP_AGENT_QPMA;
        target.host = "127.0.0.1";
        target.port = c.port;
        target.ssl = c.ssl;
        target.user = c.user;
        // Set in all rows, so the row with an empty user shows that a password alone does not get
        // past the login.
        target.password = "pw";
        const SnmpPollResult result = poller.HandleSNMPAgent(target);
        EXPECT_EQ(result.good, c.good);
        EXPECT_EQ(result.values.uptime, c.uptime);
        EXPECT_EQ(result.ssl, c.sslAfter);
        EXPECT_EQ(result.redirectPort, c.redirectAfter);
    }
    const std::vector<std::string> seen = moved.Seen();
    // Shows that the credentials were also sent with the request to the redirected path, not just
    // the first one.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "/status/snmp user=admin"), seen.end());

    // A 302 to https on port 8443 is learned even when nothing answers there.
    AgentFixture to8443([](const std::string&, const HTTPCONTEXT_ENG&) {
        // The scheme is in capitals to show that it is matched without regard to case.
        return Reply{302, "HTTPS://127.0.0.1:8443/snmp", ""};
    });
    SnmpPollTarget target;
    target.type = SNMP_AGENT_QPMA;
    target.port = to8443.port();
    target.host = "127.0.0.1";
    std::string body;
    // Unlike HandleSNMPAgent, whose findings are read from its result, this single fetch returns
    // the HTTP status and writes the SSL flag and port into the target itself.
    EXPECT_EQ(poller._getHTTPPage(target, "snmp", false, &body), 302);
    EXPECT_EQ(target.ssl, 1u);
    EXPECT_EQ(target.redirectPort, 8443);
}

TEST_F(SnmpHttp, HungAgentDelaysNeitherRegistrationsNorReads)
{
    // The fourth field makes the fixture take the request and leave it unanswered.
    AgentFixture hung([](const std::string&, const HTTPCONTEXT_ENG&) { return Reply{200, "", "", true}; });
    AgentFixture live([](const std::string&, const HTTPCONTEXT_ENG&) {
        return Reply{200, "", StatusDocument(9)};
    });
    SnmpAgentRegistry registry;
    // Registration order fixes the numbers used below: the live agent is 1 and the hung one 2.
    registry.Register(SNMP_AGENT_QPMA, live.port(), 0, "", "");
    registry.Register(SNMP_AGENT_QPMA, hung.port(), 0, "", "");
    SnmpAgentPoller poller;
    // Filled during the pass and read only after the join, so it needs no lock.
    std::vector<int32_t> dropped;
    std::thread pass(
        [&] { PollAgents(registry, poller, [&](const SnmpAgentRecord& a) { dropped.push_back(a.index); }); });
    // While the pass waits on the hung agent, the registry answers at once.
    for (int i = 0; i < 100 && hung.Seen().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    // Returns 1 although two agents exist, because AGENT_QPAA has its own numbering.
    EXPECT_EQ(registry.Register(SNMP_AGENT_QPAA, 1, 0, "", ""), 1);
    EXPECT_TRUE(registry.ReadAgent(SNMP_AGENT_QPMA, 1, [](const SnmpAgentRecord&) {}));
    // If the pass held the registry's lock while waiting for an agent, both calls would be stuck
    // until that agent timed out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    pass.join();
    // The hung agent never delivered a document: dropped; the live one read.
    EXPECT_EQ(dropped, std::vector<int32_t>{2});
    EXPECT_TRUE(registry.ReadAgent(SNMP_AGENT_QPMA, 1,
                                   [](const SnmpAgentRecord& a) { EXPECT_EQ(a.values.uptime, 9u); }));
}

TEST_F(SnmpHttp, OptionsFile)
{
    TempFolder folder;
    const std::string path = folder / "qpsnmp.conf";
    struct Case {
        std::string text;
        RESULT rc;
        uint16_t pollsecs;
        uint16_t daemonPort;
    };
    // 300 is the largest poll period accepted here. 301 falls back to the default of 60 without an
    // error, as does a file that gives none, whereas 0 is rejected, like port 0 or an unknown
    // option.
    const Case cases[] = {
        {"/daemonPort=8399 /pollsecs=1\n", 0, 1, 8399},
        {"/daemonPort=8399 /pollsecs=300 /maPort=8311 /aaPort=8312\n", 0, 300, 8399},
        {"/pollsecs=301\n", 0, 60, SNMP_PORT_UNSET},
        {"; no poll period\n/mibdir=/usr/share/snmp/mibs\n", 0, 60, SNMP_PORT_UNSET},
        {"/pollsecs=0\n", 0x9501, 0, 0},
        {"/daemonPort=0\n", 0x9501, 0, 0},
        {"/unknown=1\n", 0x9501, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(path, c.text);
        // A fresh structure for each row, so values read from one file cannot pass for those of
        // the next.
        SnmpDaemonInfo info;
        const RESULT rc = ReadSnmpOptions(path, &info);
        // Only success against failure is compared, not the exact code.
        EXPECT_EQ(rc != 0, c.rc != 0) << std::hex << rc;
        // After a failure the fields are not compared, so the zeros in the failing rows are just
        // fillers.
        if (rc == 0) {
            EXPECT_EQ(info.pollsecs, c.pollsecs);
            EXPECT_EQ(info.daemonPort, c.daemonPort);
        }
    }
    SnmpDaemonInfo info;
    EXPECT_NE(ReadSnmpOptions(folder / "missing.conf", &info), 0);
    // A key password in a file others can read is pointed out.
    WriteFile(path, "/certfile=c.pem /keyfile=k.pem /keypassword=secret\n");
    // The mode is set explicitly because the one a new file gets depends on the process's umask.
    // 0644 lets group and others read; 0600 below leaves the owner alone.
    chmod(path.c_str(), 0644);
    ASSERT_EQ(ReadSnmpOptions(path, &info), 0);
    EXPECT_STREQ(info.keypassword, "secret");
    EXPECT_TRUE(info.keyPasswordExposed);
    chmod(path.c_str(), 0600);
    // Reads into the same structure, so the exposed flag set by the previous read has to be
    // cleared, not merely left unset.
    ASSERT_EQ(ReadSnmpOptions(path, &info), 0);
    EXPECT_FALSE(info.keyPasswordExposed);
}

}  // namespace
