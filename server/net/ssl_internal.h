// SSL wrapper internals shared by its source files: owners for OpenSSL objects, context creation and
// the operations tables.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

#include "server/net/ssl_wrapper.h"

namespace sslw {

template <auto Free>
struct Freer {
    template <class T>
    void operator()(T* p) const
    {
        Free(p);
    }
};
using BioPtr = std::unique_ptr<BIO, Freer<BIO_free_all>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Freer<PKCS12_free>>;
using ContextPtr = std::unique_ptr<SSL_CTX, Freer<SSL_CTX_free>>;
using SessionPtr = std::unique_ptr<SSL, Freer<SSL_free>>;

// A context of `method` that refuses everything older than TLS 1.2; null when OpenSSL cannot make one.
ContextPtr MakeContext(const SSL_METHOD* method);
// The wrapper's operations and the subset the socket layer routes socket I/O through.
const SSL_OPERATIONS* Operations();
const SV_SSL_OPERATIONS* SocketOperations();

}  // namespace sslw
