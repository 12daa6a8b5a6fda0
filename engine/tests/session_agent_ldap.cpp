// The engine's sessions natively against the messaging agent program and a private directory server:
// login over checked TLS, requests outstanding from several threads at once, the presence cache and its
// "getstatus" and "getdetails" requests, logout.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/cache/presence.h"
#include "engine/session/qp_session.h"
#include "engine/session/user_record.h"
#include "server/base/system_paths.h"
#include "server/base/system_settings.h"
#include "tests/fixtures/agents/agent_directory_setup.h"

namespace {

using namespace qpenv;

// The directory server is shared by the suite, while each test gets its own agent process and a
// freshly initialized engine. Tests log in through Login and compare the transport's transaction
// count before and after a call to tell a cached answer from a request.
class SessionAgentTest : public matest::AgentSuite {
  protected:
    static void SetUpTestSuite()
    {
        DirectorySuite::SetUpTestSuite();
        // A fatal assertion only leaves the function it stands in, so a failed base setup has to
        // be noticed here before slapd_ is used.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(slapd_->AddLdif(matest::AgentSystemLdif(slapd_->suffix(), "vqpServices: 1\nvqpThreads: 4\n")));
    }
    static void TearDownTestSuite() { DirectorySuite::TearDownTestSuite(); }

    void SetUp() override
    {
        AgentSuite::SetUp();
        if (HasFatalFailure()) return;
        // The agent's certificate is trusted through the system settings file.
        const std::string conf = QpSystemPath("/etc/opt/varden/quillpost/quillpost.conf");
        std::filesystem::create_directories(std::filesystem::path(conf).parent_path());
        std::ofstream(conf) << "client.agentcertificates = " << slapd_->ca_file() << "\n";
        // The settings must be written and reloaded before the logins, or the agent's certificate
        // would be checked against the earlier settings.
        QpSystemSettingsReload();
        ASSERT_EQ(QPInitialize(), 0u);
        std::vector<std::string> switches =
            matest::AgentSwitches(*slapd_, "cn=ma,ou=srv,ou=system," + slapd_->suffix(), port_, folder_.path() + "/log");
        for (const char* s : {"-ssl=enable", "-diruserauthbind"}) switches.push_back(s);
        // The agent presents the certificate kept in the directory server's folder; the settings
        // above name that server's CA file, so the check at login can succeed.
        switches.push_back("-certfile=" + slapd_->folder() + "/server.pem");
        switches.push_back("-keyfile=" + slapd_->folder() + "/server.key");
        agent_ = matest::StartAgent(switches, port_, folder_.path() + "/out.txt");
        ASSERT_NE(agent_, nullptr);
    }
    void TearDown() override
    {
        // The agent goes first, while the engine is still initialized.
        agent_.reset();
        QPDeInitialize();
    }

    // Relies on the fixture's rule that a password is the user's name plus "-pw". A failed login
    // is only recorded here, so callers must check the handle for null before using it.
    QPUserHandle Login(const std::string& name)
    {
        QPUserHandle user = nullptr;
        const std::string password = name + "-pw";
        EXPECT_EQ(QPLogin(name.c_str(), password.c_str(), nullptr, "127.0.0.1", port_, nullptr, 0, &user), 0u) << name;
        return user;
    }

    std::unique_ptr<matest::AgentProcess> agent_;
};

TEST_F(SessionAgentTest, LogsInOverCheckedTlsAndOut)
{
    QPUserHandle user = Login("alice");
    ASSERT_NE(user, nullptr);
    uint32_t secure = 0;
    EXPECT_EQ(QPIsUserSecure(user, &secure), 0u);
    EXPECT_EQ(secure, 1u);
    auto record = UserOf(user);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->dn, slapd_->user_dn("alice"));
    EXPECT_EQ(QPServerBuildAtLeast(*record, 1), 1);
    // Eight bytes hold seven characters and the terminator: the DN is cut to "cn=alic" and the
    // call still returns 0.
    char dn[8] = {};
    EXPECT_EQ(QPUserGetDN8(user, dn, sizeof dn), 0u);
    EXPECT_STREQ(dn, "cn=alic");
    // Just logged in: a ping sends nothing.
    const uint32_t before = record->transport->TransactionCount();
    EXPECT_EQ(QPPing(user), 0u);
    EXPECT_EQ(record->transport->TransactionCount(), before);
    // The test lets go of its record before the logout ends the user.
    record.reset();
    EXPECT_EQ(QPLogout(&user), 0u);
    EXPECT_EQ(user, nullptr);
}

TEST_F(SessionAgentTest, RequestsFromSeveralThreadsGetTheirOwnReplies)
{
    QPUserHandle user = Login("bob");
    ASSERT_NE(user, nullptr);
    auto record = UserOf(user);
    const std::vector<std::string> targets = {slapd_->user_dn("alice"), slapd_->user_dn("bob"), slapd_->user_dn("carol")};
    std::vector<std::thread> threads;
    // Sized before any thread starts and never resized, so each of the 12 threads can write its
    // own element without a lock.
    std::vector<std::string> names(targets.size() * 4);
    for (size_t i = 0; i < names.size(); ++i) {
        // The index is captured by value because the loop changes it while threads run; everything
        // else is shared by reference and outlives the joins.
        threads.emplace_back([&, i] {
            uint32_t size = 64;
            char cn[64] = {};
            EXPECT_EQ(QPDetailsFetch(*record, targets[i % targets.size()]), 0u);
            EXPECT_EQ(QPDetailsGetAttribute(*record, targets[i % targets.size()], "CN", cn, &size, false), 0u);
            names[i] = cn;
        });
    }
    for (auto& t : threads) t.join();
    // Rebuilds the DN from the name each thread got. A reply handed to the wrong thread would give
    // another user's name and not match.
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ("cn=" + names[i] + ",ou=users," + slapd_->suffix(), targets[i % 3]);
    record.reset();
    EXPECT_EQ(QPLogout(&user), 0u);
}

