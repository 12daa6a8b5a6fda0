// The connection pool: application-table mode, first-connection reports, failover between two directory
// servers under load, and the return to the first server once its suspension has passed.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/base/dates.h"
#include "server/base/files.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/tests/directory_test_env.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace dirtest;

// A port on 127.0.0.1 that nothing listens on (bound once, then closed).
uint16_t UnusedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves the port at 0, which makes bind pick a free one; getsockname then
    // reads back which port that was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The pool's identity: a user seeded with the same password on every test server.
const char* const kPassword = "alice-pw";

// The upper 16 bits of the connection id hold the index the server was given in the settings:
// 0x00010002 gives 1, the second server in the failover test.
uint16_t ServerOf(const DirConnection* conn)
{
    return static_cast<uint16_t>(conn->request->connectionId >> 16);
}

// The callback stands in for the pool's own table: a request for a connection and a release must
// each reach it exactly once, and the code it answers must come back from DirGetConnection
// unchanged.
TEST(DirectoryPool, ApplicationTableModeHandsEveryConnectionToTheApplication)
{
    struct App {
        int gets = 0;
        int frees = 0;
        static uint32_t Callback(uintptr_t value, uint16_t code, void* data)
        {
            auto* app = reinterpret_cast<App*>(value);
            if (code == DIR_CB_GET_CONNECTION) {
                ++app->gets;
                return DIR_ERR_NO_SLOT;  // the application has none to give
            }
            if (code == DIR_CB_FREE_CONNECTION) ++app->frees;
            return 0;
        }
    } app;
    // No server address is set, yet creation must succeed, since connections are the application's
    // business in this mode.
    Fields settings;
    settings.Number("F_B_USE_APPLICATION_TABLE", 1);
    Dir dir;
    ASSERT_EQ(DirCreate(DIR_BACKEND_LDAP, "cn=x", "pw", settings.get(), 1, App::Callback,
                        reinterpret_cast<uintptr_t>(&app), &dir.handle), 0);
    // A plain pointer is enough because the refused request must leave it null, with nothing to
    // give back.
    DirConnection* conn = nullptr;
    EXPECT_EQ(DirGetConnection(dir.handle, &conn), DIR_ERR_NO_SLOT);
    EXPECT_EQ(conn, nullptr);
    DirRequest request{};
    EXPECT_EQ(DirPoolRelease(dir.handle, 0, &request, 0), 0);
    EXPECT_EQ(app.gets, 1);
    EXPECT_EQ(app.frees, 1);
}

TEST(DirectoryPool, CreationRefusesBadArguments)
{
    Fields settings;
    // Starts as a non-null dummy, so the null checks below show that a failed creation clears the
    // caller's handle.
    DirHandle* dir = reinterpret_cast<DirHandle*>(1);
    EXPECT_EQ(DirCreate(DIR_BACKEND_LDAP, "u", "p", settings.get(), 0, nullptr, 0, nullptr), DIR_ERR_MISSING_ARGUMENT);
    EXPECT_EQ(DirCreate(3, "u", "p", settings.get(), 0, nullptr, 0, &dir), DIR_ERR_NOT_AVAILABLE);
    EXPECT_EQ(dir, nullptr);
    EXPECT_EQ(DirCreate(DIR_BACKEND_LDAP, nullptr, "p", settings.get(), 0, nullptr, 0, &dir),
              DIR_ERR_MISSING_ARGUMENT);
    EXPECT_EQ(dir, nullptr);
}

TEST(DirectoryPool, MissingSdkLibraryFailsTheLoad)
{
    TempFolder empty;
    DirectoryRoot root;  // restores QP_ROOT afterwards
    // The SDK library is looked for under QP_ROOT, so an empty folder makes the load fail before
    // the address matters. `root` has to exist before this line for its destructor to put the old
    // value back.
    setenv("QP_ROOT", empty.path().c_str(), 1);
    Fields settings;
    settings.Text("F_SZ_SERVER_ADDRESS", "127.0.0.1");
    Dir dir;
    EXPECT_EQ(DirCreate(DIR_BACKEND_LDAP, "u", "p", settings.get(), 0, nullptr, 0, &dir.handle),
              DIRLDAP_ERR_NOT_AVAILABLE);
    EXPECT_EQ(dir.handle, nullptr);
}

