// Client output queues under concurrent use, over a real socket pair: threads pushing event frames while a
// holder takes turns that reply and send, with a reader on the other end (every frame arrives whole, each
// thread's in order); a login refusal the deferred-reply timer queues while earlier output still waits for
// room (it follows that output whole); and a receiver that never reads, whose queue is cut off at the
// limit once. Also run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "server/agent/console/deferred_replies.h"
#include "server/agent/wire/client_output.h"
#include "server/net/socket/socket.h"
#include "tests/fixtures/frames/numbered_frames.h"

namespace {

using qpma::ClientOutput;
using qpma::ClientOutputs;
using qpma::OutputState;

// A connected pair of stream sockets: the agent's end as an SV_SOCKET, the client's as a descriptor.
struct SocketPair {
    SocketPair()
    {
        int fds[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        agent.descriptor = fds[0];
        agent.kernel = &kernel;  // a socket the layer writes to has a kernel (a queue past its flush size writes)
        client = fds[1];
    }
    ~SocketPair()
    {
        if (agent.descriptor != -1) close(int(agent.descriptor));
        if (client != -1) close(client);
    }
    SV_KERNEL kernel;  // no log, no SSL: a plain socket
    SV_SOCKET agent;
    int client = -1;
};

TEST(ClientOutputConcurrency, PushedFramesAndRepliesArriveWholeAndInOrder)
{
    SocketPair pair;
    ClientOutputs outputs;
    int dummy = 0;
    const MM_VOID connection = &dummy;
    constexpr int kPushers = 3, kEach = 3000, kTurns = 1500;
    const size_t frameSize = qptest::NumberedFrame('a', 0).size();
    const size_t expected = frameSize * (kPushers * kEach + kTurns + 3);

    std::string received;
    std::thread reader([&] {
        std::string buffer(65536, '\0');
        while (received.size() < expected) {
            const ssize_t n = read(pair.client, buffer.data(), buffer.size());
            if (n <= 0) break;
            received.append(buffer.data(), size_t(n));
        }
    });
    // The first turn makes the queue, as a connection's first request does.
    std::shared_ptr<ClientOutput> first = outputs.BeginTurn(connection, 7, "127.0.0.1");
    bool more = false;
    ASSERT_EQ(first->Send(&pair.agent, &more), 0);
    {
        // Between turns nobody holds the connection: a pushed frame asks for a turn.
        const std::string frame = qptest::NumberedFrame('w', 0);
        bool wake = false;
        ASSERT_EQ(first->Push(frame.data(), frame.size(), &wake), OutputState::kQueued);
        EXPECT_TRUE(wake);
        // Another before that turn: the connection has had its wake.
        const std::string again = qptest::NumberedFrame('w', 1);
        ASSERT_EQ(first->Push(again.data(), again.size(), &wake), OutputState::kQueued);
        EXPECT_FALSE(wake);
        // While a handler holds it, its turn sends what is pushed: no wake.
        std::shared_ptr<ClientOutput> held = outputs.BeginTurn(connection, 7, "127.0.0.1");
        const std::string during = qptest::NumberedFrame('h', 0);
        ASSERT_EQ(held->Push(during.data(), during.size(), &wake), OutputState::kQueued);
        EXPECT_FALSE(wake);
        ASSERT_EQ(held->Send(&pair.agent, &more), 0);
    }

    std::vector<std::thread> pushers;
    for (int p = 0; p < kPushers; ++p) {
        pushers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                std::shared_ptr<ClientOutput> queue = outputs.Find(connection);
                ASSERT_NE(queue, nullptr);
                const std::string frame = qptest::NumberedFrame(char('a' + p), i);
                bool wake = false;
                ASSERT_EQ(queue->Push(frame.data(), frame.size(), &wake), OutputState::kQueued);
            }
        });
    }
    // The holder: turns that reply, then send what the socket takes; the rest waits for a later turn.
    for (int turn = 0; turn < kTurns; ++turn) {
        std::shared_ptr<ClientOutput> queue = outputs.BeginTurn(connection, 7, "127.0.0.1");
        const std::string reply = qptest::NumberedFrame('r', turn);
        ASSERT_EQ(queue->Reply(&pair.agent, reply.data(), reply.size()), 0);
        ASSERT_EQ(queue->Send(&pair.agent, &more), 0);
    }
    for (auto& t : pushers) t.join();
    for (int i = 0; i < 1000 && (more || first->pending() > 0); ++i) {
        outputs.BeginTurn(connection, 7, "127.0.0.1");
        ASSERT_EQ(first->Send(&pair.agent, &more), 0);
        if (more) std::this_thread::yield();
    }
    reader.join();
    ASSERT_EQ(received.size(), expected);

    std::map<char, int> next = qptest::CountFramesInOrder(received);
    EXPECT_EQ(next['r'], kTurns);
    EXPECT_EQ(next['w'], 2);
    EXPECT_EQ(next['h'], 1);
    for (int p = 0; p < kPushers; ++p) EXPECT_EQ(next[char('a' + p)], kEach);
}

