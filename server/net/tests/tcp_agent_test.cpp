// TCP agent framework over real sockets on 127.0.0.1 (free ports), plain and TLS, with the small echo
// protocol: serving many clients, silent, half-sending and plain-on-SSL clients, a full table, the
// options, the session hooks and stopping while handlers wait in reads; and with a line protocol that takes
// its requests from the connection's input buffer: pipelined requests, slow and silent clients that must
// not hold a handler, stalled handshakes and the request time-out. Every wait is bounded.
#include "server/net/tcp_agent/tcp_agent.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/base/event_log.h"
#include "server/base/memory_manager.h"
#include "server/base/threads.h"
#include "server/net/ssl/ssl_wrapper.h"
#include "server/net/tcp_agent/tcp_agent_internal.h"
#include "server/net/tests/tcp_echo_protocol.h"
#include "server/net/tests/test_certificates.h"
#include "tests/fixtures/ports/free_port.h"

namespace {

using qptest::FreePort;

std::mutex g_linesLock;
std::vector<std::string> g_lines;

void Display(const char* line)
{
    std::lock_guard lock(g_linesLock);
    g_lines.emplace_back(line);
}

bool Logged(const std::string& text)
{
    std::lock_guard lock(g_linesLock);
    for (const auto& l : g_lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// Waits (bounded) until `done` holds.
bool Eventually(const std::function<bool()>& done, int seconds = 15)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

uintptr_t Get(uint16_t option)
{
    uintptr_t value = 0;
    EXPECT_EQ(TcpAGetOption(option, &value), 0);
    return value;
}

const testcerts::Identity& ServerIdentity()
{
    static const testcerts::Identity ca = testcerts::MakeCa("Framework Test CA");
    static const testcerts::Identity id = testcerts::MakeSigned("127.0.0.1", ca);
    return id;
}

// One client connection (plain or TLS) with its own socket-layer kernel.
class Client {
  public:
    Client(uint16_t port, bool tls)
    {
        EXPECT_EQ(svTcpLoad(nullptr, 0, &kernel_), 0);
        if (tls) {
            EXPECT_EQ(SSLInit(&ssl_), 0);
            EXPECT_EQ(SSLEnable(ssl_, kernel_), 0);
        }
        connected_ = svTcpClientOpen(kernel_, "127.0.0.1", port, 5, 10, 0, &socket_) == 0;
        if (connected_ && tls) connected_ = SSLStart_Client(&socket_) == 0;
    }
    ~Client()
    {
        Close();
        if (ssl_ != nullptr) {
            MM_VOID previous = nullptr;
            SSLDisable(&previous, kernel_);
            SSLCleanup(&ssl_);
        }
        svTcpUnload(&kernel_);
    }
    bool connected() const { return connected_; }
    RESULT Send(const std::string& bytes)
    {
        int32_t count = 0;
        return svTcpWrite(&socket_, bytes.data(), int32_t(bytes.size()), &count);
    }
    // Reads one frame; its payload, or "" with the code in *rc.
    std::string ReadFrame(RESULT* rc = nullptr)
    {
        uint8_t header[4];
        int32_t count = 0;
        RESULT r = svTcpReadAll(&socket_, header, 4, &count);
        std::string payload;
        if (r == 0) {
            payload.resize(uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 |
                           header[3]);
            if (!payload.empty()) r = svTcpReadAll(&socket_, payload.data(), int32_t(payload.size()), &count);
        }
        if (rc != nullptr) *rc = r;
        return r == 0 ? payload : std::string();
    }
    // Up to `size` bytes as they come (one read).
    std::string ReadSome(size_t size, RESULT* rc)
    {
        std::string bytes(size, '\0');
        int32_t count = 0;
        *rc = svTcpRead(&socket_, bytes.data(), int32_t(size), &count);
        bytes.resize(*rc == 0 ? size_t(count) : 0);
        return bytes;
    }
    std::string Echo(const std::string& payload)
    {
        if (Send(echo::Frame(payload)) != 0) return "<send failed>";
        return ReadFrame();
    }
    // Writes raw bytes past the session (to play a peer that breaks off inside a TLS record).
    bool SendRaw(const std::string& bytes)
    {
        return send(static_cast<int>(socket_.descriptor), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               ssize_t(bytes.size());
    }
    void Close()
    {
        if (socket_.descriptor != -1) svTcpClientClose(&socket_);
    }

  private:
    MM_VOID kernel_ = nullptr;
    MM_VOID ssl_ = nullptr;
    SV_SOCKET socket_;
    bool connected_ = false;
};

struct Settings {
    bool tls = false;
    uint32_t handlers = 4;
    uint32_t tableSize = 0;  // 0: default
    int32_t handshakeTimeout = 10;
    TCPA_CALLBACK callback = &echo::Callback;
};

class TcpAgentTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        {
            std::lock_guard lock(g_linesLock);
            g_lines.clear();
        }
        ASSERT_EQ(ZdpLogOpen(&log_, "/tmp", 0, "tcpa", 1, 1, nullptr, ZDP_LOG_LEVEL_DIAGNOSTIC, 0, nullptr, 0,
                             &Display),
                  0);
        ASSERT_EQ(svTcpLoad(nullptr, 0, &kernel_), 0);
        echo::Stats().requests = 0;
        echo::Stats().closedCalls = 0;
        echo::Stats().plainOnSsl = 0;
    }
    void TearDown() override
    {
        TcpAStop();
        if (ssl_ != nullptr) SSLCleanup(&ssl_);
        svTcpUnload(&kernel_);
        ZdpLogClose(&log_);
    }
    // The data time-out is long unless a test asks for less: connections without a session are closed
    // once they have waited that long for a request.
    RESULT Start(const Settings& settings, uint16_t port = 0, int32_t dataTimeout = 60)
    {
        port_ = port != 0 ? port : FreePort();
        EXPECT_EQ(TcpASetOption(TCPA_OPT_LOG, reinterpret_cast<uintptr_t>(log_)), 0);
        EXPECT_EQ(TcpASetOption(TCPA_OPT_HANDLERS, settings.handlers), 0);
        if (settings.tableSize != 0) {
            EXPECT_EQ(TcpASetOption(TCPA_OPT_TABLE_SIZE, settings.tableSize), 0);
        }
        if (settings.tls) {
            EXPECT_EQ(SSLInit(&ssl_), 0);
            const auto& id = ServerIdentity();
            EXPECT_EQ(SSLLoad_mem(ssl_, id.keyPem.data(), uint32_t(id.keyPem.size()), id.certPem.data(),
                                  uint32_t(id.certPem.size()), nullptr),
                      0);
            SSLSetHandshakeTimeout(ssl_, settings.handshakeTimeout);
            EXPECT_EQ(TcpASetOption(TCPA_OPT_SSL_KERNEL, reinterpret_cast<uintptr_t>(ssl_)), 0);
            EXPECT_EQ(TcpASetOption(TCPA_OPT_SSL_ON, 1), 0);
        }
        echo::SetSslService(settings.tls);
        return TcpAStart(kernel_, nullptr, "127.0.0.1", port_, 2, dataTimeout, settings.callback);
    }

    MM_VOID log_ = nullptr;
    MM_VOID kernel_ = nullptr;
    MM_VOID ssl_ = nullptr;
    uint16_t port_ = 0;
};

TEST_F(TcpAgentTest, ServesManyClientsPlainAndTls)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        ASSERT_EQ(Start({.tls = tls, .handlers = 3}), 0);
        // The framework's threads carry their names.
        std::vector<std::string> names;
        {
            auto* state = reinterpret_cast<tcpa::State*>(Get(TCPA_GET_STATE));
            ASSERT_NE(state, nullptr);
            for (const auto& t : state->threads) {
                char name[VHB_THREAD_NAME_SIZE] = {};
                VhbThrdGetName(t->thread, name);
                names.emplace_back(name);
            }
        }
        EXPECT_EQ(names,
                  (std::vector<std::string>{"QPMA-TCP-LISTENER", "QPMA-TCP-DISPATCHER", "QPMA-TCP-HANDLER_1",
                                            "QPMA-TCP-HANDLER_2", "QPMA-TCP-HANDLER_3"}));
        constexpr int kClients = 12, kRounds = 15;
        std::vector<std::thread> clients;
        std::atomic<int> good{0};
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                Client client(port_, tls);
                if (!client.connected()) return;
                for (int r = 0; r < kRounds; ++r) {
                    // Sizes around the TLS record and buffer limits, and one pipelined pair.
                    const std::string payload(size_t((c * 997 + r * 4099) % 40000), char('a' + r));
                    if (r == 3) {
                        if (client.Send(echo::Frame("x1") + echo::Frame("x2")) != 0) return;
                        if (client.ReadFrame() != "x1" || client.ReadFrame() != "x2") return;
                    } else if (client.Echo(payload) != payload) {
                        return;
                    }
                }
                good++;
            });
        }
        for (auto& t : clients)
            t.join();
        EXPECT_EQ(good.load(), kClients);
        EXPECT_TRUE(Eventually([] { return Get(TCPA_GET_OPEN) == 0; }));
        EXPECT_EQ(echo::Stats().closedCalls.load(), uint32_t(kClients));
        EXPECT_EQ(echo::Stats().plainOnSsl.load(), 0u);
        EXPECT_TRUE(Eventually([] { return Logged("*** NEW PHYS. CONNECTION"); }));
        EXPECT_TRUE(Eventually([] { return Logged("*** PHYSICAL PORT DISCONNECTED"); }));
        EXPECT_EQ(TcpAStop(), 0);
        if (ssl_ != nullptr) SSLCleanup(&ssl_);
        echo::Stats().closedCalls = 0;
    }
}

