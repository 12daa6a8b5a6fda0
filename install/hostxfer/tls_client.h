// The client TLS context of the HTTP engine. Servers are verified against the Windows root store plus
// the PEM file that the system settings file names as "tls.cafile" (when it does): chain, validity and
// host name. The library presents no client identity. Made by HttpConnect, freed by HttpDisconnect; used
// from the caller's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

struct SslContextFree {
    void operator()(ssl_ctx_st* context) const;
};
using XferSslContext = std::unique_ptr<ssl_ctx_st, SslContextFree>;

struct SslFree {
    void operator()(ssl_st* session) const;
};
using XferSslSession = std::unique_ptr<ssl_st, SslFree>;

// A context for TLS 1.2 and later that verifies servers as above; null when OpenSSL cannot make one.
XferSslContext MakeClientContext();

// A session on the connected socket for `host` (sent as server name unless it is an address; the
// certificate must name it). Runs the handshake; null when it fails or does not verify.
XferSslSession StartClientSession(ssl_ctx_st* context, uintptr_t socket, const std::string& host);
