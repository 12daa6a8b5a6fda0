// System calls of the socket layer for both flavours: errors, close, blocking mode and readiness waits.
#include "server/net/socket/socket_platform.h"

#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#endif

#include "server/base/memory_manager.h"

namespace svtcp {

#ifdef _WIN32
// The value belongs to the calling thread and later system calls may replace it, so read it right
// after the call that failed, before logging or closing.
int LastError()
{
    return WSAGetLastError();
}
void SetLastError(int error)
{
    WSASetLastError(error);
}
void CloseSocket(SysSocket s)
{
    closesocket(s);
}
bool SetBlocking(SysSocket s, bool blocking)
{
    u_long mode = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &mode) == 0;
}
// Winsock reports a failed non-blocking connect through the error set only. Watching it in both
// directions ends the wait early instead of letting it run to the timeout.
int WaitReady(SysSocket s, bool forRead, int64_t timeoutMs)
{
    fd_set ready;
    fd_set errors;
    FD_ZERO(&ready);
    FD_ZERO(&errors);
    FD_SET(s, &ready);
    FD_SET(s, &errors);
    // 2500 ms becomes 2 s and 500000 microseconds. For a negative timeout the value is not used,
    // since select then gets a null pointer.
    timeval tv{static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
    const int n = select(0, forRead ? &ready : nullptr, forRead ? nullptr : &ready, &errors,
                         timeoutMs < 0 ? nullptr : &tv);
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
}
#else
int LastError()
{
    return errno;
}
void SetLastError(int error)
{
    errno = error;
}
void CloseSocket(SysSocket s)
{
    close(s);
}
bool SetBlocking(SysSocket s, bool blocking)
{
    // Reads the flags first so that only O_NONBLOCK changes and the others survive.
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(s, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}
// poll reports errors and hang-ups without being asked, so "ready" can also mean that the next
// read or write will fail.
int WaitReady(SysSocket s, bool forRead, int64_t timeoutMs)
{
    pollfd p{s, static_cast<short>(forRead ? POLLIN : POLLOUT), 0};
    const int n = poll(&p, 1, timeoutMs < 0 ? -1 : static_cast<int>(timeoutMs));
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
}
// Call this once before using ReceiveNow; without the option no time comes with the data and
// ReceiveNow reports 0.
bool KeepReceiveTimes(SysSocket s)
{
    const int on = 1;
    return setsockopt(s, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on) == 0;
}
// Never blocks. When the result is 0 or negative, receivedUs is left as it was.
int ReceiveNow(SysSocket s, void* buffer, size_t size, int64_t* receivedUs)
{
    iovec piece{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const int n = static_cast<int>(recvmsg(s, &message, MSG_DONTWAIT));
    if (n <= 0) return n;
    *receivedUs = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMP) continue;
        timeval at{};
        // Copied rather than read through a cast pointer, which need not be aligned for a timeval.
        // A time of 5 s and 250000 microseconds gives 5250000.
        std::memcpy(&at, CMSG_DATA(c), sizeof at);
        *receivedUs = int64_t(at.tv_sec) * 1000000 + at.tv_usec;
    }
    return n;
}
#endif

void Dotted(uint32_t address, char* out)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&address);
    std::snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

KernelLock::KernelLock(MM_VOID handle) : handle_(handle)
{
    if (handle_ == nullptr) return;
    auto* k = static_cast<SV_KERNEL*>(KtrmmLock(handle_));
    if (k == nullptr) return;
    // A block without the marker is unlocked at once and kernel_ stays unset, so get() gives null
    // and the destructor does not unlock a second time.
    if (k->marker != SV_KERNEL_MARKER) {
        KtrmmUnlock(handle_);
        return;
    }
    kernel_ = k;
}

KernelLock::~KernelLock()
{
    if (kernel_ != nullptr) KtrmmUnlock(handle_);
}

}  // namespace svtcp
