// The transfer link's kernels.
#include "server/agent/mtp/mtp_link.h"

#include "server/net/net_result_codes.h"
#include "server/net/ssl/ssl_wrapper.h"

Mtp::~Mtp()
{
    MTPLinkClose(this);
}

// On failure the code of svTcpLoad is passed on and no callback is installed. A null `retry` is
// allowed and skips that step.
RESULT MTPLinkOpen(Mtp* link, SV_RETRY_FUNC retry, uintptr_t value)
{
    if (link == nullptr) return 3;
    if (const RESULT rc = svTcpLoad(nullptr, 0, &link->socketKernel); rc != 0) return rc;
    if (retry != nullptr) svTcpSetRetryFunc(link->socketKernel, retry, value);
    return 0;
}

RESULT MTPLinkEnableSSL(Mtp* link, const std::string& trustedCertificates)
{
    if (link == nullptr || link->socketKernel == nullptr) return 3;
    // The client kernel is made once, so a second call, perhaps with other certificates, works on
    // the same one.
    if (link->sslKernel == nullptr)
        if (const RESULT rc = SSLInit(&link->sslKernel); rc != 0) return rc;
    if (!trustedCertificates.empty()) {
        if (const RESULT rc = SSLSetVerifyCA(link->sslKernel, trustedCertificates.c_str()); rc != 0) return rc;
        // Set only once the certificates are loaded. From then on Connect refuses a plain
        // connection; while it is false StartTls refuses a TLS one.
        link->verifyPeer = true;
    }
    if (const RESULT rc = SSLEnable(link->sslKernel, link->socketKernel); rc != 0) return rc;
    // Set last, because Connect offers TLS in its hello from this flag. If SSLEnable fails after
    // certificates were loaded, `ssl` stays false with `verifyPeer` true, and Connect fails rather
    // than sending in plain.
    link->ssl = true;
    return 0;
}

RESULT MTPLinkLoadIdentity(Mtp* link, const char* keyFile, const char* certificateFile, const char* passPhrase)
{
    if (link == nullptr || link->sslKernel == nullptr) return 3;
    const bool separateKey = keyFile != nullptr && keyFile[0] != '\0';
    return SSLLoad_iopath(link->sslKernel, separateKey ? keyFile : nullptr, certificateFile, passPhrase);
}

RESULT MTPLinkClose(Mtp* link)
{
    if (link == nullptr) return 3;
    if (link->socketKernel != nullptr && link->sslKernel != nullptr) {
        // The SSL layer is detached while both kernels still exist, then each is freed; `previous`
        // only receives the old value and is dropped.
        MM_VOID previous = nullptr;
        SSLDisable(&previous, link->socketKernel);
    }
    if (link->sslKernel != nullptr) SSLCleanup(&link->sslKernel);
    if (link->socketKernel != nullptr) svTcpUnload(&link->socketKernel);
    link->ssl = false;
    link->verifyPeer = false;
    return 0;
}

void AppMTPRetryFunc(uintptr_t context, uint32_t* code)
{
    const auto* link = reinterpret_cast<const Mtp*>(context);
    // A connect abandoned at shutdown reads as a failed connect.
    if (link != nullptr && code != nullptr && link->abort.load() != 0) *code = SVTCP_ERR_CONNECT;
}
