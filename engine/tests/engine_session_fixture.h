// The base of the Windows tests that log in to the agent fixture: a settings folder trusting the fixture's
// CA, the engine started in memory-test mode with no report allowed, logins of the fixture's users, and
// the events a session's callback received.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/QP.h"
#include "engine/tests/agent_fixture_client.h"
#include "engine/tests/memory_test_sink.h"

namespace qpenvtest {

using namespace std::chrono_literals;

// The events a session's callback received.
struct Events {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<uint32_t> types;

    static int32_t Callback(QPEventHandle, uint32_t type, uintptr_t context)
    {
        auto* self = reinterpret_cast<Events*>(context);
        std::lock_guard guard(self->lock);
        self->types.push_back(type);
        self->arrived.notify_all();
        return 0;
    }
    bool WaitFor(uint32_t type)
    {
        std::unique_lock guard(lock);
        return arrived.wait_for(guard, 30s, [&] { return std::find(types.begin(), types.end(), type) != types.end(); });
    }
};

class EngineSessionTest : public testing::Test {
  protected:
    // `settings`: extra lines of the settings file; the fixture's CA is trusted unless they name another.
    void SetUp() override { ASSERT_TRUE(fixture_.Load()) << "QP_AGENT_FIXTURE names no running agent fixture"; }
    void Start(const std::string& settings = "")
    {
        const std::string trust = settings.find("client.agentcertificates") == std::string::npos
                                      ? "client.agentcertificates = " + fixture_.Path("ca") + "\n"
                                      : "";
        folder_ = std::make_unique<SettingsFolder>(trust + settings);
        _putenv_s("ENG_MEMTST_REL", "");
        _putenv_s("ENG_MEMTST", "on");
        KtrmmTestSetReportSink(&MemoryReports::Sink);
        ASSERT_EQ(QPInitialize(), 0u);
        started_ = true;
    }
    void TearDown() override
    {
        if (!started_) return;
        EXPECT_EQ(QPDeInitialize(), 0u);
        EXPECT_TRUE(MemoryReports::Take().empty()) << "memory-test reports left";
        KtrmmTestSetReportSink(nullptr);
    }

    QPResultCode Login(const std::string& name, QPUserHandle* user, uint16_t port, Events* events = nullptr,
                       const std::string& password = "")
    {
        const FixtureUser& u = fixture_.User(name);
        const std::string pw = password.empty() ? u.password : password;
        return QPLogin(u.name.c_str(), pw.c_str(), nullptr, "127.0.0.1", port, events ? &Events::Callback : nullptr,
                       reinterpret_cast<uintptr_t>(events), user);
    }
    uint32_t Secure(QPUserHandle user)
    {
        uint32_t secure = 99;
        EXPECT_EQ(QPIsUserSecure(user, &secure), 0u);
        return secure;
    }

    Winsock winsock_;
    AgentFixture fixture_;
    std::unique_ptr<SettingsFolder> folder_;
    bool started_ = false;
};

}  // namespace qpenvtest
