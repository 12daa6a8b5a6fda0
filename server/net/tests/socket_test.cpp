// Socket layer: real sockets on 127.0.0.1 (free ports chosen by the system), time-outs, peers that go
// silent or hang up, the SSL operations route and argument checks. Every wait is bounded.
#include "server/net/socket/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/net/socket/socket_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Collects the log lines of one kernel (the callback may run on any thread).
struct LogLines {
    // Guards lines; both Callback and Has take it, since a log call may come while a test is
    // searching.
    std::mutex mutex;
    std::vector<std::string> lines;

    // The context is the LogLines address passed to svTcpLoad as an integer. Lines are stored as
    // level, space, text, so a test can check the level together with the message, as in "1
    // Connect call failure".
    static void Callback(uintptr_t context, uint8_t level, const char* text)
    {
        auto* self = reinterpret_cast<LogLines*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->lines.push_back(std::to_string(level) + " " + text);
    }
    bool Has(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& l : lines) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

// Closes a socket record at scope end when it is still open.
struct SocketCloser {
    // Borrowed, not owned: declare the closer after its socket so that it runs while the record
    // still exists. An explicit close sets the descriptor to -1 and turns the destructor into a
    // no-op.
    SV_SOCKET* socket;
    ~SocketCloser()
    {
        if (socket->descriptor != -1) svTcpClientClose(socket);
    }
};

// Gives each test its own kernel, a log collector and three socket records. Connect fills the
// records with a listener and the two ends of one connection; tests that need something else open
// only what they use, and TearDown copes with records that were never opened.
class SocketTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The kernel gets the address of log_, which therefore has to stay in place until
        // svTcpUnload.
        ASSERT_EQ(svTcpLoad(&LogLines::Callback, reinterpret_cast<uintptr_t>(&log_), &kernel_), 0);
        ASSERT_NE(kernel_, nullptr);
    }
    void TearDown() override
    {
        // Sockets are closed before the kernel they were opened on is unloaded. Those a test never
        // opened, or closed itself, have descriptor -1 and are skipped, because a second close
        // returns an error.
        for (SV_SOCKET* s : {&listener_, &client_, &server_}) {
            if (s->descriptor != -1) svTcpClientClose(s);
        }
        EXPECT_EQ(svTcpUnload(&kernel_), 0);
        EXPECT_EQ(kernel_, nullptr);
    }

    // A listener on a free port of 127.0.0.1, a client connected to it and the accepted server side.
    void Connect(int32_t dataTimeout)
    {
        // Port 0 lets the system pick a free port, and the bind writes the chosen number back into
        // listener_.port for the client to use. The last argument 0 asks for a stream socket;
        // Datagrams passes 1.
        ASSERT_EQ(svTcpSrvrBind(kernel_, 0, "127.0.0.1", &listener_, 0), 0);
        ASSERT_NE(listener_.port, 0);
        ASSERT_EQ(svTcpClientOpen(kernel_, "127.0.0.1", listener_.port, 5, dataTimeout, 0, &client_), 0);
        // One thread can do both sides because the system completes the connection in the
        // listener's queue before it is accepted.
        ASSERT_EQ(svTcpSrvrOpen(&listener_, 5, dataTimeout, &server_), 0);
    }

    LogLines log_;
    MM_VOID kernel_ = nullptr;
    SV_SOCKET listener_;
    SV_SOCKET client_;
    SV_SOCKET server_;
};

