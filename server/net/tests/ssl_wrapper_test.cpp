// SSL wrapper: real TLS over 127.0.0.1 (free ports chosen by the system) with identities made at run time:
// handshake and echo both ways, refused and silent handshakes, identity loading from PEM and PKCS#12
// data, and server verification against a CA. Every wait is bounded.
#include "server/net/ssl/ssl_wrapper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "server/base/memory_manager.h"
#include "server/base/tests/temp_folder.h"
#include "server/net/tests/test_certificates.h"
#include "server/net/tests/tls_test_kernel.h"

namespace {

using testcerts::Closer;
using testcerts::Identity;
using testcerts::TlsKernel;

// Longer than the 10-second accept and data time-outs below, so a stuck socket call normally
// reports its own code before Wait gives up.
constexpr auto kPeerWait = std::chrono::seconds(30);

// Identities shared by all tests (RSA key generation is slow).
struct Identities {
    // The two CAs have to stay declared before the identities they sign, because members are
    // initialised in declaration order.
    Identity ca = testcerts::MakeCa("Quillpost Test CA");
    Identity otherCa = testcerts::MakeCa("Other Test CA");
    Identity server = testcerts::MakeSigned("127.0.0.1", ca, "s3cret");
    // Has the same name as server but another issuer and no pass phrase, so a mismatch with
    // server's certificate cannot be blamed on the name.
    Identity stranger = testcerts::MakeSigned("127.0.0.1", otherCa);
};
const Identities& Ids()
{
    // Built on the first call and then shared; the language makes this initialisation thread-safe.
    static const Identities ids;
    return ids;
}

// A TLS server kernel listening on a free port of 127.0.0.1; Serve runs `body` on one accepted connection
// in its own thread and gives back its result.
class SslWrapperTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(server_.Load(Ids().server, "s3cret"), 0);
        // Listening starts before any Serve thread runs, so a client may connect before the accept
        // call is reached and simply waits in the queue.
        ASSERT_EQ(svTcpSrvrBind(server_.socketKernel, 0, "127.0.0.1", &listener_, 0), 0);
    }
    void TearDown() override
    {
        if (listener_.descriptor != -1) svTcpClientClose(&listener_);
    }
    std::future<RESULT> Serve(std::function<RESULT(SV_SOCKET*)> body)
    {
        // The launch policy forces a real thread, without which both ends of a handshake would
        // wait on each other. The future's destructor blocks until that thread ends, so even a
        // test that leaves early on a failed assertion keeps this fixture and its listener alive
        // long enough.
        return std::async(std::launch::async, [this, body] {
            SV_SOCKET accepted;
            // Closes the accepted socket whichever way the body returns, which also lets the
            // client see a hang-up.
            Closer closer{&accepted};
            const RESULT rc = svTcpSrvrOpen(&listener_, 10, 10, &accepted);
            return rc != 0 ? rc : body(&accepted);
        });
    }
    RESULT Connect(TlsKernel& kernel, SV_SOCKET* socket)
    {
        return svTcpClientOpen(kernel.socketKernel, "127.0.0.1", listener_.port, 5, 10, 0, socket);
    }
    static RESULT Wait(std::future<RESULT>& peer)
    {
        // 0xFFFF stands for a peer that did not finish in time; no test expects it. After a normal
        // return the future is used up, so call this once per peer.
        if (peer.wait_for(kPeerWait) != std::future_status::ready) return 0xFFFF;
        return peer.get();
    }

    TlsKernel server_;
    SV_SOCKET listener_;
};