TEST_F(TcpAgentTest, SilentHalfAndPlainClientsOnTlsPort)
{
    ASSERT_EQ(Start({.tls = true, .handlers = 2, .handshakeTimeout = 1}), 0);
    // A client that connects and never speaks: its handshake times out and it is entered as plain.
    Client silent(port_, false);
    ASSERT_TRUE(silent.connected());
    // Meanwhile the other handler serves a TLS client.
    {
        Client tls(port_, true);
        ASSERT_TRUE(tls.connected());
        EXPECT_EQ(tls.Echo("while one waits"), "while one waits");
    }
    EXPECT_TRUE(Eventually([] { return Get(TCPA_GET_OPEN) == 1; }));
    // A plain-text client on the TLS port: the handshake fails, it is served as plain and redirected.
    {
        Client plain(port_, false);
        ASSERT_TRUE(plain.connected());
        EXPECT_EQ(plain.Echo("hello"), echo::kRedirect);
        RESULT rc = 0;
        plain.ReadFrame(&rc);
        EXPECT_EQ(rc, SVTCP_ERR_CLOSED);  // the protocol closed it
    }
    EXPECT_EQ(echo::Stats().plainOnSsl.load(), 1u);
    // A client that sends half a request and hangs up: the read fails, the entry is freed.
    {
        Client half(port_, true);
        ASSERT_TRUE(half.connected());
        EXPECT_EQ(half.Send(echo::Frame("complete request").substr(0, 9)), 0);
    }
    EXPECT_TRUE(Eventually([] { return echo::Stats().closedCalls.load() == 3; }));
    EXPECT_TRUE(Eventually([] { return Get(TCPA_GET_OPEN) == 1; }));  // the silent one stays
    EXPECT_EQ(echo::Stats().requests.load(), 1u);
}

// The echo protocol, except that a request ended by the peer's hang-up counts as done (result 0, no close
// asked), as protocols that read until the end of input do: the framework itself must notice the hang-up.
uint32_t EndOfInputIsDone(TCPA_REQUEST* request)
{
    const uint32_t rc = echo::Callback(request);
    return rc == SVTCP_ERR_CLOSED ? 0 : rc;
}

