// Socket layer: the one place where the server programs (and, in the Windows flavour, the client engine)
// touch IPv4 sockets. TCP listening, accepting and connecting, UDP datagrams, address look-ups, and reads
// and writes whose every wait is bounded by a time-out in seconds and may be cut short by a retry
// callback. A socket with an SSL session reads, writes and closes through the operations table of the
// SSL kernel attached to its kernel, so callers treat plain and encrypted connections alike.
//
// Thread safety: a kernel is shared by all threads; look-ups are serialised by its lookup lock. A socket
// record is used by one thread at a time (its owner serialises writers). Every operation returns 0 or a
// 0x89xx code of net_result_codes.h unless its contract names another result.
#pragma once

#include <cstdint>

#include "server/base/semaphore.h"
#include "server/base/types.h"
#include "server/net/net_result_codes.h"

// Log levels of the log callback.
inline constexpr uint8_t SV_LOG_ERROR = 1;
inline constexpr uint8_t SV_LOG_INFO = 2;
inline constexpr uint8_t SV_LOG_DIAG = 3;

// Receives one finished log line (at most 219 bytes) with the kernel's log context.
using SV_LOG_FUNC = void (*)(uintptr_t context, uint8_t level, const char* text);
// Consulted during waits and between connect attempts with *code cleared to 0; a non-zero code left in
// *code aborts the operation with that code as its result.
using SV_RETRY_FUNC = void (*)(uintptr_t context, uint32_t* code);

struct SV_SOCKET;

// The operations of an attached SSL kernel that the socket layer routes a socket's stream I/O through.
// `session` is the socket's SSL session. read/write return the bytes moved, 0 or -1 like recv/send (with
// the system error set); pending returns the bytes already decrypted; close ends and detaches the session.
struct SV_SSL_OPERATIONS {
    int (*pending)(void* session);
    int (*read)(void* session, void* buffer, int size);
    int (*write)(void* session, const void* data, int length);
    RESULT (*close)(MM_VOID sslKernel, SV_SOCKET* socket);
};

inline constexpr uint32_t SV_KERNEL_MARKER = 0x00504354;  // "TCP\0"

// The socket layer's kernel: one memory-manager block whose handle the creator owns (svTcpLoad).
struct SV_KERNEL {
    uint32_t marker = SV_KERNEL_MARKER;
    SV_LOG_FUNC log = nullptr;
    uintptr_t logContext = 0;
    VHB_MSEM lookupSemaphore = nullptr;
    SV_RETRY_FUNC retry = nullptr;
    uintptr_t retryContext = 0;
    MM_VOID self = nullptr;
    MM_VOID sslKernel = nullptr;                       // attached SSL kernel; null when none
    const SV_SSL_OPERATIONS* sslOperations = nullptr;  // its table; set and cleared with sslKernel
};

// IPv4 socket address with the system's sockaddr_in layout (family, port and address in network order).
struct SV_SOCKADDR_IN {
    uint16_t family = 0;
    uint16_t port = 0;
    uint32_t address = 0;
    uint8_t zero[8] = {};
};

// One socket: a plain record the caller owns; the layer clears and fills it when it binds, accepts or
// connects. The descriptor is pointer-wide (a Winsock SOCKET) and -1 while closed.
struct SV_SOCKET {
    SV_SOCKADDR_IN sockAddr;
    uint32_t address = 0;  // peer (accepted/connected) or bound interface, network order
    uint16_t port = 0;     // host order
    intptr_t descriptor = -1;
    int32_t dataTimeout = 0;  // seconds each read and write may wait
    SV_KERNEL* kernel = nullptr;
    uint8_t datagram = 0;
    SV_RETRY_FUNC connRetry = nullptr;
    uintptr_t connRetryContext = 0;
    void* ssl = nullptr;  // SSL session; null for a plain connection
    uint8_t nonBlocking = 0;
};

// ---- Kernel ---------------------------------------------------------------------------------------------

