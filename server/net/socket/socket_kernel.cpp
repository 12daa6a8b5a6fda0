// Socket layer kernel: creation and removal, retry callbacks, the lookup lock and the log lines.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/net/socket/socket_platform.h"

using namespace svtcp;

namespace {

struct ErrorName {
    int number;
    const char* name;
};

#ifdef _WIN32
// Pastes the WSA prefix onto the number but not onto the text, so log lines show the same names on
// both platforms.
#define SV_ERR(name)     \
    {                    \
        WSA##name, #name \
    }
#else
#define SV_ERR(name) \
    {                \
        name, #name  \
    }
#endif

// Searched from the top, and the first match wins. On Linux EAGAIN has the same number as
// EWOULDBLOCK and is therefore logged under that name.
const ErrorName kErrorNames[] = {
#ifndef _WIN32
    SV_ERR(EPERM),         SV_ERR(ESRCH),        SV_ERR(ENXIO),           SV_ERR(EIO),
    SV_ERR(EPIPE),
#endif
    SV_ERR(ELOOP),         SV_ERR(EHOSTDOWN),    SV_ERR(EHOSTUNREACH),    SV_ERR(ENOTEMPTY),
    SV_ERR(EINTR),         SV_ERR(EBADF),        SV_ERR(EACCES),          SV_ERR(EFAULT),
    SV_ERR(EINVAL),        SV_ERR(EMFILE),       SV_ERR(EWOULDBLOCK),     SV_ERR(EINPROGRESS),
    SV_ERR(EALREADY),      SV_ERR(ENOTSOCK),     SV_ERR(EDESTADDRREQ),    SV_ERR(EMSGSIZE),
    SV_ERR(EPROTOTYPE),    SV_ERR(ENOPROTOOPT),  SV_ERR(EPROTONOSUPPORT), SV_ERR(ESOCKTNOSUPPORT),
    SV_ERR(EOPNOTSUPP),    SV_ERR(EPFNOSUPPORT), SV_ERR(EAFNOSUPPORT),    SV_ERR(EADDRINUSE),
    SV_ERR(EADDRNOTAVAIL), SV_ERR(ENETDOWN),     SV_ERR(ENETUNREACH),     SV_ERR(ENETRESET),
    SV_ERR(ECONNABORTED),  SV_ERR(ECONNRESET),   SV_ERR(ENOBUFS),         SV_ERR(EISCONN),
    SV_ERR(ENOTCONN),      SV_ERR(ESHUTDOWN),    SV_ERR(ETOOMANYREFS),    SV_ERR(ETIMEDOUT),
    SV_ERR(ECONNREFUSED),  SV_ERR(ENAMETOOLONG),
};
#undef SV_ERR

}  // namespace

// The caller's handle is cleared first and set only after everything has succeeded, so a failed
// load leaves null there. Every failure after the allocation has to free the block, which is still
// locked at that point.
RESULT svTcpLoad(SV_LOG_FUNC log, uintptr_t logContext, MM_VOID* kernel)
{
    if (kernel == nullptr) return SVTCP_ERR_NO_KERNEL;
    *kernel = nullptr;
    MM_VOID handle = nullptr;
    void* block = KtrmmAllocLocked(sizeof(SV_KERNEL), &handle, true);
    if (block == nullptr) return SVTCP_ERR_NO_MEMORY;
    auto* k = new (block) SV_KERNEL{};
    k->log = log;
    k->logContext = logContext;
    k->self = handle;
    RESULT rc = VhbMSemCreate(&k->lookupSemaphore);
#ifdef _WIN32
    if (rc == QP_OK) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
            _svInternalLogger(k, SV_LOG_ERROR, LastError(), "sock_init failure:");
            // The semaphore already exists at this point, and the shared failure path below frees
            // only the memory.
            VhbMSemDestroy(&k->lookupSemaphore);
            rc = SVTCP_ERR_STARTUP;
        }
    }
#endif
    if (rc != QP_OK) {
        KtrmmFreeLocked(handle);
        return rc;
    }
    _svInternalLogger(k, SV_LOG_INFO, 0, "svTcpLoad successfully completed!");
    // From here on the block is reached through its handle, with each user taking a KernelLock for
    // the time it needs.
    KtrmmUnlock(handle);
    *kernel = handle;
    return QP_OK;
}