// Clients that go away before, inside or right after the TLS handshake: each is closed, and the framework
// goes idle.
TEST_F(TcpAgentTest, ClientsVanishingInHandshakeAreDroppedAndLeaveTheAgentIdle)
{
    ASSERT_EQ(Start({.tls = true, .handlers = 3, .handshakeTimeout = 2, .callback = &EndOfInputIsDone}), 0);
    // A TLS 1.2 handshake record header announcing a ClientHello, and the start of its body.
    const std::string partialHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    struct Case {
        const char* name;
        std::string bytes;
        bool reset;  // hang up with a reset instead of a normal close
    };
    const Case cases[] = {
        {"connect and close", "", false},
        {"connect and reset", "", true},
        {"garbage and close", "\x01\x02\x03", false},
        {"partial hello and close", partialHello, false},
        {"partial hello and reset", partialHello, true},
    };
    constexpr int kEach = 3;
    for (const auto& c : cases) {
        for (int n = 0; n < kEach; ++n) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_GE(fd, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port_);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << c.name;
            if (!c.bytes.empty()) {
                EXPECT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
            }
            if (c.reset) {
                const linger hard{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
            close(fd);
        }
    }
    // A loaded machine may make the listener refuse some of the burst (its queue limit): those count too.
    // The burst is taken in before the next clients come, so that they meet a queue with room; still, one
    // may be refused while the handshake steps queued for the burst wait for a handler.
    EXPECT_TRUE(Eventually([] { return Get(TCPA_GET_ACCEPTED) + Get(TCPA_GET_REFUSED) == 15u; }))
        << Get(TCPA_GET_ACCEPTED) << " accepted, " << Get(TCPA_GET_REFUSED) << " refused";
    for (int n = 0; n < kEach; ++n) {
        const uintptr_t refusedBefore = Get(TCPA_GET_REFUSED);
        Client done(port_, true);  // a whole handshake, then gone without a request
        EXPECT_TRUE(done.connected() || Get(TCPA_GET_REFUSED) > refusedBefore);
    }
    EXPECT_TRUE(Eventually([] { return Get(TCPA_GET_ACCEPTED) + Get(TCPA_GET_REFUSED) == 18u; }))
        << Get(TCPA_GET_ACCEPTED) << " accepted, " << Get(TCPA_GET_REFUSED) << " refused";
    EXPECT_TRUE(Eventually([] { return Get(TCPA_GET_OPEN) == 0; })) << Get(TCPA_GET_OPEN) << " refused " << Get(TCPA_GET_REFUSED);
    // With no client left, the process (all of its threads) stays mostly idle: a dispatcher polling a dead
    // descriptor would take a whole core.
    const auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    const auto wall = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    const double cpu0 = cpu(), wall0 = wall();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double share = (cpu() - cpu0) / (wall() - wall0);
    EXPECT_LT(share, 0.3) << "the process kept " << share * 100 << "% of a core busy with no clients";
    // The agent still serves.
    Client tls(port_, true);
    ASSERT_TRUE(tls.connected());
    EXPECT_EQ(tls.Echo("still here"), "still here");
}

size_t LoggedCount(const std::string& text)
{
    std::lock_guard lock(g_linesLock);
    return size_t(std::count_if(g_lines.begin(), g_lines.end(),
                                [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// A full table refuses new connections; the episode is logged when it begins and when connections are
// taken again (with how many were refused), not once per refused connection.
TEST_F(TcpAgentTest, FullTableRefusesWithOneMessagePerEpisode)
{
    ASSERT_EQ(Start({.handlers = 2, .tableSize = 2}), 0);
    Client first(port_, false), second(port_, false);
    EXPECT_EQ(first.Echo("1"), "1");
    EXPECT_EQ(second.Echo("2"), "2");
    for (int i = 0; i < 2; ++i) {
        Client refused(port_, false);
        ASSERT_TRUE(refused.connected());
        RESULT rc = 0;
        refused.ReadFrame(&rc);  // closed by the framework after its three attempts
        EXPECT_EQ(rc, SVTCP_ERR_CLOSED);
    }
    EXPECT_EQ(Get(TCPA_GET_REFUSED), 2u);
    EXPECT_EQ(first.Echo("still served"), "still served");
    first.Close();
    ASSERT_TRUE(Eventually([] { return Get(TCPA_GET_OPEN) == 1; }));
    Client next(port_, false);
    EXPECT_EQ(next.Echo("3"), "3");
    EXPECT_TRUE(Eventually([] { return Logged("New connections are taken again; 2 were refused"); }));
    EXPECT_EQ(LoggedCount("** NEW PHYSICAL CONNECTION REQUEST REJECTED, TABLE FULL **"), 1u);
}

TEST_F(TcpAgentTest, OptionsAndHandlerCount)
{
    EXPECT_EQ(TcpASetOption(2, 1), TCPA_ERR_UNKNOWN_OPTION);
    EXPECT_EQ(TcpASetOption(TCPA_OPT_HANDLERS, 0), 0);
    EXPECT_EQ(Get(TCPA_GET_HANDLERS), 1u);
    EXPECT_EQ(TcpASetOption(TCPA_OPT_HANDLERS, 150), 0);
    EXPECT_EQ(Get(TCPA_GET_HANDLERS), 99u);
    EXPECT_EQ(Get(TCPA_GET_OPEN), 0u);  // only while running
    ASSERT_EQ(Start({.handlers = 2}), 0);
    EXPECT_EQ(TcpASetOption(TCPA_OPT_PORT, 1), TCPA_ERR_RUNNING_OPTION);
    EXPECT_EQ(TcpASetOption(TCPA_OPT_TABLE_SIZE, 10), TCPA_ERR_RUNNING_OPTION);
    EXPECT_EQ(Get(TCPA_GET_PORT), port_);
    {
        // The handlers wait on one epoll set that also carries the channel's signal; no other socket is
        // opened besides the listener.
        auto* state = reinterpret_cast<tcpa::State*>(Get(TCPA_GET_STATE));
        EXPECT_GE(state->epoll, 0);
        EXPECT_GE(state->channelSignal, 0);
    }
    EXPECT_EQ(TcpAStart(kernel_, nullptr, nullptr, port_, 2, 10, &echo::Callback), TCPA_ERR_ALREADY_RUNNING);
    struct Case {
        uintptr_t set;
        uintptr_t running;
    };
    for (const Case c : {Case{6, 6}, Case{0, 1}, Case{150, 99}, Case{3, 3}}) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(TcpASetOption(TCPA_OPT_HANDLERS, c.set), 0);
        EXPECT_EQ(Get(TCPA_GET_HANDLERS), c.running);
        Client client(port_, false);
        EXPECT_EQ(client.Echo("served"), "served");
    }
    EXPECT_TRUE(Eventually([] { return Logged("HANDLER THREADS ***"); }));
    // Another framework start on a port in use fails; this one keeps running afterwards.
    EXPECT_EQ(TcpAStop(), 0);
    MM_VOID k = nullptr;
    svTcpLoad(nullptr, 0, &k);
    SV_SOCKET busy;
    ASSERT_EQ(svTcpSrvrBind(k, 0, "127.0.0.1", &busy, 0), 0);
    EXPECT_EQ(Start({.handlers = 1}, busy.port), TCPA_ERR_PORT_IN_USE);
    EXPECT_TRUE(Eventually([] { return Logged("Error Listen Port is already in use."); }));
    svTcpClientClose(&busy);
    svTcpUnload(&k);
}

TEST_F(TcpAgentTest, RotatingPollSetsServeEveryConnection)
{
    ASSERT_EQ(Start({.handlers = 4}), 0);
    constexpr int kConnections = 300;  // sets of 256 and 44
    std::vector<std::unique_ptr<Client>> clients(kConnections);
    {
        // Connecting pauses 100 ms per connection: open them from several threads.
        std::vector<std::thread> openers;
        for (int t = 0; t < 10; ++t) {
            openers.emplace_back([&, t] {
                for (int i = t; i < kConnections; i += 10)
                    clients[size_t(i)] = std::make_unique<Client>(port_, false);
            });
        }
        for (auto& o : openers)
            o.join();
    }
    for (const auto& c : clients)
        ASSERT_TRUE(c->connected());
    ASSERT_TRUE(Eventually([] { return Get(TCPA_GET_OPEN) == kConnections; }));
    for (int round = 0; round < 2; ++round) {
        for (int i = kConnections - 1; i >= 0; --i)
            EXPECT_EQ(clients[size_t(i)]->Send(echo::Frame(std::to_string(i))), 0);
        for (int i = 0; i < kConnections; ++i)
            EXPECT_EQ(clients[size_t(i)]->ReadFrame(), std::to_string(i));
    }
    clients.clear();
    EXPECT_TRUE(Eventually([] { return Get(TCPA_GET_OPEN) == 0; }));
}

// Keeps the session value of each call; sets one on the first request.
std::atomic<void*> g_lastSession{nullptr};
std::atomic<MM_VOID> g_lastConnection{nullptr};
uint32_t SessionCallback(TCPA_REQUEST* request)
{
    if (request->closed == 0) {
        g_lastSession = request->session;
        g_lastConnection = request->connection;
        if (request->session == nullptr) request->session = &g_lastSession;
    }
    return echo::Callback(request);
}

TEST_F(TcpAgentTest, SessionHooks)
{
    port_ = FreePort();
    ASSERT_EQ(TcpASetOption(TCPA_OPT_HANDLERS, 2), 0);
    ASSERT_EQ(TcpAStart(kernel_, nullptr, "127.0.0.1", port_, 2, 10, &SessionCallback), 0);
    Client client(port_, false);
    EXPECT_EQ(client.Echo("a"), "a");
    EXPECT_EQ(g_lastSession.load(), nullptr);
    EXPECT_EQ(client.Echo("b"), "b");
    EXPECT_EQ(g_lastSession.load(), &g_lastSession);       // kept with the connection
    EXPECT_TRUE(Eventually([] { return Get(16) == 0; }));  // the handler stored the session back
    EXPECT_EQ(TcpAClearConnectionContext(g_lastConnection.load()), 0);
    EXPECT_EQ(client.Echo("c"), "c");
    EXPECT_EQ(g_lastSession.load(), nullptr);
    MM_VOID connection = g_lastConnection.load();
    // A busy entry is left alone with the caller's handle kept; the handler may still be re-arming it.
    EXPECT_TRUE(Eventually([&connection] {
        EXPECT_EQ(TcpACloseConnection(&connection), 0);
        return connection == nullptr;
    }));
    RESULT rc = 0;
    client.ReadFrame(&rc);
    EXPECT_EQ(rc, SVTCP_ERR_CLOSED);
    EXPECT_EQ(Get(TCPA_GET_OPEN), 0u);
    EXPECT_EQ(echo::Stats().closedCalls.load(), 0u);  // the callback is not told
}

// Binds a session on every request; during the first request of a connection its session is cleared, by
// another thread (a newer login on another handler taking the session over) or by the serving thread itself
// (a login on the same connection taking over the session it carried).
std::atomic<bool> g_clearFromOtherThread{true};
std::atomic<int> g_bindingCalls{0};
uint32_t BindingCallback(TCPA_REQUEST* request)
{
    if (request->closed == 0) {
        g_lastSession = request->session;
        request->session = &g_lastSession;
        if (g_bindingCalls++ == 0) {
            MM_VOID connection = request->connection;
            if (g_clearFromOtherThread)
                std::thread([connection] { TcpAClearConnectionContext(connection); }).join();
            else
                TcpAClearConnectionContext(connection);
        }
    }
    return echo::Callback(request);
}

TEST_F(TcpAgentTest, ClearWhileServedIsNotUndoneByTheSessionStoredBack)
{
    port_ = FreePort();
    ASSERT_EQ(TcpASetOption(TCPA_OPT_HANDLERS, 2), 0);
    ASSERT_EQ(TcpAStart(kernel_, nullptr, "127.0.0.1", port_, 2, 10, &BindingCallback), 0);
    const struct {
        bool otherThread;
        void* secondCallSees;
    } cases[] = {{true, nullptr}, {false, &g_lastSession}};
    for (const auto& c : cases) {
        g_clearFromOtherThread = c.otherThread;
        g_bindingCalls = 0;
        Client client(port_, false);
        EXPECT_EQ(client.Echo("a"), "a");
        EXPECT_EQ(client.Echo("b"), "b");
        EXPECT_EQ(g_lastSession.load(), c.secondCallSees) << "cleared by another thread: " << c.otherThread;
        EXPECT_EQ(client.Echo("c"), "c");
        EXPECT_EQ(g_lastSession.load(), &g_lastSession);  // a binding without a clear is kept
    }
}

TEST_F(TcpAgentTest, PeerStallingInsideTlsRecordDoesNotHoldTheHandler)
{
    ASSERT_EQ(Start({.tls = true, .handlers = 1}), 0);
    Client staller(port_, true);
    ASSERT_TRUE(staller.connected());
    // An application-data record header that promises 64 bytes, and 10 of them.
    ASSERT_TRUE(staller.SendRaw(std::string("\x17\x03\x03\x00\x40", 5) + std::string(10, 'z')));
    Client other(port_, true);
    ASSERT_TRUE(other.connected());
    EXPECT_EQ(other.Echo("served by the only handler"), "served by the only handler");
    EXPECT_EQ(TcpAStop(), 0);
}

TEST_F(TcpAgentTest, StopEndsHandlersWaitingInReads)
{
    ASSERT_EQ(Start({.tls = true, .handlers = 3}), 0);
    Client silent(port_, false);  // a handler waits in its handshake
    Client tls(port_, true);
    ASSERT_TRUE(tls.connected());
    EXPECT_EQ(tls.Send(echo::Frame("never finished").substr(0, 6)), 0);  // a handler waits in a read
    EXPECT_TRUE(Eventually([] { return Get(TCPA_GET_BUSY_HANDLERS) >= 1; }));
    EXPECT_EQ(TcpAStop(), 0);  // returns: the stop test ends the waits
    RESULT rc = 0;
    tls.ReadFrame(&rc);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(Get(TCPA_GET_OPEN), 0u);
}

// A line protocol that never waits on its client: each call takes what the connection holds now onto the
// input buffer the framework keeps, answers every whole line ("text\n" -> "text\n") in order and leaves an
// incomplete one buffered, with its start time for the framework's request time-out. The line "login"
// binds a session to the connection, as a login does.
std::atomic<uint32_t> g_lineClosedCalls{0};
int g_lineSession = 0;
uint32_t LineCallback(TCPA_REQUEST* request)
{
    if (request->closed != 0) {
        request->closed = 0;
        g_lineClosedCalls++;
        return 0;
    }
    KtrmmLockGuard<SV_SOCKET> socket(request->connection);
    if (socket.get() == nullptr || request->input == nullptr) return TCPA_RESULT_NOT_SOCKET;
    std::string& input = *request->input;
    const RESULT read = TcpAReadAvailable(socket.get(), &input, 65536);
    const size_t end = input.rfind('\n');
    if (end != std::string::npos) {
        int32_t written = 0;
        if (RESULT rc = svTcpWrite(socket.get(), input.data(), int32_t(end + 1), &written); rc != 0) return rc;
        if (("\n" + input.substr(0, end + 1)).find("\nlogin\n") != std::string::npos)
            request->session = &g_lineSession;
        input.erase(0, end + 1);
        request->requestStarted = 0;
    }
    if (!input.empty() && request->requestStarted == 0) request->requestStarted = request->time;
    return read;
}

// A raw TCP connection to the port that sends what it is told and nothing else.
int RawConnect(uint16_t port)
{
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

// Reads from the client until `want` bytes came (bounded by the socket layer's data time-out).
std::string ReadLines(Client& client, size_t want)
{
    std::string got;
    while (got.size() < want) {
        std::string piece(want - got.size(), '\0');
        RESULT rc = 0;
        const std::string frame = client.ReadSome(piece.size(), &rc);
        if (rc != 0) break;
        got += frame;
    }
    return got;
}

int64_t WallMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A line protocol that answers each whole line with the arrival time the framework keeps for the input
// (microseconds since 1970); the line "hold" keeps the handler for two seconds and answers when that ended.
uint32_t ArrivalCallback(TCPA_REQUEST* request)
{
    if (request->closed != 0) {
        request->closed = 0;
        return 0;
    }
    KtrmmLockGuard<SV_SOCKET> socket(request->connection);
    if (socket.get() == nullptr || request->input == nullptr) return TCPA_RESULT_NOT_SOCKET;
    std::string& input = *request->input;
    const RESULT read = TcpAReadAvailable(socket.get(), &input, 65536, &request->inputArrived);
    std::string reply;
    for (size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
        if (input.compare(0, end, "hold") == 0) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            reply += std::to_string(WallMicroseconds()) + "\n";
        } else {
            reply += std::to_string(request->inputArrived) + "\n";
        }
    }
    int32_t written = 0;
    if (!reply.empty()) svTcpWrite(socket.get(), reply.data(), int32_t(reply.size()), &written);
    return read;
}

// The arrival time kept for a request is when its bytes reached the host, also when they waited there for a
// handler (the only one is held up by another connection), not when a handler read them.
TEST_F(TcpAgentTest, InputArrivalIsWhenTheBytesReachedTheHostNotWhenTheyWereRead)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        ASSERT_EQ(Start({.tls = tls, .handlers = 1, .callback = &ArrivalCallback}), 0);
        Client holder(port_, tls);
        Client waiter(port_, tls);
        ASSERT_TRUE(holder.connected() && waiter.connected());
        const auto answer = [](Client& client) {
            RESULT rc = 0;
            std::string line;
            while (line.find('\n') == std::string::npos && rc == 0)
                line += client.ReadSome(64, &rc);
            return rc == 0 ? std::stoll(line) : int64_t(-1);
        };
        ASSERT_EQ(holder.Send("hold\n"), 0);
        ASSERT_TRUE(Eventually([] { return Get(TCPA_GET_BUSY_HANDLERS) >= 1; }));
        const int64_t sent = WallMicroseconds();
        ASSERT_EQ(waiter.Send("waiting\n"), 0);
        const int64_t released = answer(holder);  // the one handler reads the waiting line after this
        const int64_t arrived = answer(waiter);
        EXPECT_GE(arrived, sent);
        EXPECT_LT(arrived, released);
        // A line read at once arrived after it was sent and before its answer.
        const int64_t sentAgain = WallMicroseconds();
        ASSERT_EQ(waiter.Send("again\n"), 0);
        const int64_t arrivedAgain = answer(waiter);
        EXPECT_GE(arrivedAgain, sentAgain);
        EXPECT_LE(arrivedAgain, WallMicroseconds());
        EXPECT_EQ(TcpAStop(), 0);
    }
}

TEST_F(TcpAgentTest, PipelinedRequestsInOneWriteAreAllAnsweredInOrder)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        ASSERT_EQ(Start({.tls = tls, .handlers = 2, .callback = &LineCallback}), 0);
        Client client(port_, tls);
        ASSERT_TRUE(client.connected());
        // More than one TLS record and more than one read's worth, in one write.
        std::string requests;
        for (int i = 0; i < 3000; ++i)
            requests += "request " + std::to_string(i) + "\n";
        ASSERT_EQ(client.Send(requests), 0);
        EXPECT_EQ(ReadLines(client, requests.size()), requests);
        // A request split across writes is answered once whole.
        ASSERT_EQ(client.Send("split "), 0);
        ASSERT_EQ(client.Send("in two\n"), 0);
        EXPECT_EQ(ReadLines(client, 13), "split in two\n");
        EXPECT_EQ(TcpAStop(), 0);
        if (ssl_ != nullptr) SSLCleanup(&ssl_);
    }
}

