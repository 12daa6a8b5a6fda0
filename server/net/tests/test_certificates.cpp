// Test identities made with OpenSSL at run time (see test_certificates.h).
#include "server/net/tests/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace testcerts {
namespace {

// Builds throwaway RSA keys and X.509 certificates in memory and returns them as encoded strings.
// MakeCa and MakeSigned both run NewKey, NewCert and Encode in that order; MakeSigned first parses
// the CA's PEM texts back into OpenSSL objects with ReadKey and ReadCert. The pointer aliases
// built on Freer release those objects also when Check throws, so a failed step leaks nothing they
// own. The serial counter in NewCert is the one thing kept between calls.
template <auto Free>
struct Freer {
    template <class T>
    void operator()(T* p) const
    {
        Free(p);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO_free_all>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Freer<PKCS12_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION_free>>;

void Check(bool ok, const char* what)
{
    if (!ok) throw std::runtime_error(what);
}

std::string Drain(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The BIO still owns the memory behind data, so the bytes are copied out before it is freed.
    // The explicit length matters for DER, which may contain zero bytes.
    return std::string(data, size_t(n));
}

KeyPtr NewKey()
{
    KeyPtr key(EVP_RSA_gen(2048));
    Check(key != nullptr, "RSA key");
    return key;
}

CertPtr NewCert(EVP_PKEY* key, const std::string& name, X509* issuer, EVP_PKEY* issuerKey, bool ca)
{
    // Shared by all calls without a lock, so identities are to be made on one thread at a time.
    static long serial = 1;
    CertPtr cert(X509_new());
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    // Without an issuer the certificate names itself. The name is copied here, so the CN must
    // already be in the subject.
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : subject);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    ExtPtr ext(
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE"));
    Check(ext && X509_add_ext(cert.get(), ext.get(), -1) == 1, "extension");
    // The signature covers all fields set above, so signing comes last. X509_sign returns the
    // signature's size, hence the test for more than 0.
    Check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

Identity Encode(EVP_PKEY* key, X509* cert, const std::string& passPhrase, bool encryptKey)
{
    Identity id;
    BioPtr certBio(BIO_new(BIO_s_mem()));
    Check(PEM_write_bio_X509(certBio.get(), cert) == 1, "cert PEM");
    id.certPem = Drain(certBio.get());
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    const bool encrypt = encryptKey && !passPhrase.empty();
    // With no callback and a null key string, OpenSSL takes the last argument as a zero-terminated
    // pass phrase; a null cipher writes the key in plain form.
    Check(PEM_write_bio_PrivateKey(keyBio.get(), key, encrypt ? EVP_aes_256_cbc() : nullptr, nullptr, 0,
                                   nullptr, encrypt ? const_cast<char*>(passPhrase.c_str()) : nullptr) == 1,
          "key PEM");
    id.keyPem = Drain(keyBio.get());
    Pkcs12Ptr p12(PKCS12_create(passPhrase.c_str(), "test", key, cert, nullptr, 0, 0, 0, 0, 0));
    Check(p12 != nullptr, "PKCS#12");
    BioPtr p12Bio(BIO_new(BIO_s_mem()));
    Check(i2d_PKCS12_bio(p12Bio.get(), p12.get()) == 1, "PKCS#12 DER");
    id.pkcs12 = Drain(p12Bio.get());
    return id;
}

KeyPtr ReadKey(const Identity& id, const std::string& passPhrase)
{
    BioPtr bio(BIO_new_mem_buf(id.keyPem.data(), int(id.keyPem.size())));
    // The pass phrase pointer is never null here, even for an empty phrase; with null, OpenSSL's
    // default callback would prompt on the terminal.
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(passPhrase.c_str())));
    Check(key != nullptr, "read CA key");
    return key;
}

CertPtr ReadCert(const Identity& id)
{
    BioPtr bio(BIO_new_mem_buf(id.certPem.data(), int(id.certPem.size())));
    CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    Check(cert != nullptr, "read CA cert");
    return cert;
}

}  // namespace

Identity MakeCa(const std::string& name, const std::string& passPhrase)
{
    KeyPtr key = NewKey();
    CertPtr cert = NewCert(key.get(), name, nullptr, nullptr, true);
    // The key PEM stays plain whatever the pass phrase, because MakeSigned reads it back with an
    // empty one.
    return Encode(key.get(), cert.get(), passPhrase, false);
}

Identity MakeSigned(const std::string& name, const Identity& ca, const std::string& passPhrase)
{
    KeyPtr caKey = ReadKey(ca, "");
    CertPtr caCert = ReadCert(ca);
    KeyPtr key = NewKey();
    CertPtr cert = NewCert(key.get(), name, caCert.get(), caKey.get(), false);
    return Encode(key.get(), cert.get(), passPhrase, true);
}

}  // namespace testcerts
