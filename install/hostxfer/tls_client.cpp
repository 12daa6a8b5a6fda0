/*
 * Makes TLS client contexts and runs handshakes on sockets that the caller has already connected.
 * A context holds the trust roots, which are cached for the process and added to each new context;
 * a session made from it adds the name or address that the server's certificate must match. Both
 * come back as owning pointers, null on failure, and their deleters are defined here because the
 * header only forward-declares the OpenSSL types.
 */
#include "install/hostxfer/tls_client.h"

#include <windows.h>
#include <winsock2.h>
// After windows.h, which they build on.
#include <wincrypt.h>
#include <ws2tcpip.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <vector>

#include "server/base/system_settings.h"

namespace {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The certificates of the machine's "ROOT" store, read once per process (reading the store is slow).
const std::vector<X509Ptr>& WindowsRoots()
{
    static const std::vector<X509Ptr> roots = [] {
        std::vector<X509Ptr> found;
        HCERTSTORE store = CertOpenSystemStoreA(0, "ROOT");
        if (!store) return found;
        // The enumeration frees the context passed in as the previous one, so the loop releases
        // nothing itself; leaving it early would require freeing `cert`.
        for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert;
             cert = CertEnumCertificatesInStore(store, cert)) {
            // d2i_X509 advances the pointer it is given, so it gets a copy and the store's own
            // field stays intact.
            const unsigned char* der = cert->pbCertEncoded;
            if (X509* x509 = d2i_X509(nullptr, &der, long(cert->cbCertEncoded))) found.emplace_back(x509);
        }
        CertCloseStore(store, 0);
        return found;
    }();
    return roots;
}

bool IsIpv4Literal(const std::string& host)
{
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

void SslContextFree::operator()(ssl_ctx_st* context) const
{
    SSL_CTX_free(context);
}
void SslFree::operator()(ssl_st* session) const
{
    SSL_free(session);
}

XferSslContext MakeClientContext()
{
    XferSslContext context(SSL_CTX_new(TLS_client_method()));
    if (!context) return nullptr;
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // HTTP/1.0 bodies end when the server closes; many servers close without TLS close-notify.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    X509_STORE* trusted = SSL_CTX_get_cert_store(context.get());
    // The store takes its own reference to each certificate, so the cached roots outlive any one
    // context.
    for (const X509Ptr& root : WindowsRoots())
        X509_STORE_add_cert(trusted, root.get());
    const std::string caFile = QpTrustedCaFile();
    // An unreadable file adds no roots; servers it would have vouched for then fail to verify.
    if (!caFile.empty()) SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr);
    return context;
}

XferSslSession StartClientSession(ssl_ctx_st* context, uintptr_t socket, const std::string& host)
{
    XferSslSession session(SSL_new(context));
    if (!session) return nullptr;
    X509_VERIFY_PARAM* param = SSL_get0_param(session.get());
    // Server name indication carries no addresses, so a literal is only matched against the
    // certificate's IP entries.
    if (IsIpv4Literal(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return nullptr;
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(session.get(), host.c_str()) != 1) return nullptr;
        SSL_set_tlsext_host_name(session.get(), host.c_str());
    }
    // The session does not take over the socket: freeing it, as the early returns do, leaves
    // closing to the caller.
    if (SSL_set_fd(session.get(), int(socket)) != 1) return nullptr;
    if (SSL_connect(session.get()) != 1 || SSL_get_verify_result(session.get()) != X509_V_OK) return nullptr;
    return session;
}
