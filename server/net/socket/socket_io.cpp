// Socket layer I/O: bounded readiness waits, stream reads and writes (through the SSL operations when the
// socket has a session) and datagrams.
#include <algorithm>
#include <cerrno>

#include "server/base/files.h"
#include "server/base/result_codes.h"
#include "server/net/socket/socket_platform.h"

using namespace svtcp;

namespace {

// Longest single wait in svTcpPeek while a retry callback is set, so this also bounds how long a
// callback's wish to stop can go unheard.
constexpr int64_t kRetryStepMs = 2000;
constexpr uint32_t kStepPauseMs = 200;
// With the 100 ms pause after each would-block, 500 retries let svTcpReadAll spend about 50 s in
// pauses, on top of the readiness waits inside svTcpRead.
constexpr int kReadAllWouldBlockRetries = 500;
constexpr uint32_t kReadAllPauseMs = 100;
constexpr int kMaxWriteDepth = 4;

// Callers take null as the sign to use plain system calls. A non-null result also guarantees that
// socket->ssl and socket->kernel are set, so they can call through the table without testing
// either again.
const SV_SSL_OPERATIONS* SslOf(const SV_SOCKET* socket)
{
    if (socket->ssl == nullptr || socket->kernel == nullptr) return nullptr;
    return socket->kernel->sslOperations;
}

#ifdef _WIN32
int Receive(SysSocket s, void* buffer, int size)
{
    return recv(s, static_cast<char*>(buffer), size, 0);
}
int Send(SysSocket s, const void* data, int length)
{
    return send(s, static_cast<const char*>(data), length, 0);
}
#else
int Receive(SysSocket s, void* buffer, int size)
{
    return static_cast<int>(recv(s, buffer, size, 0));
}
int Send(SysSocket s, const void* data, int length)
{
    return static_cast<int>(send(s, data, length, MSG_NOSIGNAL));  // a closed peer is an error, not a signal
}
#endif

// kErrInProgress counts too, so an operation the system is still working on is retried rather than
// reported as a broken connection.
bool IsWouldBlock(int error)
{
    return error == kErrWouldBlock || error == EAGAIN || error == kErrInProgress;
}

}  // namespace

// Returns QP_OK once the descriptor is ready, a timeout code that depends on the direction, or the
// retry callback's own code. A timeout of -1 waits without limit; other negative values become 0,
// which tests readiness once and returns.
RESULT svTcpPeek(SV_SOCKET* socket, int32_t timeoutSeconds, int direction)
{
    if (socket == nullptr || socket->descriptor == -1) return SVTCP_ERR_INVALID;
    const bool forRead = direction == SV_PEEK_READ;
    const bool forever = timeoutSeconds == -1;
    int64_t remaining = forever ? -1 : std::max<int64_t>(timeoutSeconds, 0) * 1000;
    for (;;) {
        // With a retry callback the wait is cut into 2-s steps so the callback can end it.
        const int64_t step =
            forever ? -1
                    : (socket->connRetry != nullptr && remaining > kRetryStepMs ? kRetryStepMs : remaining);
        const int ready = WaitReady(ToSys(socket->descriptor), forRead, step);
        // An interrupted wait is not resumed here; it gets its own code so that callers such as
        // svTcpClientOpenExt can go round again.
        if (ready < 0) return LastError() == kErrInterrupted ? SVTCP_ERR_INTERRUPTED : SVTCP_ERR_WAIT;
        if (!forever) remaining -= step;
        if (ready == 0) {
            _svInternalLogger(socket->kernel, SV_LOG_DIAG, kErrTimedOut, "svSocketPeek: select timeout:");
        }
        // The callback runs before the ready test, so a nonzero code ends the call even when the
        // descriptor has just become ready.
        if (socket->connRetry != nullptr) {
            uint32_t code = 0;
            socket->connRetry(socket->connRetryContext, &code);
            if (code != 0) return static_cast<RESULT>(code);
        }
        if (ready > 0) return QP_OK;
        if (!forever && remaining <= 0) return forRead ? SVTCP_ERR_READ_TIMEOUT : SVTCP_ERR_WRITE_TIMEOUT;
        // This pause is not taken off the remaining time: the 5 s example has two of them and ends
        // after about 5.4 s.
        KtrioTimeDelay(kStepPauseMs);
    }
}

