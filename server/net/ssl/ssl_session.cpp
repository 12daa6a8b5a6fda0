// SSL sessions: the accepting and connecting handshakes on a socket, closing a session, and the
// operations tables.
#include <openssl/err.h>

#include <utility>

#include "server/base/files.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/net/socket/socket_platform.h"
#include "server/net/ssl/ssl_internal.h"

using namespace sslw;

namespace {

constexpr int kPauseMs = 100;

// Runs one side of the handshake, waiting for the peer in 100 ms steps up to the kernel's handshake
// time-out. Success stores the session in the socket.
RESULT Handshake(SV_SOCKET* socket, bool accepting)
{
    const RESULT failed = accepting ? SSL_ERR_ACCEPT : SSL_ERR_CONNECT;
    const RESULT timedOut = accepting ? SSL_ERR_ACCEPT_TIMEOUT : SSL_ERR_CONNECT;
    if (socket == nullptr || socket->descriptor == -1 || socket->kernel == nullptr) return failed;
    KtrmmLockGuard<SSL_KERNEL> k(socket->kernel->sslKernel);
    if (k.get() == nullptr) return KTRMM_ERR_MEMORY;
    SessionOwner session =
        NewSession(accepting ? k.get()->serverContext : k.get()->clientContext, socket->descriptor);
    if (!session) {
        ERR_clear_error();
        return SSL_ERR_NO_SESSION;
    }
    int64_t budgetMs = int64_t(k.get()->handshakeTimeout) * 1000;
    RESULT rc = failed;
    for (;;) {
        int step = 0;
        int reason = SSL_ERROR_NONE;
        {
            // Nobody else has the session yet; the lock keeps every call on it alike.
            std::lock_guard lock(session->call);
            ERR_clear_error();
            step = accepting ? SSL_accept(session->ssl.get()) : SSL_connect(session->ssl.get());
            if (step != 1) reason = SSL_get_error(session->ssl.get(), step);
        }
        if (step == 1) {
            socket->ssl = session.release()->ssl.get();
            return QP_OK;
        }
        rc = failed;
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
            // Waits for the peer in steps of 100 ms taken from the budget; a step ends as soon as the
            // peer is ready, and the connection's retry callback may end the handshake after any step.
            for (;;) {
                const int ready = WaitForStream(*session, reason, kPauseMs);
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
                    rc = reason == SSL_ERROR_WANT_READ ? SVTCP_ERR_READ_TIMEOUT : SVTCP_ERR_WRITE_TIMEOUT;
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

RESULT SSLAcceptStep(SV_SOCKET* socket, void** handshake)
{
    if (handshake == nullptr || socket == nullptr || socket->descriptor == -1 || socket->kernel == nullptr)
        return SSL_ERR_ACCEPT;
    SessionOwner session(static_cast<Session*>(*handshake));
    *handshake = nullptr;
    if (!session) {
        KtrmmLockGuard<SSL_KERNEL> k(socket->kernel->sslKernel);
        if (k.get() == nullptr) return KTRMM_ERR_MEMORY;
        session = NewSession(k.get()->serverContext, socket->descriptor);
        if (!session) {
            ERR_clear_error();
            return SSL_ERR_NO_SESSION;
        }
    }
    int step = 0;
    int reason = SSL_ERROR_NONE;
    {
        std::lock_guard lock(session->call);
        ERR_clear_error();
        step = SSL_accept(session->ssl.get());
        if (step != 1) reason = SSL_get_error(session->ssl.get(), step);
    }
    ERR_clear_error();
    if (step == 1) {
        // From here each read takes what the socket has (usually a turn's records at once) instead of a
        // record's header and then its body. Not during the handshake: what the client sends right after
        // it stays on the socket, where readiness reports it.
        std::lock_guard lock(session->call);
        SSL_set_read_ahead(session->ssl.get(), 1);
        session->readAhead = true;
        socket->ssl = session.release()->ssl.get();
        return QP_OK;
    }
    if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) return SSL_ERR_ACCEPT;
    *handshake = session.release();
    return reason == SSL_ERROR_WANT_READ ? SSL_HANDSHAKE_WANT_READ : SSL_HANDSHAKE_WANT_WRITE;
}

void SSLAcceptAbandon(void** handshake)
{
    if (handshake == nullptr) return;
    SessionOwner session(static_cast<Session*>(*handshake));
    *handshake = nullptr;
}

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
    SessionOwner session(SessionOf(socket->ssl));
    socket->ssl = nullptr;
    CloseSession(std::move(session));
    return QP_OK;
}

int SSLReadNow(SV_SOCKET* socket, void* buffer, int size)
{
    if (socket == nullptr || socket->ssl == nullptr) {
        svtcp::SetLastError(svtcp::kErrConnReset);
        return -1;
    }
    return ReadNow(socket->ssl, buffer, size);
}

int64_t SSLReceivedAt(SV_SOCKET* socket)
{
    return socket == nullptr || socket->ssl == nullptr ? 0 : ReceivedAt(socket->ssl);
}

int SSLWriteNow(SV_SOCKET* socket, const void* data, int length)
{
    if (socket == nullptr || socket->ssl == nullptr) {
        svtcp::SetLastError(svtcp::kErrConnReset);
        return -1;
    }
    return WriteNow(socket->ssl, data, length);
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
