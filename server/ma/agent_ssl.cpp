// The client/server port's SSL kernel.
#include "server/ma/agent_ssl.h"

#include <string>

#include "server/base/files.h"
#include "server/base/text_cipher.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/net/net_result_codes.h"
#include "server/net/ssl_wrapper.h"

namespace {

RESULT Fail(uint16_t message, RESULT code, const char* detail)
{
    AppLogMessage(1, nullptr, message, code);
    char text[1024];
    AppFormat(text, sizeof text, MSG_SSL_FAILURE, unsigned(code));
    std::string report = text;
    char cause[512];
    AppFormat(cause, sizeof cause, message, unsigned(code));
    if (cause[0] != '\0') report += std::string("\n\n") + cause;
    if (detail != nullptr && *detail != '\0') report += std::string("\n") + detail;
    AppReportError(1, report.c_str(), 0, nullptr);
    return code;
}

}  // namespace

RESULT AppStartSSL()
{
    const auto& s = *AppGetSettings();
    auto* data = AppGetData();
    if (s.certFile[0] == '\0') {
        // With SSL on and nothing to load every request would only be redirected: refuse to start.
        if (s.ssl != 0) {
            AppLogFormat(1, nullptr, MSG_SSL_NO_CERTIFICATE);
            char text[512];
            AppFormat(text, sizeof text, MSG_SSL_NO_CERTIFICATE);
            char head[256];
            AppFormat(head, sizeof head, MSG_SSL_FAILURE, unsigned(SSL_ERR_NO_CERTIFICATE));
            AppReportError(1, (std::string(head) + "\n\n" + text).c_str(), 0, nullptr);
            return SSL_ERR_NO_CERTIFICATE;
        }
        return 0;
    }
    if (KtrioExist(s.certFile) != 0) return Fail(MSG_SSL_CERT, 0x8209, s.certFile);
    if (s.keyFile[0] != '\0' && KtrioExist(s.keyFile) != 0) return Fail(MSG_SSL_KEY, 0x8209, s.keyFile);
    char password[256] = {};
    if (s.keyCredentials[0] != '\0') DecodeDecryptAttributeSize(0, s.keyCredentials, password, sizeof password);
    RESULT rc = SSLInit(&data->sslKernel);
    if (rc == 0) {
        if (AppGetSwitches()->sslTimeout != -1)
            SSLSetHandshakeTimeout(data->sslKernel, uint16_t(AppGetSwitches()->sslTimeout));
        rc = SSLLoad_iopath(data->sslKernel, s.keyFile[0] != '\0' ? s.keyFile : nullptr, s.certFile,
                            password[0] != '\0' ? password : nullptr);
    }
    volatile char* wipe = password;
    for (size_t i = 0; i < sizeof password; ++i) wipe[i] = 0;
    if (rc == 0) return 0;
    if (data->sslKernel != nullptr) SSLCleanup(&data->sslKernel);
    return Fail(MSG_SSL_DISABLED, rc, s.keyFile);
}

void AppStopSSL()
{
    if (AppGetData()->sslKernel != nullptr) SSLCleanup(&AppGetData()->sslKernel);
}