// Makes one successful read of at most size bytes, so a short count is normal; callers that need a
// full buffer use svTcpReadAll. The count is zeroed before the arguments are checked, so it is
// valid after a failure as well.
RESULT svTcpRead(SV_SOCKET* socket, void* buffer, int32_t size, int32_t* count)
{
    if (count != nullptr) *count = 0;
    if (socket == nullptr || socket->descriptor == -1 || buffer == nullptr || size <= 0 || count == nullptr) {
        return SVTCP_ERR_INVALID;
    }
    if (socket->kernel == nullptr) return SVTCP_ERR_NO_KERNEL;
    const SV_SSL_OPERATIONS* ssl = SslOf(socket);
    RESULT rc = QP_OK;
    int error = 0;
#ifndef _WIN32
    // Plain socket: take what is there without a readiness wait first; wait only when nothing is.
    if (ssl == nullptr) {
        // MSG_DONTWAIT keeps this call from blocking even on a blocking descriptor. A negative
        // result is not judged here, it just leads on to the bounded wait and the second read
        // below.
        const int n = static_cast<int>(recv(ToSys(socket->descriptor), buffer, size_t(size), MSG_DONTWAIT));
        if (n > 0) {
            *count = n;
            return QP_OK;
        }
        if (n == 0) {
            _svInternalLogger(socket->kernel, SV_LOG_ERROR, 0, "recv failed (0x%x):", SVTCP_ERR_CLOSED);
            return SVTCP_ERR_CLOSED;
        }
    }
#endif
    // Bytes the session already holds no longer show up as readable on the descriptor. Waiting for
    // readiness then could time out with data at hand, so pending data skips the wait.
    if (ssl == nullptr || ssl->pending(socket->ssl) <= 0) {
        rc = svTcpPeek(socket, socket->dataTimeout, SV_PEEK_READ);
        if (rc == SVTCP_ERR_READ_TIMEOUT) error = kErrTimedOut;
    }
    if (rc == QP_OK) {
        const int n = ssl != nullptr ? ssl->read(socket->ssl, buffer, size)
                                     : Receive(ToSys(socket->descriptor), buffer, size);
        if (n > 0) {
            *count = n;
            return QP_OK;
        }
        if (n == 0) {
            rc = SVTCP_ERR_CLOSED;
        } else {
            error = LastError();
            // A reset by the peer is reported like an orderly close. Would-block keeps a code of
            // its own because _svTcpReadAllLimited retries on that one alone.
            rc = error == kErrConnReset ? SVTCP_ERR_CLOSED
                                        : (IsWouldBlock(error) ? SVTCP_ERR_WOULD_BLOCK : SVTCP_ERR_RECV);
        }
    }
    _svInternalLogger(socket->kernel, SV_LOG_ERROR, error, "recv failed (0x%x):", rc);
    return rc;
}

// Repeats svTcpRead until size bytes have arrived. After an error the count still tells how many
// bytes at the start of the buffer are filled.
RESULT _svTcpReadAllLimited(SV_SOCKET* socket, void* buffer, int32_t size, int32_t* count, int maxWouldBlock)
{
    if (count != nullptr) *count = 0;
    // A request for nothing succeeds before the other arguments are looked at, so a null socket or
    // buffer is accepted with size 0.
    if (size == 0 && count != nullptr) return QP_OK;
    if (socket == nullptr || buffer == nullptr || size < 0 || count == nullptr) return SVTCP_ERR_INVALID;
    auto* bytes = static_cast<char*>(buffer);
    // Counts over the whole call and is not set back when data arrives, so the pauses stay bounded
    // even for a peer that sends in small pieces.
    int wouldBlock = 0;
    while (*count < size) {
        int32_t got = 0;
        const RESULT rc = svTcpRead(socket, bytes + *count, size - *count, &got);
        *count += got;
        if (rc == SVTCP_ERR_WOULD_BLOCK) {
            // Repeated would-block is a failure: a short count must never pass for a full buffer.
            if (++wouldBlock > maxWouldBlock) return SVTCP_ERR_WOULD_BLOCK;
            KtrioTimeDelay(kReadAllPauseMs);
            continue;
        }
        if (rc != QP_OK) return rc;
        // One datagram is one message: reading on would append the next one to it. For datagram
        // sockets QP_OK can therefore come with a count below size.
        if (socket->datagram) break;
    }
    return QP_OK;
}

RESULT svTcpReadAll(SV_SOCKET* socket, void* buffer, int32_t size, int32_t* count)
{
    return _svTcpReadAllLimited(socket, buffer, size, count, kReadAllWouldBlockRetries);
}