// Silent connections, connections that trickle one byte at a time and handshakes that stall take no
// handler: with two handlers, other clients are served all the while.
TEST_F(TcpAgentTest, SilentTricklingAndStalledClientsHoldNoHandler)
{
    ASSERT_EQ(Start({.tls = true, .handlers = 2, .callback = &LineCallback}), 0);
    std::vector<int> raw;
    const std::string partialHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    // In bursts below the listener's queue limit (five per handler), each taken into the table before the
    // next: a busy machine can leave the handlers behind a burst, and the listener then refuses
    // connections, as it is meant to, which would leave fewer of them open than the test means to hold.
    while (raw.size() < 110) {
        for (int i = 0; i < 5; ++i) {
            raw.push_back(RawConnect(port_));  // silent: no first byte
            ASSERT_GE(raw.back(), 0);
            if (raw.size() > 100) {  // a handshake that stalls after its first bytes
                EXPECT_EQ(send(raw.back(), partialHello.data(), partialHello.size(), MSG_NOSIGNAL),
                          ssize_t(partialHello.size()));
            }
        }
        const size_t opened = raw.size();
        ASSERT_TRUE(Eventually([&] { return Get(TCPA_GET_OPEN) == opened; })) << Get(TCPA_GET_OPEN) << " open";
    }
    ASSERT_EQ(Get(TCPA_GET_REFUSED), 0u);
    std::vector<std::unique_ptr<Client>> tricklers;
    for (int i = 0; i < 10; ++i) {
        tricklers.push_back(std::make_unique<Client>(port_, true));
        ASSERT_TRUE(tricklers.back()->connected());
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        // One byte of an endless request on each, every 100 ms.
        while (!done.load()) {
            for (auto& t : tricklers)
                t->Send("x");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int c = 0; c < 6; ++c) {
        clients.emplace_back([&, c] {
            Client client(port_, true);
            if (!client.connected()) return;
            for (int r = 0; r < 20; ++r) {
                const std::string line = "client " + std::to_string(c) + " round " + std::to_string(r) + "\n";
                if (client.Send(line) != 0 || ReadLines(client, line.size()) != line) return;
            }
            good++;
        });
    }
    for (auto& t : clients)
        t.join();
    done = true;
    trickle.join();
    EXPECT_EQ(good.load(), 6);
    for (int fd : raw)
        close(fd);
}

TEST_F(TcpAgentTest, RequestThatNeverCompletesIsClosedAfterTheDataTimeOut)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        g_lineClosedCalls = 0;
        ASSERT_EQ(Start({.tls = tls, .handlers = 1, .callback = &LineCallback}, 0, 2), 0);
        Client idle(port_, tls);    // a logged-in connection with nothing pending stays
        Client partial(port_, tls);
        ASSERT_TRUE(idle.connected());
        ASSERT_TRUE(partial.connected());
        EXPECT_EQ(idle.Send("login\n"), 0);
        EXPECT_EQ(ReadLines(idle, 6), "login\n");
        EXPECT_EQ(partial.Send("never ended"), 0);
        RESULT rc = SVTCP_ERR_WOULD_BLOCK;
        // Closed by the framework (a TLS read gives up after a stall of its own: read again).
        for (int i = 0; i < 10 && rc == SVTCP_ERR_WOULD_BLOCK; ++i)
            partial.ReadSome(1, &rc);
        EXPECT_EQ(rc, SVTCP_ERR_CLOSED);
        EXPECT_TRUE(Eventually([] { return Logged("its request did not arrive in full within 2 seconds"); }));
        EXPECT_TRUE(Eventually([] { return g_lineClosedCalls.load() == 1; }));  // the callback was told
        EXPECT_EQ(idle.Send("still here\n"), 0);
        EXPECT_EQ(ReadLines(idle, 11), "still here\n");
        EXPECT_EQ(TcpAStop(), 0);
        if (ssl_ != nullptr) SSLCleanup(&ssl_);
        std::lock_guard lock(g_linesLock);
        g_lines.clear();
    }
}

