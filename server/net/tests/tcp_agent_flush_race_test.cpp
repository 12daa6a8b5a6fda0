// Output written to a TCP agent connection from other threads (TcpAFlushConnection) while the client's own
// requests give it turns that write the same queue: every frame arrives whole and each writer's in order,
// over a real socket on 127.0.0.1. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/base/event_log.h"
#include "server/base/memory_manager.h"
#include "server/net/tcp_agent/tcp_agent.h"
#include "tests/fixtures/frames/numbered_frames.h"
#include "tests/fixtures/ports/free_port.h"

namespace {

std::mutex g_lock;
std::string g_output;  // what waits for the one connection
std::atomic<uint64_t> g_token{0};
std::atomic<bool> g_named{false};

// Writes what waits without waiting for the peer; under g_lock, as every writer of the queue.
RESULT WriteWaiting(SV_SOCKET* socket, bool* more)
{
    std::lock_guard lock(g_lock);
    size_t written = 0;
    const RESULT rc = TcpAWriteAvailable(socket, g_output.data(), g_output.size(), &written);
    g_output.erase(0, written);
    *more = !g_output.empty();
    return rc;
}

uint32_t Turn(TCPA_REQUEST* request)
{
    if (request->closed != 0) {
        request->closed = 0;
        return 0;
    }
    KtrmmLockGuard<SV_SOCKET> socket(request->connection);
    if (!socket) return TCPA_RESULT_NOT_SOCKET;
    std::string input;
    const RESULT read = TcpAReadAvailable(socket.get(), &input, 4096);
    bool more = false;
    const RESULT rc = WriteWaiting(socket.get(), &more);
    request->wantWrite = more ? 1 : 0;
    g_token = request->token;
    g_named = true;
    return rc != 0 ? rc : read;
}

RESULT Flush(void* /*context*/, MM_VOID connection, bool* more)
{
    KtrmmLockGuard<SV_SOCKET> socket(connection);
    if (!socket) return TCPA_RESULT_NOT_SOCKET;
    return WriteWaiting(socket.get(), more);
}

void Quiet(const char*) {}

TEST(TcpAgentFlushRace, FlushedFramesAndTurnsArriveWholeAndInOrder)
{
    MM_VOID log = nullptr;
    MM_VOID kernel = nullptr;
    ASSERT_EQ(ZdpLogOpen(&log, "/tmp", 0, "tcpaflush", 1, 1, nullptr, 1, 0, nullptr, 0, &Quiet), 0);
    ASSERT_EQ(svTcpLoad(nullptr, 0, &kernel), 0);
    const uint16_t port = qptest::FreePort();
    EXPECT_EQ(TcpASetOption(TCPA_OPT_LOG, reinterpret_cast<uintptr_t>(log)), 0);
    EXPECT_EQ(TcpASetOption(TCPA_OPT_HANDLERS, 3), 0);
    ASSERT_EQ(TcpAStart(kernel, nullptr, "127.0.0.1", port, 2, 10, &Turn), 0);

    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(send(client, "x", 1, 0), 1);  // a first turn names the connection
    for (int i = 0; i < 1500 && !g_named; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(g_named);

    constexpr int kWriters = 3, kEach = 2000, kPokes = 300;
    const size_t frameSize = qptest::NumberedFrame('a', 0).size();
    const size_t expected = frameSize * kWriters * kEach;
    std::string received;
    std::thread reader([&] {
        std::string buffer(65536, '\0');
        timeval wait{10, 0};  // bounded: a lost frame ends the read instead of hanging the test
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        while (received.size() < expected) {
            const ssize_t n = recv(client, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            received.append(buffer.data(), size_t(n));
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([w] {
            for (int i = 0; i < kEach; ++i) {
                {
                    std::lock_guard lock(g_lock);
                    g_output += qptest::NumberedFrame(char('a' + w), i);
                }
                TcpAFlushConnection(g_token.load(), &Flush, nullptr);
            }
        });
    }
    // Requests meanwhile: turns that write the same queue.
    for (int i = 0; i < kPokes; ++i) {
        EXPECT_EQ(send(client, "y", 1, 0), 1);
        std::this_thread::yield();
    }
    for (auto& t : writers) t.join();
    reader.join();
    ASSERT_EQ(received.size(), expected);
    std::map<char, int> next = qptest::CountFramesInOrder(received);
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[char('a' + w)], kEach);
    close(client);
    EXPECT_EQ(TcpAStop(), 0);
    svTcpUnload(&kernel);
    ZdpLogClose(&log);
}

}  // namespace
