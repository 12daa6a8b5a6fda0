// SSL identity: the program's certificate and private key, from PEM or PKCS#12 data in memory, installed
// in both contexts so that the same identity is presented when accepting and when connecting.
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstring>

#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/net/ssl/ssl_internal.h"

using namespace sslw;

namespace {

// Hands the pass phrase to OpenSSL; it is never copied anywhere else.
int PassPhraseCallback(char* buffer, int size, int /*writing*/, void* user)
{
    const char* passPhrase = static_cast<const char*>(user);
    // Returning 0 supplies no pass phrase, so an encrypted key fails to load. Without a callback
    // OpenSSL would prompt on the terminal.
    if (passPhrase == nullptr || buffer == nullptr || size <= 0) return 0;
    // One byte is kept for the terminator: a phrase of 10 characters in a buffer of 8 gives 7
    // characters and returns 7.
    const int length = static_cast<int>(std::min<size_t>(std::strlen(passPhrase), size_t(size - 1)));
    std::memcpy(buffer, passPhrase, size_t(length));
    buffer[length] = '\0';
    return length;
}

// A PEM stream of one piece of data: PKCS#12 (DER) converted to PEM text (key unencrypted, certificate),
// or the data itself as PEM when it is not PKCS#12.
RESULT PemStream(const void* data, uint32_t length, const char* passPhrase, BioPtr* out)
{
    // OpenSSL takes the length as an int, and a negative one would make it measure the data as a C
    // string.
    if (length > uint32_t(INT32_MAX)) return SSL_ERR_STREAM;
    BioPtr raw(BIO_new_mem_buf(data, int(length)));
    if (!raw) return SSL_ERR_STREAM;
    Pkcs12Ptr p12(d2i_PKCS12_bio(raw.get(), nullptr));
    if (!p12) {
        ERR_clear_error();
        // The attempt above has consumed bytes of `raw`, so the PEM reading starts on a new
        // stream. That stream reads the caller's memory in place, so the data must outlive it.
        BioPtr pem(BIO_new_mem_buf(data, int(length)));
        if (!pem) return SSL_ERR_STREAM;
        *out = std::move(pem);
        return QP_OK;
    }
    // PKCS12_parse would also refuse a wrong pass phrase; checking the MAC first gives that case
    // its own result code, apart from damaged contents.
    if (PKCS12_verify_mac(p12.get(), passPhrase, -1) != 1) {
        ERR_clear_error();
        return SSL_ERR_PKCS12_MAC;
    }
    EVP_PKEY* keyRaw = nullptr;
    X509* certRaw = nullptr;
    const int parsed = PKCS12_parse(p12.get(), passPhrase, &keyRaw, &certRaw, nullptr);
    // The owners take both pointers before the result is checked, so each return below frees them.
    KeyPtr key(keyRaw);
    CertPtr cert(certRaw);
    if (parsed != 1) {
        ERR_clear_error();
        return SSL_ERR_CERTIFICATE;
    }
    BioPtr pem(BIO_new(BIO_s_mem()));
    if (!pem) return SSL_ERR_STREAM;
    // A PKCS#12 file may lack either part. The missing one is left out here, and Install reports
    // it when it finds no such block in the PEM text.
    if ((key && PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) ||
        (cert && PEM_write_bio_X509(pem.get(), cert.get()) != 1)) {
        ERR_clear_error();
        return SSL_ERR_CERTIFICATE;
    }
    *out = std::move(pem);
    return QP_OK;
}

// Key and certificate come from separate streams, each read from its start. The PEM readers skip
// blocks of other kinds, so in a combined file the two may stand in either order. Only the first
// certificate is read, so the program's own has to precede any others.
RESULT Install(SSL_KERNEL* k, BIO* keyStream, BIO* certStream, const char* passPhrase)
{
    // The contexts take their own references, so the key and certificate held here are released on
    // return.
    KeyPtr key(
        PEM_read_bio_PrivateKey(keyStream, nullptr, &PassPhraseCallback, const_cast<char*>(passPhrase)));
    if (!key || SSL_CTX_use_PrivateKey(k->serverContext, key.get()) != 1 ||
        SSL_CTX_use_PrivateKey(k->clientContext, key.get()) != 1)
        return SSL_ERR_KEY;
    CertPtr cert(PEM_read_bio_X509(certStream, nullptr, nullptr, nullptr));
    if (!cert || SSL_CTX_use_certificate(k->serverContext, cert.get()) != 1 ||
        SSL_CTX_use_certificate(k->clientContext, cert.get()) != 1)
        return SSL_ERR_CERTIFICATE;
    if (SSL_CTX_check_private_key(k->serverContext) != 1 || SSL_CTX_check_private_key(k->clientContext) != 1)
        return SSL_ERR_KEY_MISMATCH;
    // Set last, once the pair matches in both contexts; SSLIsValid reports this value.
    k->loaded = 1;
    return QP_OK;
}

}  // namespace

RESULT SSLLoad_mem(MM_VOID sslKernel, const void* key, uint32_t keyLength, const void* certificate,
                   uint32_t certificateLength, const char* passPhrase)
{
    if (certificate == nullptr || certificateLength == 0) return SSL_ERR_NO_CERTIFICATE;
    KtrmmLockGuard<SSL_KERNEL> k(sslKernel);
    if (k.get() == nullptr) return KTRMM_ERR_MEMORY;
    BioPtr certStream;
    RESULT rc = PemStream(certificate, certificateLength, passPhrase, &certStream);
    if (rc != QP_OK) return rc;
    BioPtr keyStream;
    if (key != nullptr && keyLength != 0) {
        rc = PemStream(key, keyLength, passPhrase, &keyStream);
    } else {
        // No separate key was given, so it is looked for in the certificate data. A second stream
        // is needed because reading the certificate moves the first one past blocks it skips.
        rc = PemStream(certificate, certificateLength, passPhrase, &keyStream);
    }
    if (rc != QP_OK) return rc;
    rc = Install(k.get(), keyStream.get(), certStream.get(), passPhrase);
    // Install returns its failures without clearing OpenSSL's queue, so it is emptied here for the
    // thread's next OpenSSL call.
    ERR_clear_error();
    return rc;
}

RESULT SSLLoad_hmem(MM_VOID sslKernel, MM_VOID key, MM_VOID certificate, const char* passPhrase)
{
    if (certificate == nullptr) return SSL_ERR_NO_CERTIFICATE;
    // The guards keep the blocks locked until SSLLoad_mem returns, because its streams may read
    // them in place.
    KtrmmLockGuard<const char> cert(certificate);
    if (cert.get() == nullptr) return KTRMM_ERR_MEMORY;
    if (key == nullptr)
        return SSLLoad_mem(sslKernel, nullptr, 0, cert.get(), KtrmmSize(certificate), passPhrase);
    KtrmmLockGuard<const char> keyData(key);
    if (keyData.get() == nullptr) return KTRMM_ERR_MEMORY;
    return SSLLoad_mem(sslKernel, keyData.get(), KtrmmSize(key), cert.get(), KtrmmSize(certificate),
                       passPhrase);
}
