// Socket layer addresses: name and address look-ups, socket address records, reverse look-ups, services
// and the bind test that tells whether an address belongs to this machine.
#include <cstdio>
#include <cstring>

#include "server/base/result_codes.h"
#include "server/net/socket/socket_platform.h"

using namespace svtcp;

namespace {

// Holds the kernel's lookup lock for a scope.
class LookupLock {
  public:
    explicit LookupLock(SV_KERNEL* kernel) : kernel_(kernel) { _svTcp_Semaphore(kernel_, 1); }
    ~LookupLock() { _svTcp_Semaphore(kernel_, 0); }
    LookupLock(const LookupLock&) = delete;
    LookupLock& operator=(const LookupLock&) = delete;

  private:
    SV_KERNEL* kernel_;
};

bool IsDotted(const char* text, uint32_t* address)
{
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) != 1) return false;
    *address = a.s_addr;
    return true;
}

// First IPv4 address of a host name, or 0xFFFFFFFF. The caller holds the lookup lock.
uint32_t Resolve(const char* host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return 0xFFFFFFFF;
    uint32_t found = 0xFFFFFFFF;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        const uint32_t address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        if (address != 0) {
            found = address;
            break;
        }
    }
    freeaddrinfo(list);
    return found;
}

}  // namespace

RESULT svTcpAddr2UD(MM_VOID kernel, const char* host, uint32_t* address)
{
    if (address == nullptr) return SVTCP_ERR_INVALID;
    *address = 0xFFFFFFFF;
    if (host == nullptr || *host == '\0') return SVTCP_ERR_NO_HOST;
    KernelLock lock(kernel);
    if (lock.get() == nullptr) return SVTCP_ERR_NO_KERNEL;
    if (IsDotted(host, address)) return QP_OK;
    LookupLock lookup(lock.get());
    *address = Resolve(host);
    return QP_OK;
}

RESULT svBuildSockStruct(SV_KERNEL* kernel, const char* host, uint16_t port, SV_SOCKET* socket)
{
    if (socket == nullptr) return SVTCP_ERR_INVALID;
    uint32_t address = 0;
    if (host != nullptr && *host != '\0' && kernel != nullptr &&
        svTcpAddr2UD(kernel->self, host, &address) == QP_OK && address == 0xFFFFFFFF) {
        address = 0;
    }
    socket->sockAddr = SV_SOCKADDR_IN{};
    socket->sockAddr.family = AF_INET;
    socket->sockAddr.port = htons(port);
    socket->sockAddr.address = address;
    socket->address = address;
    socket->port = port;
    return QP_OK;
}

RESULT svTcpConnectInfo(MM_VOID kernel, uint32_t address, char* dotted, char* host)
{
    KernelLock lock(kernel);
    if (lock.get() == nullptr) return SVTCP_ERR_NO_KERNEL;
    char text[16];
    Dotted(address, text);
    if (dotted != nullptr) std::snprintf(dotted, 16, "%s", text);
    if (host == nullptr) return QP_OK;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    char name[NI_MAXHOST] = {};
    LookupLock lookup(lock.get());
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, name, sizeof name, nullptr, 0,
                    NI_NAMEREQD) != 0) {
        std::snprintf(name, sizeof name, "%s", text);
    }
    std::snprintf(host, 65, "%.64s", name);
    return QP_OK;
}

RESULT svTcpConnectInfoPeer(SV_SOCKET* socket, char* dotted, char* host)
{
    if (socket == nullptr || socket->kernel == nullptr) return SVTCP_ERR_INVALID;
    // An unbound peer address means this machine.
    if (socket->address == 0) return svTcpIsMe(socket->kernel->self, nullptr, dotted, host, nullptr);
    return svTcpConnectInfo(socket->kernel->self, socket->address, dotted, host);
}

RESULT svTcpConnectInfoLocal(SV_SOCKET* socket, char* dotted, char* host)
{
    if (socket == nullptr || socket->descriptor == -1 || socket->kernel == nullptr) return SVTCP_ERR_INVALID;
    sockaddr_in local{};
    SockLen length = sizeof local;
    if (getsockname(ToSys(socket->descriptor), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return SVTCP_ERR_INVALID;
    }
    return svTcpConnectInfo(socket->kernel->self, local.sin_addr.s_addr, dotted, host);
}

RESULT svTcpServiceID(MM_VOID kernel, const char* service, uint16_t* port)
{
    KernelLock lock(kernel);
    if (lock.get() == nullptr) return SVTCP_ERR_NO_KERNEL;
    if (service == nullptr || port == nullptr) return SVTCP_ERR_INVALID;
    *port = 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    {
        LookupLock lookup(lock.get());
        if (getaddrinfo(nullptr, service, &hints, &list) != 0 || list == nullptr) {
            _svInternalLogger(lock.get(), SV_LOG_ERROR, 0, "Unknown service %s/%s", service, "tcp");
            return SVTCP_ERR_UNKNOWN_SERVICE;
        }
    }
    *port = ntohs(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_port);
    freeaddrinfo(list);
    _svInternalLogger(lock.get(), SV_LOG_INFO, 0, "Service %s/%s, port %d", service, "tcp", *port);
    return QP_OK;
}

RESULT _svTcpTryBind(SV_KERNEL* kernel, const char* dotted, int* bound)
{
    if (bound == nullptr || dotted == nullptr) return SVTCP_ERR_INVALID;
    *bound = 0;
    uint32_t address = 0;
    if (!IsDotted(dotted, &address)) return QP_OK;
    SocketGuard s(::socket(AF_INET, SOCK_STREAM, 0));
    if (!s.valid()) return SVTCP_ERR_SOCKET;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    *bound = bind(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 1 : 0;
    return QP_OK;
}
