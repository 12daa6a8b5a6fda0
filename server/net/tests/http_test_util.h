// Shared helpers of the HTTP tests: an engine on a free port of 127.0.0.1 with recording handlers, raw
// exchanges over plain or TLS sockets, and foreign programs (curl, python3) run with bounded waits and
// stopped by their PID.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "server/base/types.h"
#include "server/net/http/http_engine.h"
#include "tests/fixtures/ports/free_port.h"

namespace httptest {

// Options of a test engine.
struct EngineOptions {
    std::string user{};
    std::string password{};
    ZDP_AUTH_CALLBACK authCallback = nullptr;
    std::string uploadFolder{};
    int32_t dataTimeout = 10;
    uint32_t threadLimit = 0;
    uint32_t bodyLimit = 0;  // 0: the default
    bool tls = false;        // load a test identity from files and turn SSL on
};

// What a recording handler saw, written back as the reply body: "name|uriRest|query".
uint32_t RecordingHandler(HTTPCONTEXT_ENG* context, uintptr_t name);

// An engine listening on a free port with "/" and "/home" (and the default handler) recording; cleaned up
// at scope end.
class TestEngine {
  public:
    explicit TestEngine(const EngineOptions& options = {});
    ~TestEngine();
    TestEngine(const TestEngine&) = delete;
    TestEngine& operator=(const TestEngine&) = delete;
    MM_VOID handle() const { return engine_; }
    uint16_t port() const { return port_; }
    RESULT startResult() const { return startResult_; }
    // Registers more handlers before Start.
    RESULT Start();

  private:
    MM_VOID engine_ = nullptr;
    uint16_t port_ = 0;
    RESULT startResult_ = 0;
    std::string folder_;
};

// Connects to 127.0.0.1:port (over TLS with a temporary client identity when `tls`), sends `request` and
// reads until the peer closes or 15 s pass without data. Empty on connect failure.
std::string Exchange(uint16_t port, const std::string& request, bool tls = false);

// Reads from the socket until the peer closes or a read fails.
std::string ReadToEnd(SV_SOCKET* socket);

// Runs a program with arguments and returns its standard output (the program is bounded by its own
// arguments, e.g. curl --max-time).
std::string Run(const std::vector<std::string>& arguments, int* exitCode = nullptr);

// A child process started with its arguments and stopped (SIGTERM, then waited for) at scope end.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& arguments, const std::string& folder = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// A port of 127.0.0.1 reserved for this process.
using qptest::FreePort;
// Waits up to 15 s until 127.0.0.1:port accepts connections.
bool WaitForPort(uint16_t port);

}  // namespace httptest