TEST_F(SslWrapperTest, HandshakeAndEchoBothWays)
{
    auto peer = Serve([](SV_SOCKET* s) -> RESULT {
        // The handshake comes first; after it the ordinary svTcp calls carry encrypted data,
        // because the socket now has a session.
        if (RESULT rc = SSLStart_Server(s); rc != 0) return rc;
        if (s->ssl == nullptr) return 1;
        char buffer[5];
        int32_t count = 0;
        if (RESULT rc = svTcpReadAll(s, buffer, 5, &count); rc != 0) return rc;
        std::string reply = "ECHO:" + std::string(buffer, 5);
        return svTcpWrite(s, reply.data(), int32_t(reply.size()), &count);
    });
    TlsKernel client;
    SV_SOCKET socket;
    // Declared after peer, so on an early exit the client closes first and the server thread is
    // not left waiting for data when its future is destroyed.
    Closer closer{&socket};
    ASSERT_EQ(Connect(client, &socket), 0);
    ASSERT_EQ(SSLStart_Client(&socket), 0);
    ASSERT_NE(socket.ssl, nullptr);
    int32_t count = 0;
    ASSERT_EQ(svTcpWrite(&socket, "hello", 5, &count), 0);
    char buffer[10] = {};
    // The reply is 10 bytes: 5 for "ECHO:" and 5 for the text sent.
    ASSERT_EQ(svTcpReadAll(&socket, buffer, 10, &count), 0);
    EXPECT_EQ(std::string(buffer, 10), "ECHO:hello");
    EXPECT_EQ(Wait(peer), 0);
    EXPECT_EQ(svTcpClientClose(&socket), 0);
    EXPECT_EQ(socket.ssl, nullptr);
}

// A TLS read keeps the plain socket's results: a silent peer gives the read time-out (would-block may
// come first while the session tickets sent after the handshake are taken in), a peer that closes gives
// closed.
TEST_F(SslWrapperTest, ReadOfSilentOrClosedPeerKeepsItsResults)
{
    std::promise<void> release;
    // Shared because std::function needs a copyable callable, and a plain future can only be
    // moved.
    auto released = release.get_future().share();
    auto peer = Serve([released](SV_SOCKET* s) -> RESULT {
        if (RESULT rc = SSLStart_Server(s); rc != 0) return rc;
        // The wait is bounded, so a client that fails before releasing the server delays the test
        // but cannot hang it.
        released.wait_for(kPeerWait);
        return svTcpClientClose(s);
    });
    TlsKernel client;
    SV_SOCKET socket;
    Closer closer{&socket};
    // Opened directly and not through Connect to get a data time-out of 1 second instead of 10.
    ASSERT_EQ(svTcpClientOpen(client.socketKernel, "127.0.0.1", listener_.port, 5, 1, 0, &socket), 0);
    ASSERT_EQ(SSLStart_Client(&socket), 0);
    char buffer[16];
    int32_t count = 0;
    RESULT rc = SVTCP_ERR_WOULD_BLOCK;
    // Allows up to three reads. A third would-block stays in rc and fails the check below, so the
    // allowance cannot hide a read that never reaches its time-out.
    for (int i = 0; i < 3 && rc == SVTCP_ERR_WOULD_BLOCK; ++i)
        rc = svTcpRead(&socket, buffer, sizeof buffer, &count);
    EXPECT_EQ(rc, SVTCP_ERR_READ_TIMEOUT);
    EXPECT_EQ(count, 0);
    release.set_value();
    // Waiting here makes sure the server has closed its end, so the next read must find a closed
    // peer and not a silent one.
    EXPECT_EQ(Wait(peer), 0);
    EXPECT_EQ(svTcpRead(&socket, buffer, sizeof buffer, &count), SVTCP_ERR_CLOSED);
}

