// Credentials for referral re-binds. A session that follows a referral re-binds with the pool's default
// identity only when the referred server is known to be one of the configured directory servers; any
// other server, and any referral whose server the SDK does not name, is bound anonymously, so the
// identity never leaves the configured server list.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "server/base/utf8.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/ldap_backend.h"

namespace {

struct AllowedServer {
    std::string host;
    uint16_t port;
};

struct RebindCredentials {
    std::mutex lock;
    SdkSimpleBindS bind = nullptr;
    std::string dn;
    std::string password;
    std::vector<AllowedServer> servers;
};

RebindCredentials& Credentials()
{
    static RebindCredentials credentials;
    return credentials;
}

bool SameHost(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && UTF8StrCmp(a.c_str(), b.c_str(), 0) == 0;
}

// Host and port of "host", "host:port" or "[v6]:port", with `defaultPort` when none is given.
AllowedServer ParseHostPort(std::string text, uint16_t defaultPort)
{
    AllowedServer server{text, defaultPort};
    size_t colon = std::string::npos;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return server;
        server.host = text.substr(1, close - 1);
        if (close + 1 < text.size() && text[close + 1] == ':') colon = close + 1;
    } else {
        colon = text.rfind(':');
        if (colon != std::string::npos && text.find(':') != colon) colon = std::string::npos;  // bare IPv6
        if (colon != std::string::npos) server.host = text.substr(0, colon);
    }
    if (colon != std::string::npos) {
        const std::string digits = text.substr(colon + 1);
        unsigned long port = 0;
        bool valid = !digits.empty() && digits.size() <= 5;
        for (char c : digits) {
            if (c < '0' || c > '9') valid = false;
            else port = port * 10 + static_cast<unsigned long>(c - '0');
        }
        server.port = valid && port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
    }
    return server;
}

// Binds a session that follows a referral to `url` (null when unknown).
int RebindTo(SdkLdap* ld, const char* url)
{
    RebindCredentials& credentials = Credentials();
    std::string dn;
    std::string password;
    SdkSimpleBindS bind = nullptr;
    {
        std::lock_guard<std::mutex> guard(credentials.lock);
        bind = credentials.bind;
        if (DirLDAPRebindAllowed(url)) {
            dn = credentials.dn;
            password = credentials.password;
        }
    }
    if (!bind) return 1;  // operations error: no SDK loaded
    // An empty DN and password bind anonymously.
    return bind(ld, dn.empty() ? nullptr : dn.c_str(), dn.empty() ? nullptr : password.c_str());
}

// The SDK's rebind procedure: its callback does not name the referred server, so the identity stays home.
int DoRebind(SdkLdap* ld)
{
    return RebindTo(ld, nullptr);
}

}  // namespace

void DirLDAPSetRebindBinder(SdkSimpleBindS bind)
{
    std::lock_guard<std::mutex> guard(Credentials().lock);
    Credentials().bind = bind;
}

SdkRebindProc DirLDAPRebindProc()
{
    return DoRebind;
}

RESULT DirLDAPSetRebindCredentials(const char* dn, const char* password)
{
    RebindCredentials& credentials = Credentials();
    std::lock_guard<std::mutex> guard(credentials.lock);
    credentials.dn = dn ? dn : "";
    credentials.password = password ? password : "";
    return 0;
}

RESULT DirLDAPAllowRebindServer(FIELD* settings)
{
    FIELD* address = LocateFieldExact("F_SZ_SERVER_ADDRESS", settings);
    FIELD* port = LocateFieldExact("F_UW_SERVER_PORT", settings);
    FIELD* ssl = LocateFieldExact("F_B_SERVER_USES_SSL", settings);
    const bool useSsl = ssl && ssl->method != FM_IGNORE && ssl->value;
    uint16_t defaultPort = useSsl ? 636 : 389;
    if (port && port->method != FM_IGNORE && port->value) defaultPort = static_cast<uint16_t>(port->value);
    const char* host = address && address->method != FM_IGNORE && address->value
                           ? reinterpret_cast<const char*>(address->value)
                           : DIRLDAP_DEFAULT_HOST;
    AllowedServer server = ParseHostPort(host, defaultPort);
    RebindCredentials& credentials = Credentials();
    std::lock_guard<std::mutex> guard(credentials.lock);
    for (const AllowedServer& known : credentials.servers)
        if (known.port == server.port && SameHost(known.host, server.host)) return 0;
    credentials.servers.push_back(std::move(server));
    return 0;
}

void DirLDAPClearRebindCredentials()
{
    RebindCredentials& credentials = Credentials();
    std::lock_guard<std::mutex> guard(credentials.lock);
    credentials.dn.clear();
    credentials.password.clear();
    credentials.servers.clear();
}

// Caller holds the credentials' lock, or the caller is a test.
bool DirLDAPRebindAllowed(const char* url)
{
    if (!url) return false;
    std::string text = url;
    uint16_t defaultPort = 0;
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos) return false;
    const std::string name = text.substr(0, scheme);
    if (name.size() == 4 && UTF8StrCmp(name.c_str(), "ldap", 0) == 0) defaultPort = 389;
    else if (name.size() == 5 && UTF8StrCmp(name.c_str(), "ldaps", 0) == 0) defaultPort = 636;
    else return false;
    text = text.substr(scheme + 3);
    const size_t end = text.find_first_of("/?");
    if (end != std::string::npos) text.resize(end);
    if (text.empty()) return false;
    const AllowedServer target = ParseHostPort(text, defaultPort);
    if (target.port == 0) return false;
    for (const AllowedServer& known : Credentials().servers)
        if (known.port == target.port && SameHost(known.host, target.host)) return true;
    return false;
}
