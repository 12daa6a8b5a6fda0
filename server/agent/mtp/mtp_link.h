// The transfer link: the socket-layer kernel the sender's connections use, the link's name, and the TLS
// set-up for connections to the archive agent (a client kernel of its own that checks the receiver's
// certificate against the trusted certificates). One per agent, made when the transfer starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "server/base/types.h"
#include "server/net/socket/socket.h"

struct Mtp {
    Mtp() = default;
    ~Mtp();
    Mtp(const Mtp&) = delete;
    Mtp& operator=(const Mtp&) = delete;

    MM_VOID socketKernel = nullptr;
    MM_VOID sslKernel = nullptr;       // our own client kernel, attached to socketKernel
    std::string name;                  // up to 251 characters; the agent's is empty
    bool ssl = false;                  // TLS is wanted on connections
    bool verifyPeer = false;           // trusted certificates are installed on sslKernel
    std::atomic<uint32_t> abort{0};    // set at shutdown: a connect in progress gives up
};

// Loads the socket kernel and installs the retry callback (`value` is handed to it).
RESULT MTPLinkOpen(Mtp* link, SV_RETRY_FUNC retry, uintptr_t value);
// Turns TLS on for the link's connections. `trustedCertificates` names a PEM file of the certificates
// trusted for the archive agent; without one no TLS connection can be made (the receiver could not be
// checked). 0, or the SSL layer's error.
RESULT MTPLinkEnableSSL(Mtp* link, const std::string& trustedCertificates);
// Gives the link's TLS connections the agent's own certificate and key (PEM or PKCS#12 files; the key may
// be in the certificate file, `passPhrase` may be null), so a receiver that checks its peers accepts it.
// Call after MTPLinkEnableSSL. 0, or the SSL layer's error.
RESULT MTPLinkLoadIdentity(Mtp* link, const char* keyFile, const char* certificateFile, const char* passPhrase);
// Detaches and frees the SSL kernel and unloads the socket kernel. Connections must be closed.
RESULT MTPLinkClose(Mtp* link);
// The socket layer's retry callback: `context` is the link; a set abort flag abandons the connect.
void AppMTPRetryFunc(uintptr_t context, uint32_t* code);