TEST_F(SslWrapperTest, RefusedOrSilentHandshakeLeavesPlainSocket)
{
    struct Case {
        const char* name;
        const char* send;  // what the plain client sends; null: nothing
        RESULT rc;
    };
    const Case cases[] = {
        {"plain HTTP request", "GET / HTTP/1.0\r\n\r\n", 0x8921},
        {"silent client", nullptr, 0x8924},
    };
    // Shortens the wait for the silent client to about a second; the HTTP request fails sooner
    // because its bytes are not a TLS record.
    SSLSetHandshakeTimeout(server_.sslKernel, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The body returns the handshake's code only if the socket is still open, in blocking mode
        // and without a session. Otherwise it returns 1, which matches neither expected code.
        auto peer = Serve([](SV_SOCKET* s) -> RESULT {
            const RESULT rc = SSLStart_Server(s);
            // The caller may go on with a plain connection: no session, blocking mode as before.
            return s->ssl == nullptr && s->nonBlocking == 0 && s->descriptor != -1 ? rc : 1;
        });
        TlsKernel client;
        SV_SOCKET socket;
        Closer closer{&socket};
        ASSERT_EQ(Connect(client, &socket), 0);
        int32_t count = 0;
        if (c.send != nullptr) {
            ASSERT_EQ(svTcpWrite(&socket, c.send, int32_t(std::strlen(c.send)), &count), 0);
        }
        EXPECT_EQ(Wait(peer), c.rc);
        char buffer[64];
        svTcpRead(&socket, buffer, sizeof buffer, &count);  // alert or hang-up; must not crash
    }
}

TEST_F(SslWrapperTest, ClientVerifiesServerAgainstCa)
{
    struct Case {
        const char* name;
        const Identity* ca;
        RESULT clientRc;
    };
    const Case cases[] = {
        {"issuing CA", &Ids().ca, 0},
        {"wrong CA", &Ids().otherCa, 0x8922},
    };
    const auto caFile = std::filesystem::temp_directory_path() / "qp_ssl_wrapper_test_ca.pem";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner scope closes the stream, so the certificate is fully written before
            // SSLSetVerifyCA reads the file.
            std::ofstream out(caFile, std::ios::binary | std::ios::trunc);
            out << c.ca->certPem;
        }
        auto peer = Serve([](SV_SOCKET* s) { return SSLStart_Server(s); });
        TlsKernel client;
        ASSERT_EQ(SSLSetVerifyCA(client.sslKernel, caFile.string().c_str()), 0);
        SV_SOCKET socket;
        Closer closer{&socket};
        ASSERT_EQ(Connect(client, &socket), 0);
        EXPECT_EQ(SSLStart_Client(&socket), c.clientRc);
        EXPECT_EQ(socket.ssl != nullptr, c.clientRc == 0);
        // Closed before the wait, so a server still inside its handshake sees the hang-up and need
        // not run into its time-out.
        svTcpClientClose(&socket);
        // A client that rejects the certificate never completes the handshake, so the server's
        // side fails too, with its own code.
        EXPECT_EQ(Wait(peer), c.clientRc == 0 ? 0 : 0x8921);
    }
    std::filesystem::remove(caFile);
    TlsKernel client;
    // An unreadable CA file and a null path give different codes, 0x891C and 0x891B.
    EXPECT_EQ(SSLSetVerifyCA(client.sslKernel, (caFile.string() + ".missing").c_str()), 0x891C);
    EXPECT_EQ(SSLSetVerifyCA(client.sslKernel, nullptr), 0x891B);
}

