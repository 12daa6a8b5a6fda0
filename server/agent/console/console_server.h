// Web console: the agent's administrative web server on the HTTP engine. It shows status, connections,
// handler threads, configuration, environment and the event log, and serves the SNMP status document.
// Both agents run it; each names its own pages, texts and signature in its profile (console_profile.h).
//
// With console credentials configured every page asks for them (Basic authentication) and the console
// listens on its configured address; without them it listens on the loopback address only and says so
// in the log. A console opened only for the SNMP plug-in serves "/snmp" and nothing else.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "server/agent/console/console_profile.h"
#include "server/agent/console/console_state.h"
#include "server/base/types.h"

class WebConsole {
public:
    // The profile outlives the console (agents define theirs as constants).
    WebConsole(ConsoleAgentState& agent, const ConsoleProfile& profile) : agent_(agent), profile_(profile) {}
    ~WebConsole() { Stop(); }
    WebConsole(const WebConsole&) = delete;
    WebConsole& operator=(const WebConsole&) = delete;

    // Starts on the configured console port; when none is configured, on `port` with only "/snmp".
    // 0 when started, when there is no port, or when already running; else the engine's code.
    RESULT Start(uint16_t port);
    // Removes the engine when there is one.
    void Stop();

    ConsoleAgentState& agent() { return agent_; }
    const ConsoleProfile& profile() const { return profile_; }
    bool running() const { return engine_ != nullptr; }
    bool snmpOnly() const { return snmpOnly_; }
    bool authenticated() const { return authenticated_; }
    uint16_t port() const { return port_; }
    // True when the console answers over TLS.
    bool tls() const { return tls_; }
    // The token the console's state-changing forms carry for `user`: a keyed hash of the name under a key
    // drawn when the console starts, so it is bound to the user and to this run (see console_guard.h).
    std::string FormToken(const std::string& user) const;
    // The language module of the console's log lines (null before the first start or log line).
    MM_VOID language() const { return language_.handle; }
    // Writes message `number` of the agent's table with its arguments to the agent's event log at level 1
    // under `category`, in the console's language (made on first use). Safe from any thread.
    // `number` is a message number; promoted width, as va_start needs of the last named parameter.
    void LogMessage(const char* category, unsigned number, ...);
    // Seconds since the first "/snmp" answer (that answer itself reports 0).
    int64_t SnmpUptime();

private:
    ConsoleAgentState& agent_;
    const ConsoleProfile& profile_;
    std::mutex lock_;  // Start and Stop
    MM_VOID engine_ = nullptr;
    bool snmpOnly_ = false;
    bool authenticated_ = false;
    uint16_t port_ = 0;
    bool tls_ = false;
    std::array<unsigned char, 32> formKey_{};
    struct Language {
        std::mutex lock;  // the making of `handle`
        MM_VOID handle = nullptr;
        ~Language();
    } language_;
    // Makes the language module once; 0 when it is there.
    RESULT MakeLanguage(const std::string& code);
    std::atomic<int64_t> snmpStart_{0};
    // Console logins pass the agent's failed-login throttle.
    class ThrottleGate final : public ZdpAuthGate {
    public:
        explicit ThrottleGate(WebConsole& console) : console_(console) {}
        bool Admit(const char* user, const char* peer) override;
        void Checked(const char* user, const char* peer, int authorised) override;

    private:
        WebConsole& console_;
    } gate_{*this};
};

// The console a page handler serves: its user data, as the console registers every handler.
inline WebConsole& ConsoleOf(uintptr_t console)
{
    return *reinterpret_cast<WebConsole*>(console);
}

// The agent's one console: attach the agent state and the agent's profile before WebConsoleStart.
void WebConsoleAttach(ConsoleAgentState* agent, const ConsoleProfile* profile);
RESULT WebConsoleStart(uint16_t port);
void WebConsoleStop();
// The attached console (null before WebConsoleAttach).
WebConsole* WebConsoleInstance();