// Creates a kernel into *kernel (the caller owns it; remove it with svTcpUnload) and starts the platform's
// socket library. 0x8915 without memory, 0x8601 when the lookup lock fails, 0x8903 (Windows) when the
// socket library does not start; on failure *kernel is null.
RESULT svTcpLoad(SV_LOG_FUNC log, uintptr_t logContext, MM_VOID* kernel);
// Stops the socket library, frees the kernel and clears *kernel. Its sockets must be closed. 0x8901 for a
// null or unusable handle.
RESULT svTcpUnload(MM_VOID* kernel);
// Sets the kernel retry callback (default connection retry callback). KTRMM_ERR_MEMORY when the handle is unusable.
RESULT svTcpSetRetryFunc(MM_VOID kernel, SV_RETRY_FUNC retry, uintptr_t context);
// Sets the socket's connection retry callback, consulted during its waits. 0x8900 for a null socket.
RESULT svTcpSetConnRetryFunc(SV_SOCKET* socket, SV_RETRY_FUNC retry, uintptr_t context);
// Takes (lock 1) or releases (lock 0) the kernel's lookup lock. 0x8901 without kernel.
RESULT _svTcp_Semaphore(SV_KERNEL* kernel, int lock);

// ---- Addresses --------------------------------------------------------------------------------------------

