// HTTP engine: real HTTP over 127.0.0.1 with raw requests and curl, with and without TLS: URL table
// dispatch, Basic authentication, the https redirect, over-long request lines, over-large bodies, slow
// clients, the thread limit, uploads and the reply headers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "server/base/base64.h"
#include "server/base/tests/temp_folder.h"
#include "server/net/http/http_engine.h"
#include "server/net/tests/http_test_util.h"

namespace {

using httptest::EngineOptions;
using httptest::Exchange;
using httptest::TestEngine;

// Every line in `headers` must bring its own CRLF, because the one added at the end is the blank
// line that closes the head.
std::string Get(const std::string& path, const std::string& headers = "")
{
    return "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// A reply without a blank line also gives an empty string, so tests that expect an empty body
// check the status line as well.
std::string Body(const std::string& reply)
{
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

std::string Basic(const std::string& credentials)
{
    // The buffer is made large enough first and then cut to the count the encoder returns, so no
    // padding zeros get into the header. "bob:pw" (6 bytes) becomes 8 characters.
    std::string encoded(BS64EncodeSize(uint32_t(credentials.size())) + 1, '\0');
    encoded.resize(BS64Encode(credentials.data(), uint32_t(credentials.size()), encoded.data()));
    return "Authorization: Basic " + encoded + "\r\n";
}

TEST(HttpEngine, DispatchesByUrlTable)
{
    TestEngine engine;
    ASSERT_EQ(engine.Start(), 0);
    struct Case {
        const char* request;
        const char* body;
    };
    // The expected body is the handler's name, the rest of the path after the registered URL, and
    // the query, split by bars. "/home?x=1" shows the query twice because the rest starts right at
    // the question mark. Case is ignored, a backslash counts as a slash, and a path without an
    // entry reaches the default handler without its leading slash.
    const Case cases[] = {
        {"/", "root||"},      {"/home?x=1", "home|?x=1|?x=1"},  {"/HOME/sub", "home|/sub|"},
        {"\\home", "home||"}, {"/unknown", "default|unknown|"}, {"/x?a=1", "default|x?a=1|?a=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string reply = Exchange(engine.port(), Get(c.request));
        // rfind with position 0 looks at the start of the reply alone, so this is a "starts with"
        // test. The status line ends in a blank because no reason text is sent.
        EXPECT_EQ(reply.rfind("HTTP/1.0 200 \r\n", 0), 0u) << reply;
        EXPECT_EQ(Body(reply), c.body);
    }
}

TEST(HttpEngine, ReplyHeadersOfAFormattedReply)
{
    TestEngine engine;
    ASSERT_EQ(engine.Start(), 0);
    const std::string reply = Exchange(engine.port(), Get("/"));
    // The 2 keeps the CRLF of the last header, so that header can be matched with its line end
    // like the others.
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    // The date changes with each run, so only what surrounds it is compared: the text up to "Date:
    // " here and " GMT" with the Server line next.
    EXPECT_EQ(head.rfind("HTTP/1.0 200 \r\nDate: ", 0), 0u) << head;
    EXPECT_NE(head.find(" GMT\r\nServer: Quillpost-MA 1.0.0 (Linux)\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: text/html\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"),
              std::string::npos)
        << head;
    // An Accept of text/xml alone turns the content type to XML.
    const std::string xml = Exchange(engine.port(), Get("/", "Accept: text/xml\r\n"));
    EXPECT_NE(xml.find("Content-Type: text/xml\r\n"), std::string::npos) << xml;
}

TEST(HttpEngine, MethodsOtherThanGetAndPostAreRefused)
{
    TestEngine engine;
    ASSERT_EQ(engine.Start(), 0);
    // Known methods and an invented one get the same 501, so the engine does not tell them apart.
    for (const char* method : {"PUT", "DELETE", "BREW"}) {
        SCOPED_TRACE(method);
        const std::string reply = Exchange(engine.port(), std::string(method) + " / HTTP/1.0\r\n\r\n");
        EXPECT_EQ(reply.rfind("HTTP/1.0 501 ", 0), 0u) << reply;
        EXPECT_EQ(Body(reply), "");
    }
}

// Any value other than 0 lets the user in; here that is 1 for the one right pair.
int AcceptOnlyBob(const char* user, const char* password)
{
    return std::string(user) == "bob" && std::string(password) == "pw";
}

TEST(HttpEngine, BasicAuthentication)
{
    struct Case {
        const char* name;
        std::string headers;
        bool authorised;
    };
    // The near misses matter most: "s3cre" must not pass as the start of "s3cret", the user name
    // is compared with its case, and a trailing blank is not trimmed. Credentials without a colon
    // or that cannot be decoded are refused like wrong ones.
    const Case cases[] = {
        {"none", "", false},
        {"wrong password", Basic("admin:nope"), false},
        {"password prefix", Basic("admin:s3cre"), false},
        {"no colon", Basic("admin"), false},
        {"not base64", "Authorization: Basic ***\r\n", false},
        {"other scheme", "Authorization: Digest abc\r\n", false},
        {"right", Basic("admin:s3cret"), true},
        {"user in other case", Basic("ADMIN:s3cret"), false},
        {"user with a blank", Basic("admin :s3cret"), false},
    };
    TestEngine engine({.user = "admin", .password = "s3cret"});
    ASSERT_EQ(engine.Start(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = Exchange(engine.port(), Get("/home", c.headers));
        if (c.authorised) {
            EXPECT_EQ(Body(reply), "home||");
        } else {
            EXPECT_EQ(reply.rfind("HTTP/1.0 401 Authorization Required\r\n", 0), 0u) << reply;
            EXPECT_NE(reply.find("WWW-Authenticate: Basic Realm=\"Generic Agent\"\r\n"), std::string::npos);
            // The handler's text must not appear anywhere in the refusal, neither in the body nor
            // after it.
            EXPECT_EQ(reply.find("home|"), std::string::npos);
        }
    }
    // With a callback, the callback decides.
    TestEngine withCallback({.authCallback = &AcceptOnlyBob});
    ASSERT_EQ(withCallback.Start(), 0);
    // This engine has no user or password of its own, so "bob" can only come from the callback.
    // The next request differs in one character and gets 401.
    EXPECT_EQ(Body(Exchange(withCallback.port(), Get("/home", Basic("bob:pw")))), "home||");
    EXPECT_EQ(Exchange(withCallback.port(), Get("/home", Basic("bob:px"))).rfind("HTTP/1.0 401", 0), 0u);
}

uint32_t WhoAndWhence(HTTPCONTEXT_ENG* context, uintptr_t)
{
    // The bars make empty fields visible: "||" means that all three are empty. The header values
    // are passed as arguments, so a percent sign in one is not taken as a format.
    ZdpHtmlSprintf(context, "%s|%s|%s", context->authUser.c_str(), context->origin.c_str(), context->referer.c_str());
    return 0;
}

// Handlers that guard state changes need the authenticated user and where the request came from.
TEST(HttpEngine, HandlersSeeTheAuthenticatedUserAndTheOrigin)
{
    TestEngine engine({.user = "admin", .password = "s3cret"});
    ASSERT_EQ(ZdpHttpRegisterURIHandler(engine.handle(), &WhoAndWhence, 0, "/who", 0), 0);
    ASSERT_EQ(engine.Start(), 0);
    const std::string headers = Basic("admin:s3cret") + "Origin: https://127.0.0.1:8301\r\nReferer: http://x/y\r\n";
    EXPECT_EQ(Body(Exchange(engine.port(), Get("/who", headers))), "admin|https://127.0.0.1:8301|http://x/y");
    // A later failing Authorization header leaves no user behind.
    EXPECT_EQ(Exchange(engine.port(), Get("/who", Basic("admin:s3cret") + Basic("admin:nope"))).rfind("HTTP/1.0 401", 0),
              0u);
    // Without a configured user nothing is checked, so the name sent along must not reach the
    // handler as an authenticated one: authUser stays empty.
    TestEngine open;
    ASSERT_EQ(ZdpHttpRegisterURIHandler(open.handle(), &WhoAndWhence, 0, "/who", 0), 0);
    ASSERT_EQ(open.Start(), 0);
    EXPECT_EQ(Body(Exchange(open.port(), Get("/who", Basic("admin:s3cret")))), "||");
}

TEST(HttpEngine, RequestLineOverTheLimitGets500)
{
    TestEngine engine;
    ASSERT_EQ(engine.Start(), 0);
    // The line has 2505 characters and no line end, so the engine has to give up by length and
    // cannot wait for the CRLF.
    const std::string reply = Exchange(engine.port(), "GET /" + std::string(2500, 'a'));
    EXPECT_EQ(reply.rfind("HTTP/1.0 500 ", 0), 0u) << reply.substr(0, 100);
    // A long line that still fits is served.
    const std::string fits = Exchange(engine.port(), Get("/home?" + std::string(1900, 'b')));
    // This request line has 1919 characters: 10 up to the question mark, 1900 and 9 for the
    // version. Together with the case above it places the limit between 1919 and 2505, not at an
    // exact value.
    EXPECT_EQ(fits.rfind("HTTP/1.0 200 ", 0), 0u) << fits.substr(0, 100);
}

TEST(HttpEngine, PostBodyUpToTheLimit)
{
    TestEngine engine({.bodyLimit = 1000});
    ASSERT_EQ(engine.Start(), 0);
    struct Case {
        size_t length;
        const char* status;
    };
    // 1000 is the last length that passes and 1001 the first that does not.
    for (const Case& c : {Case{10, "HTTP/1.0 200 "}, Case{1000, "HTTP/1.0 200 "}, Case{1001, "HTTP/1.0 413 "},
                          Case{5000000, "HTTP/1.0 413 "}}) {
        SCOPED_TRACE(c.length);
        // At most 200000 bytes are really sent. The case of 5000000 therefore announces more than
        // ever arrives, and the 413 must come from the announced length without waiting for the
        // rest.
        const std::string body(std::min<size_t>(c.length, 200000), 'q');
        const std::string request =
            "POST /home HTTP/1.0\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n" + body;
        const std::string reply = Exchange(engine.port(), request);
        EXPECT_EQ(reply.rfind(c.status, 0), 0u) << reply.substr(0, 100);
        if (c.length <= 1000) {
            // The handler gets a posted form in the place of the query, with a question mark put
            // in front: ten bytes give "home||?qqqqqqqqqq".
            EXPECT_EQ(Body(reply), "home||?" + body);
        }
    }
    // A Content-Length that is no number does not pass the limit unnoticed.
    const std::string huge =
        Exchange(engine.port(), "POST /home HTTP/1.0\r\nContent-Length: 99999999999\r\n\r\n");
    // Eleven nines do not fit in 32 bits, and no body follows, so the refusal can rest on the
    // header alone.
    EXPECT_EQ(huge.rfind("HTTP/1.0 413 ", 0), 0u) << huge;
}

TEST(HttpEngine, OversizeBodyFromCurlGets413)
{
    TempFolder folder;
    const std::string file = folder.path() + "/big.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before curl opens it.
    std::ofstream(file, std::ios::binary) << std::string(2 * 1024 * 1024, 'z');
    TestEngine engine;
    ASSERT_EQ(engine.Start(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(engine.port()) + "/home";
    // curl prints just the status code and drops the body. It may still be sending when the engine
    // refuses, so the engine has to close in a way that lets the reply through; a reset first
    // would leave curl without a status.
    const std::string code = httptest::Run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                            "--max-time", "20", "--data-binary", "@" + file, url});
    EXPECT_EQ(code, "413");
    const std::string small = httptest::Run({"curl", "-s", "--max-time", "20", "--data", "a=1&b=2", url});
    EXPECT_EQ(small, "home||?a=1&b=2");
}

TEST(HttpEngine, SlowClientIsDroppedAndItsThreadFreed)
{
    // One thread and a time-out of 1 s: the second client can be served only after the first has
    // been given up.
    TestEngine engine({.dataTimeout = 1, .threadLimit = 1});
    ASSERT_EQ(engine.Start(), 0);
    MM_VOID kernel = nullptr;
    ASSERT_EQ(svTcpLoad(nullptr, 0, &kernel), 0);
    SV_SOCKET slow{};
    ASSERT_EQ(svTcpClientOpen(kernel, "127.0.0.1", engine.port(), 5, 15, 0, &slow), 0);
    // The blank line is missing, so the head is incomplete. Since some bytes do arrive, this is a
    // request under way and not an idle connection, which would hold no thread.
    const std::string partial = "GET /home HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    int32_t count = 0;
    ASSERT_EQ(svTcpWrite(&slow, partial.data(), int32_t(partial.size()), &count), 0);
    // With the only handler thread busy, a second client is served once the slow one is given up.
    const std::string second = Exchange(engine.port(), Get("/home"));
    EXPECT_EQ(Body(second), "home||");
    // The given-up client is told so: it can still read a 408 before the connection closes.
    const std::string reply = httptest::ReadToEnd(&slow);
    EXPECT_EQ(reply.rfind("HTTP/1.0 408 ", 0), 0u) << reply;
    EXPECT_EQ(reply.find("home|"), std::string::npos);
    svTcpClientClose(&slow);
    svTcpUnload(&kernel);
    // Starts at 1 so that the loop runs. The client can see its reply before the handler thread
    // has ended, so the count is polled for up to 10 s (100 times 100 ms).
    uint32_t running = 1;
    for (int i = 0; i < 100 && running != 0; ++i) {
        ZdpHttpGetStatistics(engine.handle(), nullptr, &running, nullptr);
        if (running != 0) usleep(100 * 1000);
    }
    EXPECT_EQ(running, 0u);
    uint32_t total = 0;
    ZdpHttpGetStatistics(engine.handle(), &total, nullptr, nullptr);
    // The request that timed out counts too: the slow client and the second one.
    EXPECT_EQ(total, 2u);
}

TEST(HttpEngine, TricklingClientIsDroppedToo)
{
    // The pauses of 300 ms are far below the 2 s, so a limit on each read alone would not end this
    // request; the time has to be measured over the whole head.
    TestEngine engine({.dataTimeout = 2});
    ASSERT_EQ(engine.Start(), 0);
    MM_VOID kernel = nullptr;
    ASSERT_EQ(svTcpLoad(nullptr, 0, &kernel), 0);
    SV_SOCKET client{};
    ASSERT_EQ(svTcpClientOpen(kernel, "127.0.0.1", engine.port(), 5, 15, 0, &client), 0);
    // The head stops inside a header value, so each further "a" just lengthens that value and
    // cannot complete the request.
    const std::string start = "GET /home HTTP/1.0\r\nX-Pad: ";
    int32_t count = 0;
    ASSERT_EQ(svTcpWrite(&client, start.data(), int32_t(start.size()), &count), 0);
    // One byte every 300 ms keeps every single read of the engine within its time-out; the whole head
    // never arrives. Stop once the engine answers (or after 30 s, which fails below).
    for (int i = 0; i < 100 && svTcpPeek(&client, 0, SV_PEEK_READ) != 0; ++i) {
        // A failed write means that the engine has already closed its end, so the loop stops and
        // the reply is checked.
        if (svTcpWrite(&client, "a", 1, &count) != 0) break;
        usleep(300 * 1000);
    }
    const std::string reply = httptest::ReadToEnd(&client);
    EXPECT_EQ(reply.rfind("HTTP/1.0 408 ", 0), 0u) << reply;
    svTcpClientClose(&client);
    svTcpUnload(&kernel);
}

// A raw TCP connection to 127.0.0.1:port that sends nothing (-1 when it cannot connect).
int SilentConnection(uint16_t port)
{
    // The caller owns the descriptor and closes it. If socket() itself fails, its -1 skips the
    // connect and is returned as it is.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Connections that send nothing hold no handler thread: with more of them open than the engine has threads,
// requests over plain TCP and TLS are still served; and each idle one is closed once the data time-out has
// passed.
TEST(HttpEngine, IdleConnectionsDoNotHoldTheThreads)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        // With 60 s the idle connections are not timed out while the requests run, so quick
        // answers can only mean that the 25 of them do not occupy the 2 threads.
        TestEngine engine({.dataTimeout = 60, .threadLimit = 2, .tls = tls});
        ASSERT_EQ(engine.Start(), 0);
        std::vector<int> idle;
        for (int i = 0; i < 25; ++i) {
            idle.push_back(SilentConnection(engine.port()));
            ASSERT_GE(idle.back(), 0);
        }
        // In the TLS round the idle peers have not even begun a handshake, so waiting for one must
        // not hold a thread either.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Body(Exchange(engine.port(), Get("/home"), tls)), "home||");
        for (int fd : idle) close(fd);
    }
    TestEngine engine({.dataTimeout = 1});
    ASSERT_EQ(engine.Start(), 0);
    const int fd = SilentConnection(engine.port());
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    // poll also reports the end of the stream as readable, so a result of 1 within 15 s covers the
    // close.
    EXPECT_EQ(poll(&p, 1, 15000), 1);
    // 0 bytes is an orderly close: a connection that sent nothing gets no 408, unlike one with a
    // half-sent request.
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
    close(fd);
}

TEST(HttpEngine, TlsServesHttpsAndRedirectsPlainRequests)
{
    TestEngine engine({.tls = true});
    ASSERT_EQ(engine.startResult(), 0);
    ASSERT_EQ(engine.Start(), 0);
    EXPECT_EQ(Body(Exchange(engine.port(), Get("/home?q=1"), true)), "home|?q=1|?q=1");
    const std::string url = "https://127.0.0.1:" + std::to_string(engine.port()) + "/home";
    // The option -k makes curl accept a certificate that it cannot trace to an authority it knows.
    EXPECT_EQ(httptest::Run({"curl", "-s", "-k", "--max-time", "20", url}), "home||");

    // The port in the Host header is kept although the engine listens on another one, and the path
    // is dropped: "/home" does not appear in the Location.
    const std::string redirect =
        Exchange(engine.port(), "GET /home HTTP/1.0\r\nHost: agent.example:8301\r\n\r\n");
    EXPECT_EQ(
        redirect.rfind("HTTP/1.0 301 Moved Permanently\r\nLocation: https://agent.example:8301\r\n\r\n", 0),
        0u)
        << redirect;
    EXPECT_NE(redirect.find("Requested resource has moved"), std::string::npos);
    // A Host without a port gets the engine's own port, because the default port of https would
    // not lead back here.
    const std::string ownPort = Exchange(engine.port(), "GET / HTTP/1.0\r\nHost: agent.example\r\n\r\n");
    EXPECT_NE(ownPort.find("Location: https://agent.example:" + std::to_string(engine.port()) + "\r\n"),
              std::string::npos)
        << ownPort;
    // Without a Host header nothing is sent.
    EXPECT_EQ(Exchange(engine.port(), "GET / HTTP/1.0\r\n\r\n"), "");
}

TEST(HttpEngine, UploadStoresFilesUnderTheEnginesOwnNames)
{
    TempFolder outer;
    // The upload folder lies one level inside `outer`, so the last count also sees anything
    // written beside it.
    const std::string folder = outer.path() + "/uploads";
    std::filesystem::create_directories(folder);
    TestEngine engine({.uploadFolder = folder});
    ASSERT_EQ(engine.Start(), 0);
    const std::string boundary = "XyZ123";
    // Three parts: two files with a plain field between them. The CRLF inside the first file
    // belongs to its content, while the one before each boundary belongs to the boundary. The
    // length 3 for the binary file is needed because its first byte is zero and would otherwise
    // end the string at once.
    const std::string body =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"../../evil name&x=1.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\nfirst\r\nline\r\n--" +
        boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nplain field\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"g\"; filename=\"b.bin\"\r\n\r\n" +
        std::string("\0\1\2", 3) + "\r\n--" + boundary + "--\r\n";
    const std::string request =
        "POST /home HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" + boundary +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // What follows "home||" is the query the engine built to describe the upload; the checks below
    // read it as form values.
    const std::string query = Body(Exchange(engine.port(), request)).substr(std::string("home||").size());
    char value[256];
    ASSERT_EQ(ZdpHttpGetFormValueOccurence(query.c_str(), "ZdpHttpNumFiles", 1, value, sizeof value), 0)
        << query;
    // The field "note" has no file name and is not counted.
    EXPECT_STREQ(value, "2");
    ASSERT_EQ(ZdpHttpGetFormValueOccurence(query.c_str(), "ZdpHttpFileName", 1, value, sizeof value), 0);
    // The client's own file name comes back unchanged, but merely as information; the path on disk
    // is made from ZdpHttpEncFileName.
    EXPECT_STREQ(value, "../../evil name&x=1.txt");
    // The file name contains "&x=1". Unless it is escaped on its way into the query, it would show
    // up as a field of its own; 1 means that no such field was found.
    EXPECT_EQ(ZdpHttpGetFormValueOccurence(query.c_str(), "x", 1, value, sizeof value), 1) << query;
    ASSERT_EQ(ZdpHttpGetFormValueOccurence(query.c_str(), "ZdpHttpEncFileName", 1, value, sizeof value), 0);
    EXPECT_EQ(ReadFile(folder + "/" + value), "first\r\nline");
    // The last number in the name's place picks the occurrence: 2 is the second file, whose 3
    // bytes include the zero.
    ASSERT_EQ(ZdpHttpGetFormValueOccurence(query.c_str(), "ZdpHttpFileSize", 2, value, sizeof value), 0);
    EXPECT_STREQ(value, "3");
    ASSERT_EQ(ZdpHttpGetFormValueOccurence(query.c_str(), "ZdpHttpEncFileName", 2, value, sizeof value), 0);
    EXPECT_EQ(ReadFile(folder + "/" + value), std::string("\0\1\2", 3));
    size_t inFolder = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++inFolder;
    EXPECT_EQ(inFolder, 2u);
    size_t everywhere = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::recursive_directory_iterator(outer.path()))
        ++everywhere;
    EXPECT_EQ(everywhere, 3u);  // the folder and its two files: nothing escaped it
}

uint32_t DownloadHandler(HTTPCONTEXT_ENG* context, uintptr_t path)
{
    // The registered argument selects the source: 0 sends 4 bytes from memory, anything else is
    // the address of a path. That string must stay alive as long as requests can arrive.
    if (path == 0) return ZdpHttpDownloadFileMemory(context, "report.xml", "<a/>", 4);
    return ZdpHttpDownloadFile(context, reinterpret_cast<const char*>(path));
}

uint32_t MovedHandler(HTTPCONTEXT_ENG* context, uintptr_t)
{
    // The target contains a line break that would start a header of its own if it were sent as it
    // is.
    return ZdpHttpMoved(context, "/elsewhere\r\nX-Injected: 1", 0);
}

uint32_t SilentHandler(HTTPCONTEXT_ENG*, uintptr_t)
{
    // Returns success without writing anything, which the engine answers with 500.
    return 0;
}

TEST(HttpEngine, DownloadsRedirectsAndSilentHandlers)
{
    TempFolder folder;
    const std::string file = folder.path() + "/notes.txt";
    // 70000 is more than a 16-bit count can hold (65535), so a length cut short would show in the
    // header or the body.
    std::ofstream(file, std::ios::binary) << std::string(70000, 'n');
    TestEngine engine;
    ZdpHttpRegisterURIHandler(engine.handle(), &DownloadHandler, 0, "/mem", 0);
    ZdpHttpRegisterURIHandler(engine.handle(), &DownloadHandler, reinterpret_cast<uintptr_t>(file.c_str()),
                              "/file", 0);
    const std::string missing = folder.path() + "/missing";
    ZdpHttpRegisterURIHandler(engine.handle(), &DownloadHandler, reinterpret_cast<uintptr_t>(missing.c_str()),
                              "/gone", 0);
    ZdpHttpRegisterURIHandler(engine.handle(), &MovedHandler, 0, "/moved", 0);
    ZdpHttpRegisterURIHandler(engine.handle(), &SilentHandler, 0, "/silent", 0);
    ZdpHttpRegisterURIHandler(engine.handle(), &httptest::RecordingHandler,
                              reinterpret_cast<uintptr_t>("back"), "/back", ZDPHTTP_URI_REFERER);
    ASSERT_EQ(engine.Start(), 0);
    // The handler runs for its effect; with this flag the engine then sends the browser back to
    // the page named in Referer.
    const std::string back = Exchange(engine.port(), Get("/back", "Referer: http://console/page\r\n"));
    EXPECT_EQ(back.rfind("HTTP/1.0 301 Moved Permanently\r\nLocation: http://console/page\r\n", 0), 0u)
        << back;

    const std::string memory = Exchange(engine.port(), Get("/mem"));
    EXPECT_NE(memory.find("Content-Length: 4\r\nContent-Type: text/xml\r\n\r\n<a/>"), std::string::npos)
        << memory;
    // The type text/xml follows from the name "report.xml". Unlike formatted replies, a download
    // carries no line that forbids caching.
    EXPECT_EQ(memory.find("no-cache"), std::string::npos);
    const std::string onDisk = Exchange(engine.port(), Get("/file"));
    EXPECT_NE(onDisk.find("Content-Length: 70000\r\nContent-Type: text/plain\r\n"), std::string::npos);
    EXPECT_EQ(Body(onDisk), std::string(70000, 'n'));
    // A file that cannot be found gives 500, not 404.
    EXPECT_EQ(Exchange(engine.port(), Get("/gone")).rfind("HTTP/1.0 500 ", 0), 0u);
    const std::string moved = Exchange(engine.port(), Get("/moved"));
    // The CR and LF are taken out, so the rest sticks to the Location value and stays on the same
    // line.
    EXPECT_EQ(moved.rfind("HTTP/1.0 302 Found\r\nLocation: /elsewhereX-Injected: 1\r\nServer: ", 0), 0u)
        << moved;
    EXPECT_EQ(Exchange(engine.port(), Get("/silent")).rfind("HTTP/1.0 500 ", 0), 0u);
}

TEST(HttpEngine, ListenerInTheCallersThread)
{
    MM_VOID engine = nullptr;
    ASSERT_EQ(ZdpHttpCreate(&engine, "127.0.0.1", 0, 1, 5, 0, "", "", nullptr, nullptr, nullptr, nullptr), 0);
    ZdpHttpRegisterURIHandler(engine, &httptest::RecordingHandler, reinterpret_cast<uintptr_t>("any"),
                              nullptr, ZDPHTTP_URI_DEFAULT);
    // With 0 as its second argument the start runs the listener in the calling thread and returns
    // when the engine is terminated, so it needs a thread of its own here.
    auto listener =
        std::async(std::launch::async, [engine] { return ZdpHttpServerStart(engine, 0, 0, nullptr); });
    uint16_t port = 0;
    // The port reads 0 until the other thread has bound the listener; the loop allows about 5 s
    // for that.
    for (int i = 0; i < 100 && port == 0; ++i) {
        ZdpHttpGetStatistics(engine, nullptr, nullptr, &port);
        if (port == 0) usleep(50 * 1000);
    }
    ASSERT_NE(port, 0);
    EXPECT_EQ(Body(Exchange(port, Get("/x"))), "any|x|");
    // The order matters: terminate ends the listener, get() waits until its thread has left the
    // engine, and after that the clean-up may free it.
    EXPECT_EQ(ZdpHttpTerminate(engine), 0);
    EXPECT_EQ(listener.get(), 0);
    EXPECT_EQ(ZdpHttpCleanup(&engine), 0);
}

TEST(HttpEngine, RegistrationAndLifecycle)
{
    MM_VOID engine = nullptr;
    // A folder that does not exist makes the creation fail, and a failed creation leaves the
    // handle null, so there is nothing to clean up.
    EXPECT_NE(
        ZdpHttpCreate(&engine, "127.0.0.1", 0, 1, 5, 0, "", "", nullptr, "/no/such/folder", nullptr, nullptr),
        0);
    EXPECT_EQ(engine, nullptr);
    ASSERT_EQ(ZdpHttpCreate(&engine, "127.0.0.1", 0, 1, 5, 0, "", "", nullptr, nullptr, nullptr, nullptr), 0);
    // Fills each slot of the URL table with a path of its own, so the next registration has
    // nowhere to go.
    for (uint32_t i = 0; i < ZDPHTTP_URL_SLOTS; ++i)
        ASSERT_EQ(ZdpHttpRegisterURIHandler(engine, &SilentHandler, 0, ("/p" + std::to_string(i)).c_str(), 0),
                  0);
    EXPECT_EQ(ZdpHttpRegisterURIHandler(engine, &SilentHandler, 0, "/one-more", 0), ZDPHTTP_ERR_TABLE_FULL);
    // The default handler is accepted with the table full, so it does not take one of the slots.
    EXPECT_EQ(ZdpHttpRegisterURIHandler(engine, &SilentHandler, 0, nullptr, ZDPHTTP_URI_DEFAULT), 0);
    ASSERT_EQ(ZdpHttpServerStart(engine, 1, 0, nullptr), 0);
    // Stop and clean-up must also work for an engine that has not served a single request.
    EXPECT_EQ(ZdpHttpServerStop(engine), 0);
    EXPECT_EQ(ZdpHttpCleanup(&engine), 0);
    EXPECT_EQ(engine, nullptr);
    // A port already taken is reported by the start.
    TestEngine first;
    ASSERT_EQ(first.Start(), 0);
    MM_VOID second = nullptr;
    ASSERT_EQ(ZdpHttpCreate(&second, "127.0.0.1", first.port(), 1, 5, 0, "", "", nullptr, nullptr, nullptr,
                            nullptr),
              0);
    EXPECT_NE(ZdpHttpServerStart(second, 1, 0, nullptr), 0);
    // A failed start leaves the engine in existence, so it still has to be cleaned up.
    EXPECT_EQ(ZdpHttpCleanup(&second), 0);
}

}  // namespace

namespace {

// Accepts one connection on a listener of its own, takes the first 4 request bytes itself and lets
// `redirect` answer the rest.
std::string RedirectOnce(const std::string& request, RESULT (*redirect)(SV_SOCKET*, const char*, uint32_t))
{
    MM_VOID kernel = nullptr;
    svTcpLoad(nullptr, 0, &kernel);
    SV_SOCKET listener{};
    EXPECT_EQ(svTcpSrvrBind(kernel, 0, "127.0.0.1", &listener, 0), 0);
    // The thread uses the locals by reference, so get() below has to come before the listener is
    // closed and the kernel unloaded.
    auto server = std::async(std::launch::async, [&] {
        SV_SOCKET accepted{};
        // 0xFFFF stands for "nobody connected" and makes the check of the result fail.
        if (svTcpSrvrOpen(&listener, 15, 15, &accepted) != 0) return RESULT(0xFFFF);
        char first[4];
        int32_t count = 0;
        // Exactly 4 bytes, "GET " in this test, are taken off the stream. The redirect gets them
        // as an argument and must put them in front of what it reads itself.
        RESULT rc = svTcpReadAll(&accepted, first, sizeof first, &count);
        if (rc == 0) rc = redirect(&accepted, first, sizeof first);
        svTcpClientClose(&accepted);
        return rc;
    });
    const std::string reply = Exchange(listener.port, request);
    EXPECT_EQ(server.get(), 0);
    svTcpClientClose(&listener);
    svTcpUnload(&kernel);
    return reply;
}

// RedirectOnce takes a plain function pointer, and a lambda that captures something cannot become
// one. The engine therefore travels through this variable, which is set before the redirects run.
MM_VOID g_redirectEngine = nullptr;

TEST(HttpEngine, RedirectsOfRequestsReadElsewhere)
{
    TestEngine engine;
    ASSERT_EQ(engine.Start(), 0);
    g_redirectEngine = engine.handle();
    const std::string request = "GET /page?a=1 HTTP/1.0\r\nHost: agent.example:99\r\n\r\n";
    // The host name, path and query come from the request, while port 99 is replaced by the 8300
    // passed in.
    const std::string toHost = RedirectOnce(request, [](SV_SOCKET* s, const char* first, uint32_t length) {
        return VHttpRedirectToHost(g_redirectEngine, s, first, length, 8300);
    });
    EXPECT_EQ(
        toHost.rfind("HTTP/1.0 301 Moved Permanently\r\nLocation: http://agent.example:8300/page?a=1\r\n\r\n",
                     0),
        0u)
        << toHost;
    // This variant ignores the Host header and points to the engine's own address and port; path
    // and query are kept here too.
    const std::string toSelf = RedirectOnce(request, [](SV_SOCKET* s, const char* first, uint32_t length) {
        return VHttpRedirect(g_redirectEngine, s, first, length);
    });
    EXPECT_NE(toSelf.find("Location: http://127.0.0.1:" + std::to_string(engine.port()) + "/page?a=1\r\n"),
              std::string::npos)
        << toSelf;
}

}  // namespace