TEST_F(SocketTest, ConnectAcceptReadWriteClose)
{
    EXPECT_TRUE(log_.Has("2 svTcpLoad successfully completed!"));
    Connect(5);
    EXPECT_EQ(server_.address, client_.address);  // both 127.0.0.1
    char dotted[16] = {};
    EXPECT_EQ(svTcpConnectInfoPeer(&server_, dotted, nullptr), 0);
    EXPECT_STREQ(dotted, "127.0.0.1");

    int32_t count = -1;
    ASSERT_EQ(svTcpWrite(&client_, "hello world", 11, &count), 0);
    EXPECT_EQ(count, 11);
    char buffer[32] = {};
    // TCP may deliver the text in pieces, so ReadAll is used to gather exactly 11 bytes. The plain
    // read further down asks for 32 and returns with the 2 that came.
    ASSERT_EQ(svTcpReadAll(&server_, buffer, 11, &count), 0);
    EXPECT_EQ(count, 11);
    EXPECT_STREQ(buffer, "hello world");

    ASSERT_EQ(svTcpWrite(&server_, "ok", 2, &count), 0);
    std::memset(buffer, 0, sizeof buffer);
    ASSERT_EQ(svTcpRead(&client_, buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "ok");

    EXPECT_EQ(svTcpReadAll(&client_, buffer, 0, &count), 0);  // nothing asked, nothing waited for
    EXPECT_EQ(count, 0);

    EXPECT_EQ(svTcpClientClose(&client_), 0);
    EXPECT_EQ(client_.descriptor, -1);
    EXPECT_EQ(client_.port, 0);
    // Closing twice is an error, not a silent success, which is why the clean-up code looks at the
    // descriptor first.
    EXPECT_EQ(svTcpClientClose(&client_), SVTCP_ERR_NOT_OPEN);
}

TEST_F(SocketTest, SilentPeerTimesOut)
{
    Connect(1);
    const auto start = Clock::now();
    char buffer[8];
    int32_t count = -1;
    EXPECT_EQ(svTcpRead(&client_, buffer, sizeof buffer, &count), SVTCP_ERR_READ_TIMEOUT);
    EXPECT_EQ(count, 0);
    // The data time-out is one second; the bound of 900 ms allows for timer inaccuracy while still
    // proving that the read waited.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(log_.Has("1 recv failed (0x8912): (ETIMEDOUT)"));
    EXPECT_TRUE(log_.Has("3 svSocketPeek: select timeout: (ETIMEDOUT)"));

    // No client at all: the accept wait ends with the read time-out.
    SV_SOCKET none;
    // Connect has already accepted the only client, so the listener's queue is empty and this call
    // has to wait.
    EXPECT_EQ(svTcpSrvrOpen(&listener_, 1, 1, &none), SVTCP_ERR_READ_TIMEOUT);
    EXPECT_EQ(none.descriptor, -1);
}

TEST_F(SocketTest, PeerSendsHalfAndHangsUp)
{
    Connect(5);
    int32_t count = -1;
    ASSERT_EQ(svTcpWrite(&server_, "abc", 3, &count), 0);
    ASSERT_EQ(svTcpClientClose(&server_), 0);
    char buffer[10];
    // Bytes sent before the hang-up are still delivered. The call fails because 7 of the 10 are
    // missing, but count tells the caller how many bytes of the buffer are valid.
    EXPECT_EQ(svTcpReadAll(&client_, buffer, sizeof buffer, &count), SVTCP_ERR_CLOSED);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(svTcpRead(&client_, buffer, sizeof buffer, &count), SVTCP_ERR_CLOSED);
    EXPECT_EQ(count, 0);
}

TEST_F(SocketTest, RetryCallbackEndsWaitAfterFirstStep)
{
    Connect(10);
    struct Calls {
        int count = 0;
    } calls;
    // The lambda captures nothing so that it converts to a plain function pointer; the counter
    // reaches it through the context argument. The code it stores becomes the result of the
    // waiting read.
    svTcpSetConnRetryFunc(
        &client_,
        [](uintptr_t context, uint32_t* code) {
            ++reinterpret_cast<Calls*>(context)->count;
            *code = 0x6001;
        },
        reinterpret_cast<uintptr_t>(&calls));
    const auto start = Clock::now();
    char buffer[8];
    int32_t count = -1;
    EXPECT_EQ(svTcpRead(&client_, buffer, sizeof buffer, &count), 0x6001);
    EXPECT_EQ(calls.count, 1);
    // The callback first runs after a wait of about two seconds. One call and its own code as the
    // result show that the read stopped there and did not use up its ten seconds.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
}

TEST_F(SocketTest, LargeWriteToSlowPeerCompletes)
{
    Connect(10);
    constexpr int32_t kSize = 4 * 1024 * 1024;  // well past the socket buffers, so writes must wait
    std::vector<char> data(kSize);
    for (int32_t i = 0; i < kSize; ++i)
        data[i] = static_cast<char>(i * 7);
    std::vector<char> received(kSize);
    // Starts as a failure value, so a reader that never stored its result cannot pass for a
    // success.
    RESULT readResult = 0xFFFF;
    int32_t readCount = 0;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the sender fill the buffers
        readResult = svTcpReadAll(&server_, received.data(), kSize, &readCount);
    });
    int32_t count = -1;
    const RESULT rc = svTcpWrite(&client_, data.data(), kSize, &count);
    // The join comes before any check: it makes the reader's variables readable here without a
    // race, and a thread still joinable at scope end would terminate the program.
    reader.join();  // bounded: the reader's waits end within the data time-out
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(count, kSize);
    EXPECT_EQ(readResult, 0);
    EXPECT_EQ(readCount, kSize);
    EXPECT_TRUE(received == data);
}

