// Internal to the socket layer: the system calls of both flavours behind one small interface (POSIX
// sockets with poll on Linux, Winsock with select on Windows), and the guard that closes a descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#endif

#include "server/net/socket/socket.h"

namespace svtcp {

#ifdef _WIN32
using SysSocket = SOCKET;
using SockLen = int;
inline constexpr int kErrWouldBlock = WSAEWOULDBLOCK;
inline constexpr int kErrInProgress = WSAEINPROGRESS;
inline constexpr int kErrAlready = WSAEALREADY;
inline constexpr int kErrIsConn = WSAEISCONN;
inline constexpr int kErrConnReset = WSAECONNRESET;
inline constexpr int kErrConnAborted = WSAECONNABORTED;
inline constexpr int kErrTimedOut = WSAETIMEDOUT;
inline constexpr int kErrInterrupted = WSAEINTR;
inline constexpr int kErrInvalid = WSAEINVAL;
inline constexpr int kErrAddrNotAvail = WSAEADDRNOTAVAIL;
#else
using SysSocket = int;
using SockLen = socklen_t;
inline constexpr int kErrWouldBlock = EAGAIN;
inline constexpr int kErrInProgress = EINPROGRESS;
inline constexpr int kErrAlready = EALREADY;
inline constexpr int kErrIsConn = EISCONN;
inline constexpr int kErrConnReset = ECONNRESET;
inline constexpr int kErrConnAborted = ECONNABORTED;
inline constexpr int kErrTimedOut = ETIMEDOUT;
inline constexpr int kErrInterrupted = EINTR;
inline constexpr int kErrInvalid = EINVAL;
inline constexpr int kErrAddrNotAvail = EADDRNOTAVAIL;
#endif

inline SysSocket ToSys(intptr_t descriptor)
{
    return static_cast<SysSocket>(descriptor);
}
inline intptr_t FromSys(SysSocket s)
{
    return static_cast<intptr_t>(s);
}
inline bool IsValid(SysSocket s)
{
#ifdef _WIN32
    return s != INVALID_SOCKET;
#else
    return s >= 0;
#endif
}

// The calling thread's last socket error, and setting it (so SSL operations can report like recv/send).
int LastError();
void SetLastError(int error);
void CloseSocket(SysSocket s);
bool SetBlocking(SysSocket s, bool blocking);
// Waits up to timeoutMs (-1: no limit) for one descriptor: 1 ready (or error/hang-up), 0 time-out, -1 the
// wait failed (LastError tells why).
int WaitReady(SysSocket s, bool forRead, int64_t timeoutMs);
#ifndef _WIN32
// Has the system note when the bytes of the socket reach this host, for ReceiveNow. False when it refuses.
bool KeepReceiveTimes(SysSocket s);
// recv without waiting for the peer. When it took bytes, *receivedUs takes when the newest of them reached
// this host (microseconds since 1970) as the system noted it (KeepReceiveTimes), else 0.
int ReceiveNow(SysSocket s, void* buffer, size_t size, int64_t* receivedUs);
#endif

// Closes the descriptor it holds when it goes out of scope, unless released.
class SocketGuard {
  public:
    explicit SocketGuard(SysSocket s) : s_(s) {}
    ~SocketGuard()
    {
        if (IsValid(s_)) CloseSocket(s_);
    }
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    SysSocket get() const { return s_; }
    bool valid() const { return IsValid(s_); }
    SysSocket release()
    {
        SysSocket s = s_;
        s_ = static_cast<SysSocket>(-1);
        return s;
    }

  private:
    SysSocket s_;
};

// Locks a kernel handle for the scope of one operation; null when the handle is not a usable kernel.
class KernelLock {
  public:
    explicit KernelLock(MM_VOID handle);
    ~KernelLock();
    KernelLock(const KernelLock&) = delete;
    KernelLock& operator=(const KernelLock&) = delete;
    SV_KERNEL* get() const { return kernel_; }

  private:
    MM_VOID handle_;
    SV_KERNEL* kernel_ = nullptr;
};

inline sockaddr_in ToSockAddr(const SV_SOCKADDR_IN& a)
{
    static_assert(sizeof(SV_SOCKADDR_IN) == sizeof(sockaddr_in));
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = a.port;
    out.sin_addr.s_addr = a.address;
    return out;
}

// Dotted form of a network-order address into out (at least 16 bytes).
void Dotted(uint32_t address, char* out);

}  // namespace svtcp
