// Test helpers for the web console and SNMP: an agent state whose values the test sets, a free port,
// an HTTP client over the real HTTP client of the network library, and an XML well-formedness check.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "server/agent/console/console_server.h"
#include "server/agent/console/console_state.h"
#include "server/base/tests/temp_folder.h"
#include "server/net/http/http_engine.h"
#include "tests/fixtures/ports/free_port.h"

namespace consoletest {

class FakeAgent : public ConsoleAgentState {
public:
    std::mutex lock;
    ConsoleSettings settings;
    ConsoleCounters counters;
    ConsoleTcpStatus tcp;
    std::vector<ConsoleThread> threads;
    std::vector<ConsoleSession> sessions;
    ConsoleDirectoryStatus directory;
    ConsoleArchiveStatus archive;
    MM_VOID log = nullptr;
    std::atomic<int> cycled{0};
    std::atomic<int> settingsChanged{0};

    ConsoleSettings Settings() override { std::lock_guard g(lock); return settings; }
    ConsoleCounters Counters() override { std::lock_guard g(lock); return counters; }
    ConsoleTcpStatus Tcp() override { std::lock_guard g(lock); return tcp; }
    std::vector<ConsoleThread> Threads() override { std::lock_guard g(lock); return threads; }
    std::vector<ConsoleSession> Sessions(uint32_t offset, uint32_t count, bool* more) override
    {
        std::lock_guard g(lock);
        std::vector<ConsoleSession> page;
        for (size_t i = offset; i < sessions.size() && page.size() < count; ++i) page.push_back(sessions[i]);
        *more = offset + page.size() < sessions.size();
        return page;
    }
    uint32_t CurrentConferences() override { return 3; }
    ConsoleDirectoryStatus Directory() override { std::lock_guard g(lock); return directory; }
    ConsoleArchiveStatus Archive() override { std::lock_guard g(lock); return archive; }
    std::time_t StartTime() override { return std::time(nullptr) - (2 * 86400 + 3 * 3600 + 4 * 60 + 5); }
    MM_VOID EventLog() override { return log; }
    void LogCycled() override { ++cycled; }
    void LogSettingsChanged() override { ++settingsChanged; }
    std::string OsDescription() override { return "Test OS <1.0>"; }
};

// Stored console credentials (text-cipher form, key 0) of "user:password".
std::string StoredCredentials(const std::string& plain);

// An agent state with an event log (file prefix `logPrefix`) in a private folder and a console of
// `profile` on a free port, asking for `credentials` ("user:password"; empty: none), over TLS when asked.
struct ConsoleFixture {
    TempFolder folder;
    FakeAgent agent;
    WebConsole console;
    MM_VOID ssl = nullptr;

    ConsoleFixture(const ConsoleProfile& profile, const char* logPrefix, const std::string& credentials, bool tls);
    ~ConsoleFixture();
    uint16_t port() const { return agent.settings.webPort; }
    // The log's text, once it is in the current log file.
    std::string LogText();
};

// The SNMP plug-in's registration port on 127.0.0.1: records every request it receives ("[xml]" appended
// when it asked for XML) and answers 200.
class PluginFixture {
public:
    explicit PluginFixture(uint16_t port = 0);
    ~PluginFixture();
    uint16_t port() const { return port_; }
    std::vector<std::string> Requests();

private:
    static uint32_t Record(HTTPCONTEXT_ENG* context, uintptr_t self);
    MM_VOID engine_ = nullptr;
    uint16_t port_ = 0;
    std::mutex lock_;
    std::vector<std::string> requests_;
};

// A port of 127.0.0.1 reserved for this process.
using qptest::FreePort;

struct Reply {
    RESULT status = 0;
    std::string body;
};

// One request ("GET /path" or "POST /path" with a form body) over plain HTTP or TLS; `xml` adds
// "Accept: text/xml"; `authorization` is user:password for Basic authentication (empty: none); `headers`
// are further header lines, each ended by CR LF.
Reply Request(uint16_t port, const std::string& method, const std::string& path, bool xml = false,
              const std::string& authorization = "", bool tls = false, const std::string& body = "",
              const std::string& headers = "");

// The form token in a console page (the value of its hidden FormToken field), or "".
std::string FormTokenOf(const std::string& page);

// True when the text is well-formed XML (of the kind the agent writes); the reason goes to *error otherwise.
bool XmlParses(const std::string& text, std::string* error);

// The value attribute of element `name` in a flat document, or "(missing)".
std::string ValueOf(const std::string& xml, const std::string& name);

}  // namespace consoletest
