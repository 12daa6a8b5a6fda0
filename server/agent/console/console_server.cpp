// Web console start and stop.
#include "server/agent/console/console_server.h"

#include <array>
#include <cstdarg>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <openssl/rand.h>

#include "server/agent/console/console_pages.h"
#include "server/agent/console/login_throttle.h"
#include "server/base/event_log.h"
#include "server/base/language.h"
#include "server/base/text_cipher.h"
#include "server/net/http/http_engine.h"
#include "server/net/net_result_codes.h"

namespace {

// Writes ready text at level 1 without the language module, unlike LogMessage, which looks a
// number up in the message table. Does nothing without a log.
void LogWeb(MM_VOID log, const std::string& text)
{
    if (log) ZdpLogWriteText(log, 1, "WEB", text.c_str(), 0);
}

// Console names are counted apart from users' names.
qpma::LoginThrottle::Names ConsoleNames(const char* user)
{
    // A user named admin is counted as console:admin, so failed console logins don't add to the
    // count of a mail user of that name.
    return {std::string("console:") + user};
}

// User and password from the stored credentials; both empty unless both parts are there.
void DecodeCredentials(const std::string& stored, std::string* user, std::string* password)
{
    // Both results are cleared first, so each early return below leaves them empty, which Start
    // takes as no credentials.
    user->clear();
    password->clear();
    if (stored.empty()) return;
    std::array<char, 256> plain{};
    if (DecodeDecryptAttributeSize(0, stored.c_str(), plain.data(), uint16_t(plain.size())) != 0) return;
    // The length is bounded by the buffer, so 256 characters without a terminator are not read
    // past the end.
    const std::string text(plain.data(), strnlen(plain.data(), plain.size()));
    std::memset(plain.data(), 0, plain.size());
    // Splits at the first colon, so a password may contain colons: admin:a:b gives user admin and
    // password a:b. A missing colon, an empty user or an empty password refuses the whole pair.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return;
    *user = text.substr(0, colon);
    *password = text.substr(colon + 1);
}

// The pages every full console serves alike, after the agent's own.
constexpr ConsoleRoute kSharedRoutes[] = {
    {"/csthrd", HTTPDisplayCSThreads},
    {"/settings", HTTPCallBackSettings},
    {"/server", HTTPCallDisplayMachine},
    {"/eventlog", HTTPCallBackEventLog},
    {"/cyclelog", HTTPCallBackCycleEventLog},
    {"/logsettings", HTTPCallBackChangeLogSettings},
};

}  // namespace

// Refusals are answered at once: the HTTP engine has no deferred replies.
bool WebConsole::ThrottleGate::Admit(const char* user, const char* peer)
{
    return qpma::AppLoginThrottle().Admit(ConsoleNames(user), peer).admitted;
}

// Feeds the outcome of a password check back to the throttle that Admit asks. Any nonzero result
// counts as a success; a failure is logged only when the throttle reports a lockout for it.
void WebConsole::ThrottleGate::Checked(const char* user, const char* peer, int authorised)
{
    qpma::LoginThrottle& throttle = qpma::AppLoginThrottle();
    if (authorised != 0) {
        throttle.Succeeded(ConsoleNames(user));
        return;
    }
    const auto now = qpma::LoginThrottle::Clock::now();
    if (!throttle.Failed(ConsoleNames(user), peer, now, now).lockedOut) return;
    const auto settings = throttle.Settings();
    // The arguments must match the order and types of the message's placeholders: name, seconds,
    // failures, peer. Both numbers are capped at 65535, so a lockout of 100000 seconds is logged
    // as 65535.
    console_.LogMessage("WEB", console_.profile().messages.loginLockedOut,
                 ("console user " + qpma::PrintableName(user)).c_str(),
                 unsigned(std::min<int64_t>(settings.lockout.count(), 0xFFFF)),
                 unsigned(std::min<uint32_t>(settings.lockoutFailures, 0xFFFF)), peer);
}