// Resolves a dotted address or host name into *address (network order): 0xFFFFFFFF when it cannot be
// resolved (still 0). 0x8906 for a null or empty name, 0x8901 without kernel.
RESULT svTcpAddr2UD(MM_VOID kernel, const char* host, uint32_t* address);
// Fills the socket's address (and address and port fields) for `host` (null, empty or unresolvable: any
// address) and `port` (host order). 0x8900 for a null socket.
RESULT svBuildSockStruct(SV_KERNEL* kernel, const char* host, uint16_t port, SV_SOCKET* socket);
// Dotted form of `address` into dotted (16 bytes) and its host name by reverse look-up, cut to 64
// characters (the dotted form when there is none), into host (65 bytes); either may be null.
RESULT svTcpConnectInfo(MM_VOID kernel, uint32_t address, char* dotted, char* host);
// svTcpConnectInfo of the socket's peer address (buffers as there). 0x8900 for a null socket.
RESULT svTcpConnectInfoPeer(SV_SOCKET* socket, char* dotted, char* host);
// svTcpConnectInfo of the socket's local address (buffers as there). 0x8900 for a closed socket.
RESULT svTcpConnectInfoLocal(SV_SOCKET* socket, char* dotted, char* host);
// Port (host order) of the named TCP service into *port. 0x8905 for an unknown service.
RESULT svTcpServiceID(MM_VOID kernel, const char* service, uint16_t* port);
// Tells whether `name` (host name or dotted address; null: none) is this machine: *isMe 1 or 0. Gives the
// dotted address (16 bytes) and host name (65 bytes) of the name, or of this machine without one; any
// output may be null. 0x8901 without kernel; 0x8906 when this machine's name or addresses are unknown.
RESULT svTcpIsMe(MM_VOID kernel, const char* name, char* dotted, char* host, int* isMe);
// Writes the dotted form of `address` into dotted (16 bytes) and sets *isMe to 1 when it equals `name`
// (case-insensitive); *isMe is left alone otherwise.
RESULT _svTcpIsMe(SV_KERNEL* kernel, uint32_t address, const char* name, char* dotted, int* isMe);
// The addresses of `host` (network order, at most 99, ended by 0); a loopback alias other than 127.0.0.1
// is preceded by this machine's other interface addresses. Empty for an unknown name. The table belongs
// to the calling thread and stays valid until its next call.
const uint32_t* _svTcpGetHostAddrs(SV_KERNEL* kernel, const char* host);
// *bound = 1 when a TCP socket binds to `dotted` (port 0), i.e. the address is this machine's, else 0.
RESULT _svTcpTryBind(SV_KERNEL* kernel, const char* dotted, int* bound);
// Maps EAGAIN (Winsock: WSAEWOULDBLOCK) to the in-progress error and EINVAL to EADDRNOTAVAIL.
int _svTcpMapError(int error);
// The symbolic name of a socket error, or its decimal number; the text lives until the next call of
// this thread.
const char* _svTcpErrNameLookup(int error);
// Formats one log line (cut to 219 bytes) and hands it to the kernel's log callback; with a non-zero
// system error " (NAME) - text" is appended. Nothing without a kernel or callback.
void _svInternalLogger(SV_KERNEL* kernel, uint8_t level, int error, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// ---- Opening and closing
// ------------------------------------------------------------------------------------

// Creates a socket bound to `port` (0: any free port; read it back from socket->port) on `bindAddress`
// (null: every address; else it must be this machine's, or 0x8919) into *socket; TCP also listens
// (backlog 128). 0x8907, 0x890E, 0x8909, 0x890A on failure, the socket then left closed.
RESULT svTcpSrvrBind(MM_VOID kernel, uint16_t port, const char* bindAddress, SV_SOCKET* socket, int datagram);
// Waits up to `waitSeconds` (-1: no limit) for one connection on `listener` and accepts it into *socket
// with the given data time-out. 0x8912 when none came, 0x890B when accept fails.
RESULT svTcpSrvrOpen(SV_SOCKET* listener, int32_t waitSeconds, int32_t dataTimeout, SV_SOCKET* socket);
// svTcpClientOpenExt without a connection retry callback.
RESULT svTcpClientOpen(MM_VOID kernel, const char* host, uint16_t port, int32_t connectTimeout,
                       int32_t dataTimeout, int datagram, SV_SOCKET* socket);
// Opens a client socket to host:port into *socket (empty host: this machine's address); TCP connects with up
// to 5 attempts, each waiting up to `connectTimeout` seconds. 0x8908 after 5 failed attempts, a retry
// callback's code, 0x8907 when no socket can be made; on failure the socket is closed.
RESULT svTcpClientOpenExt(MM_VOID kernel, const char* host, uint16_t port, int32_t connectTimeout,
                          int32_t dataTimeout, int datagram, SV_SOCKET* socket, SV_RETRY_FUNC retry,
                          uintptr_t retryContext);
// Closes the SSL session (when any), shuts down and closes the descriptor: it becomes -1, the port 0.
// 0x8914 when the socket is not open, 0x8900 for a null socket.
RESULT svTcpClientClose(SV_SOCKET* socket);
// Result 1 when a TCP connection to address:port (null address: this machine's address) succeeds, each
// of its attempts waiting at most 1 s, else 0. A null kernel uses a temporary one.
RESULT svTcpCheckPort(MM_VOID kernel, const char* address, uint16_t port);
// Switches the first non-null of `socket`/`second` to non-blocking (1) or blocking (0) mode.
RESULT svTcpSetAsyncMode(MM_VOID kernel, SV_SOCKET* socket, SV_SOCKET* second, int flag);
// The same on a bare descriptor. 0x8900 for -1 or when the system refuses.
RESULT _svTcp_SetAsyncMode(SV_KERNEL* kernel, intptr_t descriptor, int flag);
// No effect; returns 0.
RESULT svTcpSetTcpDelay(SV_SOCKET* socket, int flag);

// ---- Reading and writing ---------------------------------------------------------------------------------

inline constexpr int SV_PEEK_READ = 1;
inline constexpr int SV_PEEK_WRITE = 0;

// Waits up to `timeoutSeconds` (-1: no limit) until the socket is ready for `direction`. 0x8912 / 0x8913
// on time-out, 0x890C / 0x890D when the wait fails, a retry callback's code, 0x8900 for a closed socket.
RESULT svTcpPeek(SV_SOCKET* socket, int32_t timeoutSeconds, int direction);
// One read of what is available (waiting up to the data time-out) into buffer; *count gets the bytes.
// 0x890F when the peer closed, 0x8912 on time-out, 0x891A would block, 0x8910 other failures.
RESULT svTcpRead(SV_SOCKET* socket, void* buffer, int32_t size, int32_t* count);
// Reads until `size` bytes came (a UDP socket reads once); *count holds the bytes read in every case.
// The first failure ends it with its code; would-block is retried 500 times 100 ms apart, then 0x891A.
RESULT svTcpReadAll(SV_SOCKET* socket, void* buffer, int32_t size, int32_t* count);
// svTcpReadAll with its own limit of would-block retries (for callers that cannot wait 50 s).
RESULT _svTcpReadAllLimited(SV_SOCKET* socket, void* buffer, int32_t size, int32_t* count, int maxWouldBlock);
// Writes all `length` bytes; *count is the running total. The first failure ends it with its code.
RESULT svTcpWrite(SV_SOCKET* socket, const void* data, int32_t length, int32_t* count);
// One write (waiting up to the data time-out) with up to 5 would-block retries. 0x8913 time-out,
// 0x890F peer closed or aborted, 0x8911 other failures.
RESULT svTcpInternalWrite(SV_SOCKET* socket, const void* data, int32_t length, int32_t* count, int depth);
// Receives one datagram (no wait); *sender (network order) gets its address when given.
RESULT svTcpReadUDP(SV_SOCKET* socket, void* buffer, int32_t size, int32_t* count, uint32_t* sender);
// Sends one datagram to `destination`'s address, or to the socket's own address when null.
RESULT svTcpWriteUDP(SV_SOCKET* socket, const SV_SOCKET* destination, const void* data, int32_t length,
                     int32_t* count);