TEST(ClientOutputConcurrency, ARefusalDueWhileEarlierOutputWaitsForRoomGoesOutAfterIt)
{
    SocketPair pair;  // the client end is read only once the refusal is queued
    ClientOutputs& outputs = qpma::AppClientOutputs();
    int dummy = 0;
    const MM_VOID connection = &dummy;
    std::shared_ptr<ClientOutput> queue = outputs.BeginTurn(connection, 11, "127.0.0.1");
    bool more = false;
    ASSERT_EQ(queue->Send(&pair.agent, &more), 0);
    // Earlier output fills the socket: the rest of it waits on the queue.
    const std::string frame(4000, 'e');
    size_t earlier = 0;
    for (int i = 0; i < 100000 && !more; ++i) {
        bool wake = false;
        ASSERT_EQ(queue->Push(frame.data(), frame.size(), &wake), OutputState::kQueued);
        earlier += frame.size();
        outputs.BeginTurn(connection, 11, "127.0.0.1");
        ASSERT_EQ(queue->Send(&pair.agent, &more), 0);
    }
    ASSERT_TRUE(more);

    // The refusal comes due now, on the timer thread, while the connection is between turns.
    const size_t waiting = queue->pending();
    qpma::DeferredReplies replies;
    replies.Start();
    ASSERT_TRUE(replies.Schedule(connection, qpma::DeferredReplies::Clock::now(), 0xD149, "t42"));
    for (int i = 0; i < 10000 && queue->pending() == waiting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(queue->pending(), waiting) << "the refusal was not queued";
    EXPECT_FALSE(replies.Drop(connection));  // taken by the timer
    replies.Stop();

    // The holder's turns send the queue while the client reads it.
    std::string received;
    std::thread reader([&] {
        std::string buffer(65536, '\0');
        for (;;) {
            const ssize_t n = read(pair.client, buffer.data(), buffer.size());
            if (n <= 0) break;
            received.append(buffer.data(), size_t(n));
        }
    });
    for (int i = 0; i < 100000 && (more || queue->pending() > 0); ++i) {
        outputs.BeginTurn(connection, 11, "127.0.0.1");
        ASSERT_EQ(queue->Send(&pair.agent, &more), 0);
        if (more) std::this_thread::yield();
    }
    shutdown(int(pair.agent.descriptor), SHUT_WR);
    reader.join();
    outputs.End(connection);

    ASSERT_GT(received.size(), earlier);
    EXPECT_EQ(received.find_first_not_of('e'), earlier) << "the earlier output arrived cut or after the refusal";
    const std::string refusal = received.substr(earlier);
    EXPECT_EQ(refusal.rfind("HTTP/1.0 200 \r\n", 0), 0u) << refusal;
    EXPECT_NE(refusal.find(std::to_string(0xD149)), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("t42"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("HTTP/1.0", 1), std::string::npos) << "one reply";
    EXPECT_EQ(refusal.back(), '\0');
}

TEST(ClientOutputConcurrency, AReceiverThatNeverReadsIsCutOffOnceAtTheLimit)
{
    SocketPair pair;  // the client end is never read
    ClientOutputs outputs;
    int dummy = 0;
    const MM_VOID connection = &dummy;
    std::shared_ptr<ClientOutput> queue = outputs.BeginTurn(connection, 9, "127.0.0.1");
    bool more = false;
    ASSERT_EQ(queue->Send(&pair.agent, &more), 0);

    // The socket is filled first: from then on everything pushed stays queued.
    const std::string frame(4000, 'e');
    for (int i = 0; i < 100000 && !more; ++i) {
        bool wake = false;
        ASSERT_EQ(queue->Push(frame.data(), frame.size(), &wake), OutputState::kQueued);
        outputs.BeginTurn(connection, 9, "127.0.0.1");
        ASSERT_EQ(queue->Send(&pair.agent, &more), 0);
    }
    ASSERT_TRUE(more);
    std::atomic<int> nowLost{0}, refused{0};
    std::vector<std::thread> pushers;
    for (int p = 0; p < 3; ++p) {
        pushers.emplace_back([&] {
            while (refused.load() < 100) {
                bool wake = false;
                const OutputState state = queue->Push(frame.data(), frame.size(), &wake);
                if (state == OutputState::kNowLost) ++nowLost;
                if (state != OutputState::kQueued) ++refused;
            }
        });
    }
    for (auto& t : pushers) t.join();
    EXPECT_EQ(nowLost.load(), 1);
    EXPECT_TRUE(queue->lost());
    EXPECT_EQ(queue->pending(), 0u);  // its memory is given back
    EXPECT_NE(queue->Send(&pair.agent, &more), 0);

    // A new connection with the same handle starts afresh; an ended one has no queue.
    std::shared_ptr<ClientOutput> fresh = outputs.BeginTurn(connection, 10, "127.0.0.1");
    EXPECT_NE(fresh, queue);
    EXPECT_FALSE(fresh->lost());
    outputs.End(connection);
    EXPECT_EQ(outputs.Find(connection), nullptr);
}

}  // namespace
