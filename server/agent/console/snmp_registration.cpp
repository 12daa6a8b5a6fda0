// SNMP registration and removal.
#include "server/agent/console/snmp_registration.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>

#include "server/base/event_log.h"
#include "server/base/switch_parser.h"
#include "server/base/system_paths.h"
#include "server/base/url_form.h"
#include "server/net/http/http_engine.h"
#include "server/net/socket/socket.h"

namespace {

void LogSnmp(MM_VOID log, const std::string& text)
{
    if (log) ZdpLogWriteText(log, 1, "SMP", text.c_str(), 0);
}

// Pads to at least four digits: 503 becomes "0x01F7".
std::string Hex(RESULT code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(code));
    return text;
}

// One GET to the plug-in on 127.0.0.1; 0 for 200 or 204.
RESULT SendToPlugin(uint16_t daemonPort, const std::string& path, int sslChannel)
{
    MM_VOID kernel = nullptr;
    if (RESULT rc = svTcpLoad(nullptr, 0, &kernel)) return rc;
    const std::string request = "GET " + path + " HTTP/1.0\r\nAccept: text/xml\r\n\r\n";
    HTTPCONTEXT_ENG reply;  // the reply body is not looked at, so not kept
    const RESULT status = ZdpHttpClientGetWebPageConnect(kernel, &reply, "127.0.0.1", daemonPort, request.data(),
                                                         uint32_t(request.size()), sslChannel);
    // Both releases run whatever the request returned, and the SSL part goes first because it
    // still needs the kernel handle that svTcpUnload takes.
    ZdpHttpRemoveSSL(kernel);
    svTcpUnload(&kernel);
    return status == 200 || status == 204 ? 0 : status;
}

}  // namespace

std::string SnmpOptionsPath()
{
    return QpSystemPath(SNMP_OPTIONS_FILE);
}

RESULT SnmpSendTrapRequest(uint16_t daemonPort, uint16_t webPort, const char* credentials, int ssl, int sslChannel,
                           const char* agentType)
{
    if (daemonPort == 0) return 0;
    // For AGENT_QPMA on web port 8080 without SSL this gives
    // "/snmptrap?agenttype=AGENT_QPMA&port=8080&ssl=0".
    std::string path = std::string("/snmptrap?agenttype=") + agentType + "&port=" + std::to_string(webPort) +
                       "&ssl=" + std::to_string(ssl ? 1 : 0);
    // Encoded so that a character such as "&" in the credentials cannot end the parameter early.
    if (credentials && *credentials) path += "&parm1=" + UrlFormEncode(credentials);
    return SendToPlugin(daemonPort, path, sslChannel);
}

RESULT SnmpSendRemoveRequest(uint16_t daemonPort, uint16_t webPort, int sslChannel, const char* agentType)
{
    if (daemonPort == 0) return 0;
    return SendToPlugin(daemonPort,
                        std::string("/snmptrap?agenttype=") + agentType + "&port=" + std::to_string(webPort) +
                            "&op=remove",
                        sslChannel);
}

SnmpRegistration::SnmpRegistration(ConsoleAgentState& agent, WebConsole& console, std::string optionsPath,
                                   std::chrono::milliseconds retryInterval)
    : agent_(agent), console_(console), optionsPath_(std::move(optionsPath)), retryInterval_(retryInterval)
{
}

// Stops and joins the retry thread, which uses this object's members, but sends no removal
// request; that is left to Unregister. The join is made without the lock, since the thread must
// take it to see stopping_.
SnmpRegistration::~SnmpRegistration()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (retry_.joinable()) retry_.join();
}

RESULT SnmpRegistration::Register()
{
    const ConsoleSettings settings = agent_.Settings();
    if (!settings.useSnmp) return 0;
    MM_VOID log = agent_.EventLog();
    console_.LogMessage("SMP", console_.profile().messages.snmpStarting);

    uint16_t daemonPort = 0xFFFF, maPort = 0, aaPort = 0, pollSeconds = 0;
    const std::string_view fallbackOption = console_.profile().fallbackPortOption;
    char certFile[257] = {}, keyFile[257] = {}, keyPassword[257] = {}, mibDir[257] = {};
    const ZDP_SWITCH table[] = {
        {"daemonPort", ZDP_SWITCH_WORD_ZERO, &daemonPort, 0},
        {"maPort", ZDP_SWITCH_WORD_ZERO, &maPort, 0},
        {"aaPort", ZDP_SWITCH_WORD_ZERO, &aaPort, 0},
        {"certfile", ZDP_SWITCH_TEXT, certFile, sizeof certFile},
        {"keyfile", ZDP_SWITCH_TEXT, keyFile, sizeof keyFile},
        {"keypassword", ZDP_SWITCH_TEXT, keyPassword, sizeof keyPassword},
        {"mibdir", ZDP_SWITCH_TEXT, mibDir, sizeof mibDir},
        {"pollsecs", ZDP_SWITCH_WORD_ZERO, &pollSeconds, 0},
        {nullptr, 0, nullptr, 0},
    };
    uint32_t help = 0;
    char errorText[ZDP_ARG_SIZE] = {};
    const RESULT parsed = _ReadConfigFile(optionsPath_.c_str(), errorText, &help, nullptr, table, 1);
    // The request goes over SSL only when the certificate, the key and the key password are all
    // given; one missing means a plain request.
    const bool sslChannel = certFile[0] && keyFile[0] && keyPassword[0];
    // The password is needed only for the test above, so the buffer is cleared before any return.
    std::fill(std::begin(keyPassword), std::end(keyPassword), '\0');
    if (parsed != 0) return parsed;
    // The preset 0xFFFF and an explicit 0 both mean that there is no plug-in to register with,
    // which is not an error.
    if (daemonPort == 0xFFFF || daemonPort == 0) return 0;

    if (settings.webPort == 0) {
        // Any profile option other than "aaPort" selects maPort.
        const uint16_t fallbackPort = fallbackOption == "aaPort" ? aaPort : maPort;
        if (fallbackPort == 0) return SNMP_ERR_NO_CONSOLE_PORT;
        if (RESULT rc = console_.Start(fallbackPort)) {
            console_.LogMessage("WEB", console_.profile().messages.webFailed, unsigned(rc));
            return rc;
        }
    }
    {
        // Stored under the lock before SendRegister, which takes its own copies, as does each
        // later repeat on the retry thread.
        std::lock_guard guard(lock_);
        daemonPort_ = daemonPort;
        sslChannel_ = sslChannel ? 1 : 0;
    }
    const RESULT rc = SendRegister();
    if (rc != 0)
        LogSnmp(log, "SNMP registration failed " + Hex(rc) + "; retrying every " +
                         std::to_string(std::max<int64_t>(1, retryInterval_.count() / 1000)) + " seconds");
    std::lock_guard guard(lock_);
    // Started after a success as well as a failure, because the registration is also refreshed.
    // The joinable test keeps a second Register from starting another thread, and after Unregister
    // none is started.
    if (!retry_.joinable() && !stopping_) retry_ = std::thread([this] { RetryLoop(); });
    return rc;
}

