// Load program for the TCP agent framework: starts an echo service on the framework in a child process
// (plain or TLS, on 127.0.0.1), opens N client connections to it, keeps one request in flight on every
// connection for a while and reports echo requests per second, p50/p99 latency and the service's memory
// per idle connection (its RSS growth over the connections divided by their number).
//
// Usage: tcp_load [--connections 100,1000,5000] [--modes plain,tls] [--seconds 5] [--payload 64]
//                 [--handlers 15] [--idle 0] [--threads 8]
// --idle M opens M more connections that stay silent during the load (the framework holds both).
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_util.h"
#include "server/net/ssl/ssl_wrapper.h"
#include "server/net/tcp_agent/tcp_agent.h"
#include "server/net/tests/tcp_echo_protocol.h"
#include "server/net/tests/test_certificates.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each pair of a mode and a connection count is one run with its own service process. handlers
// goes to the service, threads sets the client threads on this side.
struct Config {
    std::vector<int> connections{100, 1000, 5000};
    std::vector<std::string> modes{"plain", "tls"};
    int seconds = 5;
    int payload = 64;
    int handlers = 15;
    int idle = 0;
    int threads = 8;
};

using loadutil::LoadAverage;
using loadutil::ParseList;
using loadutil::RaiseFileLimit;

long RssKb(pid_t pid)
{
    return loadutil::StatusKb(pid);
}

// ---- The service (child process) --------------------------------------------------------------------------

[[noreturn]] void Serve(bool tls, int handlers, int tableSize, const testcerts::Identity& id, int portPipe,
                        int controlPipe)
{
    MM_VOID kernel = nullptr;
    MM_VOID ssl = nullptr;
    svTcpLoad(nullptr, 0, &kernel);
    // The probe socket is bound only to learn a port number, then closed so that TcpAStart can
    // bind that port itself.
    SV_SOCKET probe;
    svTcpSrvrBind(kernel, 0, "127.0.0.1", &probe, 0);
    const uint16_t port = probe.port;
    svTcpClientClose(&probe);
    // The options are all set before TcpAStart, which starts the service with them.
    TcpASetOption(TCPA_OPT_HANDLERS, uintptr_t(handlers));
    TcpASetOption(TCPA_OPT_TABLE_SIZE, uintptr_t(tableSize));
    TcpASetOption(TCPA_OPT_SKIP_PORT_CHECK, 1);
    if (tls) {
        SSLInit(&ssl);
        SSLLoad_mem(ssl, id.keyPem.data(), uint32_t(id.keyPem.size()), id.certPem.data(),
                    uint32_t(id.certPem.size()), nullptr);
        TcpASetOption(TCPA_OPT_SSL_KERNEL, reinterpret_cast<uintptr_t>(ssl));
        TcpASetOption(TCPA_OPT_SSL_ON, 1);
    }
    echo::SetSslService(tls);
    const RESULT rc = TcpAStart(kernel, nullptr, "127.0.0.1", port, 5, 30, &echo::Callback);
    // Port 0 tells the parent that the start failed; RunOne then gives up on this run.
    const uint32_t answer = rc == 0 ? port : 0;
    if (write(portPipe, &answer, sizeof answer) != sizeof answer) _exit(2);
    char byte = 0;
    // Blocks until the parent closes its end of the pipe, when read returns 0. No byte needs to be
    // sent, and the service also stops if the parent dies.
    while (read(controlPipe, &byte, 1) > 0) {
    }
    uintptr_t refused = 0;
    TcpAGetOption(TCPA_GET_REFUSED, &refused);
    if (refused != 0) std::fprintf(stderr, "service: %lu connections refused\n", static_cast<unsigned long>(refused));
    TcpAStop();
    if (ssl != nullptr) SSLCleanup(&ssl);
    svTcpUnload(&kernel);
    // _exit skips the stdio flush. The child holds a copy of the parent's unwritten output, such
    // as the table header, and a normal exit could print it twice.
    _exit(rc == 0 ? 0 : 1);
}

// ---- The clients ------------------------------------------------------------------------------------------

struct Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    std::vector<uint8_t> in;
    size_t have = 0;
    Clock::time_point sent;
};