TEST_F(SocketTest, ConnectFailuresLeaveSocketClosed)
{
    // A port that was free a moment ago: bind, read the port back, close.
    SV_SOCKET probe;
    ASSERT_EQ(svTcpSrvrBind(kernel_, 0, "127.0.0.1", &probe, 0), 0);
    const uint16_t port = probe.port;
    ASSERT_EQ(svTcpClientClose(&probe), 0);

    EXPECT_EQ(svTcpClientOpen(kernel_, "127.0.0.1", port, 2, 2, 0, &client_), SVTCP_ERR_CONNECT);
    EXPECT_EQ(client_.descriptor, -1);
    EXPECT_TRUE(log_.Has("1 Connect call failure: (ECONNREFUSED)"));

    // The result is 0 when nothing listens on the port and 1 when something does, as the next
    // checks show, also with a null kernel and address.
    EXPECT_EQ(svTcpCheckPort(kernel_, "127.0.0.1", port), 0);
    ASSERT_EQ(svTcpSrvrBind(kernel_, 0, nullptr, &listener_, 0), 0);  // every address, this machine's too
    EXPECT_EQ(svTcpCheckPort(kernel_, "127.0.0.1", listener_.port), 1);
    EXPECT_EQ(svTcpCheckPort(nullptr, nullptr, listener_.port), 1);
}

TEST_F(SocketTest, BindRefusesForeignAddress)
{
    // 192.0.2.1 is reserved for documentation: never an address of this machine.
    EXPECT_EQ(svTcpSrvrBind(kernel_, 0, "192.0.2.1", &listener_, 0), SVTCP_ERR_NOT_LOCAL);
    EXPECT_EQ(listener_.descriptor, -1);
}

TEST_F(SocketTest, Datagrams)
{
    SV_SOCKET receiver;
    ASSERT_EQ(svTcpSrvrBind(kernel_, 0, "127.0.0.1", &receiver, 1), 0);
    // TearDown knows only the three fixture sockets, so this local one needs its own closer, which
    // runs before the kernel is unloaded.
    SocketCloser closeReceiver{&receiver};
    ASSERT_EQ(svTcpClientOpen(kernel_, "127.0.0.1", receiver.port, 2, 2, 1, &client_), 0);
    int32_t count = -1;
    // With a null destination the datagram goes to the address and port the client was opened
    // with.
    ASSERT_EQ(svTcpWriteUDP(&client_, nullptr, "ping", 4, &count), 0);
    EXPECT_EQ(count, 4);
    ASSERT_EQ(svTcpPeek(&receiver, 5, SV_PEEK_READ), 0);
    char buffer[16] = {};
    uint32_t sender = 0;
    ASSERT_EQ(svTcpReadUDP(&receiver, buffer, sizeof buffer, &count, &sender), 0);
    EXPECT_EQ(std::string(buffer, count), "ping");
    EXPECT_EQ(sender, client_.address);
}