// A connection without a session (before a login) that sends no request within the data time-out is
// closed, the callback told and the closing logged: one that never speaks (on the TLS port, one that never
// begins its handshake, and one that completes it and then says nothing) and one that falls silent after a
// request. A logged-in connection waits for its client as long as it likes.
TEST_F(TcpAgentTest, ConnectionsIdleBeforeALoginAreClosedAfterTheDataTimeOut)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        g_lineClosedCalls = 0;
        ASSERT_EQ(Start({.tls = tls, .handlers = 1, .callback = &LineCallback}, 0, 2), 0);
        const int silent = RawConnect(port_);
        ASSERT_GE(silent, 0);
        Client loggedIn(port_, tls), handshaken(port_, tls), afterRequest(port_, tls);
        ASSERT_TRUE(loggedIn.connected() && handshaken.connected() && afterRequest.connected());
        EXPECT_EQ(loggedIn.Send("login\n"), 0);
        EXPECT_EQ(ReadLines(loggedIn, 6), "login\n");
        EXPECT_EQ(afterRequest.Send("hello\n"), 0);
        EXPECT_EQ(ReadLines(afterRequest, 6), "hello\n");
        // Closed by the framework (a TLS read gives up after a stall of its own: read again).
        for (Client* client : {&handshaken, &afterRequest}) {
            RESULT rc = SVTCP_ERR_WOULD_BLOCK;
            for (int i = 0; i < 10 && rc == SVTCP_ERR_WOULD_BLOCK; ++i) client->ReadSome(1, &rc);
            EXPECT_EQ(rc, SVTCP_ERR_CLOSED);
        }
        pollfd p{silent, POLLIN, 0};
        char byte = 0;
        EXPECT_EQ(poll(&p, 1, 15000), 1);
        EXPECT_EQ(recv(silent, &byte, 1, 0), 0);
        close(silent);
        EXPECT_TRUE(Eventually([] { return g_lineClosedCalls.load() == 3; })) << g_lineClosedCalls.load();
        EXPECT_TRUE(Eventually([] { return Logged("it sent no request for 2 seconds without a login"); }));
        EXPECT_EQ(loggedIn.Send("still here\n"), 0);
        EXPECT_EQ(ReadLines(loggedIn, 11), "still here\n");
        EXPECT_EQ(Get(TCPA_GET_OPEN), 1u);
        EXPECT_EQ(TcpAStop(), 0);
        if (ssl_ != nullptr) SSLCleanup(&ssl_);
        std::lock_guard lock(g_linesLock);
        g_lines.clear();
    }
}