// Sends once and may send only part of the data; svTcpWrite loops over the rest. Outside callers
// start with depth 0, which counts the would-block retries made so far.
RESULT svTcpInternalWrite(SV_SOCKET* socket, const void* data, int32_t length, int32_t* count, int depth)
{
    if (count != nullptr) *count = 0;
    if (socket == nullptr || socket->descriptor == -1 || data == nullptr || length <= 0 || count == nullptr) {
        return SVTCP_ERR_INVALID;
    }
    if (socket->kernel == nullptr) return SVTCP_ERR_NO_KERNEL;
#ifndef _WIN32
    // Plain socket with room to write: no readiness wait first.
    if (SslOf(socket) == nullptr) {
        // A failure here is not reported: the wait and the second send below decide the result.
        const int n = static_cast<int>(
            send(ToSys(socket->descriptor), data, size_t(length), MSG_DONTWAIT | MSG_NOSIGNAL));
        if (n > 0) {
            *count = n;
            return QP_OK;
        }
    }
#endif
    int error = 0;
    RESULT rc = svTcpPeek(socket, socket->dataTimeout, SV_PEEK_WRITE);
    if (rc == SVTCP_ERR_WRITE_TIMEOUT) error = kErrTimedOut;
    if (rc == QP_OK) {
        const SV_SSL_OPERATIONS* ssl = SslOf(socket);
        const int n = ssl != nullptr ? ssl->write(socket->ssl, data, length)
                                     : Send(ToSys(socket->descriptor), data, length);
        if (n > 0) {
            *count = n;
            return QP_OK;
        }
        rc = n == 0 ? SVTCP_ERR_CLOSED : SVTCP_ERR_SEND;
        if (n < 0) error = LastError();
    }
    if (error == kErrConnAborted) rc = SVTCP_ERR_CLOSED;
    // Depths 0 to 4 retry after 100, 200, 300, 400 and 500 ms, so there are at most six rounds and
    // 1.5 s of pauses. The sixth, at depth 5, logs the error and returns SVTCP_ERR_SEND.
    if (IsWouldBlock(error) && depth <= kMaxWriteDepth) {
        KtrioTimeDelay(static_cast<uint32_t>(depth + 1) * 100);
        return svTcpInternalWrite(socket, data, length, count, depth + 1);
    }
    _svInternalLogger(socket->kernel, SV_LOG_ERROR, error, "send failed (0x%x):", rc);
    return rc;
}

// Sends everything or returns the first error, with the count telling how much went out before it.
// Example: of 10000 bytes the first round sends 6000, so the second starts at offset 6000 with
// 4000 left.
RESULT svTcpWrite(SV_SOCKET* socket, const void* data, int32_t length, int32_t* count)
{
    if (count != nullptr) *count = 0;
    if (count == nullptr) return SVTCP_ERR_INVALID;
    const auto* bytes = static_cast<const char*>(data);
    // The body runs at least once, so a null pointer or a length of 0 reaches the checks in
    // svTcpInternalWrite and comes back as SVTCP_ERR_INVALID.
    do {
        int32_t written = 0;
        const RESULT rc = svTcpInternalWrite(socket, bytes + *count, length - *count, &written, 0);
        *count += written;
        if (rc != QP_OK) return rc;
    } while (*count < length);
    return QP_OK;
}

// Applies no dataTimeout: how long it waits depends on the descriptor's blocking mode, so call
// svTcpPeek first for a bounded wait. The sender is optional, in network byte order, and written
// only on success.
RESULT svTcpReadUDP(SV_SOCKET* socket, void* buffer, int32_t size, int32_t* count, uint32_t* sender)
{
    if (count != nullptr) *count = 0;
    if (socket == nullptr || socket->descriptor == -1 || buffer == nullptr || size <= 0 || count == nullptr) {
        return SVTCP_ERR_INVALID;
    }
    if (socket->kernel == nullptr) return SVTCP_ERR_NO_KERNEL;
    sockaddr_in from{};
    SockLen length = sizeof from;
    const int n = static_cast<int>(recvfrom(ToSys(socket->descriptor), static_cast<char*>(buffer), size, 0,
                                            reinterpret_cast<sockaddr*>(&from), &length));
    if (n > 0) {
        *count = n;
        if (sender != nullptr) *sender = from.sin_addr.s_addr;
        return QP_OK;
    }
    const int error = n < 0 ? LastError() : 0;
    const RESULT rc = n == 0 || error == kErrConnReset ? SVTCP_ERR_CLOSED : SVTCP_ERR_RECV;
    _svInternalLogger(socket->kernel, SV_LOG_ERROR, error, "recv failed (0x%x):", rc);
    return rc;
}

RESULT svTcpWriteUDP(SV_SOCKET* socket, const SV_SOCKET* destination, const void* data, int32_t length,
                     int32_t* count)
{
    if (count != nullptr) *count = 0;
    if (socket == nullptr || socket->descriptor == -1 || data == nullptr || length <= 0 || count == nullptr) {
        return SVTCP_ERR_INVALID;
    }
    if (socket->kernel == nullptr) return SVTCP_ERR_NO_KERNEL;
    // Only the address of the destination record is used, so that record needs no open descriptor.
    // Without one the data goes to the socket's own sockAddr, which svTcpClientOpenExt fills with
    // the peer.
    const sockaddr_in to = ToSockAddr((destination != nullptr ? destination : socket)->sockAddr);
    const int n = static_cast<int>(sendto(ToSys(socket->descriptor), static_cast<const char*>(data), length,
                                          0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
    if (n > 0) {
        *count = n;
        return QP_OK;
    }
    const int error = n < 0 ? LastError() : 0;
    const RESULT rc = n == 0 ? SVTCP_ERR_CLOSED : SVTCP_ERR_SEND;
    _svInternalLogger(socket->kernel, SV_LOG_ERROR, error, "send failed (0x%x):", rc);
    return rc;
}