// Stands in for an attached SSL kernel: reports buffered bytes, hands out `ready` once, then would-block.
struct FakeSsl {
    std::string ready;
    int reads = 0;
    int closes = 0;
};

TEST_F(SocketTest, ReadAllFailsOnRepeatedWouldBlock)
{
    Connect(5);
    // Static because the kernel keeps a pointer to this table until TearDown, after the test's
    // locals are gone. The entries are positional: pending bytes, read, write, close. The first
    // always reports a byte, so a read goes straight to the session instead of waiting on the real
    // socket.
    static const SV_SSL_OPERATIONS kOps = {
        [](void* session) { return 1; },
        [](void* session, void* buffer, int size) {
            auto* ssl = static_cast<FakeSsl*>(session);
            // Hands out the whole of ready without looking at size, so ready must fit the caller's
            // buffer; here it is 4 bytes into 10.
            if (ssl->reads++ == 0 && !ssl->ready.empty()) {
                std::memcpy(buffer, ssl->ready.data(), ssl->ready.size());
                return static_cast<int>(ssl->ready.size());
            }
            svtcp::SetLastError(svtcp::kErrWouldBlock);
            return -1;
        },
        [](void* session, const void* data, int length) { return length; },
        [](MM_VOID sslKernel, SV_SOCKET* socket) {
            ++static_cast<FakeSsl*>(socket->ssl)->closes;
            socket->ssl = nullptr;
            return RESULT{0};
        },
    };
    FakeSsl ssl{"abcd"};
    {
        // The lock covers just this store; the inner scope releases it before the socket calls
        // below.
        svtcp::KernelLock lock(kernel_);
        lock.get()->sslOperations = &kOps;
    }
    client_.ssl = &ssl;
    char buffer[10];
    int32_t count = -1;
    EXPECT_EQ(_svTcpReadAllLimited(&client_, buffer, sizeof buffer, &count, 3), SVTCP_ERR_WOULD_BLOCK);
    EXPECT_EQ(count, 4);  // what came is counted, but the call does not pass for a full read
    // The first read brings 4 bytes and reads 2 to 5 would block. A limit of 3 thus tolerates
    // three such answers in a row and fails on the fourth.
    EXPECT_EQ(ssl.reads, 5);
    EXPECT_EQ(svTcpRead(&client_, buffer, sizeof buffer, &count), SVTCP_ERR_WOULD_BLOCK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(svTcpWrite(&client_, "xyz", 3, &count), 0);  // went to the SSL write, not the socket
    EXPECT_EQ(count, 3);
    // The close operation has to clear client_.ssl, which points at a local of this test, before
    // TearDown looks at the socket again.
    EXPECT_EQ(svTcpClientClose(&client_), 0);
    EXPECT_EQ(ssl.closes, 1);
    EXPECT_EQ(client_.ssl, nullptr);
}

TEST_F(SocketTest, RefusesBadArguments)
{
    Connect(1);
    char buffer[4];
    int32_t count = -1;
    SV_SOCKET closed;
    // Shares its descriptor with client_, so it must not be closed here or TearDown would close
    // the same descriptor again.
    SV_SOCKET noKernel = client_;
    noKernel.kernel = nullptr;
    struct Case {
        const char* name;
        SV_SOCKET* socket;
        void* buffer;
        int32_t size;
        RESULT rc;
    };
    const Case cases[] = {
        {"null socket", nullptr, buffer, 4, SVTCP_ERR_INVALID},
        {"closed socket", &closed, buffer, 4, SVTCP_ERR_INVALID},
        {"null buffer", &client_, nullptr, 4, SVTCP_ERR_INVALID},
        {"zero size", &client_, buffer, 0, SVTCP_ERR_INVALID},
        {"negative size", &client_, buffer, -1, SVTCP_ERR_INVALID},
        {"no kernel", &noKernel, buffer, 4, SVTCP_ERR_NO_KERNEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(svTcpRead(c.socket, c.buffer, c.size, &count), c.rc);
        EXPECT_EQ(svTcpWrite(c.socket, c.buffer, c.size, &count), c.rc);
        EXPECT_EQ(svTcpWriteUDP(c.socket, nullptr, c.buffer, c.size, &count), c.rc);
        EXPECT_EQ(svTcpReadUDP(c.socket, c.buffer, c.size, &count, nullptr), c.rc);
    }
    EXPECT_EQ(svTcpPeek(&closed, 1, SV_PEEK_READ), SVTCP_ERR_INVALID);
    EXPECT_EQ(svTcpClientOpen(nullptr, "127.0.0.1", 1, 1, 1, 0, &closed), SVTCP_ERR_NO_KERNEL);
    MM_VOID noHandle = nullptr;
    EXPECT_EQ(svTcpUnload(&noHandle), SVTCP_ERR_NO_KERNEL);
}

TEST_F(SocketTest, IsThisMachine)
{
    char dotted[16];
    char host[65];
    int me = -1;
    ASSERT_EQ(svTcpIsMe(kernel_, nullptr, dotted, host, &me), 0);
    EXPECT_EQ(me, 0);
    EXPECT_GT(std::strlen(dotted), 0u);
    // Copied because the later calls write into host again.
    const std::string ownName = host;
    ASSERT_FALSE(ownName.empty());

    struct Case {
        std::string name;
        int me;
    };
    const Case cases[] = {
        {"127.0.0.1", 1},
        {"192.0.2.1", 0},
        {ownName, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svTcpIsMe(kernel_, c.name.c_str(), dotted, host, &me), 0);
        EXPECT_EQ(me, c.me);
    }

    // A loopback alias brings this machine's interfaces (never 127.0.0.1) before it.
    const uint32_t* table = _svTcpGetHostAddrs(svtcp::KernelLock(kernel_).get(), "127.0.1.1");
    int n = 0;
    // The table ends with a zero entry, and its addresses are in network byte order, hence the
    // htonl on the expected values.
    while (table[n] != 0) {
        EXPECT_NE(table[n], htonl(INADDR_LOOPBACK));
        ++n;
    }
    ASSERT_GE(n, 1);
    EXPECT_EQ(table[n - 1], htonl(0x7F000101));
}

TEST_F(SocketTest, AddressesAndErrorNames)
{
    uint32_t address = 0;
    EXPECT_EQ(svTcpAddr2UD(kernel_, "127.0.0.1", &address), 0);
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(svTcpAddr2UD(kernel_, "", &address), SVTCP_ERR_NO_HOST);
    char dotted[16] = {};
    char host[65] = {};
    EXPECT_EQ(svTcpConnectInfo(kernel_, htonl(INADDR_LOOPBACK), dotted, host), 0);
    EXPECT_STREQ(dotted, "127.0.0.1");
    EXPECT_GT(std::strlen(host), 0u);

    EXPECT_STREQ(_svTcpErrNameLookup(svtcp::kErrTimedOut), "ETIMEDOUT");
    // A number without a known name comes back as its decimal text.
    EXPECT_STREQ(_svTcpErrNameLookup(99999), "99999");
    // Two codes are translated, would-block to in-progress and invalid to address-not-available;
    // the reset code shows that others can pass through unchanged.
    EXPECT_EQ(_svTcpMapError(svtcp::kErrWouldBlock), svtcp::kErrInProgress);
    EXPECT_EQ(_svTcpMapError(svtcp::kErrInvalid), svtcp::kErrAddrNotAvail);
    EXPECT_EQ(_svTcpMapError(svtcp::kErrConnReset), svtcp::kErrConnReset);
}

}  // namespace
