// Shared helpers of the HTTP tests (see http_test_util.h).
#include "server/net/tests/http_test_util.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "server/net/ssl/ssl_wrapper.h"
#include "server/net/tests/test_certificates.h"

// Supplies what an HTTP test needs around it: an engine to talk to, a raw client and outside
// programs. The TestEngine constructor creates and configures the engine, and Start then opens it
// and learns the port that a test hands to Exchange. Exchange brings up its own client kernel and
// leaves reading the reply to ReadToEnd. Run waits for a command and returns its output, while
// ChildProcess keeps one running until scope end and WaitForPort polls until a port answers.
extern char** environ;

namespace httptest {
namespace {

const testcerts::Identity& ServerIdentity()
{
    // Built once, on first use, so the key and the certificate written by separate calls belong
    // together. The "pw" must stay equal to the one given to ZdpHttpSSLConfigure.
    static const testcerts::Identity id =
        testcerts::MakeSigned("127.0.0.1", testcerts::MakeCa("HTTP Test CA"), "pw");
    return id;
}

}  // namespace

// The name travels as an integer and is cast back to a pointer, so the registered text must
// outlive the engine; string literals do.
uint32_t RecordingHandler(HTTPCONTEXT_ENG* context, uintptr_t name)
{
    ZdpHtmlSprintf(context, "%s|%s|%s", reinterpret_cast<const char*>(name), context->uriRest.c_str(),
                   context->query.c_str());
    return 0;
}

TestEngine::TestEngine(const EngineOptions& options)
{
    startResult_ = ZdpHttpCreate(&engine_, "127.0.0.1", 0, 1, options.dataTimeout, options.threadLimit,
                                 options.user.c_str(), options.password.c_str(), options.authCallback,
                                 options.uploadFolder.empty() ? nullptr : options.uploadFolder.c_str(),
                                 "Quillpost-MA 1.0.0", nullptr);
    if (startResult_ != 0) return;
    if (options.bodyLimit != 0) ZdpHttpSetBodyLimit(engine_, options.bodyLimit);
    ZdpHttpRegisterURIHandler(engine_, &RecordingHandler, reinterpret_cast<uintptr_t>("root"), "/", 1);
    ZdpHttpRegisterURIHandler(engine_, &RecordingHandler, reinterpret_cast<uintptr_t>("home"), "/home", 0);
    ZdpHttpRegisterURIHandler(engine_, &RecordingHandler, reinterpret_cast<uintptr_t>("default"), nullptr,
                              ZDPHTTP_URI_DEFAULT);
    if (options.tls) {
        // Process id plus object address keep the folders of engines alive at the same time apart,
        // also across parallel test processes.
        folder_ =
            (std::filesystem::temp_directory_path() / ("qp-http-" + std::to_string(getpid()) + "-" +
                                                       std::to_string(reinterpret_cast<uintptr_t>(this))))
                .string();
        std::filesystem::create_directories(folder_);
        // The temporary stream closes at the end of the statement, so both files are complete
        // before the engine gets their paths.
        std::ofstream(folder_ + "/key.pem") << ServerIdentity().keyPem;
        std::ofstream(folder_ + "/cert.pem") << ServerIdentity().certPem;
        // Reuses startResult_, so a failed TLS setup makes Start return early just as a failed
        // create does.
        startResult_ = ZdpHttpSSLConfigure(engine_, (folder_ + "/key.pem").c_str(),
                                           (folder_ + "/cert.pem").c_str(), "pw");
    }
}

RESULT TestEngine::Start()
{
    if (startResult_ != 0) return startResult_;
    startResult_ = ZdpHttpServerStart(engine_, 1, 0, nullptr);
    ZdpHttpGetStatistics(engine_, nullptr, nullptr, &port_);
    return startResult_;
}

TestEngine::~TestEngine()
{
    if (engine_ != nullptr) ZdpHttpCleanup(&engine_);
    if (!folder_.empty()) {
        // With an error_code, file errors are not thrown, which inside a destructor would end the
        // program.
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

std::string Exchange(uint16_t port, const std::string& request, bool tls)
{
    MM_VOID kernel = nullptr;
    if (svTcpLoad(nullptr, 0, &kernel) != 0) return {};
    std::string reply;
    MM_VOID ssl = nullptr;
    if (tls && (ZdpHttpMakeTempSSL(&ssl) != 0 || SSLEnable(ssl, kernel) != 0)) {
        svTcpUnload(&kernel);
        return {};
    }
    SV_SOCKET socket{};
    if (svTcpClientOpen(kernel, "127.0.0.1", port, 5, 15, 0, &socket) == 0) {
        if (!tls || SSLStart_Client(&socket) == 0) {
            int32_t count = 0;
            // A write the server cut short (it answered early) still leaves its reply to read.
            svTcpWrite(&socket, request.data(), int32_t(request.size()), &count);
            reply = ReadToEnd(&socket);
        }
        svTcpClientClose(&socket);
    }
    if (ssl != nullptr) ZdpHttpRemoveSSL(kernel);
    svTcpUnload(&kernel);
    return reply;
}

// A failed read and a closed connection both end the loop, and the text gathered so far is
// returned either way.
std::string ReadToEnd(SV_SOCKET* socket)
{
    std::string text;
    char buffer[4096];
    int32_t count = 0;
    while (svTcpRead(socket, buffer, sizeof buffer, &count) == 0 && count > 0)
        text.append(buffer, size_t(count));
    return text;
}

std::string Run(const std::vector<std::string>& arguments, int* exitCode)
{
    std::string command;
    for (const auto& argument : arguments) {
        command += "'";
        // Within single quotes the shell takes everything literally except the quote itself, so
        // that one closes, adds an escaped quote and reopens: it's becomes 'it'\''s'.
        for (char c : argument)
            command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "' ";
    }
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        // Output is read to its end first, so the command cannot block on a full pipe while pclose
        // waits. Without a normal exit the code is -1.
        const int status = pclose(pipe);
        if (exitCode != nullptr) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return output;
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const std::string& folder)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess()
{
    // A failed spawn leaves -1, and kill with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

bool WaitForPort(uint16_t port)
{
    // 150 pauses of 100 ms make the 15 s; the checks themselves add to that.
    for (int i = 0; i < 150; ++i) {
        if (svTcpCheckPort(nullptr, "127.0.0.1", port) == 1) return true;
        usleep(100 * 1000);
    }
    return false;
}

}  // namespace httptest
