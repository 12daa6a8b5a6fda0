// SSL kernel and its contexts: creation, copies and removal, peer verification set-up, the engine
// callback, and attaching the kernel to a socket-layer kernel.
#include <openssl/err.h>

#include <new>

#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/net/ssl/ssl_internal.h"

using namespace sslw;

namespace sslw {

ContextPtr MakeContext(const SSL_METHOD* method)
{
    ContextPtr context(SSL_CTX_new(method));
    if (!context) return context;
    // SSLv2/SSLv3 (and TLS 1.0/1.1) are broken; OpenSSL seeds its own generator from the system.
    if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) return nullptr;
    SSL_CTX_set_options(context.get(), SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3);
    // Peers are not asked for a certificate by default. SSLSetVerifyCA turns the check on later,
    // and only for the client context.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    // An idle connection gives its read and write buffers back: thousands of idle sessions stay small.
    SSL_CTX_set_mode(context.get(), SSL_MODE_RELEASE_BUFFERS);
    return context;
}

}  // namespace sslw

namespace {

// Makes a kernel block with fresh contexts; the timeout is copied from the caller.
RESULT MakeKernel(int32_t handshakeTimeout, MM_VOID* out)
{
    *out = nullptr;
    const SSL_METHOD* clientMethod = TLS_client_method();
    const SSL_METHOD* serverMethod = TLS_server_method();
    // Both contexts are made before the kernel block is allocated, so an early return has only
    // these owners to unwind and leaves the caller's handle null.
    ContextPtr client = MakeContext(clientMethod);
    ContextPtr server = MakeContext(serverMethod);
    if (!client || !server) return SSL_ERR_NO_SESSION;
    MM_VOID handle = nullptr;
    void* block = KtrmmAllocLocked(sizeof(SSL_KERNEL), &handle, true);
    if (block == nullptr) return KTRMM_ERR_MEMORY;
    auto* k = new (block) SSL_KERNEL{};
    k->self = handle;
    k->clientMethod = clientMethod;
    // From here the block holds the contexts as plain pointers. Freeing the block does not free
    // them, so FreeKernel has to do it.
    k->clientContext = client.release();
    k->serverMethod = serverMethod;
    k->serverContext = server.release();
    k->handshakeTimeout = handshakeTimeout;
    k->operations = Operations();
    // Callers keep the handle, not the address. Each function that uses the kernel locks the
    // handle again for the length of its own call.
    KtrmmUnlock(handle);
    *out = handle;
    return QP_OK;
}

// Shared end of original and copied kernels. The caller's handle is cleared on success, so a
// second call with the same variable returns KTRMM_ERR_MEMORY instead of freeing twice. OpenSSL
// counts references: a session still open holds its own on the context, which goes away with the
// last of them.
RESULT FreeKernel(MM_VOID* sslKernel)
{
    if (sslKernel == nullptr || *sslKernel == nullptr) return KTRMM_ERR_MEMORY;
    auto* k = static_cast<SSL_KERNEL*>(KtrmmLock(*sslKernel));
    if (k == nullptr) return KTRMM_ERR_MEMORY;
    ContextPtr(k->clientContext).reset();
    ContextPtr(k->serverContext).reset();
    k->clientContext = k->serverContext = nullptr;
    KtrmmFreeLocked(*sslKernel);
    *sslKernel = nullptr;
    return QP_OK;
}

}  // namespace

RESULT SSLInit(MM_VOID* sslKernel)
{
    if (sslKernel == nullptr) return KTRMM_ERR_MEMORY;
    // OpenSSL 3 initialises itself, locks itself and seeds its generator from the system's entropy.
    OPENSSL_init_ssl(0, nullptr);
    // The time-out is in seconds: a handshake turns 10 into a budget of 10000 ms, spent in up to
    // 100 waits of 100 ms.
    return MakeKernel(10, sslKernel);
}

// A handshake reads the value once at its start, so a change affects later ones only. With 0 or
// less the budget is used up by the first 100 ms wait that ends without the peer being ready.
// SSLAcceptStep does not use the value, since its caller does the waiting.
void SSLSetHandshakeTimeout(MM_VOID sslKernel, int32_t seconds)
{
    if (sslKernel == nullptr) return;
    KtrmmLockGuard<SSL_KERNEL> k(sslKernel);
    if (k.get() != nullptr) k.get()->handshakeTimeout = seconds;
}

// The error queue belongs to the calling thread, so other threads' queues are untouched.
RESULT SSLCleanup(MM_VOID* sslKernel)
{
    RESULT rc = FreeKernel(sslKernel);
    // The library's own tables are released by OpenSSL at process exit.
    ERR_clear_error();
    return rc;
}

