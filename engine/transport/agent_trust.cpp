/*
 * Runs its own X.509 verification on the certificate an already connected TLS session holds,
 * without consulting any verdict of the handshake. Each check builds a fresh trust store, from
 * either the configured file or the platform's roots, and a verification context over it, so no
 * state is kept between calls. The check yields a short reason on failure, which the refusal text
 * then wraps with the setting that decides trust.
 */
#include "engine/transport/agent_trust.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "server/base/system_settings.h"

#if defined(_WIN32)
#include <windows.h>
#include <wincrypt.h>
#endif

namespace qpenv {
namespace {

struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct ContextFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;
using ContextPtr = std::unique_ptr<X509_STORE_CTX, ContextFree>;

bool AddSystemRoots(X509_STORE* store)
{
#if defined(_WIN32)
    HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
    if (roots == nullptr) return false;
    const CERT_CONTEXT* cert = nullptr;
    // The enumeration frees the context passed in, so the loop needs no release of its own, even
    // after the last certificate.
    while ((cert = CertEnumCertificatesInStore(roots, cert)) != nullptr) {
        const unsigned char* der = cert->pbCertEncoded;
        // Parsing advances the pointer it is given, hence the local copy; an entry that does not
        // parse is skipped.
        if (X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded))) {
            X509_STORE_add_cert(store, x);
            // The store holds its own reference, so this one must be released.
            X509_free(x);
        }
    }
    CertCloseStore(roots, 0);
    return true;
#else
    return X509_STORE_set_default_paths(store) == 1;
#endif
}

StorePtr TrustedStore()
{
    StorePtr store(X509_STORE_new());
    if (!store) return nullptr;
    const std::string file = QpTrustedAgentCertificates();
    // A configured file replaces the system roots rather than adding to them, and a failed load
    // gives null instead of falling back to them.
    const bool loaded = file.empty() ? AddSystemRoots(store.get()) : X509_STORE_load_file(store.get(), file.c_str()) == 1;
    return loaded ? std::move(store) : nullptr;
}

}  // namespace

bool AgentCertificateTrusted(void* ssl, const std::string& host, std::string* problem)
{
    std::string scratch;
    std::string& why = problem != nullptr ? *problem : scratch;
    auto* session = static_cast<SSL*>(ssl);
    if (session == nullptr) return false;
    // The certificate is borrowed from the session and must not be freed here.
    X509* leaf = SSL_get0_peer_certificate(session);
    if (leaf == nullptr) {
        why = "the agent sent no certificate";
        return false;
    }
    StorePtr store = TrustedStore();
    if (!store) {
        why = "the trusted certificates cannot be read";
        return false;
    }
    // Declared after the store so that it is destroyed first, since it refers to the store without
    // owning it.
    ContextPtr context(X509_STORE_CTX_new());
    if (!context ||
        X509_STORE_CTX_init(context.get(), store.get(), leaf, SSL_get_peer_cert_chain(session)) != 1) {
        why = "the check could not be made";
        return false;
    }
    // Purpose and host must be set before verification runs, or a valid chain issued for another
    // host would pass.
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    // An address is matched against the certificate's IP entries, a name against its DNS names.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1 &&
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) {
        why = "the agent's name cannot be checked";
        return false;
    }
    if (X509_verify_cert(context.get()) == 1) return true;
    why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
    return false;
}

std::string AgentTrustRefusal(const std::string& problem)
{
    const std::string file = QpTrustedAgentCertificates();
    const std::string settings = QpSystemSettingsPath();
    // With the problem "the agent sent no certificate" this ends in "was not trusted (the agent
    // sent no certificate)"; an empty problem leaves out the parentheses.
    const std::string refused =
        "the agent's certificate was not trusted" + (problem.empty() ? "" : " (" + problem + ")");
    if (file.empty())
        return refused + ": it must be signed by one of the system's root certificates, since " +
               std::string(kQpTrustedAgentsSetting) + " in " + settings +
               " names no file of certificates to trust for agents";
    return refused + ": it must be signed by a certificate of " + file + ", the file that " +
           std::string(kQpTrustedAgentsSetting) + " in " + settings + " names";
}

}  // namespace qpenv