TEST(SslWrapperLoad, PemAndPkcs12FromMemory)
{
    const Identity& server = Ids().server;
    const Identity& stranger = Ids().stranger;
    const std::string half = server.certPem.substr(0, server.certPem.size() / 2);
    const std::string halfP12 = server.pkcs12.substr(0, server.pkcs12.size() / 2);
    // One PEM text with the certificate first and the key after it; with a null key argument the
    // loader has to find both in here.
    const std::string both = server.certPem + server.keyPem;
    struct Case {
        const char* name;
        const std::string* key;  // null: none
        const std::string* cert;
        const char* pass;
        RESULT rc;
    };
    // A missing pass phrase fails like a wrong one. The last row passes an empty phrase because
    // the stranger's key is not encrypted, so the load gets as far as comparing key and
    // certificate and fails there with 0x8920.
    const Case cases[] = {
        {"PEM key and certificate", &server.keyPem, &server.certPem, "s3cret", 0},
        {"PEM key, wrong pass phrase", &server.keyPem, &server.certPem, "wrong", 0x891D},
        {"PEM key, no pass phrase", &server.keyPem, &server.certPem, nullptr, 0x891D},
        {"one PEM with both", nullptr, &both, "s3cret", 0},
        {"PKCS#12", nullptr, &server.pkcs12, "s3cret", 0},
        {"PKCS#12 as key and certificate", &server.pkcs12, &server.pkcs12, "s3cret", 0},
        {"PKCS#12, wrong pass phrase", nullptr, &server.pkcs12, "wrong", 0x891F},
        {"truncated PEM certificate", &server.keyPem, &half, "s3cret", 0x891C},
        {"truncated PKCS#12", nullptr, &halfP12, "s3cret", 0x891D},
        {"key of another certificate", &stranger.keyPem, &server.certPem, "", 0x8920},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new kernel for each case, so the validity check cannot pass on an identity loaded by
        // an earlier one.
        TlsKernel kernel;
        const RESULT rc = SSLLoad_mem(kernel.sslKernel, c.key ? c.key->data() : nullptr,
                                      c.key ? uint32_t(c.key->size()) : 0, c.cert->data(),
                                      uint32_t(c.cert->size()), c.pass);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(SSLIsValid(kernel.socketKernel), c.rc == 0 ? 1 : 0);
    }
    TlsKernel kernel;
    EXPECT_EQ(SSLLoad_mem(kernel.sslKernel, nullptr, 0, nullptr, 0, nullptr), 0x891B);
    EXPECT_EQ(SSLLoad_hmem(kernel.sslKernel, nullptr, nullptr, nullptr), 0x891B);
    MM_VOID block = nullptr;
    void* data = KtrmmAllocLocked(uint32_t(server.pkcs12.size()), &block);
    ASSERT_NE(data, nullptr);
    std::memcpy(data, server.pkcs12.data(), server.pkcs12.size());
    // The block is filled while locked and unlocked before the loader receives its handle. It
    // still belongs to the caller after the load and is freed at the end.
    KtrmmUnlock(block);
    EXPECT_EQ(SSLLoad_hmem(kernel.sslKernel, nullptr, block, "s3cret"), 0);
    EXPECT_EQ(SSLIsValid(kernel.socketKernel), 1);
    KtrmmFree(block);
}

TEST(SslWrapperKernel, CopyAndEngineCallback)
{
    // Static because the engine callback has no context argument, and a lambda without captures
    // can still reach a static variable.
    static uint32_t seen = 0;
    MM_VOID kernel = nullptr;
    ASSERT_EQ(SSLInit(&kernel), 0);
    EXPECT_EQ(SSLForwardEngineCallback(kernel, 1, 2, 3), 0);  // no callback: nothing happens
    ASSERT_EQ(SSLSetEngineCallback(kernel, [](uint32_t a, uint16_t b, uint32_t c) { seen = a + b + c; }), 0);
    EXPECT_EQ(SSLForwardEngineCallback(kernel, 1, 2, 3), 0);
    EXPECT_EQ(seen, 6u);
    SSLSetHandshakeTimeout(kernel, 7);
    MM_VOID copy = nullptr;
    ASSERT_EQ(SSLCopyKernel(kernel, &copy), 0);
    {
        // The copy takes over the handshake time-out but neither the callback nor the loaded
        // state. The guard's scope ends before the clean-up, so the copy is not locked when it is
        // released.
        KtrmmLockGuard<SSL_KERNEL> k(copy);
        ASSERT_NE(k.get(), nullptr);
        EXPECT_EQ(k.get()->handshakeTimeout, 7);
        EXPECT_EQ(k.get()->engineCallback, nullptr);
        EXPECT_EQ(k.get()->loaded, 0);
    }
    EXPECT_EQ(SSLCleanupCopy(&copy), 0);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(SSLCleanup(&kernel), 0);
    EXPECT_EQ(kernel, nullptr);
}

}  // namespace

