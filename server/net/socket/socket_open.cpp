// Socket layer connections: binding and listening, accepting, connecting with bounded attempts, closing,
// and the blocking mode of descriptors.
#include <cstring>
#ifndef _WIN32
#include <netinet/tcp.h>
#endif

#include "server/base/files.h"
#include "server/base/result_codes.h"
#include "server/net/socket/socket_platform.h"

using namespace svtcp;

namespace {

constexpr int kListenBacklog = 128;
// Each attempt that has to wait gets the whole connect timeout, so with 10 s a host that never
// answers can hold the caller for about 50 s.
constexpr int kConnectAttempts = 5;

// Puts the record back to its initial values and ties it to the kernel. It closes nothing, so a
// descriptor still open in the record would be lost; close the socket before reusing its record.
void Reset(SV_SOCKET* socket, SV_KERNEL* kernel)
{
    *socket = SV_SOCKET{};
    socket->kernel = kernel;
}

// Has to run before bind. On POSIX systems the option lets a restarted server bind its port while
// old connections linger in TIME_WAIT.
bool SetReuse(SysSocket s)
{
    int on = 1;
#ifdef _WIN32
    // Winsock's SO_REUSEADDR lets another program take over a bound port; exclusive use gives the
    // restart-friendly behaviour without that hole.
    return setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) == 0;
#else
    return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
#endif
}

// Needs room for 10 bytes, the terminator included; the caller's buffer has 16.
void Copy127(char* out)
{
    std::strcpy(out, "127.0.0.1");
}

// Fetches the result of a non-blocking connect. Reading SO_ERROR also clears it, so ask once and
// keep the answer. If the query itself fails its own error is returned, so that a failure never
// looks like 0, which means connected.
int PendingError(SysSocket s)
{
    int error = 0;
    SockLen length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return LastError();
    return error;
}

}  // namespace