// Starts two fresh servers for each test, because a test may stop one of them. The log is a
// fixture member while the handles are locals of the test bodies, so the callback's target
// outlives the pools that report to it.
class DirectoryFailoverTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        first_ = qptest::SlapdServer::Start();
        second_ = qptest::SlapdServer::Start();
        ASSERT_NE(first_, nullptr);
        ASSERT_NE(second_, nullptr);
        // This DN is taken from the first server but used to log in to both, so the two must share
        // suffix and seeded users.
        kUser = first_->user_dn("alice");
    }
    // Pool settings with the shared identity.
    void Defaults(Fields& settings)
    {
        AddPoolDefaults(settings, *first_);
        // The defaults carry the first server's own identity. Both fields are removed before the
        // shared ones are added, and the removal is checked, so the settings never hold two
        // default users or passwords.
        ASSERT_EQ(RemoveField(LocateFieldExact("F_SZ_DEFAULT_USER", settings.get())), 0);
        ASSERT_EQ(RemoveField(LocateFieldExact("F_SZ_DEFAULT_PASSWORD", settings.get())), 0);
        settings.Text("F_SZ_DEFAULT_USER", kUser).Text("F_SZ_DEFAULT_PASSWORD", kPassword);
    }
    std::string kUser;
    DirectoryRoot root_;
    std::unique_ptr<qptest::SlapdServer> first_;
    std::unique_ptr<qptest::SlapdServer> second_;
    CallbackLog log_;
};

TEST_F(DirectoryFailoverTest, FirstConnectionReportsUnreachablePrimaries)
{
    Fields settings;
    Defaults(settings);
    // Index 0 is a primary on a dead port, index 1 a live primary and index 2 a live backup. In
    // AddServer the third argument is the index and the fourth marks a backup.
    settings.Text("F_SZ_SERVER_ADDRESS", "127.0.0.1", 0).Number("F_UW_SERVER_PORT", UnusedPort(), 0);
    AddServer(settings, *first_, 1, 0);
    AddServer(settings, *second_, 2, 1);
    Dir dir;
    ASSERT_EQ(DirCreate(DIR_BACKEND_LDAP, kUser.c_str(), kPassword,
                        settings.get(), 0, CallbackLog::Record, reinterpret_cast<uintptr_t>(&log_), &dir.handle),
              0);
    EXPECT_EQ(log_.Count(DIR_CB_FIRST_CONNECT), 1);
    EXPECT_EQ(log_.Count(DIR_CB_PRIMARY_DOWN), 1);
    // One primary is down but another answers, so neither the report that all primaries are up nor
    // the one that only a backup is left may appear.
    EXPECT_EQ(log_.Count(DIR_CB_ALL_PRIMARIES), 0);
    EXPECT_EQ(log_.Count(DIR_CB_BACKUP_ONLY), 0);

    // Only the backup answers: code 24. Nothing answers: the creation fails with "server down".
    Fields backupOnly;
    Defaults(backupOnly);
    backupOnly.Text("F_SZ_SERVER_ADDRESS", "127.0.0.1", 0).Number("F_UW_SERVER_PORT", UnusedPort(), 0);
    AddServer(backupOnly, *second_, 1, 1);
    // A log of its own keeps these counts apart from those of the first pool, which is still open.
    CallbackLog backupLog;
    Dir backupDir;
    ASSERT_EQ(DirCreate(DIR_BACKEND_LDAP, kUser.c_str(), kPassword,
                        backupOnly.get(), 0, CallbackLog::Record, reinterpret_cast<uintptr_t>(&backupLog),
                        &backupDir.handle), 0);
    EXPECT_EQ(backupLog.Count(DIR_CB_BACKUP_ONLY), 1);

    Fields none;
    Defaults(none);
    none.Text("F_SZ_SERVER_ADDRESS", "127.0.0.1", 0).Number("F_UW_SERVER_PORT", UnusedPort(), 0);
    Dir noneDir;
    EXPECT_EQ(DirCreate(DIR_BACKEND_LDAP, kUser.c_str(), kPassword,
                        none.get(), 0, nullptr, 0, &noneDir.handle), DIRLDAP_ERR_SERVER_DOWN);
    EXPECT_EQ(noneDir.handle, nullptr);
}

