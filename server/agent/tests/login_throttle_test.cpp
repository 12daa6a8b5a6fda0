// The failed-login throttle on its own, with the clock in the test's hands: holds that double, lock-out
// after N failures and its end, the address allowance, names that count as one, and the size bound.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/agent/console/login_throttle.h"

namespace {

using qpma::LoginThrottle;
using qpma::LoginThrottleSettings;
using Clock = LoginThrottle::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

LoginThrottleSettings Settings(uint32_t failures)
{
    LoginThrottleSettings s;
    s.delay = milliseconds(100);
    s.lockoutFailures = failures;
    s.lockout = seconds(60);
    return s;
}

TEST(LoginThrottle, HoldsDoubleUntilTheNameIsLockedOut)
{
    LoginThrottle throttle(Settings(4));
    const LoginThrottle::Names jay{"jay"};
    Clock::time_point now{};
    struct Step {
        milliseconds hold;  // the hold this failure sets
        bool lockedOut;
    };
    const Step steps[] = {{milliseconds(100), false},
                          {milliseconds(200), false},
                          {milliseconds(400), false},
                          {milliseconds(800), true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.hold.count());
        ASSERT_TRUE(throttle.Admit(jay, "10.0.0.1", now).admitted);
        const auto failure = throttle.Failed(jay, "10.0.0.1", now, now);
        EXPECT_EQ(failure.replyAt - now, step.hold);
        EXPECT_EQ(failure.lockedOut, step.lockedOut);
        // Held: refused unchecked, answered when the hold ends.
        const auto held = throttle.Admit(jay, "10.0.0.2", now + step.hold / 2);
        EXPECT_FALSE(held.admitted);
        if (!step.lockedOut) {
            EXPECT_EQ(held.replyAt, now + step.hold);
        }
        now += step.hold;
    }
    // Locked out for the lock-out time, whatever the spelling of the name; then admitted again.
    EXPECT_FALSE(throttle.Admit({"JAY"}, "10.0.0.3", now + seconds(30)).admitted);
    EXPECT_FALSE(throttle.Admit({" Jay "}, "10.0.0.3", now + seconds(59)).admitted);
    EXPECT_TRUE(throttle.Admit(jay, "10.0.0.3", now + seconds(61)).admitted);
    // Other names from the same address are not held by jay's failures.
    EXPECT_TRUE(throttle.Admit({"kim"}, "10.0.0.1", now).admitted);
}

TEST(LoginThrottle, EveryNameOfAnAttemptCountsAndSuccessClearsThem)
{
    LoginThrottle throttle(Settings(2));
    Clock::time_point now{};
    // A garbage user ID beside the DN attacked does not escape the DN's count.
    throttle.Failed({"x1", "cn=jay,o=q"}, "10.0.0.1", now, now);
    now += seconds(1);
    EXPECT_TRUE(throttle.Failed({"x2", "cn=jay, o=q"}, "10.0.0.1", now, now).lockedOut);
    EXPECT_FALSE(throttle.Admit({"", "CN=jay,O=q"}, "10.0.0.9", now + seconds(1)).admitted);

    throttle.Failed({"kim"}, "10.0.0.1", now, now);
    throttle.Succeeded({"kim"});
    EXPECT_TRUE(throttle.Admit({"kim"}, "10.0.0.1", now).admitted);
    EXPECT_FALSE(throttle.Failed({"kim"}, "10.0.0.1", now, now).lockedOut);  // counting starts again
}

TEST(LoginThrottle, AnAddressIsHeldOnlyAfterItsAllowance)
{
    LoginThrottle throttle(Settings(2));  // allowance: 5 x 2 failures
    Clock::time_point now{};
    for (int i = 0; i < 10; ++i) {
        const std::string name = "user" + std::to_string(i);
        ASSERT_TRUE(throttle.Admit({"someone-else"}, "10.0.0.1", now).admitted) << i;
        throttle.Failed({name}, "10.0.0.1", now, now);
        now += seconds(1);
    }
    const auto failure = throttle.Failed({"user10"}, "10.0.0.1", now, now);
    EXPECT_EQ(failure.replyAt - now, milliseconds(100));
    EXPECT_FALSE(throttle.Admit({"someone-else"}, "10.0.0.1", now + milliseconds(50)).admitted);
    EXPECT_TRUE(throttle.Admit({"someone-else"}, "10.0.0.2", now + milliseconds(50)).admitted);
    // The hold passes.
    EXPECT_TRUE(throttle.Admit({"someone-else"}, "10.0.0.1", now + seconds(61)).admitted);
}

TEST(LoginThrottle, StaysWithinItsSizeBound)
{
    LoginThrottle throttle(Settings(0));
    Clock::time_point now{};
    for (size_t i = 0; i < LoginThrottle::kMaxEntries + 50; ++i)
        throttle.Failed({"n" + std::to_string(i)}, "10.0.0.1", now + milliseconds(i), now + milliseconds(i));
    // The newest names are still counted; nothing grew past the bound (the oldest went first).
    EXPECT_FALSE(throttle
                     .Admit({"n" + std::to_string(LoginThrottle::kMaxEntries + 49)}, "10.0.0.2",
                            now + milliseconds(LoginThrottle::kMaxEntries + 49))
                     .admitted);
}

TEST(LoginThrottle, PrintableNamesHideControlCharacters)
{
    EXPECT_EQ(qpma::PrintableName("a\r\nb\x7f"
                                  "c"),
              "a??b?c");
    EXPECT_EQ(qpma::PrintableName(std::string(300, 'x')).size(), 128u);
}

// While one attempt's names are being checked, another attempt naming any of them (in any letter case)
// waits for it; attempts for other names do not, and a wait that runs out leaves the names unclaimed.
TEST(LoginNameClaim, AnAttemptWaitsWhileAnotherOfTheSameNameIsChecked)
{
    using qpma::LoginNameClaim;
    using namespace std::chrono_literals;
    std::optional<LoginNameClaim> first;
    first.emplace(qpma::LoginThrottle::Names{"ivy", "uid=ivy,ou=people"}, 0ms);
    EXPECT_TRUE(first->held());
    for (const qpma::LoginThrottle::Names& names :
         std::vector<qpma::LoginThrottle::Names>{{"IVY"}, {"", "uid=ivy,ou=people"}, {"kim", "ivy"}})
        EXPECT_FALSE(LoginNameClaim(names, 20ms).held()) << names.back();
    EXPECT_TRUE(LoginNameClaim({"kim"}, 0ms).held());
    EXPECT_TRUE(LoginNameClaim({""}, 0ms).held());  // no name to claim

    std::atomic<bool> second{false};
    std::thread waiter([&] { second = LoginNameClaim({"Ivy"}, 10s).held(); });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(second.load());
    first.reset();  // the first attempt has been judged
    waiter.join();
    EXPECT_TRUE(second.load());
}

}  // namespace