// Prepares a listening stream socket or a bound datagram socket. The descriptor moves from the
// guard into the record as the last step, so no error return leaves a half-prepared one there.
RESULT svTcpSrvrBind(MM_VOID kernel, uint16_t port, const char* bindAddress, SV_SOCKET* socket, int datagram)
{
    if (socket == nullptr) return SVTCP_ERR_INVALID;
    KernelLock lock(kernel);
    SV_KERNEL* k = lock.get();
    if (k == nullptr) return SVTCP_ERR_NO_KERNEL;
    Reset(socket, k);
    socket->datagram = datagram ? 1 : 0;
    // Both kinds bind to the given address (which must be this machine's), or to every address.
    char dotted[16] = {};
    if (bindAddress != nullptr && *bindAddress != '\0') {
        int mine = 0;
        // svTcpIsMe both confirms that the address belongs to this machine and writes its dotted
        // form, and both are required. With no address given, dotted stays empty and stands for
        // every address.
        if (svTcpIsMe(kernel, bindAddress, dotted, nullptr, &mine) != QP_OK || !mine || *dotted == '\0') {
            return SVTCP_ERR_NOT_LOCAL;
        }
    }
    svBuildSockStruct(k, dotted, port, socket);
    SocketGuard s(datagram ? ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) : ::socket(AF_INET, SOCK_STREAM, 0));
    if (!s.valid()) return SVTCP_ERR_SOCKET;
    if (!SetReuse(s.get())) return SVTCP_ERR_REUSE;
    const sockaddr_in a = ToSockAddr(socket->sockAddr);
    if (bind(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return SVTCP_ERR_BIND;
    // Datagram sockets have no connections to queue, so they are ready after bind.
    if (!datagram && listen(s.get(), kListenBacklog) != 0) return SVTCP_ERR_LISTEN;
    // Port 0 asks for any free port: record the one the system chose.
    sockaddr_in bound{};
    SockLen length = sizeof bound;
    if (getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        // The record holds the port twice: port in host order, sockAddr.port in network order.
        // Port 8080 is 0x1F90, which a little-endian machine reads as 0x901F in the second field.
        // If getsockname fails, both keep the requested port.
        socket->port = ntohs(bound.sin_port);
        socket->sockAddr.port = bound.sin_port;
    }
    socket->descriptor = FromSys(s.release());
    return QP_OK;
}

// Waits on the listener, then accepts one connection into socket. The two must be different
// records, because the reset would wipe the listener before the wait. The listener stays open for
// the next call.
RESULT svTcpSrvrOpen(SV_SOCKET* listener, int32_t waitSeconds, int32_t dataTimeout, SV_SOCKET* socket)
{
    if (listener == nullptr || socket == nullptr) return SVTCP_ERR_INVALID;
    Reset(socket, listener->kernel);
    // This wait follows the listener's retry callback, and waitSeconds of -1 waits without limit.
    // Running out of time gives SVTCP_ERR_READ_TIMEOUT, which a server loop can take as "no client
    // yet".
    const RESULT rc = svTcpPeek(listener, waitSeconds, SV_PEEK_READ);
    if (rc != QP_OK) return rc;
    sockaddr_in peer{};
    SockLen length = sizeof peer;
    SocketGuard s(accept(ToSys(listener->descriptor), reinterpret_cast<sockaddr*>(&peer), &length));
    if (!s.valid()) return SVTCP_ERR_ACCEPT;
    socket->sockAddr.family = AF_INET;
    socket->sockAddr.port = peer.sin_port;
    socket->sockAddr.address = peer.sin_addr.s_addr;
    socket->address = peer.sin_addr.s_addr;
    socket->port = ntohs(peer.sin_port);
    socket->dataTimeout = dataTimeout;
    // Replies go out at once: with Nagle's algorithm a small reply waits for the client's delayed
    // acknowledgement of what was sent before it (up to 40 ms per request after a TLS handshake).
    const int noDelay = 1;
    // The result is ignored on purpose of no harm: without the option the connection still works,
    // only with slower replies.
    setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
#ifdef _WIN32
    // Winsock hands the listener's non-blocking mode on to accepted sockets; ours start blocking.
    SetBlocking(s.get(), true);
#endif
    socket->descriptor = FromSys(s.release());
    return QP_OK;
}

RESULT svTcpClientOpen(MM_VOID kernel, const char* host, uint16_t port, int32_t connectTimeout,
                       int32_t dataTimeout, int datagram, SV_SOCKET* socket)
{
    return svTcpClientOpenExt(kernel, host, port, connectTimeout, dataTimeout, datagram, socket, nullptr, 0);
}

// Connects in non-blocking mode so that svTcpPeek can bound the wait, then returns the descriptor
// to blocking mode. For datagrams it only creates the socket and notes the peer's address; the
// connect timeout and the retry function play no part.
RESULT svTcpClientOpenExt(MM_VOID kernel, const char* host, uint16_t port, int32_t connectTimeout,
                          int32_t dataTimeout, int datagram, SV_SOCKET* socket, SV_RETRY_FUNC retry,
                          uintptr_t retryContext)
{
    if (socket == nullptr) return SVTCP_ERR_INVALID;
    KernelLock lock(kernel);
    SV_KERNEL* k = lock.get();
    if (k == nullptr) return SVTCP_ERR_NO_KERNEL;
    Reset(socket, k);
    socket->datagram = datagram ? 1 : 0;
    // An empty host means this machine (its loopback address when its own address is unknown).
    char self[16] = {};
    if (host == nullptr || *host == '\0') {
        if (svTcpIsMe(kernel, nullptr, self, nullptr, nullptr) != QP_OK || *self == '\0') Copy127(self);
        host = self;
    }
    svBuildSockStruct(k, host, port, socket);
    SocketGuard s(datagram ? ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) : ::socket(AF_INET, SOCK_STREAM, 0));
    if (!s.valid()) return SVTCP_ERR_SOCKET;
    if (datagram) {
        socket->dataTimeout = dataTimeout;
        socket->descriptor = FromSys(s.release());
        return QP_OK;
    }
    SetBlocking(s.get(), false);
    // The guard still owns the descriptor and closes it on an early return. Each failing exit
    // below must therefore set the record back to -1, or a later svTcpClientClose could close a
    // number that has since been given to something else.
    socket->descriptor = FromSys(s.get());  // the waits below work on the record
    socket->nonBlocking = 1;
    // The caller's function and context are taken as a pair, or else the kernel's pair, so a
    // function never gets the other one's context.
    socket->connRetry = retry != nullptr ? retry : k->retry;
    socket->connRetryContext = retry != nullptr ? retryContext : k->retryContext;
    const sockaddr_in a = ToSockAddr(socket->sockAddr);
    bool connected = false;
    int lastError = 0;
    for (int attempt = 0; attempt < kConnectAttempts && !connected; ++attempt) {
        if (connect(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
            connected = true;
            break;
        }
        lastError = LastError();
        // A repeated connect reports this when the connection was completed since the last
        // attempt, so it is a success.
        if (lastError == kErrIsConn) {
            connected = true;
            break;
        }
        const int mapped = _svTcpMapError(lastError);
        // Other errors are final for this attempt: there is nothing to wait for, so the next one
        // starts at once, without the kernel's retry callback.
        if (mapped != kErrInProgress && mapped != kErrAlready) continue;
        KtrioTimeDelay(100);
        RESULT rc = svTcpPeek(socket, connectTimeout, SV_PEEK_WRITE);
        if (rc == QP_OK) {
            // A failed connect makes the socket ready as well, so readiness alone proves nothing;
            // only a pending error of 0 means connected.
            lastError = PendingError(s.get());
            if (lastError == 0) {
                connected = true;
                break;
            }
        } else if (rc == SVTCP_ERR_WRITE_TIMEOUT) {
            lastError = kErrTimedOut;
        } else if (rc != SVTCP_ERR_INTERRUPTED && rc != SVTCP_ERR_WAIT) {
            socket->descriptor = -1;  // a retry callback's code ends it at once
            return rc;
        }
        // This is the kernel's callback, asked after each unfinished wait even if the caller
        // passed a function of its own, which svTcpPeek has been calling.
        if (k->retry != nullptr) {
            uint32_t code = 0;
            k->retry(k->retryContext, &code);
            if (code != 0) {
                socket->descriptor = -1;
                return static_cast<RESULT>(code);
            }
        }
    }
    if (!connected) {
        _svInternalLogger(k, SV_LOG_ERROR, lastError, "Connect call failure:");
        socket->descriptor = -1;
        socket->nonBlocking = 0;
        return SVTCP_ERR_CONNECT;
    }
    // Later reads and writes expect a blocking descriptor; their time limit comes from the wait in
    // svTcpPeek, using dataTimeout.
    SetBlocking(s.get(), true);
    socket->nonBlocking = 0;
    socket->dataTimeout = dataTimeout;
    socket->descriptor = FromSys(s.release());
    return QP_OK;
}

// Also serves listeners and datagram sockets. A second call finds the descriptor at -1 and returns
// SVTCP_ERR_NOT_OPEN without touching the system.
RESULT svTcpClientClose(SV_SOCKET* socket)
{
    if (socket == nullptr) return SVTCP_ERR_INVALID;
    if (socket->descriptor == -1) return SVTCP_ERR_NOT_OPEN;
    SV_KERNEL* k = socket->kernel;
    // The session is closed first, while the descriptor in the record is still open for it to use.
    if (socket->ssl != nullptr && k != nullptr && k->sslOperations != nullptr && k->sslOperations->close) {
        k->sslOperations->close(k->sslKernel, socket);
    }
    const SysSocket s = ToSys(socket->descriptor);
#ifdef _WIN32
    shutdown(s, SD_BOTH);
#else
    shutdown(s, SHUT_RDWR);
#endif
    CloseSocket(s);
    socket->descriptor = -1;
    socket->port = 0;
    socket->nonBlocking = 0;
    return QP_OK;
}

// Returns 1 or 0, not a result code: 1 when a TCP connection to the port succeeds. A refusal, a
// timeout and a failure to create the temporary kernel all give 0.
RESULT svTcpCheckPort(MM_VOID kernel, const char* address, uint16_t port)
{
    MM_VOID temporary = nullptr;
    if (kernel == nullptr) {
        if (svTcpLoad(nullptr, 0, &temporary) != QP_OK) return 0;
        kernel = temporary;
    }
    SV_SOCKET probe;
    // Without an address the client side's "this machine" applies.
    const bool inUse = svTcpClientOpen(kernel, address, port, 1, 1, 0, &probe) == QP_OK;
    // The probe points to the kernel, which may be the temporary one, so it has to be closed
    // before that is unloaded.
    if (inUse) svTcpClientClose(&probe);
    if (temporary != nullptr) svTcpUnload(&temporary);
    return inUse ? 1 : 0;
}

// Changes one socket only: second counts just when socket is null. The record's nonBlocking
// follows after success alone, so it keeps matching the descriptor.
RESULT svTcpSetAsyncMode(MM_VOID kernel, SV_SOCKET* socket, SV_SOCKET* second, int flag)
{
    SV_SOCKET* target = socket != nullptr ? socket : second;
    if (target == nullptr) return SVTCP_ERR_INVALID;
    KernelLock lock(kernel);
    const RESULT rc = _svTcp_SetAsyncMode(lock.get(), target->descriptor, flag);
    if (rc == QP_OK) target->nonBlocking = flag ? 1 : 0;
    return rc;
}

RESULT _svTcp_SetAsyncMode(SV_KERNEL* kernel, intptr_t descriptor, int flag)
{
    if (descriptor == -1) return SVTCP_ERR_INVALID;
    // The flag asks for non-blocking mode while SetBlocking takes the opposite, hence the
    // comparison with 0.
    return SetBlocking(ToSys(descriptor), flag == 0) ? QP_OK : SVTCP_ERR_INVALID;
}

RESULT svTcpSetTcpDelay(SV_SOCKET* socket, int flag)
{
    return QP_OK;
}