// Four bytes of payload length, highest byte first, then the payload. A payload of 300 gives 0, 0,
// 1, 44 (256 + 44) and a frame of 304 bytes.
struct Frame {
    std::vector<uint8_t> bytes;
    explicit Frame(int payload) : bytes(4 + size_t(payload), 'x')
    {
        const auto n = uint32_t(payload);
        bytes[0] = uint8_t(n >> 24);
        bytes[1] = uint8_t(n >> 16);
        bytes[2] = uint8_t(n >> 8);
        bytes[3] = uint8_t(n);
    }
};

// Returns only when all is written or the connection failed. On a non-blocking socket it retries
// at once instead of waiting in epoll, which costs processor time but keeps a frame from being
// left half sent.
bool WriteAll(Connection& c, const std::vector<uint8_t>& data)
{
    size_t done = 0;
    while (done < data.size()) {
        int n = 0;
        if (c.ssl != nullptr) {
            n = SSL_write(c.ssl, data.data() + done, int(data.size() - done));
            if (n <= 0) {
                const int e = SSL_get_error(c.ssl, n);
                // OpenSSL wants a write repeated with the same data; done has not moved, so the
                // next pass makes the same call.
                if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) continue;
                return false;
            }
        } else {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; the signal
            // would end the whole program.
            n = int(send(c.fd, data.data() + done, data.size() - done, MSG_NOSIGNAL));
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) return false;
        }
        done += size_t(n);
    }
    return true;
}

// Reads what is there; 1 when the reply is complete, 0 when more is to come, -1 on failure.
int ReadSome(Connection& c)
{
    // Reads on until the reply is full or the socket has nothing more. Partial data stays in the
    // buffer, and the next call continues at have.
    for (;;) {
        int n = 0;
        if (c.ssl != nullptr) {
            n = SSL_read(c.ssl, c.in.data() + c.have, int(c.in.size() - c.have));
            if (n <= 0) {
                const int e = SSL_get_error(c.ssl, n);
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
                return -1;
            }
        } else {
            n = int(recv(c.fd, c.in.data() + c.have, c.in.size() - c.have, 0));
            if (n < 0 && errno == EAGAIN) return 0;
            // A result of 0 means the service closed the connection, which is a failure here
            // because a reply is still due.
            if (n <= 0) return -1;
        }
        c.have += size_t(n);
        // The echo is as long as the request, so a full buffer is a full reply. With one request
        // in flight nothing of a later reply can follow, and have can go back to 0.
        if (c.have == c.in.size()) {
            c.have = 0;
            return 1;
        }
    }
}

// Connects and makes the first round trip on a blocking socket, then switches to non-blocking for
// the epoll loop. What it opened before a failure stays in c, and Close releases it later.
bool Open(Connection& c, uint16_t port, SSL_CTX* context, const Frame& frame)
{
    c.fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
    int one = 1;
    // Sends small frames at once; otherwise the kernel could hold them back and the wait would
    // show up as latency.
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (context != nullptr) {
        c.ssl = SSL_new(context);
        SSL_set_fd(c.ssl, c.fd);
        if (SSL_connect(c.ssl) != 1) return false;
    }
    c.in.resize(frame.bytes.size());
    // One round trip before the next connection: the service has entered this one.
    if (!WriteAll(c, frame.bytes)) return false;
    int r = 0;
    while ((r = ReadSome(c)) == 0) {
    }
    if (r < 0) return false;
    fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    return true;
}

// Works on a half-opened connection and may be called twice, since each handle is released only if
// set and then cleared. SSL_free does not close a descriptor given by SSL_set_fd, so that is done
// separately.
void Close(Connection& c)
{
    if (c.ssl != nullptr) SSL_free(c.ssl);
    if (c.fd != -1) close(c.fd);
    c.ssl = nullptr;
    c.fd = -1;
}

struct Result {
    double requestsPerSecond = 0;
    double p50Ms = 0, p99Ms = 0;
    long rssPerConnectionBytes = 0;
    uint64_t errors = 0;
};

