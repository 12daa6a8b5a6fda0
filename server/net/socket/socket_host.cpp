// Socket layer host look-ups: the host-address table of a name (with this machine's interfaces in place
// of a loopback alias) and the test whether a name or address is this machine.
#include <cctype>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <ifaddrs.h>
#endif

#include "server/base/ascii_case.h"
#include "server/base/result_codes.h"
#include "server/net/socket/socket_platform.h"

using namespace svtcp;

namespace {

constexpr int kMaxHostAddrs = 99;
constexpr int kMaxInterfaces = 100;
constexpr size_t kHostNameSize = 65;

bool IsLoopbackAlias(uint32_t address)
{
    return (ntohl(address) >> 24) == 127 && address != htonl(INADDR_LOOPBACK);
}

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

// The table being filled: at most 99 addresses, then the ending 0.
struct Table {
    uint32_t* entries;
    int used = 0;
    void Add(uint32_t address)
    {
        if (used < kMaxHostAddrs) entries[used++] = address;
        entries[used] = 0;
    }
};

// Adds this machine's interface addresses other than 127.0.0.1 (Linux; Windows hosts name no alias).
void AddInterfaces(Table& table)
{
#ifndef _WIN32
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    int seen = 0;
    for (ifaddrs* i = list; i != nullptr && seen < kMaxInterfaces; i = i->ifa_next, ++seen) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        const uint32_t address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        if (address != htonl(INADDR_LOOPBACK)) table.Add(address);
    }
    freeifaddrs(list);
#endif
}

void Copy(char* out, size_t size, const char* text)
{
    std::snprintf(out, size, "%s", text);
}

}  // namespace

const uint32_t* _svTcpGetHostAddrs(SV_KERNEL* kernel, const char* host)
{
    thread_local uint32_t entries[kMaxHostAddrs + 1];
    Table table{entries};
    entries[0] = 0;
    if (host == nullptr || *host == '\0') return entries;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0) return entries;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        const uint32_t address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        if (IsLoopbackAlias(address)) AddInterfaces(table);
        table.Add(address);
    }
    freeaddrinfo(list);
    return entries;
}

RESULT _svTcpIsMe(SV_KERNEL* kernel, uint32_t address, const char* name, char* dotted, int* isMe)
{
    if (dotted == nullptr || isMe == nullptr) return SVTCP_ERR_INVALID;
    Dotted(address, dotted);
    if (name != nullptr && EqualsNoCase(dotted, name)) *isMe = 1;
    return QP_OK;
}

RESULT svTcpIsMe(MM_VOID kernel, const char* name, char* dotted, char* host, int* isMe)
{
    if (dotted != nullptr) *dotted = '\0';
    if (host != nullptr) *host = '\0';
    if (isMe != nullptr) *isMe = 0;
    KernelLock lock(kernel);
    SV_KERNEL* k = lock.get();
    if (k == nullptr) return SVTCP_ERR_NO_KERNEL;
    LookupLock lookup(k);

    const bool named = name != nullptr && *name != '\0';
    char myDotted[16] = {};
    char myHost[kHostNameSize] = {};
    int me = 0;
    bool remembered = false;
    uint32_t first = 0;

    if (named && isMe != nullptr) {
        if (std::isdigit(static_cast<unsigned char>(name[0]))) {
            int bound = 0;
            _svTcpTryBind(k, name, &bound);
            Copy(myDotted, sizeof myDotted, name);
            if (bound) {
                me = 1;
                uint32_t address = 0;
                inet_pton(AF_INET, name, &address);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = address;
                char reverse[NI_MAXHOST];
                if (getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, reverse, sizeof reverse,
                                nullptr, 0, NI_NAMEREQD) == 0) {
                    gethostname(myHost, sizeof myHost - 1);
                }
                if (dotted != nullptr) Copy(dotted, 16, myDotted);
                if (host != nullptr && *myHost != '\0') Copy(host, kHostNameSize, myHost);
                *isMe = 1;
                return QP_OK;
            }
        } else {
            const uint32_t* table = _svTcpGetHostAddrs(k, name);
            if (table[0] != 0) {
                first = table[0];
                remembered = true;
            }
            for (const uint32_t* a = table; *a != 0 && !me; ++a) {
                Copy(myHost, sizeof myHost, name);
                Dotted(*a, myDotted);
                _svTcpTryBind(k, myDotted, &me);
            }
        }
    }

    if (*myHost == '\0') {
        if (gethostname(myHost, sizeof myHost - 1) != 0) {
            myHost[0] = '\0';
            if (!remembered) return SVTCP_ERR_NO_HOST;
        }
        if (*myHost != '\0') {
            const uint32_t* table = _svTcpGetHostAddrs(k, myHost);
            if (table[0] == 0) return SVTCP_ERR_NO_HOST;
            first = table[0];
            remembered = true;
            char candidate[16];
            for (const uint32_t* a = table; named && !me && *a != 0; ++a)
                _svTcpIsMe(k, *a, name, candidate, &me);
        }
    }

    if (remembered) {
        _svTcpIsMe(k, first, named ? name : nullptr, myDotted, &me);
    } else if (uint32_t address = 0; inet_pton(AF_INET, myHost, &address) == 1) {
        _svTcpIsMe(k, address, named ? name : nullptr, myDotted, &me);
    }

    if (!me && named && std::strchr(name, '.') == nullptr) {
        char shortHost[kHostNameSize];
        Copy(shortHost, sizeof shortHost, myHost);
        if (char* dot = std::strchr(shortHost, '.')) *dot = '\0';
        if (EqualsNoCase(shortHost, name)) me = 1;
    }

    if (dotted != nullptr && *myDotted != '\0') Copy(dotted, 16, myDotted);
    if (host != nullptr && *myHost != '\0') Copy(host, kHostNameSize, myHost);
    if (isMe != nullptr) *isMe = me;
    return QP_OK;
}