// Output another thread leaves for a connection: the wake has a handler take the connection for a turn
// that writes what the socket takes, and the rest goes out in the turns that follow as the socket gets
// room. A token of a closed connection wakes nothing.
std::mutex g_outputLock;
std::string g_output;
size_t g_outputSent = 0;  // of g_output: counted, not erased, so a large output is not moved per write
std::atomic<uint64_t> g_outputToken{0};
std::atomic<bool> g_outputNamed{false};
std::atomic<uint32_t> g_outputTurns{0};
std::atomic<uint32_t> g_outputClosed{0};

// Leaves `bytes` as the output to send (g_outputLock held).
void SetOutput(std::string bytes)
{
    g_output = std::move(bytes);
    g_outputSent = 0;
}

// Writes what the socket takes of the output left (g_outputLock held); *more tells whether some is left.
RESULT WriteOutput(SV_SOCKET* socket, bool* more)
{
    size_t written = 0;
    const RESULT rc =
        TcpAWriteAvailable(socket, g_output.data() + g_outputSent, g_output.size() - g_outputSent, &written);
    g_outputSent += written;
    *more = g_outputSent < g_output.size();
    return rc;
}

// `size` bytes of a 251-byte cycle: a period prime to every buffer size, so a lost or repeated block shows.
std::string CycleBytes(size_t size)
{
    std::string cycle(251, '\0');
    for (size_t i = 0; i < cycle.size(); ++i) cycle[i] = char(i);
    std::string bytes;
    bytes.reserve(size + cycle.size());
    while (bytes.size() < size) bytes += cycle;
    bytes.resize(size);
    return bytes;
}

uint32_t OutputCallback(TCPA_REQUEST* request)
{
    if (request->closed != 0) {
        request->closed = 0;
        ++g_outputClosed;
        return 0;
    }
    ++g_outputTurns;
    KtrmmLockGuard<SV_SOCKET> socket(request->connection);
    if (!socket) return TCPA_RESULT_NOT_SOCKET;
    std::string input;
    const RESULT read = TcpAReadAvailable(socket.get(), &input, 4096);
    std::lock_guard lock(g_outputLock);
    bool more = false;
    const RESULT rc = WriteOutput(socket.get(), &more);
    request->wantWrite = more ? 1 : 0;
    g_outputToken = request->token;
    g_outputNamed = true;
    return rc != 0 ? rc : read;
}

