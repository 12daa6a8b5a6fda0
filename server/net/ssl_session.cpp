// SSL sessions: the accepting and connecting handshakes on a socket, closing a session, and the stream
// operations the socket layer routes a socket's reads and writes through.
#include <openssl/err.h>

#include <cerrno>

#include "server/base/files.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/net/socket_platform.h"
#include "server/net/ssl_internal.h"

using namespace sslw;

namespace {

constexpr int kPauseMs = 100;

void SetSystemError(int error)
{
#ifdef _WIN32
    WSASetLastError(error);
#else
    errno = error;
#endif
}

// Maps a failed SSL_read/SSL_write to the recv/send convention the socket layer expects.
int StreamResult(SSL* ssl, int n)
{
    if (n > 0) return n;
    switch (SSL_get_error(ssl, n)) {
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            SetSystemError(svtcp::kErrWouldBlock);
            break;
        default:
            SetSystemError(svtcp::kErrConnReset);
            break;
    }
    ERR_clear_error();
    return -1;
}

int Pending(void* session)
{
    return session == nullptr ? 0 : SSL_pending(static_cast<SSL*>(session));
}
int Read(void* session, void* buffer, int size)
{
    auto* ssl = static_cast<SSL*>(session);
    return StreamResult(ssl, SSL_read(ssl, buffer, size));
}
int Peek(void* session, void* buffer, int size)
{
    auto* ssl = static_cast<SSL*>(session);
    return StreamResult(ssl, SSL_peek(ssl, buffer, size));
}
int Write(void* session, const void* data, int length)
{
    auto* ssl = static_cast<SSL*>(session);
    return StreamResult(ssl, SSL_write(ssl, data, length));
}

#ifndef _WIN32
// A socket stream for OpenSSL that writes with MSG_NOSIGNAL: a peer that hangs up mid-handshake or
// mid-write gives an error, never a SIGPIPE that would end the program.
int BioWrite(BIO* bio, const char* data, int length)
{
    BIO_clear_retry_flags(bio);
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    const int n = static_cast<int>(send(fd, data, size_t(length), MSG_NOSIGNAL));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return n;
}

int BioRead(BIO* bio, char* buffer, int size)
{
    BIO_clear_retry_flags(bio);
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    const int n = static_cast<int>(recv(fd, buffer, size_t(size), 0));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return n;
}

long BioControl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/)
{
    return command == BIO_CTRL_FLUSH || command == BIO_CTRL_DUP ? 1 : 0;
}

int BioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* SocketStreamMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quillpost socket");
        if (m != nullptr) {
            BIO_meth_set_write(m, &BioWrite);
            BIO_meth_set_read(m, &BioRead);
            BIO_meth_set_ctrl(m, &BioControl);
            BIO_meth_set_create(m, &BioCreate);
        }
        return m;
    }();
    return method;
}
#endif

// Binds the session to the socket's descriptor.
bool BindDescriptor(SSL* ssl, intptr_t descriptor)
{
#ifdef _WIN32
    return SSL_set_fd(ssl, static_cast<int>(descriptor)) == 1;
#else
    if (SocketStreamMethod() == nullptr) return false;
    BIO* bio = BIO_new(SocketStreamMethod());
    if (bio == nullptr) return false;
    BIO_set_data(bio, reinterpret_cast<void*>(descriptor));
    SSL_set_bio(ssl, bio, bio);  // the session owns the stream from here
    return true;
#endif
}

// A blocking read or write inside a session (one record may need several reads) waits at most 2 s, so
// a peer that sends part of a record and stalls cannot hold the serving thread for ever: the operation
// reports would-block and the caller comes back when more has arrived.
void BoundBlockingWaits(intptr_t descriptor)
{
#ifndef _WIN32
    const timeval limit{2, 0};
    setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
#else
    (void)descriptor;
#endif
}

// Puts the socket into the wanted blocking mode for the handshake and back afterwards.
class ModeScope {
  public:
    ModeScope(SV_SOCKET* socket, uint8_t nonBlocking) : socket_(socket), before_(socket->nonBlocking)
    {
        if (before_ != nonBlocking) svTcpSetAsyncMode(socket_->kernel->self, socket_, nullptr, nonBlocking);
    }
    ~ModeScope()
    {
        if (socket_->nonBlocking != before_)
            svTcpSetAsyncMode(socket_->kernel->self, socket_, nullptr, before_);
    }
    ModeScope(const ModeScope&) = delete;
    ModeScope& operator=(const ModeScope&) = delete;

  private:
    SV_SOCKET* socket_;
    uint8_t before_;
};