// Only the handshake time-out carries over. The copy gets new contexts without the certificate,
// key, CA file or engine callback of the source, so an identity must be loaded into it before it
// can accept. It is independent of the source and is released with SSLCleanupCopy.
RESULT SSLCopyKernel(MM_VOID sslKernel, MM_VOID* copy)
{
    if (copy == nullptr) return KTRMM_ERR_MEMORY;
    *copy = nullptr;
    KtrmmLockGuard<SSL_KERNEL> k(sslKernel);
    if (k.get() == nullptr) return KTRMM_ERR_MEMORY;
    return MakeKernel(k.get()->handshakeTimeout, copy);
}

RESULT SSLCleanupCopy(MM_VOID* copy)
{
    return FreeKernel(copy);
}

// A null callback switches forwarding off, because SSLForwardEngineCallback tests for it before
// calling.
RESULT SSLSetEngineCallback(MM_VOID sslKernel, SSL_ENGINE_CALLBACK callback)
{
    KtrmmLockGuard<SSL_KERNEL> k(sslKernel);
    if (k.get() == nullptr) return KTRMM_ERR_MEMORY;
    k.get()->engineCallback = callback;
    return QP_OK;
}

// A missing kernel or callback is no error: the event is dropped and the result is still QP_OK.
// The callback runs while the kernel is locked.
RESULT SSLForwardEngineCallback(MM_VOID sslKernel, uint32_t first, uint16_t second, uint32_t third)
{
    KtrmmLockGuard<SSL_KERNEL> k(sslKernel);
    if (k.get() != nullptr && k.get()->engineCallback != nullptr)
        k.get()->engineCallback(first, second, third);
    return QP_OK;
}

RESULT SSLSetVerifyCA(MM_VOID sslKernel, const char* caFile)
{
    if (caFile == nullptr) return SSL_ERR_NO_CERTIFICATE;
    KtrmmLockGuard<SSL_KERNEL> k(sslKernel);
    if (k.get() == nullptr) return KTRMM_ERR_MEMORY;
    SSL_CTX* client = k.get()->clientContext;
    // The CA file is loaded before verification is switched on, so a file that cannot be used
    // leaves the mode as it was.
    if (SSL_CTX_load_verify_locations(client, caFile, nullptr) != 1) {
        ERR_clear_error();
        return SSL_ERR_CERTIFICATE;
    }
    // With this mode a client handshake fails unless the server's certificate chains to a loaded
    // CA. A session takes the mode when it is created, so those already open keep theirs.
    SSL_CTX_set_verify(client, SSL_VERIFY_PEER, nullptr);
    return QP_OK;
}

RESULT SSLEnable(MM_VOID sslKernel, MM_VOID socketKernel)
{
    KtrmmLockGuard<SSL_KERNEL> ssl(sslKernel);
    KtrmmLockGuard<SV_KERNEL> sv(socketKernel);
    // Both kernels are checked before either field is written, so the handle and the operations
    // table are set together or not at all.
    if (ssl.get() == nullptr || sv.get() == nullptr) return KTRMM_ERR_MEMORY;
    // The handle is stored, not the locked address; handshakes lock it anew through
    // socket->kernel. The SSL kernel therefore has to stay allocated while it is attached.
    sv.get()->sslKernel = sslKernel;
    sv.get()->sslOperations = SocketOperations();
    return QP_OK;
}

// Detaches without freeing: the SSL kernel's handle goes back through `previous`, when given, and
// releasing it stays with the caller.
RESULT SSLDisable(MM_VOID* previous, MM_VOID socketKernel)
{
    if (previous != nullptr) *previous = nullptr;
    KtrmmLockGuard<SV_KERNEL> sv(socketKernel);
    if (sv.get() == nullptr) return KTRMM_ERR_MEMORY;
    if (previous != nullptr) *previous = sv.get()->sslKernel;
    sv.get()->sslKernel = nullptr;
    sv.get()->sslOperations = nullptr;
    return QP_OK;
}

int SSLIsValid(MM_VOID socketKernel)
{
    if (socketKernel == nullptr) return 0;
    KtrmmLockGuard<SV_KERNEL> sv(socketKernel);
    if (sv.get() == nullptr || sv.get()->sslKernel == nullptr) return 0;
    KtrmmLockGuard<SSL_KERNEL> ssl(sv.get()->sslKernel);
    // Attached is not enough: `loaded` becomes 1 only after Install has put a matching key and
    // certificate in both contexts.
    return ssl.get() != nullptr && ssl.get()->loaded == 1 ? 1 : 0;
}
