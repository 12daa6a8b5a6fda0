// SSL wrapper: OpenSSL (TLS 1.2 and 1.3) behind the socket layer. An SSL kernel holds one client and one
// server context that present the same identity (certificate and private key loaded from PEM or PKCS#12
// data), performs the accepting and connecting handshakes on a socket, and, once attached to a socket-layer
// kernel with SSLEnable, carries the reads, writes and closes of its sockets that have a session.
//
// Thread safety: a kernel's contexts are shared by all threads (load the identity and set options before
// handshakes start); a session belongs to its socket. One thread may read it while any number of others
// write to it: each OpenSSL call on it is serialised, and waits for the peer never hold up the others
// (closing it must wait until no other thread uses it). Every
// operation returns 0 or a code of net_result_codes.h (0x891B-0x8924) or KTRMM_ERR_MEMORY unless its contract says
// otherwise. Pass phrases are never logged or kept.
#pragma once

#include <cstdint>

#include "server/base/files.h"
#include "server/base/types.h"
#include "server/net/socket/socket.h"

struct ssl_method_st;
struct ssl_ctx_st;

// Receives an engine event forwarded through the kernel (32-bit, 16-bit, 32-bit value).
using SSL_ENGINE_CALLBACK = void (*)(uint32_t first, uint16_t second, uint32_t third);

// The wrapper's operations, offered to its users through the kernel.
struct SSL_OPERATIONS {
    int (*pending)(void* session);
    int (*read)(void* session, void* buffer, int size);
    int (*write)(void* session, const void* data, int length);
    RESULT (*startServer)(SV_SOCKET* socket);
    RESULT (*startClient)(SV_SOCKET* socket);
    RESULT (*enable)(MM_VOID sslKernel, MM_VOID socketKernel);
    RESULT (*disable)(MM_VOID* previous, MM_VOID socketKernel);
    int (*isValid)(MM_VOID socketKernel);
    int (*peek)(void* session, void* buffer, int size);
    RESULT (*loadIopath)(MM_VOID sslKernel, const char* keyPath, const char* certificatePath,
                         const char* passPhrase);
    RESULT (*loadIofile)(MM_VOID sslKernel, KTRIO_HANDLE* key, KTRIO_HANDLE* certificate, const char* passPhrase);
    RESULT (*loadHmem)(MM_VOID sslKernel, MM_VOID key, MM_VOID certificate, const char* passPhrase);
    RESULT (*loadMem)
    (MM_VOID sslKernel, const void* key, uint32_t keyLength, const void* certificate,
     uint32_t certificateLength, const char* passPhrase);
    RESULT (*cleanup)(MM_VOID* sslKernel);
    RESULT (*close)(MM_VOID sslKernel, SV_SOCKET* socket);
    RESULT (*copy)(MM_VOID sslKernel, MM_VOID* copy);
    RESULT (*cleanupCopy)(MM_VOID* copy);
    RESULT (*forwardEngineCallback)(MM_VOID sslKernel, uint32_t first, uint16_t second, uint32_t third);
    RESULT (*setEngineCallback)(MM_VOID sslKernel, SSL_ENGINE_CALLBACK callback);
};

// The SSL kernel: one memory-manager block whose handle the creator owns (SSLInit ... SSLCleanup).
struct SSL_KERNEL {
    MM_VOID self = nullptr;
    const ssl_method_st* clientMethod = nullptr;
    ssl_ctx_st* clientContext = nullptr;
    const ssl_method_st* serverMethod = nullptr;
    ssl_ctx_st* serverContext = nullptr;
    uint8_t loaded = 0;             // 1 once a matching certificate and key are in both contexts
    int32_t handshakeTimeout = 10;  // seconds a handshake may wait for the peer
    const SSL_OPERATIONS* operations = nullptr;
    SSL_ENGINE_CALLBACK engineCallback = nullptr;
};

// ---- Kernel ---------------------------------------------------------------------------------------------

// Creates a kernel into *sslKernel (the caller owns it; remove it with SSLCleanup). Both contexts accept
// TLS 1.2 and 1.3 only. KTRMM_ERR_MEMORY without memory, 0x8923 when a context cannot be made; *sslKernel null then.
RESULT SSLInit(MM_VOID* sslKernel);
// Sets the handshake time-out in seconds; a null handle is ignored.
void SSLSetHandshakeTimeout(MM_VOID sslKernel, int32_t seconds);
// Frees both contexts and the block and clears *sslKernel. Detach it (SSLDisable) first. KTRMM_ERR_MEMORY when the
// handle cannot be locked.
RESULT SSLCleanup(MM_VOID* sslKernel);
// A new kernel into *copy with the same time-out, fresh contexts without identity or verification, and no
// engine callback. Free it with SSLCleanupCopy. KTRMM_ERR_MEMORY without memory, 0x8923 when a context fails.
RESULT SSLCopyKernel(MM_VOID sslKernel, MM_VOID* copy);
// Frees a copy made by SSLCopyKernel and clears *copy. KTRMM_ERR_MEMORY when the handle cannot be locked.
RESULT SSLCleanupCopy(MM_VOID* copy);
// Stores the engine callback (null clears it). KTRMM_ERR_MEMORY when the handle cannot be locked.
RESULT SSLSetEngineCallback(MM_VOID sslKernel, SSL_ENGINE_CALLBACK callback);
// Calls the engine callback with the three values when one is set; returns 0.
RESULT SSLForwardEngineCallback(MM_VOID sslKernel, uint32_t first, uint16_t second, uint32_t third);
// Client side only: the connecting handshake verifies the server's certificate chain against the CA
// certificates of the PEM file `caFile` and fails (0x8922) when it does not verify. 0x891B for a null
// path, 0x891C when the file cannot be read, KTRMM_ERR_MEMORY when the handle cannot be locked.
RESULT SSLSetVerifyCA(MM_VOID sslKernel, const char* caFile);