// Sockets keep a plain pointer to the kernel block, so stop using them before this call: a later
// read or write would follow that pointer into freed memory.
RESULT svTcpUnload(MM_VOID* kernel)
{
    if (kernel == nullptr) return SVTCP_ERR_NO_KERNEL;
    {
        KernelLock lock(*kernel);
        SV_KERNEL* k = lock.get();
        if (k == nullptr) return SVTCP_ERR_NO_KERNEL;
        _svInternalLogger(k, SV_LOG_INFO, 0, "Terminating (svTcpUnload)");
#ifdef _WIN32
        WSACleanup();
#endif
        VhbMSemDestroy(&k->lookupSemaphore);
        // KernelLock compares the marker, so once it is cleared a lock taken before the block is
        // freed yields no kernel.
        k->marker = 0;
    }
    KtrmmFree(*kernel);
    *kernel = nullptr;
    return QP_OK;
}

// Sets the default callback for connections. svTcpClientOpenExt copies it into a socket when the
// caller gives none, so sockets opened earlier keep the one they have.
RESULT svTcpSetRetryFunc(MM_VOID kernel, SV_RETRY_FUNC retry, uintptr_t context)
{
    KernelLock lock(kernel);
    if (lock.get() == nullptr) return KTRMM_ERR_MEMORY;
    lock.get()->retry = retry;
    lock.get()->retryContext = context;
    return QP_OK;
}

// Works on an open socket too and takes effect at the next turn of svTcpPeek. A null function
// turns the callback off, and waits then run in one piece.
RESULT svTcpSetConnRetryFunc(SV_SOCKET* socket, SV_RETRY_FUNC retry, uintptr_t context)
{
    if (socket == nullptr) return SVTCP_ERR_INVALID;
    socket->connRetry = retry;
    socket->connRetryContext = context;
    return QP_OK;
}

// A nonzero lock waits without limit and zero releases. Each successful wait needs its release on
// every path out, or the next caller hangs.
RESULT _svTcp_Semaphore(SV_KERNEL* kernel, int lock)
{
    if (kernel == nullptr) return SVTCP_ERR_NO_KERNEL;
    return lock ? VhbMSemWait(&kernel->lookupSemaphore, VHB_WAIT_FOREVER)
                : VhbMSemSignal(&kernel->lookupSemaphore);
}

// Winsock reports a non-blocking connect under way as would-block where POSIX says in progress;
// mapping one to the other lets svTcpClientOpenExt test a single code. kErrInvalid becomes an
// address error, which that loop does not wait on.
int _svTcpMapError(int error)
{
    if (error == kErrWouldBlock) return kErrInProgress;
    if (error == kErrInvalid) return kErrAddrNotAvail;
    return error;
}

const char* _svTcpErrNameLookup(int error)
{
    for (const ErrorName& e : kErrorNames) {
        if (e.number == error) return e.name;
    }
    // The buffer belongs to the thread, so parallel lookups don't mix. The next unknown number on
    // the same thread overwrites it, so use the text at once.
    thread_local char number[16];
    std::snprintf(number, sizeof number, "%d", error);
    return number;
}

// Returns quietly without a kernel or log function, so callers need no check. The line lives on
// this stack frame, so a log function that keeps the text must copy it.
void _svInternalLogger(SV_KERNEL* kernel, uint8_t level, int error, const char* format, ...)
{
    if (kernel == nullptr || kernel->log == nullptr) return;
    char line[220];
    va_list args;
    va_start(args, format);
    int used = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (used < 0) used = 0;
    // vsnprintf returns the length the full text would have had. A message of 300 characters is
    // cut to 219, used is 300 and the suffix is skipped; without this test the size left would
    // wrap round to a huge value.
    if (error != 0 && static_cast<size_t>(used) < sizeof line) {
#ifdef _WIN32
        const char* text = "WIN32 Specific";
#else
        char buffer[64];
        // This form may return a fixed string and leave the buffer untouched, so only the returned
        // pointer counts.
        const char* text = strerror_r(error, buffer, sizeof buffer);  // GNU form: thread-safe text
#endif
        // On Linux a timed-out wait ends in " (ETIMEDOUT) - Connection timed out".
        std::snprintf(line + used, sizeof line - used, " (%s) - %s", _svTcpErrNameLookup(error), text);
    }
    kernel->log(kernel->logContext, level, line);
}