TEST_F(DirectoryFailoverTest, LoadMovesToTheBackupAndBackAfterTheSuspension)
{
    // Both servers hold the same user; the first is primary, the second a backup. A failed server is
    // suspended for two seconds.
    Fields settings;
    Defaults(settings);
    AddServer(settings, *first_, 0, 0);
    AddServer(settings, *second_, 1, 1);
    // Short enough for the test to wait out the suspension after the restart.
    settings.Number("F_UW_POOL_RESET", 2);
    Dir dir;
    ASSERT_EQ(DirCreate(DIR_BACKEND_LDAP, kUser.c_str(), kPassword,
                        settings.get(), 1, CallbackLog::Record, reinterpret_cast<uintptr_t>(&log_), &dir.handle),
              0);
    // The only primary is up at creation, which counts as all primaries answering.
    EXPECT_EQ(log_.Count(DIR_CB_ALL_PRIMARIES), 1);

    constexpr int kThreads = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> stoppedFirst{0};  // 1 once the first server is down
    std::atomic<int> failures{0};
    std::atomic<int> afterStopOnSecond{0};
    std::atomic<int> calls{0};
    const std::string alice = first_->user_dn("alice");
    // Each caller takes a connection, checks one entry and gives the connection back, even when
    // the check failed, so a dead server doesn't drain the pool. A failed request leaves nothing
    // to release. Failures are tallied locally and added to the shared total once, when the thread
    // ends.
    auto worker = [&] {
        int myFailures = 0;
        while (!stop) {
            DirConnection* conn = nullptr;
            RESULT rc = DirGetConnection(dir.handle, &conn);
            if (rc == 0) {
                // Read before the release, while the connection still belongs to this thread.
                const bool onSecond = ServerOf(conn) == 1;
                rc = DirCheckEntry(conn, alice.c_str());
                if (rc == 0 && onSecond && stoppedFirst) ++afterStopOnSecond;
                DirReleaseConnection(&conn);
            }
            ++calls;
            if (rc != 0) ++myFailures;
        }
        failures += myFailures;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker);
    // Waits until the callers have finished `more` further calls. The limit of 2000 polls lets a
    // stalled pool reach the assertions below instead of hanging the test.
    auto waitCalls = [&](int more) {
        const int target = calls + more;
        for (int i = 0; i < 2000 && calls < target; ++i) KtrioTimeDelay(5);
    };
    // Lets the load get going first, so that the stop hits sessions in use.
    waitCalls(50);
    ASSERT_TRUE(first_->Stop());
    // Set only after the stop has succeeded, so a call counted in afterStopOnSecond really ended
    // with the first server down.
    stoppedFirst = 1;
    for (int i = 0; i < 2000 && afterStopOnSecond < 100; ++i) KtrioTimeDelay(5);
    stop = true;
    // The join must come before failures is read, because a thread adds its tally only as it ends.
    for (std::thread& thread : threads) thread.join();
    // Only the calls in flight on the first server when it stopped may fail: at most one per caller.
    EXPECT_LE(failures.load(), kThreads);
    EXPECT_GE(afterStopOnSecond.load(), 100);

    // Back on its feet, the primary is chosen again once its suspension has passed.
    ASSERT_TRUE(first_->Restart());
    bool backOnFirst = false;
    // Each round takes a new connection, so the pool chooses a server again. Until the suspension
    // is over the backup may be chosen, and the check must succeed there too: the switch back may
    // not cost a failed call.
    for (int i = 0; i < 200 && !backOnFirst; ++i) {
        Connection conn;
        ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
        if (ServerOf(conn.conn) == 0) {
            EXPECT_EQ(DirCheckEntry(conn.conn, alice.c_str()), 0);
            backOnFirst = true;
        } else {
            EXPECT_EQ(DirCheckEntry(conn.conn, alice.c_str()), 0);
            KtrioTimeDelay(100);
        }
    }
    EXPECT_TRUE(backOnFirst);
}

