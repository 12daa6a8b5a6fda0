// SSL session streams: the socket stream under a session, which never blocks, and the reads, peeks and
// writes the socket layer routes through a session, each OpenSSL call under the session's call lock while
// every wait for the peer happens outside it (a reader waiting for requests never holds up the threads
// that push events onto the same connection).
#include <openssl/err.h>

#include <cerrno>

#include "server/net/socket/socket_platform.h"
#include "server/net/ssl/ssl_internal.h"

namespace sslw {

namespace {

// How long a read or write inside a session waits for a stalled peer (one record may need several
// reads) before it reports would-block: a peer that sends part of a record and stalls cannot hold the
// serving thread for ever; the caller comes back when more has arrived.
constexpr int64_t kStallMs = 2000;

// The stream's data is the session it belongs to.
Session& SessionOfStream(BIO* bio)
{
    return *static_cast<Session*>(BIO_get_data(bio));
}

svtcp::SysSocket DescriptorOf(BIO* bio)
{
    return svtcp::ToSys(SessionOfStream(bio).descriptor);
}

bool IsRetryable(int error)
{
    return error == svtcp::kErrWouldBlock || error == EAGAIN || error == EWOULDBLOCK ||
           error == svtcp::kErrInterrupted;
}

// Moves what the socket takes or has at once. Linux asks the call itself not to wait; Windows (no such
// flag) asks the socket whether it is ready first: the session's reader is the only one reading it, and a
// ready socket takes a record's bytes without waiting.
int BioWrite(BIO* bio, const char* data, int length)
{
    BIO_clear_retry_flags(bio);
    const svtcp::SysSocket s = DescriptorOf(bio);
#ifdef _WIN32
    if (svtcp::WaitReady(s, false, 0) == 0) {
        svtcp::SetLastError(svtcp::kErrWouldBlock);
        BIO_set_retry_write(bio);
        return -1;
    }
    const int n = send(s, data, length, 0);
#else
    // MSG_NOSIGNAL: a peer that hangs up gives an error, never a SIGPIPE that would end the program.
    const int n = static_cast<int>(send(s, data, size_t(length), MSG_DONTWAIT | MSG_NOSIGNAL));
#endif
    if (n < 0 && IsRetryable(svtcp::LastError())) BIO_set_retry_write(bio);
    return n;
}

int BioRead(BIO* bio, char* buffer, int size)
{
    BIO_clear_retry_flags(bio);
    const svtcp::SysSocket s = DescriptorOf(bio);
#ifdef _WIN32
    if (svtcp::WaitReady(s, true, 0) == 0) {
        svtcp::SetLastError(svtcp::kErrWouldBlock);
        BIO_set_retry_read(bio);
        return -1;
    }
    const int n = recv(s, buffer, size, 0);
#else
    // Called under the session's call lock, which guards receivedUs.
    const int n = svtcp::ReceiveNow(s, buffer, size_t(size), &SessionOfStream(bio).receivedUs);
#endif
    if (n < 0 && IsRetryable(svtcp::LastError())) BIO_set_retry_read(bio);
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

// Maps a failed SSL_read/SSL_peek/SSL_write to the recv/send convention the socket layer expects.
int StreamResult(int n, int reason)
{
    if (n > 0) return n;
    switch (reason) {
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            svtcp::SetLastError(svtcp::kErrWouldBlock);
            break;
        default:
            svtcp::SetLastError(svtcp::kErrConnReset);
            break;
    }
    return -1;
}

// Runs `call` (one SSL_read, SSL_peek or SSL_write; `reads` for the first two) under the call lock until it
// moves data or fails; when the stream would block, waits for the socket outside the lock, at most
// `stallMs` each time (0: no wait, would-block at once).
template <class Call>
int Transfer(Session* found, bool reads, Call call, int64_t stallMs = kStallMs)
{
    if (found == nullptr) return StreamResult(-1, SSL_ERROR_SSL);  // not a session of ours
    Session& session = *found;
    for (;;) {
        int n = 0;
        int reason = SSL_ERROR_NONE;
        {
            std::lock_guard lock(session.call);
            // SSL_get_error reads the thread's queue, which must hold nothing older. Clearing walks every
            // slot of the queue; asking whether it holds anything does not, and it is almost always empty.
            if (ERR_peek_error() != 0) ERR_clear_error();
            n = call(session.ssl.get());
            if (n <= 0) reason = SSL_get_error(session.ssl.get(), n);
            if (reads && session.readAhead) {
                if (n > 0) session.needsSocket = false;
                else if (reason == SSL_ERROR_WANT_READ) session.needsSocket = true;
            }
        }
        // A call that moved data left no error behind (the queue was cleared before it): only a failure's
        // queue is cleared again, so that it does not reach the thread's next OpenSSL user.
        if (n > 0) return n;
        if (ERR_peek_error() != 0) ERR_clear_error();
        if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) return StreamResult(n, reason);
        if (stallMs <= 0 || WaitForStream(session, reason, stallMs) <= 0) return StreamResult(n, reason);
    }
}

}  // namespace

SessionOwner NewSession(SSL_CTX* context, intptr_t descriptor)
{
    if (context == nullptr || SocketStreamMethod() == nullptr) return nullptr;
    auto session = std::make_unique<Session>();
    session->ssl.reset(SSL_new(context));
    if (!session->ssl) return nullptr;
    BIO* bio = BIO_new(SocketStreamMethod());
    if (bio == nullptr) return nullptr;
    BIO_set_data(bio, session.get());
    SSL_set_bio(session->ssl.get(), bio, bio);  // the session owns the stream from here
    SSL_set_app_data(session->ssl.get(), session.get());
    // The rest of a write the socket could not take is offered again from wherever the caller keeps it now.
    SSL_set_mode(session->ssl.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    session->descriptor = descriptor;
    return session;
}

Session* SessionOf(void* ssl)
{
    return ssl == nullptr ? nullptr : static_cast<Session*>(SSL_get_app_data(static_cast<SSL*>(ssl)));
}

int WaitForStream(const Session& session, int reason, int64_t timeoutMs)
{
    return svtcp::WaitReady(svtcp::ToSys(session.descriptor), reason == SSL_ERROR_WANT_READ, timeoutMs);
}

int Pending(void* session)
{
    Session* s = SessionOf(session);
    if (s == nullptr) return 0;
    std::lock_guard lock(s->call);
    const int ready = SSL_pending(s->ssl.get());
    if (ready > 0 || !s->readAhead || s->needsSocket) return ready;
    return SSL_has_pending(s->ssl.get()) ? 1 : 0;
}

int64_t ReceivedAt(void* session)
{
    Session* s = SessionOf(session);
    if (s == nullptr) return 0;
    std::lock_guard lock(s->call);
    return s->receivedUs;
}

int Read(void* session, void* buffer, int size)
{
    return Transfer(SessionOf(session), true, [&](SSL* ssl) { return SSL_read(ssl, buffer, size); });
}

int ReadNow(void* session, void* buffer, int size)
{
    return Transfer(SessionOf(session), true, [&](SSL* ssl) { return SSL_read(ssl, buffer, size); }, 0);
}

int Peek(void* session, void* buffer, int size)
{
    return Transfer(SessionOf(session), true, [&](SSL* ssl) { return SSL_peek(ssl, buffer, size); });
}

int Write(void* session, const void* data, int length)
{
    Session* s = SessionOf(session);
    if (s == nullptr) return StreamResult(-1, SSL_ERROR_SSL);
    std::lock_guard writer(s->writer);
    return Transfer(s, false, [&](SSL* ssl) { return SSL_write(ssl, data, length); });
}

int WriteNow(void* session, const void* data, int length)
{
    Session* s = SessionOf(session);
    if (s == nullptr) return StreamResult(-1, SSL_ERROR_SSL);
    std::lock_guard writer(s->writer);
    // Only this write returns after the records that went out: a waiting write stays whole, so that the
    // writers that share a session never interleave inside each other's buffers.
    return Transfer(
        s, false,
        [&](SSL* ssl) {
            SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE);
            const int n = SSL_write(ssl, data, length);
            SSL_clear_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE);
            return n;
        },
        0);
}

void CloseSession(SessionOwner session)
{
    if (!session) return;
    {
        std::scoped_lock lock(session->writer, session->call);
        SSL_shutdown(session->ssl.get());
    }
    ERR_clear_error();
}

}  // namespace sslw
