// libdirclientssl.so.0: TLS sessions for the LDAP C interface of dirclient_sdk.h over OpenLDAP's
// libldap. ldapssl_client_init names the CA certificate file (PEM or DER) once for the process; every secure
// session then demands a server certificate that chains to it and matches the host name, over TLS 1.2 or
// later.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "platform/dirclient/dirclient_sdk.h"
#include "platform/dirclient/ldap_runtime.h"
#include "server/base/base64.h"

#define QP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// libldap's TLS options and values.
constexpr int kTlsCaCertFile = 0x6002;
constexpr int kTlsRequireCert = 0x6006;
constexpr int kTlsProtocolMin = 0x6007;
constexpr int kTlsNewContext = 0x600f;
constexpr int kTlsDemand = 2;
constexpr int kTls12 = 0x303;

// A PEM copy of a DER CA certificate in a private temporary file (libldap reads CA files as PEM only),
// removed when replaced, at ldapssl_client_deinit and when the library is unloaded.
class PemCopy {
  public:
    static std::unique_ptr<PemCopy> Make(const std::string& der)
    {
        std::error_code ec;
        const auto folder = std::filesystem::temp_directory_path(ec);
        std::string name =
            ((ec ? std::filesystem::path("/tmp") : folder) / "qp-dirclient-ca-XXXXXX").string();
        const int fd = mkstemp(name.data());
        if (fd < 0) return nullptr;
        auto copy = std::unique_ptr<PemCopy>(new PemCopy(name));
        std::string base64(BS64EncodeSize(static_cast<uint32_t>(der.size())) + 1, '\0');
        base64.resize(BS64Encode(der.data(), static_cast<uint32_t>(der.size()), base64.data()));
        std::string pem = "-----BEGIN CERTIFICATE-----\n";
        for (size_t at = 0; at < base64.size(); at += 64)
            pem += base64.substr(at, 64) + "\n";
        pem += "-----END CERTIFICATE-----\n";
        const bool written = write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
        close(fd);
        return written ? std::move(copy) : nullptr;
    }
    ~PemCopy() { unlink(path_.c_str()); }
    PemCopy(const PemCopy&) = delete;
    PemCopy& operator=(const PemCopy&) = delete;
    const std::string& path() const { return path_; }

  private:
    explicit PemCopy(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// The CA set by ldapssl_client_init: the PEM file handed to libldap (the caller's, or a converted copy).
struct TrustedCa {
    std::string pem_path;
    std::unique_ptr<PemCopy> converted;
};

std::mutex g_lock;
std::optional<TrustedCa> g_ca;  // guarded by g_lock; empty until ldapssl_client_init succeeds

// "host" or "host:port" items separated by spaces, as URLs of the scheme.
std::string UrlList(const char* hosts, int port, bool secure)
{
    std::istringstream items(hosts && *hosts ? hosts : "localhost");
    std::string url_list, item;
    while (items >> item) {
        const auto colons = std::count(item.begin(), item.end(), ':');
        if (colons > 1 && item.front() != '[')
            item = "[" + item + "]:" + std::to_string(port);  // IPv6 literal
        else if (colons == 0)
            item += ":" + std::to_string(port);
        if (!url_list.empty()) url_list += ' ';
        url_list += (secure ? "ldaps://" : "ldap://") + item;
    }
    return url_list;
}

using LdapInitialize = int(LDAP** ld, const char* url);
using LdapUnbind = int(LDAP* ld);

int ClientInit(const char* certdbpath)
{
    if (!certdbpath || !*certdbpath) return -1;
    std::ifstream in(certdbpath, std::ios::binary);
    if (!in) return -1;
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.empty()) return -1;
    TrustedCa ca{certdbpath, nullptr};
    if (content.find("-----BEGIN") == std::string::npos) {  // DER
        ca.converted = PemCopy::Make(content);
        if (!ca.converted) return -1;
        ca.pem_path = ca.converted->path();
    }
    std::lock_guard lock(g_lock);
    g_ca = std::move(ca);
    return 0;
}

}  // namespace

QP_EXPORT int ldapssl_client_init(const char* certdbpath, void* /*certdbhandle*/)
{
    try {
        return ClientInit(certdbpath);
    } catch (...) {  // nothing may cross the C interface
        return -1;
    }
}

QP_EXPORT int ldapssl_client_deinit(void)
{
    std::lock_guard lock(g_lock);
    g_ca.reset();
    return 0;
}

namespace {

LDAP* SslInit(const char* host, int port, int secure)
{
    static auto* const initialize = qpdir::LdapRuntime<LdapInitialize>("ldap_initialize");
    static auto* const set_option = qpdir::LdapRuntime<decltype(ldap_set_option)>("ldap_set_option");
    static auto* const unbind = qpdir::LdapRuntime<LdapUnbind>("ldap_unbind_s");
    if (!initialize || !set_option || !unbind) return nullptr;
    if (port <= 0) port = secure ? LDAPS_PORT : LDAP_PORT;

    std::lock_guard lock(g_lock);
    if (secure && !g_ca) return nullptr;
    LDAP* ld = nullptr;
    if (initialize(&ld, UrlList(host, port, secure != 0).c_str()) != LDAP_SUCCESS || !ld) return nullptr;
    if (!secure) return ld;
    const int demand = kTlsDemand, minimum = kTls12, server_side = 0;
    const bool configured = set_option(ld, kTlsRequireCert, &demand) == LDAP_SUCCESS &&
                            set_option(ld, kTlsProtocolMin, &minimum) == LDAP_SUCCESS &&
                            set_option(ld, kTlsCaCertFile, g_ca->pem_path.c_str()) == LDAP_SUCCESS &&
                            set_option(ld, kTlsNewContext, &server_side) == LDAP_SUCCESS;
    if (!configured) {
        unbind(ld);
        return nullptr;
    }
    return ld;
}

}  // namespace

QP_EXPORT LDAP* ldapssl_init(const char* host, int port, int secure)
{
    try {
        return SslInit(host, port, secure);
    } catch (...) {  // nothing may cross the C interface
        return nullptr;
    }
}