// Runs one side of the handshake on a non-blocking socket, waiting for the peer in 100 ms steps up to the
// kernel's handshake time-out. Success stores the session in the socket.
RESULT Handshake(SV_SOCKET* socket, bool accepting)
{
    const RESULT failed = accepting ? SSL_ERR_ACCEPT : SSL_ERR_CONNECT;
    const RESULT timedOut = accepting ? SSL_ERR_ACCEPT_TIMEOUT : SSL_ERR_CONNECT;
    if (socket == nullptr || socket->descriptor == -1 || socket->kernel == nullptr) return failed;
    KtrmmLockGuard<SSL_KERNEL> k(socket->kernel->sslKernel);
    if (k.get() == nullptr) return KTRMM_ERR_MEMORY;
    SessionPtr ssl(SSL_new(accepting ? k.get()->serverContext : k.get()->clientContext));
    if (!ssl || !BindDescriptor(ssl.get(), socket->descriptor)) {
        ERR_clear_error();
        return SSL_ERR_NO_SESSION;
    }
    ModeScope mode(socket, 1);
    int64_t budgetMs = int64_t(k.get()->handshakeTimeout) * 1000;
    RESULT rc = failed;
    for (;;) {
        ERR_clear_error();
        const int step = accepting ? SSL_accept(ssl.get()) : SSL_connect(ssl.get());
        if (step == 1) {
            BoundBlockingWaits(socket->descriptor);
            socket->ssl = ssl.release();
            return QP_OK;
        }
        const int reason = SSL_get_error(ssl.get(), step);
        rc = failed;
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
            // Waits for the peer in steps of 100 ms taken from the budget; a step ends as soon as the
            // peer is ready, and the connection's retry callback may end the handshake after any step.
            const bool forRead = reason == SSL_ERROR_WANT_READ;
            for (;;) {
                const int ready = svtcp::WaitReady(svtcp::ToSys(socket->descriptor), forRead, kPauseMs);
                if (ready < 0) {
                    rc = SVTCP_ERR_WAIT;
                    break;
                }
                if (socket->connRetry != nullptr) {
                    uint32_t code = 0;
                    socket->connRetry(socket->connRetryContext, &code);
                    if (code != 0) {
                        rc = static_cast<RESULT>(code);
                        break;
                    }
                }
                if (ready > 0) {
                    rc = QP_OK;
                    break;
                }
                budgetMs -= kPauseMs;
                if (budgetMs <= 0) {
                    rc = forRead ? SVTCP_ERR_READ_TIMEOUT : SVTCP_ERR_WRITE_TIMEOUT;
                    break;
                }
            }
        }
        ERR_clear_error();
        if (rc != QP_OK) break;
    }
    if (rc == SVTCP_ERR_READ_TIMEOUT || rc == SVTCP_ERR_WRITE_TIMEOUT) return timedOut;
    return accepting ? rc : failed;
}

}  // namespace

RESULT SSLStart_Server(SV_SOCKET* socket)
{
    return Handshake(socket, true);
}

RESULT SSLStart_Client(SV_SOCKET* socket)
{
    return Handshake(socket, false);
}

RESULT SSLClose(MM_VOID sslKernel, SV_SOCKET* socket)
{
    if (socket == nullptr || socket->ssl == nullptr) return QP_OK;
    KtrmmLockGuard<SSL_KERNEL> k(sslKernel);
    if (k.get() == nullptr) return KTRMM_ERR_MEMORY;
    SessionPtr ssl(static_cast<SSL*>(socket->ssl));
    socket->ssl = nullptr;
    SSL_shutdown(ssl.get());
    ERR_clear_error();
    return QP_OK;
}

namespace sslw {

const SSL_OPERATIONS* Operations()
{
    static const SSL_OPERATIONS table{
        &Pending,
        &Read,
        &Write,
        &SSLStart_Server,
        &SSLStart_Client,
        &SSLEnable,
        &SSLDisable,
        &SSLIsValid,
        &Peek,
        &SSLLoad_iopath,
        &SSLLoad_iofile,
        &SSLLoad_hmem,
        &SSLLoad_mem,
        &SSLCleanup,
        &SSLClose,
        &SSLCopyKernel,
        &SSLCleanupCopy,
        &SSLForwardEngineCallback,
        &SSLSetEngineCallback,
    };
    return &table;
}

const SV_SSL_OPERATIONS* SocketOperations()
{
    static const SV_SSL_OPERATIONS table{&Pending, &Read, &Write, &SSLClose};
    return &table;
}

}  // namespace sslw