TEST_F(TcpAgentTest, OutputLeftByAnotherThreadGoesOutInTheTurnsAWakeAsksFor)
{
    // Far more than the system's buffers take at once, so that the rest waits for room. Made before the
    // connection opens: it is not logged in, so the agent gives it the data time-out to send a request.
    const std::string expected = CycleBytes(size_t(64) << 20);
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        g_outputNamed = false;
        ASSERT_EQ(Start({.tls = tls, .handlers = 2, .callback = &OutputCallback}), 0);
        Client client(port_, tls);
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.Send("x"), 0);  // a first turn names the connection
        ASSERT_TRUE(Eventually([] { return g_outputNamed.load(); }));
        const uint32_t turnsBefore = g_outputTurns.load();
        {
            std::lock_guard lock(g_outputLock);
            SetOutput(expected);
        }
        EXPECT_EQ(TcpAWakeConnection(g_outputToken.load()), 0);
        std::string received;
        RESULT rc = 0;
        while (received.size() < expected.size()) {
            std::string more = client.ReadSome(65536, &rc);
            if (rc != 0 && rc != SVTCP_ERR_WOULD_BLOCK) break;
            received += more;
        }
        ASSERT_EQ(received.size(), expected.size()) << std::hex << rc;
        EXPECT_TRUE(received == expected);
        EXPECT_GT(g_outputTurns.load() - turnsBefore, 1u);  // the socket's room was waited for in turns
        // Once closed, its token names nothing: a wake is a no-op.
        const uint64_t stale = g_outputToken.load();
        client.Close();
        ASSERT_TRUE(Eventually([] { return Get(TCPA_GET_OPEN) == 0; }));
        {
            std::lock_guard lock(g_outputLock);
            SetOutput("late");
        }
        const uint32_t turnsAfterClose = g_outputTurns.load();
        EXPECT_EQ(TcpAWakeConnection(stale), 0);
        Client next(port_, tls);  // a new connection may reuse the entry: the stale token is not it
        ASSERT_TRUE(next.connected());
        EXPECT_EQ(TcpAWakeConnection(stale), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(g_outputTurns.load(), turnsAfterClose);
        EXPECT_EQ(TcpAStop(), 0);
        if (ssl_ != nullptr) SSLCleanup(&ssl_);
        std::lock_guard lock(g_outputLock);
        SetOutput({});
    }
}

// A writer that finds a connection unable to take more ends it: even with its socket full (no turn to
// wake), the connection closes and the callback is told once. A token of a closed connection ends nothing.
TEST_F(TcpAgentTest, AnEndedConnectionClosesAndItsCallbackIsToldOnceWhenItsSocketIsFull)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        g_outputNamed = false;
        g_outputClosed = 0;
        ASSERT_EQ(Start({.tls = tls, .handlers = 2, .callback = &OutputCallback}), 0);
        Client client(port_, tls);  // never reads
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.Send("x"), 0);
        ASSERT_TRUE(Eventually([] { return g_outputNamed.load(); }));
        const uint64_t token = g_outputToken.load();
        {
            std::lock_guard lock(g_outputLock);
            SetOutput(std::string(size_t(64) << 20, 'o'));  // far more than the buffers hold: the socket fills
        }
        EXPECT_EQ(TcpAWakeConnection(token), 0);
        ASSERT_TRUE(Eventually([] {
            std::lock_guard lock(g_outputLock);
            return g_outputSent > 0;
        }));
        EXPECT_EQ(TcpAEndConnection(token), 0);
        ASSERT_TRUE(Eventually([] { return Get(TCPA_GET_OPEN) == 0; }));
        EXPECT_TRUE(Eventually([] { return g_outputClosed.load() == 1; }));
        Client next(port_, tls);
        ASSERT_TRUE(next.connected());
        EXPECT_EQ(next.Send("x"), 0);
        ASSERT_TRUE(Eventually([] { return Get(TCPA_GET_OPEN) == 1; }));
        EXPECT_EQ(TcpAEndConnection(token), 0);  // the entry may be the same: the old token is not it
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(Get(TCPA_GET_OPEN), 1u);
        EXPECT_EQ(g_outputClosed.load(), 1u);
        EXPECT_EQ(TcpAStop(), 0);
        if (ssl_ != nullptr) SSLCleanup(&ssl_);
        std::lock_guard lock(g_outputLock);
        SetOutput({});
    }
}

// A line protocol whose "park N" line is finished by another thread: the callback parks the connection
// and records it; "resume N" instead resumes it from the callback itself, before its turn has ended. What
// the finishing thread queues for a connection is written by the turn that follows the resume. Every other
// line is echoed, and the session the turn was given is recorded.
struct Parked {
    uint64_t token = 0;
    std::string name;
};
std::mutex g_parkLock;
std::vector<Parked> g_parked;                  // guarded by g_parkLock
std::map<uint64_t, std::string> g_parkOutput;  // guarded by g_parkLock
std::atomic<void*> g_parkSessionSeen{nullptr};
std::atomic<uint32_t> g_parkClosedCalls{0};
void* const kParkSession = reinterpret_cast<void*>(uintptr_t(0x5e55));

uint32_t ParkCallback(TCPA_REQUEST* request)
{
    if (request->closed != 0) {
        request->closed = 0;
        g_parkClosedCalls++;
        return 0;
    }
    KtrmmLockGuard<SV_SOCKET> socket(request->connection);
    if (socket.get() == nullptr || request->input == nullptr) return TCPA_RESULT_NOT_SOCKET;
    std::string out;
    {
        std::lock_guard lock(g_parkLock);
        out = std::move(g_parkOutput[request->token]);
        g_parkOutput.erase(request->token);
    }
    std::string& input = *request->input;
    const RESULT read = TcpAReadAvailable(socket.get(), &input, 65536);
    size_t end = 0;
    while ((end = input.find('\n')) != std::string::npos && request->park == 0) {
        const std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        if (line.rfind("park ", 0) == 0 || line.rfind("resume ", 0) == 0) {
            request->park = 1;
            const bool now = line[0] == 'r';
            std::lock_guard lock(g_parkLock);
            if (now) {
                g_parkOutput[request->token] = line.substr(7) + " done\n";
                TcpAWakeConnection(request->token);
                TcpAResumeConnection(request->token, kParkSession);
            } else {
                g_parked.push_back({request->token, line.substr(5)});
            }
        } else {
            g_parkSessionSeen = request->session;
            out += line + "\n";
        }
    }
    int32_t written = 0;
    if (!out.empty())
        if (RESULT rc = svTcpWrite(socket.get(), out.data(), int32_t(out.size()), &written); rc != 0) return rc;
    return read;
}

// Takes the parked connection named `name`, queues its answer and resumes it as the finishing thread does.
bool FinishParked(const std::string& name)
{
    Parked parked;
    {
        std::lock_guard lock(g_parkLock);
        auto it = std::find_if(g_parked.begin(), g_parked.end(), [&](const Parked& p) { return p.name == name; });
        if (it == g_parked.end()) return false;
        parked = *it;
        g_parked.erase(it);
        g_parkOutput[parked.token] = name + " done\n";
    }
    TcpAWakeConnection(parked.token);
    return TcpAResumeConnection(parked.token, kParkSession) == 0;
}