TEST(SslWrapperLoad, FromPathsAndOpenFiles)
{
    const Identity& server = Ids().server;
    const Identity& stranger = Ids().stranger;
    TempFolder folder;
    const std::string key = folder / "key.pem";
    const std::string cert = folder / "cert.pem";
    const std::string both = folder / "both.pem";
    const std::string p12 = folder / "id.p12";
    const std::string big = folder / "big.pem";  // read in several pieces: text before the PEM blocks
    const std::string other = folder / "other.pem";
    WriteFile(key, server.keyPem);
    WriteFile(cert, server.certPem);
    WriteFile(both, server.certPem + server.keyPem);
    WriteFile(p12, server.pkcs12);
    // The line break after the filler is needed, since a PEM block is recognised only at the start
    // of a line.
    WriteFile(big, std::string(150000, 'x') + "\n" + server.certPem + server.keyPem);
    WriteFile(other, stranger.keyPem);
    const std::string missing = folder / "missing.pem";
    struct Case {
        const char* name;
        const char* key;
        const char* cert;
        const char* pass;
        RESULT rc;
    };
    // A missing file reports the file layer's 0x8209, while a null certificate path is refused as
    // a bad argument with 0x891B. The key path may be null when the certificate file also holds
    // the key.
    const Case cases[] = {
        {"key and certificate files", key.c_str(), cert.c_str(), "s3cret", 0},
        {"one PEM file with both", nullptr, both.c_str(), "s3cret", 0},
        {"PKCS#12 file", nullptr, p12.c_str(), "s3cret", 0},
        {"file larger than one piece", nullptr, big.c_str(), "s3cret", 0},
        {"wrong pass phrase", key.c_str(), cert.c_str(), "wrong", 0x891D},
        {"key of another certificate", other.c_str(), cert.c_str(), "", 0x8920},
        {"missing certificate file", nullptr, missing.c_str(), "s3cret", 0x8209},
        {"missing key file", missing.c_str(), cert.c_str(), "s3cret", 0x8209},
        {"no certificate path", key.c_str(), nullptr, "s3cret", 0x891B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsKernel kernel;
        EXPECT_EQ(SSLLoad_iopath(kernel.sslKernel, c.key, c.cert, c.pass), c.rc);
        EXPECT_EQ(SSLIsValid(kernel.socketKernel), c.rc == 0 ? 1 : 0);
        // The files were closed again: an exclusive open succeeds.
        if (c.cert != nullptr && Exists(c.cert)) {
            KTRIO_HANDLE h{};
            // Denying all sharing makes this open fail if the loader still held the certificate
            // file. Cases with a null or missing certificate path skip the check.
            EXPECT_EQ(_KtrioOpen(c.cert, KTRIO_OPEN_READ_WRITE | KTRIO_SHARE_DENY_ALL, &h, 1), 0);
            if (KtrioIsFileOpen(&h)) KtrioClose(&h);
        }
    }
    // Open files: read from their start whatever their position, and left open.
    TlsKernel kernel;
    KTRIO_HANDLE keyFile{}, certFile{};
    ASSERT_EQ(_KtrioOpen(key.c_str(), KTRIO_OPEN_READ, &keyFile, 1), 0);
    ASSERT_EQ(_KtrioOpen(cert.c_str(), KTRIO_OPEN_READ, &certFile, 1), 0);
    // Offset 10 lies just behind "-----BEGIN", so a loader that read from the current position
    // would miss the header and find no certificate.
    ASSERT_EQ(KtrioSeek(&certFile, 10, KTRIO_SEEK_SET, nullptr), 0);
    EXPECT_EQ(SSLLoad_iofile(kernel.sslKernel, nullptr, nullptr, "s3cret"), 0x891B);
    // The refused call before it leaves the kernel usable, and this load succeeds on the same one.
    EXPECT_EQ(SSLLoad_iofile(kernel.sslKernel, &keyFile, &certFile, "s3cret"), 0);
    EXPECT_EQ(SSLIsValid(kernel.socketKernel), 1);
    EXPECT_TRUE(KtrioIsFileOpen(&keyFile));
    EXPECT_TRUE(KtrioIsFileOpen(&certFile));
    // The loader leaves files it was given open, so closing them is the caller's task.
    KtrioClose(&keyFile);
    KtrioClose(&certFile);
}