TEST_F(SessionAgentTest, StatusIsAskedOnceAndCached)
{
    QPUserHandle user = Login("alice");
    ASSERT_NE(user, nullptr);
    auto record = UserOf(user);
    const uint32_t before = record->transport->TransactionCount();
    uint16_t status = 0;
    // The user's own status came with the login: nothing is asked.
    EXPECT_EQ(QPStatusGet(record.get(), record->dn, &status, nullptr, 0), 0u);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(record->transport->TransactionCount(), before);
    // Another user's status: one "getstatus", then the cache answers.
    const std::string bob = slapd_->user_dn("bob");
    // Filled beforehand so that the empty result proves the call wrote the buffer.
    char text[8] = "junk";
    EXPECT_EQ(QPStatusGet(record.get(), bob, &status, text, sizeof text), 0u);
    EXPECT_EQ(record->transport->TransactionCount(), before + 1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(QPStatusGet(record.get(), bob, &status, text, sizeof text), 0u);
    EXPECT_EQ(record->transport->TransactionCount(), before + 1);
    // A lost connection forgets statuses, not details.
    EXPECT_EQ(QPDetailsFetch(*record, bob), 0u);
    EXPECT_TRUE(record->cache.Find(bob)->known);
    agent_->Stop();
    // The loss is noticed asynchronously, so this polls for up to 300 times 20 ms, about 6
    // seconds, before the cache is examined.
    for (int i = 0; i < 300 && record->transport->LoggedIn(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(record->transport->LoggedIn());
    EXPECT_EQ(record->cache.Find(bob)->status, 0);
    EXPECT_FALSE(record->cache.Find(bob)->known);
    EXPECT_NE(record->cache.Find(bob)->details, nullptr);
    // With the status forgotten the cache can't answer, and the request fails for want of a
    // connection.
    EXPECT_EQ(QPStatusGet(record.get(), bob, &status, nullptr, 0), 0x890Fu);
    record.reset();
    // Logout reports the lost connection but still clears the handle.
    EXPECT_EQ(QPLogout(&user), 0x890Fu);
    EXPECT_EQ(user, nullptr);
}

TEST_F(SessionAgentTest, DetailsAreReadBackFromTheCache)
{
    QPUserHandle user = Login("alice");
    ASSERT_NE(user, nullptr);
    auto record = UserOf(user);
    const std::string bob = slapd_->user_dn("bob");
    char dn[256] = {};
    // Besides returning the DN, this leaves bob's details in the cache, which the attribute reads
    // below depend on.
    ASSERT_EQ(QPDetailsFetchByUserID(*record, "bob", dn, sizeof dn), 0u);
    EXPECT_EQ(dn, bob);
    // A DN that doesn't fit is refused here, not shortened.
    char tooSmall[4] = {};
    EXPECT_EQ(QPDetailsFetchByUserID(*record, "bob", tooSmall, sizeof tooSmall), 0xD11Du);
    // Counted after both fetches, so the later comparison covers the attribute reads alone.
    const uint32_t before = record->transport->TransactionCount();
    struct Case {
        const char* name;
        uint32_t size;
        uint32_t rc;
        const char* text;
    };
    // A size of 3 leaves room for "bo" and the terminator, and cutting is no error. An unknown
    // attribute also returns 0, with empty text.
    for (const Case& c : {Case{"CN", 16, 0, "bob"}, Case{"CN", 3, 0, "bo"}, Case{"No Such Attribute", 16, 0, ""}}) {
        SCOPED_TRACE(c.name);
        char out[16] = "junk";
        uint32_t size = c.size;
        EXPECT_EQ(QPDetailsGetAttribute(*record, bob, c.name, out, &size, false), c.rc);
        EXPECT_STREQ(out, c.text);
    }
    // With no buffer the call reports the size needed: 4, for "bob" and its terminator.
    uint32_t needed = 0;
    EXPECT_EQ(QPDetailsGetAttribute(*record, bob, "CN", nullptr, &needed, false), 0u);
    EXPECT_EQ(needed, 4u);
    EXPECT_EQ(record->transport->TransactionCount(), before);
    // The user ID lookup finds cached details only.
    EXPECT_EQ(QPStatusCacheFindByUserID(*record, "BOB", nullptr, dn, sizeof dn), 0u);
    EXPECT_EQ(dn, bob);
    EXPECT_EQ(QPStatusCacheFindByUserID(*record, "carol", nullptr, dn, sizeof dn), 0xD118u);
    // Bob is cached, but "elsewhere" doesn't fit his entry, which gives the same code as a user
    // not cached at all.
    EXPECT_EQ(QPStatusCacheFindByUserID(*record, "bob", "elsewhere", dn, sizeof dn), 0xD118u);
    record.reset();
    EXPECT_EQ(QPLogout(&user), 0u);
}

}  // namespace