// ---- Identity ---------------------------------------------------------------------------------------------

// Installs the private key and certificate in both contexts and sets the loaded flag. Each piece of data is
// PKCS#12 (DER) or PEM; without key data the key is taken from the certificate data. `passPhrase` (may be
// null) opens the PKCS#12 and an encrypted PEM key. 0x891B no certificate, 0x891C certificate unreadable,
// 0x891D key unreadable (wrong pass phrase, none), 0x891E no memory stream, 0x891F PKCS#12 integrity check
// failed, 0x8920 key and certificate do not match. A failed load leaves the loaded flag as it was.
RESULT SSLLoad_mem(MM_VOID sslKernel, const void* key, uint32_t keyLength, const void* certificate,
                   uint32_t certificateLength, const char* passPhrase);
// SSLLoad_mem of the contents of memory-manager blocks (key block may be null). 0x891B without
// certificate block, KTRMM_ERR_MEMORY when a block cannot be locked.
RESULT SSLLoad_hmem(MM_VOID sslKernel, MM_VOID key, MM_VOID certificate, const char* passPhrase);

// SSLLoad_mem of the whole contents of two open files (key file may be null; read from the start, in
// pieces of at most 65 535 bytes). 0x891B without certificate file, KTRMM_ERR_MEMORY when a block cannot be had, the
// file layer's code when a read fails. The files stay open.
RESULT SSLLoad_iofile(MM_VOID sslKernel, KTRIO_HANDLE* key, KTRIO_HANDLE* certificate, const char* passPhrase);
// Opens the files (key path may be null) for reading and loads them with SSLLoad_iofile; they are closed
// afterwards. 0x891B without certificate path; an open failure returns the file layer's code.
RESULT SSLLoad_iopath(MM_VOID sslKernel, const char* keyPath, const char* certificatePath,
                      const char* passPhrase);

// ---- Attaching to the socket layer
// ---------------------------------------------------------------------------

// Attaches the SSL kernel to a socket-layer kernel: its sockets with a session read, write and close through
// the wrapper. KTRMM_ERR_MEMORY when either kernel cannot be locked.
RESULT SSLEnable(MM_VOID sslKernel, MM_VOID socketKernel);
// Detaches the SSL kernel of a socket-layer kernel and gives it back in *previous (null when none).
// KTRMM_ERR_MEMORY when the socket-layer kernel cannot be locked.
RESULT SSLDisable(MM_VOID* previous, MM_VOID socketKernel);
// 1 when an SSL kernel with a loaded identity is attached to the socket-layer kernel, else 0.
int SSLIsValid(MM_VOID socketKernel);

// ---- Sessions
// -----------------------------------------------------------------------------------------------

// The accepting handshake on an accepted socket, waiting for the peer up to the handshake time-out; the
// socket's blocking mode is kept. Success stores the session in socket->ssl. KTRMM_ERR_MEMORY no attached kernel,
// 0x8923 no session, 0x8921 refused handshake, 0x8924 time-out; the socket stays open without session.
RESULT SSLStart_Server(SV_SOCKET* socket);
// The connecting handshake on a connected socket, bounded by the handshake time-out; with SSLSetVerifyCA
// the server's certificate must verify. KTRMM_ERR_MEMORY no attached kernel, 0x8923 no session, 0x8922 failure or
// time-out; the socket stays open without session.
RESULT SSLStart_Client(SV_SOCKET* socket);
// Shuts down and frees the socket's session and clears socket->ssl; 0 also without one. KTRMM_ERR_MEMORY when the
// SSL kernel cannot be locked. The socket layer calls it when it closes the socket.
RESULT SSLClose(MM_VOID sslKernel, SV_SOCKET* socket);

// The accepting handshake in steps for servers that watch their sockets themselves and never wait on a
// peer. SSLAcceptStep runs the handshake as far as the socket allows now; *handshake keeps the session
// between steps (null to begin). Results: 0 done (the session is in socket->ssl, *handshake is null),
// SSL_HANDSHAKE_WANT_READ / SSL_HANDSHAKE_WANT_WRITE (step again when the socket is ready for that), or a
// failure code as SSLStart_Server's (*handshake is null, the socket stays open without session).
// SSLAcceptAbandon frees an unfinished handshake.
inline constexpr RESULT SSL_HANDSHAKE_WANT_READ = 1;
inline constexpr RESULT SSL_HANDSHAKE_WANT_WRITE = 2;
RESULT SSLAcceptStep(SV_SOCKET* socket, void** handshake);
void SSLAcceptAbandon(void** handshake);
// Reads what the socket's session can give without waiting for the peer: the bytes moved, 0 when the peer
// closed, or -1 with the socket error set (would-block when nothing is there yet, reset otherwise).
int SSLReadNow(SV_SOCKET* socket, void* buffer, int size);
// When the newest bytes the socket's session took from it reached this host (microseconds since 1970),
// when the system keeps receive times for the socket; else 0 (also without a session).
int64_t SSLReceivedAt(SV_SOCKET* socket);
// Writes what the socket takes now through its session, never waiting for the peer: the bytes taken (at
// least one record's), or -1 with the socket error set (would-block when the socket is full). After a
// would-block the caller offers the same bytes again, from the same first byte (more may follow them).
int SSLWriteNow(SV_SOCKET* socket, const void* data, int length);
