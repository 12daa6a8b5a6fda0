// SSL wrapper internals shared by its source files: owners for OpenSSL objects, context creation, a
// socket's session with its locks and stream operations, and the operations tables.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "server/net/ssl/ssl_wrapper.h"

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
// A socket's TLS session. socket->ssl stays the OpenSSL object (callers may ask it about the peer); the
// session it belongs to is its application data. One thread may read while any number of others
// write: every OpenSSL call on `ssl` holds `call`, and only for that call, because the socket stream under
// it never blocks and waits for the peer happen outside the lock. A writer holds `writer` for its whole
// write, so a record it leaves half-sent is finished by the same write and not overtaken by another's.
struct Session {
    SessionPtr ssl;
    std::mutex call;
    std::mutex writer;
    intptr_t descriptor = -1;
    // Guarded by `call`. A session that reads ahead (the accepted sessions of the TCP agent, see
    // SSLAcceptStep) takes from the socket more than the record it decrypts; a read that found it needed
    // more from the socket leaves at most part of a record buffered, which Pending does not count.
    bool readAhead = false;
    bool needsSocket = false;
    // Guarded by `call`: when the bytes of the session's last read from the socket reached this host
    // (microseconds since 1970), for a socket whose receive times the system keeps; else 0.
    int64_t receivedUs = 0;
};
using SessionOwner = std::unique_ptr<Session>;

// A session of `context` bound to the socket `descriptor`; null when OpenSSL cannot make one.
SessionOwner NewSession(SSL_CTX* context, intptr_t descriptor);
// The session an OpenSSL object made by NewSession belongs to (socket->ssl); null for null.
Session* SessionOf(void* ssl);
// Waits up to `timeoutMs` for the socket to become ready for what the failed call `reason`
// (SSL_ERROR_WANT_READ / SSL_ERROR_WANT_WRITE) needs: 1 ready, 0 time-out, -1 the wait failed.
int WaitForStream(const Session& session, int reason, int64_t timeoutMs);
// The stream operations on a socket's session, given socket->ssl as in the operations tables: bytes moved, 0
// when the peer closed, or -1 with the socket error set like recv/send (would-block after a stalled peer,
// reset).
// Pending: the decrypted bytes ready to read; for a session that reads ahead, at least 1 also while whole
// records it read from the socket wait undecrypted (the socket will not report them again).
int Pending(void* session);
int Read(void* session, void* buffer, int size);
int ReadNow(void* session, void* buffer, int size);  // never waits for the peer
int Peek(void* session, void* buffer, int size);
int Write(void* session, const void* data, int length);
int WriteNow(void* session, const void* data, int length);  // never waits for the peer
// Session::receivedUs of the session of socket->ssl; 0 for none.
int64_t ReceivedAt(void* session);
// Sends the closing alert when the socket takes it at once (never waits) and frees the session.
void CloseSession(SessionOwner session);

// The wrapper's operations and the subset the socket layer routes socket I/O through.
const SSL_OPERATIONS* Operations();
const SV_SSL_OPERATIONS* SocketOperations();

}  // namespace sslw