RESULT SnmpRegistration::SendRegister()
{
    // Read anew on each call, so a repeat carries the credentials and SSL setting of that moment.
    const ConsoleSettings settings = agent_.Settings();
    uint16_t daemonPort = 0;
    int sslChannel = 0;
    {
        // Held only for the copies: the request may take long, and registered() or Unregister
        // should not wait for it here.
        std::lock_guard guard(lock_);
        daemonPort = daemonPort_;
        sslChannel = sslChannel_;
    }
    const int ssl = settings.webSsl && settings.sslKernel != nullptr ? 1 : 0;
    const RESULT rc = SnmpSendTrapRequest(daemonPort, console_.port(), settings.credentials.c_str(), ssl, sslChannel,
                                          console_.profile().agentType);
    // A later failure leaves registeredPort_ as it was, so a plug-in that once accepted the agent
    // is still sent the removal request.
    if (rc == 0) {
        std::lock_guard guard(lock_);
        registeredPort_ = daemonPort;
    }
    return rc;
}

void SnmpRegistration::RetryLoop()
{
    std::unique_lock guard(lock_);
    // If the first attempt in Register failed, the first success here is logged. After that only a
    // change from failing to working is: results of failure, 0, 0 give one line.
    bool failing = registeredPort_ == 0;
    while (!stopping_) {
        // Returns at once when stopping_ is set, even if that happened before the wait began;
        // otherwise a full interval passes.
        if (wake_.wait_for(guard, retryInterval_, [this] { return stopping_; })) return;
        // SendRegister locks lock_ itself, and the mutex is not recursive, so it must be free
        // during the call.
        guard.unlock();
        const RESULT rc = SendRegister();
        if (rc == 0 && failing) LogSnmp(agent_.EventLog(), "SNMP registration succeeded");
        failing = rc != 0;
        guard.lock();
    }
}

void SnmpRegistration::Unregister()
{
    if (!agent_.Settings().useSnmp) return;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined before the port is read: a registration still under way could otherwise reach the
    // plug-in after the removal and list the agent again.
    if (retry_.joinable()) retry_.join();
    uint16_t port = 0;
    int sslChannel = 0;
    {
        std::lock_guard guard(lock_);
        port = registeredPort_;
        sslChannel = sslChannel_;
        // Cleared so that a second call finds 0 and sends nothing.
        registeredPort_ = 0;
    }
    // No registration ever succeeded, so there is nothing to withdraw.
    if (port == 0) return;
    console_.LogMessage("SMP", console_.profile().messages.snmpStopping);
    SnmpSendRemoveRequest(port, console_.port(), sslChannel, console_.profile().agentType);
}

bool SnmpRegistration::registered() const
{
    std::lock_guard guard(lock_);
    return registeredPort_ != 0;
}

namespace {

std::unique_ptr<SnmpRegistration>& ProcessRegistration()
{
    static std::unique_ptr<SnmpRegistration> registration;
    return registration;
}

}  // namespace

RESULT WebConsoleAndSnmpStart(ConsoleAgentState& agent, const ConsoleProfile& profile)
{
    WebConsoleAttach(&agent, &profile);
    WebConsole& console = *WebConsoleInstance();
    // The console starts before the registration is built, since Register may start it again on
    // the fallback port and SendRegister announces its port.
    if (RESULT rc = console.Start(0); rc != 0) {
        console.LogMessage("WEB", profile.messages.webFailed, unsigned(rc));
        return rc;
    }
    auto& registration = ProcessRegistration();
    registration = std::make_unique<SnmpRegistration>(agent, console, SnmpOptionsPath());
    if (RESULT rc = registration->Register(); rc != 0)
        console.LogMessage("SMP", profile.messages.snmpFailed, unsigned(rc));
    return 0;
}

void WebConsoleAndSnmpStop()
{
    auto& registration = ProcessRegistration();
    // Unregister asks the console for its port and log messages, and the registration holds
    // references to console and agent, so it is ended and destroyed before the console stops and
    // is detached.
    if (registration) registration->Unregister();
    registration.reset();
    WebConsoleStop();
    WebConsoleAttach(nullptr, nullptr);
}