// Builds and starts the engine in a fixed order: port, language, credentials and address, form
// key, engine, handlers, server. The first failure ends it with its code, and engine_ stays null,
// so Start can be called again.
RESULT WebConsole::Start(uint16_t port)
{
    std::lock_guard guard(lock_);
    const ConsoleSettings settings = agent_.Settings();
    bool snmpOnly = false;
    uint16_t usePort = settings.webPort;
    if (usePort == 0) {
        usePort = port;
        snmpOnly = true;
    }
    // Having no port and already running both count as success, so a result of 0 alone doesn't
    // prove that the console listens.
    if (usePort == 0 || engine_ != nullptr) return 0;
    MM_VOID log = agent_.EventLog();
    // Made before the first message because LogMessage drops its line when the language module
    // can't be made; here the failure is returned instead.
    if (const RESULT made = MakeLanguage(settings.languageCode); made != 0) return made;
    LogMessage("WEB", profile_.messages.webStarting);

    std::string user, password;
    DecodeCredentials(settings.credentials, &user, &password);
    const bool authenticated = !user.empty();
    const MM_VOID ssl = settings.webSsl ? settings.sslKernel : nullptr;
    std::string bindAddress;
    if (!authenticated) {
        // Without credentials anyone who reaches the port could change the log settings.
        bindAddress = "127.0.0.1";
        LogWeb(log, "Web Console: no console user and password configured; answering on 127.0.0.1 only");
    } else if (settings.bindToAddress && !settings.address.empty()) {
        bindAddress = settings.address;
    }

    // A new key each start: forms of an earlier run are refused.
    if (RAND_bytes(formKey_.data(), int(formKey_.size())) != 1) return SSL_ERR_KEY;

    MM_VOID engine = nullptr;
    RESULT rc = ZdpHttpCreate(&engine, bindAddress.c_str(), usePort, 1, 20, 20, user.c_str(), password.c_str(),
                              nullptr, nullptr, profile_.signature, ssl);
    // Overwrites the local password once the engine has been created, before the result is looked
    // at, so a failed creation clears it too.
    std::fill(password.begin(), password.end(), '\0');
    if (rc != 0) return rc;
    const auto self = reinterpret_cast<uintptr_t>(this);
    // The gate is a member of the console, and the destructor stops the engine before members are
    // destroyed, so the engine never outlives it.
    if (authenticated) rc = ZdpHttpSetAuthGate(engine, &gate_);
    if (rc == 0)
        rc = ZdpHttpRegisterURIHandler(engine, HTTPCallBackDefault, self, nullptr, ZDPHTTP_URI_DEFAULT);
    if (!snmpOnly) {
        // The agent's own routes are registered before the shared ones. After a failure the
        // remaining registrations are skipped, so rc keeps the first error.
        for (const std::span<const ConsoleRoute> routes : {profile_.routes, std::span<const ConsoleRoute>(kSharedRoutes)}) {
            for (const ConsoleRoute& route : routes) {
                if (rc == 0) rc = ZdpHttpRegisterURIHandler(engine, route.handler, self, route.path, 0);
            }
        }
    }
    if (rc == 0) rc = ZdpHttpRegisterURIHandler(engine, profile_.snmp, self, "/snmp", 0);
    // These are set before the server starts, because a request may arrive at once and the default
    // page reads snmpOnly_ to choose its answer.
    snmpOnly_ = snmpOnly;
    authenticated_ = authenticated;
    tls_ = ssl != nullptr;
    port_ = usePort;
    if (rc == 0) rc = ZdpHttpServerStart(engine, 1, 0, profile_.threadName);
    if (rc != 0) {
        ZdpHttpCleanup(&engine);
        return rc;
    }
    // Published only after a successful start, as running() and the check for a second Start go by
    // this pointer.
    engine_ = engine;
    return 0;
}

// Does nothing when no engine exists, so it may be called repeatedly and again by the destructor.
// Port, TLS and the other status fields keep the values of the last start.
void WebConsole::Stop()
{
    std::lock_guard guard(lock_);
    if (engine_ != nullptr) ZdpHttpCleanup(&engine_);
    engine_ = nullptr;
}

// Runs after the console's destructor body has stopped the engine, so page handlers are done with
// the module by then.
WebConsole::Language::~Language()
{
    ZdpLangDestroy(&handle);
}

// A module that exists is kept whatever the code, so a changed language setting has no effect on
// this console object. The lock is separate from lock_ because Start logs while holding lock_, and
// that mutex can't be taken twice.
RESULT WebConsole::MakeLanguage(const std::string& code)
{
    std::lock_guard guard(language_.lock);
    if (language_.handle != nullptr) return 0;
    return ZdpLangCreate(code.c_str(), 0, 0, 0, 0, 0, &language_.handle, profile_.messageTable());
}

void WebConsole::LogMessage(const char* category, unsigned number, ...)
{
    MM_VOID log = agent_.EventLog();
    if (log == nullptr || MakeLanguage(agent_.Settings().languageCode) != 0) return;
    va_list args;
    va_start(args, number);
    ZdpLogWriteMessageV(log, 1, category, language_.handle, static_cast<uint16_t>(number), args);
    va_end(args);
}

// The first caller swaps 0 for the current time and gets 0. For later callers the exchange fails
// and loads the stored time into expected: first answer at 1000, a call at 1060 returns 60.
// Neither Start nor Stop resets it.
int64_t WebConsole::SnmpUptime()
{
    const int64_t now = std::time(nullptr);
    int64_t expected = 0;
    if (snmpStart_.compare_exchange_strong(expected, now)) return 0;
    return now - expected;
}

namespace {

struct ProcessConsole {
    std::mutex lock;
    std::unique_ptr<WebConsole> console;
};

// Created on the first call, which C++ makes safe between threads, so no static initialisation
// order matters.
ProcessConsole& Process()
{
    static ProcessConsole process;
    return process;
}

}  // namespace

// Replacing the console destroys the previous one, whose destructor stops its engine. A null agent
// or profile just detaches. The agent must outlive the console, which keeps a reference to it.
void WebConsoleAttach(ConsoleAgentState* agent, const ConsoleProfile* profile)
{
    ProcessConsole& process = Process();
    std::lock_guard guard(process.lock);
    process.console = agent && profile ? std::make_unique<WebConsole>(*agent, *profile) : nullptr;
}

// Returns 0 when nothing is attached, the same value as a successful start.
RESULT WebConsoleStart(uint16_t port)
{
    WebConsole* console = WebConsoleInstance();
    return console ? console->Start(port) : 0;
}

void WebConsoleStop()
{
    if (WebConsole* console = WebConsoleInstance()) console->Stop();
}

// The pointer is borrowed: the process object keeps ownership, and the next WebConsoleAttach ends
// its life. The lock covers only the reading of the pointer.
WebConsole* WebConsoleInstance()
{
    ProcessConsole& process = Process();
    std::lock_guard guard(process.lock);
    return process.console.get();
}
