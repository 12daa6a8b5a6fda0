// HTTP client: the temporary TLS identity for client connections of a kernel that has none. An RSA 2048
// key and a self-signed SHA-256 certificate (C "US", CN "VardenQuillpost", serial 0, 30 days) are made
// once per process, passed through memory as PEM (the key encrypted under a random pass phrase that never
// leaves the process) and loaded into each new SSL kernel.
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <string>

#include "server/base/result_codes.h"
#include "server/net/http/http_engine.h"
#include "server/net/ssl/ssl_internal.h"
#include "server/net/ssl/ssl_wrapper.h"

namespace {

constexpr int kKeyBits = 2048;
constexpr long kValidSeconds = 30L * 86400;

struct TempIdentity {
    RESULT rc = QP_OK;
    std::string passPhrase;
    std::string keyPem;
    std::string certPem;
};

TempIdentity Failed(RESULT rc)
{
    TempIdentity id;
    id.rc = rc;
    return id;
}

std::string BioText(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, size_t(length)) : std::string();
}

TempIdentity Make()
{
    TempIdentity id;
    unsigned char random[12];
    if (RAND_bytes(random, sizeof random) != 1) return Failed(SSL_ERR_KEY);
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char byte : random) {
        id.passPhrase += kHex[byte >> 4];
        id.passPhrase += kHex[byte & 15];
    }
    sslw::KeyPtr generated(EVP_RSA_gen(kKeyBits));
    sslw::BioPtr keyStream(BIO_new(BIO_s_mem()));
    if (!generated || !keyStream) return Failed(SSL_ERR_STREAM);
    if (PEM_write_bio_PrivateKey(keyStream.get(), generated.get(), EVP_des_ede3_cbc(),
                                 reinterpret_cast<const unsigned char*>(id.passPhrase.data()),
                                 int(id.passPhrase.size()), nullptr, nullptr) != 1)
        return Failed(SSL_ERR_KEY);
    id.keyPem = BioText(keyStream.get());
    sslw::KeyPtr key(PEM_read_bio_PrivateKey(keyStream.get(), nullptr, nullptr, id.passPhrase.data()));
    if (!key) return Failed(SSL_ERR_KEY);
    sslw::CertPtr cert(X509_new());
    if (!cert) return Failed(SSL_ERR_CERTIFICATE);
    X509_NAME* name = X509_get_subject_name(cert.get());
    const bool built =
        X509_set_version(cert.get(), 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidSeconds) != nullptr &&
        X509_set_pubkey(cert.get(), key.get()) == 1 &&
        X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("US"), -1,
                                   -1, 0) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("VardenQuillpost"), -1, -1,
                                   0) == 1 &&
        X509_set_issuer_name(cert.get(), name) == 1 && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    sslw::BioPtr certStream(BIO_new(BIO_s_mem()));
    if (!built || !certStream || PEM_write_bio_X509(certStream.get(), cert.get()) != 1)
        return Failed(SSL_ERR_CERTIFICATE);
    id.certPem = BioText(certStream.get());
    return id;
}

// Made on first use; RSA key generation is slow, and one identity serves the whole process.
const TempIdentity& Identity()
{
    static const TempIdentity identity = Make();
    return identity;
}

}  // namespace

RESULT ZdpHttpMakeTempSSL(MM_VOID* sslKernel)
{
    if (sslKernel == nullptr) return KTRMM_ERR_MEMORY;
    *sslKernel = nullptr;
    const TempIdentity& id = Identity();
    if (id.rc != QP_OK) return id.rc;
    MM_VOID kernel = nullptr;
    RESULT rc = SSLInit(&kernel);
    if (rc != QP_OK) return rc;
    rc = SSLLoad_mem(kernel, id.keyPem.data(), uint32_t(id.keyPem.size()), id.certPem.data(),
                     uint32_t(id.certPem.size()), id.passPhrase.c_str());
    if (rc != QP_OK) {
        SSLCleanup(&kernel);
        return rc;
    }
    *sslKernel = kernel;
    return QP_OK;
}
