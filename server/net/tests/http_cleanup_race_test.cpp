// The HTTP engine's clean-up while handler threads are finishing: it must return only once every handler
// thread is done with the engine (also run under ThreadSanitizer, which shows any unordered access).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/net/http/http_engine.h"
#include "server/net/tests/http_test_util.h"

namespace {

// Holds every handler until the test opens it, so that all of them finish while the clean-up runs.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    bool open = false;
};

uint32_t HeldHandler(HTTPCONTEXT_ENG* context, uintptr_t gateArg)
{
    auto* gate = reinterpret_cast<Gate*>(gateArg);
    {
        std::unique_lock hold(gate->lock);
        ++gate->entered;
        gate->changed.notify_all();
        gate->changed.wait(hold, [gate] { return gate->open; });
    }
    ZdpHtmlSprintf(context, "done");
    return 0;
}

TEST(HttpEngineCleanup, WaitsForHandlersThatAreFinishing)
{
    constexpr int kClients = 4;
    for (int round = 0; round < 3; ++round) {
        Gate gate;
        MM_VOID engine = nullptr;
        ASSERT_EQ(
            ZdpHttpCreate(&engine, "127.0.0.1", 0, 1, 10, 0, "", "", nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(
            ZdpHttpRegisterURIHandler(engine, &HeldHandler, reinterpret_cast<uintptr_t>(&gate), "/hold", 0),
            0);
        ASSERT_EQ(ZdpHttpServerStart(engine, 1, 0, nullptr), 0);
        uint16_t port = 0;
        ZdpHttpGetStatistics(engine, nullptr, nullptr, &port);
        ASSERT_NE(port, 0);

        std::vector<std::string> replies(kClients);
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i)
            clients.emplace_back(
                [&replies, i, port] { replies[i] = httptest::Exchange(port, "GET /hold HTTP/1.0\r\n\r\n"); });
        bool allEntered = false;
        {
            std::unique_lock hold(gate.lock);
            allEntered = gate.changed.wait_for(hold, std::chrono::seconds(15),
                                               [&gate] { return gate.entered == kClients; });
            gate.open = true;
            gate.changed.notify_all();
        }
        EXPECT_TRUE(allEntered);
        // The handlers are finishing now: the clean-up must wait for all of them.
        EXPECT_EQ(ZdpHttpCleanup(&engine), 0);
        EXPECT_EQ(engine, nullptr);
        for (auto& client : clients)
            client.join();
        for (const auto& reply : replies)
            EXPECT_NE(reply.find("done"), std::string::npos) << reply;
    }
}

}  // namespace
