// Test fixtures for TLS over the socket layer: a socket-layer kernel with an attached SSL kernel, and a
// guard that closes a socket (and its session) at scope end.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "server/net/ssl/ssl_wrapper.h"
#include "server/net/tests/test_certificates.h"

namespace testcerts {

// One socket-layer kernel with an attached SSL kernel; both removed at scope end.
struct TlsKernel {
    MM_VOID socketKernel = nullptr;
    MM_VOID sslKernel = nullptr;

    TlsKernel()
    {
        EXPECT_EQ(svTcpLoad(nullptr, 0, &socketKernel), 0);
        EXPECT_EQ(SSLInit(&sslKernel), 0);
        EXPECT_EQ(SSLEnable(sslKernel, socketKernel), 0);
    }
    ~TlsKernel()
    {
        MM_VOID previous = nullptr;
        SSLDisable(&previous, socketKernel);
        EXPECT_EQ(previous, sslKernel);
        SSLCleanup(&sslKernel);
        svTcpUnload(&socketKernel);
    }
    TlsKernel(const TlsKernel&) = delete;
    TlsKernel& operator=(const TlsKernel&) = delete;

    RESULT Load(const Identity& id, const std::string& pass)
    {
        return SSLLoad_mem(sslKernel, id.keyPem.data(), uint32_t(id.keyPem.size()), id.certPem.data(),
                           uint32_t(id.certPem.size()), pass.c_str());
    }
};

// Closes the socket at scope end when it is still open.
struct Closer {
    SV_SOCKET* socket;
    ~Closer()
    {
        if (socket->descriptor != -1) svTcpClientClose(socket);
    }
};

}  // namespace testcerts
