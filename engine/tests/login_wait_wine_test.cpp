// Logins while the fixture's directory server is held: every agent of the fixture stalls meanwhile, so
// these tests run alone.
#include <thread>

#include "engine/tests/engine_session_fixture.h"

namespace qpenvtest {
namespace {

// Holds the fixture's directory server from its making until `seconds` later, on a thread of its own;
// the directory runs again by the end of the scope in any case.
class HeldDirectory {
  public:
    HeldDirectory(const AgentFixture& fixture, int seconds) : fixture_(fixture)
    {
        held_ = fixture_.Control("pause directory") == "ok";
        resume_ = std::thread([this, seconds] {
            Sleep(static_cast<DWORD>(seconds) * 1000);
            fixture_.Control("resume directory");
        });
    }
    ~HeldDirectory() { resume_.join(); }
    bool held() const { return held_; }

  private:
    const AgentFixture& fixture_;
    bool held_ = false;
    std::thread resume_;
};

// The agent waits on the directory for a login; the login waits for the agent's answer beyond the few
// seconds a stalled TLS record is waited for.
TEST_F(EngineSessionTest, LoginWaitsForAStalledDirectory)
{
    Start();
    QPUserHandle user = nullptr;
    {
        const HeldDirectory held(fixture_, 5);
        ASSERT_TRUE(held.held());
        EXPECT_EQ(Login("w132", &user, fixture_.Port("tls")), 0u);
    }
    if (user != nullptr) {
        EXPECT_EQ(QPLogout(&user), 0u);
    }
}

}  // namespace
}  // namespace qpenvtest