TEST(DirectoryPool, AServerThatStopsAnsweringFailsEveryCallWithinThePoolsLimit)
{
    DirectoryRoot root;
    auto slapd = qptest::SlapdServer::Start();
    ASSERT_NE(slapd, nullptr);
    const std::string alice = slapd->user_dn("alice");
    // Two pools with a 2-second limit of one use: password checks on a pooled session, and users bound
    // on sessions of their own (a new connection and bind while the server is stopped).
    auto open = [&](Dir& dir, bool bindUsers) {
        // An ASSERT inside this lambda leaves only the lambda, which is why the test checks
        // HasFatalFailure after both calls.
        Fields settings;
        AddPoolDefaults(settings, *slapd);
        AddServer(settings, *slapd, 0, 0);
        settings.Number("F_UW_IDLE_TIMEOUT", 2);
        if (bindUsers) settings.Number("F_B_USE_USER_AUTH", 1);
        ASSERT_EQ(DirCreate(DIR_BACKEND_LDAP, slapd->admin_dn().c_str(), slapd->admin_password().c_str(),
                            settings.get(), 0, nullptr, 0, &dir.handle),
                  0);
    };
    // Both pools are created while the server still runs, so only the calls under test meet a
    // stopped one.
    Dir checking, binding;
    open(checking, false);
    open(binding, true);
    ASSERT_FALSE(HasFatalFailure());
    Connection conn;
    // Taken before the freeze, so the first case times a request on an open session; the second
    // case asks for its connection inside the timed call.
    ASSERT_EQ(DirGetConnection(checking.handle, &conn.conn), 0);

    // Wakes the server on every way out, including a failed ASSERT. Being declared after the
    // connection, the pools and the server object, it is destroyed before them, so their clean-up
    // talks to a running server.
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{slapd->pid()};
    ASSERT_TRUE(slapd->Freeze());
    struct Case {
        const char* name;
        std::function<RESULT()> call;
    };
    const Case cases[] = {
        {"password compare", [&] { return DirVerifyPassword(conn.conn, alice.c_str(), "alice-pw"); }},
        {"connect and bind as the user",
         [&] {
             Connection pooled;
             DirUserAuth* user = nullptr;
             RESULT rc = DirGetConnection(binding.handle, &pooled.conn);
             if (rc == 0) rc = DirAuthenticateUser(pooled.conn, alice.c_str(), "alice-pw", &user);
             // Runs whether or not the bind was reached; `user` is still null if no connection was
             // given.
             DirUserAuthFree(&user);
             return rc;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        // Runs on a thread of its own so that the test can stop waiting for it.
        auto result = std::async(std::launch::async, c.call);
        // Twenty seconds is the point where the call counts as hung; a call that ends by itself
        // must still do so within the 12 seconds checked below.
        if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            kill(slapd->pid(), SIGCONT);  // lets the hung call end so that the test can
            ADD_FAILURE() << "the call still waits for the stopped server";
            result.wait();
            // The server was woken to free the hung call, so it is stopped again for the next
            // case.
            slapd->Freeze();
            continue;
        }
        // Which error comes back is left open; what matters is that the call fails and does so in
        // time.
        EXPECT_NE(result.get(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
    }
}

// The sweep takes the current time as an argument, so the test moves the clock forward by passing
// later values instead of sleeping. The session counts come from the statistics callback and are
// followed through three stages: after a user bind, after the re-bind as default, and after the
// idle time-out.
TEST(DirectoryPoolSweep, UserSessionsTurnDefaultAndIdleSessionsClose)
{
    DirectoryRoot root;
    auto slapd = qptest::SlapdServer::Start();
    ASSERT_NE(slapd, nullptr);
    struct Stats {
        DirPoolStats last{};
        static uint32_t Callback(uintptr_t value, uint16_t code, void* data)
        {
            auto* stats = reinterpret_cast<Stats*>(value);
            if (code == DIR_CB_POOL_STATS) {
                // Copied, because the test reads the figures after the callback has returned.
                stats->last = *static_cast<DirPoolStats*>(data);
            }
            return 0;
        }
    } stats;
    Fields settings;
    AddPoolDefaults(settings, *slapd);  // two permanent sessions
    AddServer(settings, *slapd, 0, 0);
    // User binds make the check below open a session of its own. The limit of 30 lies well above
    // the 7 seconds of the re-bind stage, so nothing is closed too early.
    settings.Number("F_B_USE_USER_AUTH", 1).Number("F_UW_IDLE_TIMEOUT", 30);
    Dir dir;
    ASSERT_EQ(DirCreate(DIR_BACKEND_LDAP, slapd->admin_dn().c_str(), slapd->admin_password().c_str(), settings.get(),
                        0, Stats::Callback, reinterpret_cast<uintptr_t>(&stats), &dir.handle), 0);

    // A user binding leaves an idle user-class session behind.
    {
        // The inner scope gives the connection back before the sweep, so both permanent sessions
        // count as idle.
        Connection conn;
        ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
        DirUserAuth* auth = nullptr;
        ASSERT_EQ(DirAuthenticateUser(conn.conn, slapd->user_dn("alice").c_str(), "alice-pw", &auth), 0);
        DirUserAuthFree(&auth);
    }
    uint32_t now = 0;
    KtrdateGetGMT(&now);
    ASSERT_EQ(DirPoolSweep(dir.handle, now), 0);
    EXPECT_EQ(stats.last.idleUser, 1);
    EXPECT_EQ(stats.last.idleDefault, 2);

    // Idle for more than five seconds: re-bound as the default identity.
    ASSERT_EQ(DirPoolSweep(dir.handle, now + 6), 0);
    ASSERT_EQ(DirPoolSweep(dir.handle, now + 7), 0);
    // The user session has changed class rather than closed: 2 default sessions and 1 re-bound one
    // make 3.
    EXPECT_EQ(stats.last.idleUser, 0);
    EXPECT_EQ(stats.last.idleDefault, 3);
    {
        Connection conn;  // the re-bound session serves as a default session
        ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
        EXPECT_EQ(DirCheckEntry(conn.conn, slapd->user_dn("bob").c_str()), 0);
    }

    // Past the idle time-out only the permanent sessions stay open.
    ASSERT_EQ(DirPoolSweep(dir.handle, now + 100), 0);
    ASSERT_EQ(DirPoolSweep(dir.handle, now + 101), 0);
    // After 100 seconds the extra session is past its limit of 30 and closes, 3 down to 2, while
    // the two permanent ones stay although they have been idle too.
    EXPECT_EQ(stats.last.idleDefault, 2);
    EXPECT_EQ(stats.last.pendingWork, 0);
}

}  // namespace
