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
#include <sstream>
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
        return LoginAs(name, user, port, events ? &Events::Callback : nullptr, reinterpret_cast<uintptr_t>(events),
                       password);
    }
    // The agent refuses a login as busy (0xD123, "try again later") while more logins wait for the
    // directory than its handler threads allow; the tests share one agent, so on a loaded machine a login
    // meets that now and then and is tried again, as a client would.
    QPResultCode LoginAs(const std::string& name, QPUserHandle* user, uint16_t port, QPEventCallback callback,
                         uintptr_t context, const std::string& password = "")
    {
        const FixtureUser& u = fixture_.User(name);
        const std::string pw = password.empty() ? u.password : password;
        for (int attempt = 1;; ++attempt) {
            const QPResultCode rc = QPLogin(u.name.c_str(), pw.c_str(), nullptr, "127.0.0.1", port, callback, context, user);
            if (rc != 0xD123u || attempt == 40) return rc;
            Sleep(250);
        }
    }
    // The engine's words for a result this thread got (8-bit text).
    static std::string Detail(QPResultCode code)
    {
        char text[1024] = {};
        EXPECT_EQ(QPGetResultDetail(code, text, sizeof text), 0u);
        return text;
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

// Tests that seed users of their own through the fixture's directory and may run an agent of their own.
class UserObjectsTest : public EngineSessionTest {
  protected:
    const std::string& Dn(const std::string& name) { return fixture_.User(name).dn; }
    // Replaces a directory attribute of a fixture user (values separated by tabs; none removes it).
    void Modify(const std::string& name, const std::string& attribute, const std::string& values)
    {
        ASSERT_EQ(fixture_.Control("modify " + Dn(name) + " " + attribute + " " + values), "ok");
    }
    // The values of a fixture user's directory attribute as the directory holds them now.
    std::vector<std::string> Stored(const std::string& name, const std::string& attribute)
    {
        const std::string answer = fixture_.Control("read " + Dn(name) + " " + attribute);
        EXPECT_EQ(answer.rfind("ok ", 0), 0u) << attribute << ": " << answer;
        std::vector<std::string> values;
        if (answer.rfind("ok ", 0) != 0) return values;
        std::istringstream in(answer.substr(3));
        for (std::string value; std::getline(in, value, '\t');) values.push_back(value);
        return values;
    }
    // A messaging agent of the test's own (stopped at the end).
    uint16_t OwnAgent()
    {
        const std::string answer = fixture_.Control("agent");
        EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        ownAgent_ = static_cast<uint16_t>(std::stoul(answer.substr(3)));
        return ownAgent_;
    }
    void StopAgent() { ASSERT_EQ(fixture_.Control("stop " + std::to_string(ownAgent_)), "ok"); }
    void StartAgent() { ASSERT_EQ(fixture_.Control("start " + std::to_string(ownAgent_)), "ok"); }
    void TearDown() override
    {
        if (ownAgent_ != 0) fixture_.Control("stop " + std::to_string(ownAgent_));
        EngineSessionTest::TearDown();
    }
    static std::string Text(QPResultCode (*read)(QPUserHandle, void*, uint32_t), QPUserHandle user)
    {
        char text[400] = {};
        EXPECT_EQ(read(user, text, sizeof text), 0u);
        return text;
    }
    static std::string ContactDn(QPContactHandle contact)
    {
        char text[400] = {};
        EXPECT_EQ(QPGetContactDN(contact, text, sizeof text), 0u);
        return text;
    }
    static std::string Setting(QPUserHandle user, const char* name)
    {
        char text[100] = {};
        const QPResultCode rc = QPGetUserClientSetting(user, name, text, sizeof text);
        return rc == 0 ? std::string(text) : "rc " + std::to_string(rc);
    }

    uint16_t ownAgent_ = 0;
};

}  // namespace qpenvtest