// Starts the service, opens all connections, measures its memory while they are silent, then loads
// the active ones and stops the service. Returns early with zero figures if the pipes or the
// service fail.
Result RunOne(const Config& config, int connections, bool tls, const testcerts::Identity& id)
{
    Result result;
    int portPipe[2], controlPipe[2];
    if (pipe(portPipe) != 0 || pipe(controlPipe) != 0) return result;
    // Forked before this run creates its client threads, because a child forked from a threaded
    // process may safely do very little.
    const pid_t child = fork();
    if (child == 0) {
        close(portPipe[0]);
        // The child must give up its own copy of the write end, or its read on the control pipe
        // would never see the end.
        close(controlPipe[1]);
        // The table gets 64 places more than the connections: 1000 active and 500 idle give 1564.
        Serve(tls, config.handlers, connections + config.idle + 64, id, portPipe[1], controlPipe[0]);
    }
    // With this end closed here, a child that dies before reporting makes the read below return 0
    // instead of blocking.
    close(portPipe[1]);
    close(controlPipe[0]);
    uint32_t port = 0;
    if (read(portPipe[0], &port, sizeof port) != sizeof port || port == 0) {
        std::fprintf(stderr, "the service did not start\n");
        close(controlPipe[1]);
        waitpid(child, nullptr, 0);
        result.errors = 1;
        return result;
    }
    // Stays null for a plain run, and Open takes a null context to mean no TLS.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(tls ? SSL_CTX_new(TLS_client_method()) : nullptr,
                                                              &SSL_CTX_free);
    if (context) SSL_CTX_set_mode(context.get(), SSL_MODE_RELEASE_BUFFERS);
    const Frame frame(config.payload);
    const int total = connections + config.idle;
    std::vector<Connection> all(static_cast<size_t>(total));
    std::atomic<uint64_t> errors{0};
    // The baseline is taken with the service running and no client connected, so that its fixed
    // memory drops out of the difference.
    const long rssBefore = RssKb(child);
    {
        std::vector<std::thread> openers;
        for (int t = 0; t < config.threads; ++t) {
            openers.emplace_back([&, t] {
                // Thread t takes every connection whose index leaves t when divided by the thread
                // count: with 8 threads, thread 3 opens 3, 11, 19 and so on. No two threads touch
                // the same element.
                for (int i = t; i < total; i += config.threads)
                    if (!Open(all[size_t(i)], uint16_t(port), context.get(), frame)) errors++;
            });
        }
        for (auto& o : openers)
            o.join();
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long rssIdle = RssKb(child);
    // Idle connections count as well, since they are open too. Growth of 10000 KB over 1000
    // connections gives 10240 bytes each; the maximum avoids a division by zero.
    result.rssPerConnectionBytes = (rssIdle - rssBefore) * 1024 / std::max(total, 1);

    // Load: every active connection keeps one request in flight.
    std::atomic<bool> stop{false};
    // One list per thread, so recording needs no lock; they are merged after the threads have been
    // joined.
    std::vector<std::vector<uint32_t>> latencies(size_t(config.threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < config.threads; ++t) {
        workers.emplace_back([&, t] {
            auto& mine = latencies[size_t(t)];
            mine.reserve(1 << 20);
            const int ep = epoll_create1(0);
            // Stops at connections, so the ones after it stay silent: with 100 active and 50 idle,
            // 100 to 149 get no request.
            for (int i = t; i < connections; i += config.threads) {
                Connection& c = all[size_t(i)];
                if (c.fd == -1) continue;
                // epoll hands this pointer back with each event. It stays valid because the vector
                // is not resized after its creation.
                epoll_event ev{EPOLLIN, {.ptr = &c}};
                epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
                c.sent = Clock::now();
                if (!WriteAll(c, frame.bytes)) errors++;
            }
            epoll_event events[256];
            while (!stop.load(std::memory_order_relaxed)) {
                // The timeout of 50 ms lets the thread notice stop even when no reply arrives.
                const int n = epoll_wait(ep, events, 256, 50);
                for (int k = 0; k < n; ++k) {
                    auto& c = *static_cast<Connection*>(events[k].data.ptr);
                    for (;;) {
                        const int r = ReadSome(c);
                        if (r < 0) {
                            errors++;
                            // Without the removal a closed socket would be reported as readable on
                            // every pass. The descriptor itself stays open until Close.
                            epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                            break;
                        }
                        if (r == 0) break;
                        const auto now = Clock::now();
                        mine.push_back(uint32_t(
                            std::chrono::duration_cast<std::chrono::microseconds>(now - c.sent).count()));
                        // The next request is timed from the arrival of this reply, so the time
                        // spent writing it belongs to its latency.
                        c.sent = now;
                        if (!WriteAll(c, frame.bytes)) errors++;
                        // Bytes that OpenSSL has already taken in no longer make the socket
                        // readable, so they must be read before waiting again. For a plain socket
                        // epoll reports leftover bytes by itself.
                        if (c.ssl == nullptr || SSL_pending(c.ssl) == 0) break;
                    }
                }
            }
            close(ep);
        });
    }
    const auto began = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(config.seconds));
    stop = true;
    // Divides by the time measured, since the sleep may last longer than asked.
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    for (auto& w : workers)
        w.join();
    std::vector<uint32_t> merged;
    for (auto& l : latencies)
        merged.insert(merged.end(), l.begin(), l.end());
    result.requestsPerSecond = double(merged.size()) / elapsed;
    if (!merged.empty()) {
        // Picks the value at position (n - 1) * q, rounded down: of 101 samples the median is the
        // one at index 50. nth_element reorders the list, which does not matter to the next call.
        // Microseconds become milliseconds.
        auto at = [&](double q) {
            auto nth = merged.begin() + long(double(merged.size() - 1) * q);
            std::nth_element(merged.begin(), nth, merged.end());
            return double(*nth) / 1000.0;
        };
        result.p50Ms = at(0.50);
        result.p99Ms = at(0.99);
    }
    for (auto& c : all)
        Close(c);
    // This ends the service's wait and lets it shut down; waiting for the child before this would
    // block for good.
    close(controlPipe[1]);
    int status = 0;
    waitpid(child, &status, 0);
    // A service that ended by a signal or with a nonzero code adds one error, so a crash marks the
    // run as failed even if every request succeeded.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) errors++;
    result.errors = errors.load();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    Config config;
    // Flags come in pairs with their values, so the loop moves by two and does not look at a last
    // flag without a value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--connections") config.connections = ParseList(value);
        else if (flag == "--modes") {
            config.modes.clear();
            std::stringstream in(value);
            std::string m;
            while (std::getline(in, m, ','))
                config.modes.push_back(m);
        } else if (flag == "--seconds") config.seconds = std::atoi(value);
        else if (flag == "--payload") config.payload = std::atoi(value);
        else if (flag == "--handlers") config.handlers = std::atoi(value);
        else if (flag == "--idle") config.idle = std::atoi(value);
        else if (flag == "--threads") config.threads = std::max(1, std::atoi(value));
        else {
            std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    // Done before the first fork, because a child process inherits the limits of its parent.
    RaiseFileLimit();
    // The certificate is made once and shared by all runs, so its cost falls outside the
    // measurements.
    const testcerts::Identity ca = testcerts::MakeCa("Load CA");
    const testcerts::Identity id = testcerts::MakeSigned("127.0.0.1", ca);
    std::printf("%-6s %7s %6s %12s %9s %9s %14s %7s  %s\n", "mode", "conns", "idle", "requests/s", "p50 ms",
                "p99 ms", "idle B/conn", "errors", "load average");
    int failures = 0;
    for (const std::string& mode : config.modes) {
        for (const int n : config.connections) {
            // Any mode other than "tls" runs without encryption.
            const Result r = RunOne(config, n, mode == "tls", id);
            std::printf("%-6s %7d %6d %12.0f %9.2f %9.2f %14ld %7llu  %s\n", mode.c_str(), n, config.idle,
                        r.requestsPerSecond, r.p50Ms, r.p99Ms, r.rssPerConnectionBytes,
                        static_cast<unsigned long long>(r.errors), LoadAverage().c_str());
            // Shows each row as soon as its run ends, and leaves nothing in the buffer for the
            // next child to copy.
            std::fflush(stdout);
            if (r.errors != 0) ++failures;
        }
    }
    // One run with errors is enough for exit code 1, though the remaining runs still take place;
    // an unknown flag gives 2.
    return failures == 0 ? 0 : 1;
}
