// HTTP client: against the engine (plain, TLS, and a plain request to the TLS port), against canned
// peers for the edge cases of the reply, and against python3's http.server as a foreign peer.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>

#include "server/base/memory_manager.h"
#include "server/base/tests/temp_folder.h"
#include "server/net/http/http_engine.h"
#include "server/net/ssl/ssl_wrapper.h"
#include "server/net/tests/http_test_util.h"

namespace {

using httptest::TestEngine;

// A socket-layer kernel and a reply context with a body block; both freed at scope end.
struct Client {
    MM_VOID kernel = nullptr;
    HTTPCONTEXT_ENG reply;
    // The body block starts at 16 bytes, so even the 20 bytes of "home|?snmp=1|?snmp=1" make the
    // client grow it. bodyCapacity has to match the size allocated here.
    Client()
    {
        EXPECT_EQ(svTcpLoad(nullptr, 0, &kernel), 0);
        reply.body = static_cast<char*>(KtrmmAllocLocked(16, &reply.bodyHandle, true));
        reply.bodyCapacity = 16;
    }
    // The block is freed through the handle in the reply, since a request may have grown it. The
    // identity hangs on the kernel (its sslKernel field), so it is removed while the kernel still
    // exists, and the kernel goes last.
    ~Client()
    {
        KtrmmFreeLocked(reply.bodyHandle);
        ZdpHttpRemoveSSL(kernel);
        svTcpUnload(&kernel);
    }
    // No Host header is sent, so a test that depends on one builds its own request. The result is
    // either the HTTP status or an error code such as SSL_ERR_CONNECT, both in the same RESULT.
    RESULT Get(uint16_t port, const std::string& path, int ssl = 0)
    {
        const std::string request = "GET " + path + " HTTP/1.0\r\nAccept: text/xml\r\n\r\n";
        return ZdpHttpClientGetWebPageConnect(kernel, &reply, "127.0.0.1", port, request.data(),
                                              uint32_t(request.size()), ssl);
    }
    // Built from the counted length, so zero bytes in a body are kept and no terminator is needed.
    std::string Body() const { return std::string(reply.body, reply.bodyLength); }
};

TEST(HttpClient, AgainstThePlainEngine)
{
    TestEngine engine;
    ASSERT_EQ(engine.Start(), 0);
    Client client;
    EXPECT_EQ(client.Get(engine.port(), "/home?snmp=1"), 200);
    EXPECT_EQ(client.Body(), "home|?snmp=1|?snmp=1");
    EXPECT_EQ(client.reply.connection, nullptr);
    // A body larger than the block grows it.
    EXPECT_EQ(client.Get(engine.port(), "/" + std::string(1500, 'x')), 200);
    // The same reply object is used again: the 1509 bytes replace the 20 of the request before and
    // are not appended to them.
    EXPECT_EQ(client.Body(), "default|" + std::string(1500, 'x') + "|");
    EXPECT_EQ(client.Get(engine.port(), "/nothing-here", 0), 200);
    EXPECT_EQ(SSLIsValid(client.kernel), 0);  // no identity made for plain requests
}

TEST(HttpClient, AgainstTheTlsEngine)
{
    TestEngine engine({.tls = true});
    ASSERT_EQ(engine.Start(), 0);
    Client client;
    EXPECT_EQ(client.Get(engine.port(), "/home", 1), 200);
    EXPECT_EQ(client.Body(), "home||");
    ASSERT_EQ(SSLIsValid(client.kernel), 1);
    // The pointer is remembered so that the second request can prove it used the same identity.
    const MM_VOID identity = static_cast<SV_KERNEL*>(client.kernel)->sslKernel;
    EXPECT_EQ(client.Get(engine.port(), "/", 1), 200);
    EXPECT_EQ(client.Body(), "root||");
    EXPECT_EQ(static_cast<SV_KERNEL*>(client.kernel)->sslKernel, identity);  // made once, then reused
    // A plain request to the TLS port is redirected.
    Client plain;
    // The engine takes the redirect target from the Host header, which Client::Get does not send;
    // hence the request written out here.
    const std::string request =
        "GET / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(engine.port()) + "\r\n\r\n";
    EXPECT_EQ(ZdpHttpClientGetWebPageConnect(plain.kernel, &plain.reply, "127.0.0.1", engine.port(),
                                             request.data(), uint32_t(request.size()), 0),
              301);
    EXPECT_EQ(plain.reply.location, "https://127.0.0.1:" + std::to_string(engine.port()));
    EXPECT_EQ(plain.reply.bodyLength, 0u);
}

TEST(HttpClient, TlsToAPlainPeerFails)
{
    TestEngine engine({.dataTimeout = 1});
    ASSERT_EQ(engine.Start(), 0);
    Client client;
    // The failed handshake comes back as its own code in place of an HTTP status, and the reply
    // still ends without a connection.
    EXPECT_EQ(client.Get(engine.port(), "/", 1), SSL_ERR_CONNECT);
    EXPECT_EQ(client.reply.connection, nullptr);
}

// A peer that accepts one connection, reads the request head and answers with canned bytes.
std::future<void> CannedPeer(SV_SOCKET* listener, std::string answer)
{
    // The answer is copied into the thread, but the listener is used through its address, so the
    // caller must wait for the future before it closes the listener or lets it go out of scope.
    return std::async(std::launch::async, [listener, answer] {
        SV_SOCKET accepted{};
        if (svTcpSrvrOpen(listener, 15, 15, &accepted) != 0) return;
        std::string head;
        char buffer[512];
        int32_t count = 0;
        // The whole head is read before the answer: closing a socket with unread input can reset
        // the connection and cost the client the reply. An error or an early close by the client
        // ends the loop as well.
        while (head.find("\r\n\r\n") == std::string::npos &&
               svTcpRead(&accepted, buffer, sizeof buffer, &count) == 0 && count > 0)
            head.append(buffer, size_t(count));
        // The result is ignored, because a client that refuses a large body may close while this
        // write is still going on.
        if (!answer.empty()) svTcpWrite(&accepted, answer.data(), int32_t(answer.size()), &count);
        svTcpClientClose(&accepted);
    });
}

TEST(HttpClient, ReplyEdgeCases)
{
    struct Case {
        const char* name;
        const char* answer;
        RESULT status;
        const char* body;
        const char* location;
    };
    // A 200 without any body is reported as 204, and so is a connection closed without an answer.
    // The body of the 404 stays out of the reply. The last case shows that the protocol name may
    // be in lower case.
    const Case cases[] = {
        {"empty 200", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 204, "", ""},
        {"404 body unread", "HTTP/1.0 404 Not Found\r\n\r\nmissing", 404, "", ""},
        {"closed without answer", "", 204, "", ""},
        {"302 with location", "HTTP/1.1 302 Found\r\nLocation: /there\r\n\r\n", 302, "", "/there"},
        {"no status line: the rest is dropped", "hello\r\nworld", 204, "", ""},
        {"body after headers", "http/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n<xml/>", 200, "<xml/>", ""},
    };
    MM_VOID kernel = nullptr;
    ASSERT_EQ(svTcpLoad(nullptr, 0, &kernel), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SV_SOCKET listener{};
        // Port 0 lets the system choose, and listener.port then holds the choice. The socket is
        // bound before the peer thread starts, so the client has a port to connect to.
        ASSERT_EQ(svTcpSrvrBind(kernel, 0, "127.0.0.1", &listener, 0), 0);
        auto peer = CannedPeer(&listener, c.answer);
        Client client;
        EXPECT_EQ(client.Get(listener.port, "/snmptrap?x=1"), c.status);
        EXPECT_EQ(client.Body(), c.body);
        EXPECT_EQ(client.reply.location, c.location);
        peer.wait();
        svTcpClientClose(&listener);
    }
    svTcpUnload(&kernel);
    Client noKernel;
    EXPECT_EQ(ZdpHttpClientGetWebPageConnect(nullptr, &noKernel.reply, "127.0.0.1", 1, "x", 1, 0), 500);
}

// A body past the reply's limit is refused with 500 and not kept, whether its length is announced or only
// shows as it is read; one within the limit is read whole. Without a limit of its own the client keeps to
// its default.
TEST(HttpClient, BodiesPastTheLimitAreRefused)
{
    const std::string head = "HTTP/1.0 200 OK\r\n";
    const std::string large(ZDPHTTP_DEFAULT_REPLY_LIMIT + 1, 'b');
    struct Case {
        const char* name;
        uint32_t limit;  // 0: the default
        std::string answer;
        RESULT status;
        size_t kept;
    };
    // Replies without a Content-Length end when the peer closes, so their size shows only while
    // reading. 4294967396 is 2^32 + 100: cut to 32 bits it would be 100, exactly the limit, and
    // would wrongly pass.
    const Case cases[] = {
        {"at the limit", 100, head + "\r\n" + std::string(100, 'a'), 200, 100},
        {"one byte past it", 100, head + "\r\n" + std::string(101, 'a'), 500, 0},
        {"announced past it", 100, head + "Content-Length: 5000\r\n\r\n" + std::string(5000, 'a'), 500, 0},
        {"announced past 32 bits", 100, head + "Content-Length: 4294967396\r\n\r\nabc", 500, 0},
        {"past the default", 0, head + "\r\n" + large, 500, 0},
    };
    MM_VOID kernel = nullptr;
    ASSERT_EQ(svTcpLoad(nullptr, 0, &kernel), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SV_SOCKET listener{};
        ASSERT_EQ(svTcpSrvrBind(kernel, 0, "127.0.0.1", &listener, 0), 0);
        auto peer = CannedPeer(&listener, c.answer);
        Client client;
        // With 0 the field keeps the value the reply was built with, which is what the last case
        // needs.
        if (c.limit != 0) client.reply.bodyLimit = c.limit;
        EXPECT_EQ(client.Get(listener.port, "/snmp"), c.status);
        // A refused body leaves a length of 0, even where its first 100 bytes would have fitted.
        EXPECT_EQ(client.reply.bodyLength, c.kept);
        peer.wait();
        svTcpClientClose(&listener);
    }
    svTcpUnload(&kernel);
}

TEST(HttpClient, AgainstPythonHttpServer)
{
    TempFolder folder;
    WriteFile(folder.path() + "/hello.txt", "hello from python\n");
    const uint16_t port = httptest::FreePort();
    ASSERT_NE(port, 0);
    httptest::ChildProcess server(
        {"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1"}, folder.path());
    ASSERT_GT(server.pid(), 0);
    // The child needs time to start listening; a request sent before that would be refused.
    ASSERT_TRUE(httptest::WaitForPort(port));
    Client client;
    EXPECT_EQ(client.Get(port, "/hello.txt"), 200);
    EXPECT_EQ(client.Body(), "hello from python\n");
    // "hello from python" has 17 characters and the line feed makes 18.
    EXPECT_EQ(client.reply.contentLength, 18u);
    EXPECT_EQ(client.Get(port, "/missing.txt"), 404);
    // The error page the server sends is not kept, and the 18 bytes of the request before are gone
    // too.
    EXPECT_EQ(client.Body(), "");
}

TEST(HttpClient, TemporaryIdentityIsMadeOnceAndLoads)
{
    MM_VOID first = nullptr;
    MM_VOID second = nullptr;
    ASSERT_EQ(ZdpHttpMakeTempSSL(&first), 0);
    ASSERT_EQ(ZdpHttpMakeTempSSL(&second), 0);
    // Both identities are alive here, so different pointers mean two separate ones. Each call
    // makes a new identity; reuse comes from keeping it on the kernel. Each needs its own
    // SSLCleanup.
    EXPECT_NE(first, second);
    EXPECT_EQ(static_cast<SSL_KERNEL*>(first)->loaded, 1);
    EXPECT_EQ(static_cast<SSL_KERNEL*>(second)->loaded, 1);
    SSLCleanup(&first);
    SSLCleanup(&second);
}

}  // namespace