// A parked connection holds no handler: with one handler, other clients are served while it waits. Its
// resume (also one that comes before the parking turn has ended) hands over the session, sends what was
// queued meanwhile and answers the requests that came behind the parked one, in order; a client gone
// while parked is closed after the resume and its callback told once.
TEST_F(TcpAgentTest, AParkedConnectionHoldsNoHandlerAndIsServedInOrderOnceResumed)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        {
            std::lock_guard lock(g_parkLock);
            g_parked.clear();
            g_parkOutput.clear();
        }
        g_parkClosedCalls = 0;
        ASSERT_EQ(Start({.tls = tls, .handlers = 1, .callback = &ParkCallback}), 0);
        Client parked(port_, tls);
        Client other(port_, tls);
        ASSERT_TRUE(parked.connected() && other.connected());
        ASSERT_EQ(parked.Send("park a\nbehind a\n"), 0);
        ASSERT_TRUE(Eventually([] {
            std::lock_guard lock(g_parkLock);
            return g_parked.size() == 1;
        }));
        ASSERT_EQ(other.Send("meanwhile\n"), 0);
        EXPECT_EQ(ReadLines(other, 10), "meanwhile\n");
        g_parkSessionSeen = nullptr;
        ASSERT_TRUE(FinishParked("a"));
        EXPECT_EQ(ReadLines(parked, 16), "a done\nbehind a\n");
        EXPECT_EQ(g_parkSessionSeen.load(), kParkSession);

        // Resumed from inside the parking turn.
        ASSERT_EQ(parked.Send("resume b\nbehind b\n"), 0);
        EXPECT_EQ(ReadLines(parked, 16), "b done\nbehind b\n");

        // Gone while parked: closed once resumed, its callback told once.
        {
            Client leaving(port_, tls);
            ASSERT_TRUE(leaving.connected());
            ASSERT_EQ(leaving.Send("park c\n"), 0);
            ASSERT_TRUE(Eventually([] {
                std::lock_guard lock(g_parkLock);
                return g_parked.size() == 1;
            }));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(Get(TCPA_GET_OPEN), 3u);  // nobody watches a parked connection
        ASSERT_TRUE(FinishParked("c"));
        EXPECT_TRUE(Eventually([] { return Get(TCPA_GET_OPEN) == 2; }));
        EXPECT_EQ(g_parkClosedCalls.load(), 1u);
        EXPECT_EQ(TcpAStop(), 0);
        if (ssl_ != nullptr) SSLCleanup(&ssl_);
    }
}

// Output flushed from another thread (TcpAFlushConnection): a watched connection is written to at once,
// without a turn when the socket takes it all; what it does not take goes out in turns that wait for room;
// a flush that fails ends the connection; a stale token's flush is never called.
RESULT FlushOutput(void* /*context*/, MM_VOID connection, bool* more)
{
    KtrmmLockGuard<SV_SOCKET> socket(connection);
    if (!socket) return TCPA_RESULT_NOT_SOCKET;
    std::lock_guard lock(g_outputLock);
    return WriteOutput(socket.get(), more);
}

std::atomic<uint32_t> g_flushCalls{0};
RESULT FailingFlush(void* /*context*/, MM_VOID /*connection*/, bool* more)
{
    ++g_flushCalls;
    *more = false;
    return SVTCP_ERR_SEND;
}

// True once no connection was armed for 100 ms: the one connection's turn has ended and it is watched.
bool WatchedAgain()
{
    const uintptr_t before = Get(TCPA_GET_POLL_BUILDS);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Get(TCPA_GET_POLL_BUILDS) == before;
}

TEST_F(TcpAgentTest, OutputFlushedFromAnotherThreadGoesOutAtOnceOrInTurnsForTheRest)
{
    struct Case {
        bool tls;
        size_t bytes;
        bool turns;  // the rest needs turns of the connection
    };
    // Made before the connections open: they are not logged in, so the agent gives each the data time-out
    // to send a request.
    const std::string cycle = CycleBytes(size_t(64) << 20);
    for (const Case c : {Case{false, 1000, false}, Case{true, 1000, false}, Case{false, size_t(64) << 20, true},
                         Case{true, size_t(64) << 20, true}}) {
        SCOPED_TRACE(std::string(c.tls ? "TLS " : "plain ") + std::to_string(c.bytes));
        const std::string expected = cycle.substr(0, c.bytes);
        g_outputNamed = false;
        g_outputClosed = 0;
        ASSERT_EQ(Start({.tls = c.tls, .handlers = 2, .callback = &OutputCallback}), 0);
        Client client(port_, c.tls);
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.Send("x"), 0);  // a first turn names the connection
        ASSERT_TRUE(Eventually([] { return g_outputNamed.load(); }));
        ASSERT_TRUE(Eventually(WatchedAgain));
        {
            std::lock_guard lock(g_outputLock);
            SetOutput(expected);
        }
        const uint32_t turnsBefore = g_outputTurns.load();
        EXPECT_EQ(TcpAFlushConnection(g_outputToken.load(), &FlushOutput, nullptr), 0);
        std::string received;
        RESULT rc = 0;
        while (received.size() < expected.size()) {
            std::string more = client.ReadSome(65536, &rc);
            if (rc != 0 && rc != SVTCP_ERR_WOULD_BLOCK) break;
            received += more;
        }
        ASSERT_EQ(received.size(), expected.size()) << std::hex << rc;
        EXPECT_TRUE(received == expected);
        if (c.turns)
            EXPECT_GT(g_outputTurns.load(), turnsBefore);
        else
            EXPECT_EQ(g_outputTurns.load(), turnsBefore);
        // Still watched: the client is served as before.
        EXPECT_EQ(client.Send("y"), 0);
        EXPECT_TRUE(Eventually([&] { return g_outputTurns.load() > turnsBefore; }));
        // A failed flush ends the connection, and its callback is told once.
        g_flushCalls = 0;
        const uint64_t token = g_outputToken.load();
        ASSERT_TRUE(Eventually(WatchedAgain));
        EXPECT_EQ(TcpAFlushConnection(token, &FailingFlush, nullptr), 0);
        EXPECT_EQ(g_flushCalls.load(), 1u);
        ASSERT_TRUE(Eventually([] { return Get(TCPA_GET_OPEN) == 0; }));
        EXPECT_TRUE(Eventually([] { return g_outputClosed.load() == 1; }));
        EXPECT_EQ(TcpAFlushConnection(token, &FailingFlush, nullptr), 0);  // closed: nothing to flush
        EXPECT_EQ(g_flushCalls.load(), 1u);
        EXPECT_EQ(TcpAStop(), 0);
        if (ssl_ != nullptr) SSLCleanup(&ssl_);
        std::lock_guard lock(g_outputLock);
        SetOutput({});
    }
}

}  // namespace
