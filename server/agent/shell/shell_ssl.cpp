// The shared SSL set-up.
#include "server/agent/shell/shell_ssl.h"

#include <string>

#include "server/agent/shell/agent_shell.h"
#include "server/agent/shell/shell_messages.h"
#include "server/agent/shell/shell_switches.h"
#include "server/base/files.h"
#include "server/base/text_cipher.h"
#include "server/net/net_result_codes.h"
#include "server/net/ssl/ssl_wrapper.h"

namespace {

// Checks the configured certificate and key files, deciphers the key password and loads all three
// into an SSL kernel that the caller holds through a pointer. Failures after the no-certificate
// check go through Fail, which logs the message, builds a report from the general failure line,
// the specific cause and the file name, and hands the code back to be returned. ShellStopSsl ends
// a running kernel and also clears up after a failed load.
RESULT Fail(uint16_t message, RESULT code, const char* detail)
{
    AppLogMessage(1, nullptr, message, code);
    char text[1024];
    AppFormat(text, sizeof text, AppShellProfile().numbers.sslFailure, unsigned(code));
    std::string report = text;
    char cause[512];
    AppFormat(cause, sizeof cause, message, unsigned(code));
    if (cause[0] != '\0') report += std::string("\n\n") + cause;
    if (detail != nullptr && *detail != '\0') report += std::string("\n") + detail;
    AppReportError(1, report.c_str(), 0, nullptr);
    return code;
}

}  // namespace

RESULT ShellStartSsl(const ShellSslSettings& s, MM_VOID* kernel)
{
    const AgentShellMessages& n = AppShellProfile().numbers;
    // The certificate decides, not the switch: with one configured the kernel is made even when
    // s.enabled is false.
    if (s.certFile == nullptr || s.certFile[0] == '\0') {
        // With SSL on and nothing to load the port would answer in clear text or not at all: refuse to start.
        if (s.enabled) {
            AppLogFormat(1, nullptr, n.sslNoCertificate);
            char text[512];
            AppFormat(text, sizeof text, n.sslNoCertificate);
            char head[256];
            AppFormat(head, sizeof head, n.sslFailure, unsigned(SSL_ERR_NO_CERTIFICATE));
            AppReportError(1, (std::string(head) + "\n\n" + text).c_str(), 0, nullptr);
            return SSL_ERR_NO_CERTIFICATE;
        }
        // *kernel is left untouched here, so it must be null on entry for a later ShellStopSsl to
        // skip it.
        return 0;
    }
    const char* keyFile = s.keyFile != nullptr ? s.keyFile : "";
    if (KtrioExist(s.certFile) != 0) return Fail(n.sslCertificate, 0x8209, s.certFile);
    if (keyFile[0] != '\0' && KtrioExist(keyFile) != 0) return Fail(n.sslKey, 0x8209, keyFile);
    char password[256] = {};
    if (s.keyCredentials != nullptr && s.keyCredentials[0] != '\0')
        DecodeDecryptAttributeSize(0, s.keyCredentials, password, sizeof password);
    RESULT rc = SSLInit(kernel);
    if (rc == 0) {
        if (s.handshakeTimeout != -1) SSLSetHandshakeTimeout(*kernel, uint16_t(s.handshakeTimeout));
        rc = SSLLoad_iopath(*kernel, keyFile[0] != '\0' ? keyFile : nullptr, s.certFile,
                            password[0] != '\0' ? password : nullptr);
    }
    // Wiped before either return, so that the clear password is gone from this buffer on success
    // and failure alike.
    ShellWipe(password, sizeof password);
    if (rc == 0) return 0;
    ShellStopSsl(kernel);
    return Fail(n.sslDisabled, rc, keyFile);
}

void ShellStopSsl(MM_VOID* kernel)
{
    if (*kernel != nullptr) SSLCleanup(kernel);
}
