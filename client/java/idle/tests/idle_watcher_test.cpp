// The Linux idle and lock watcher inside a real VM and a private X server.
#include <gtest/gtest.h>

#include "client/java/idle/tests/idle_session.h"

namespace idletest {
namespace {

class IdleWatcherTest : public ::testing::Test {
  protected:
    TempFolder folder_;
    XServer x_{folder_.Path()};
};

TEST_F(IdleWatcherTest, RestartingLeavesOneWatcherAndZeroMinutesStopsIt)
{
    ASSERT_FALSE(x_.Name().empty());
    JavaProgram java(x_, folder_.Path());
    ASSERT_EQ(java.Call("idleStart 5"), 0);
    EXPECT_TRUE(WaitUntil([&] { return java.Call("threads") == 1; }, 2500ms));
    ASSERT_EQ(java.Call("idleStart 5"), 0);
    EXPECT_TRUE(WaitUntil([&] { return java.Call("threads") == 1; }, 2500ms)) << java.Call("threads");
    EXPECT_EQ(java.Call("idleStart 0"), -1);
    EXPECT_TRUE(WaitUntil([&] { return java.Call("threads") == 0; }, 1500ms));
    EXPECT_EQ(java.Call("idleStart -3"), -1);
    EXPECT_EQ(java.Call("threads"), 0);
}

TEST_F(IdleWatcherTest, ReportsLockIdleAndBackInOneMinute)
{
    ASSERT_FALSE(x_.Name().empty());
    Display* display = x_.Connection();
    const long lock = static_cast<long>(Intern(display, "LOCK"));
    const long blank = static_cast<long>(Intern(display, "BLANK"));
    auto anyReport = [](const std::string& l) { return l.rfind("onIdle", 0) == 0; };
    JavaProgram java(x_, folder_.Path());
    ASSERT_EQ(java.Call("idleStart 1"), 0);

    // The screen locker's property as it writes it: the state, then when it began.
    SetRootProperty(display, "_SCREENSAVER_STATUS", "INTEGER", {lock, 1000, 0});
    EXPECT_TRUE(java.Receives("onIdle 2"));
    RemoveRootProperty(display, "_SCREENSAVER_STATUS");
    EXPECT_TRUE(java.Receives("onIdle 0"));
    SetRootProperty(display, "_SCREENSAVER_STATUS", "INTEGER", {blank, 1000, 0});
    EXPECT_FALSE(java.Process().Take(anyReport, 2500ms));
    RemoveRootProperty(display, "_SCREENSAVER_STATUS");

    // Nobody has touched the server since it started: idle once it passes a minute, and only once.
    EXPECT_TRUE(java.Receives("onIdle 1", 75s));
    EXPECT_FALSE(java.Process().Take(anyReport, 2500ms));
    // Locked while idle: the lock is reported, and unlocking reports back before the input does again.
    SetRootProperty(display, "_SCREENSAVER_STATUS", "INTEGER", {lock, 1000, 0});
    EXPECT_TRUE(java.Receives("onIdle 2"));
    RemoveRootProperty(display, "_SCREENSAVER_STATUS");
    EXPECT_TRUE(java.Receives("onIdle 0"));
    EXPECT_FALSE(java.Process().Take(anyReport, 2500ms));
    FakeMotion(display);
    EXPECT_TRUE(java.Receives("onIdle 0"));
    EXPECT_EQ(java.Process().Count("onIdle 1"), 1);
    EXPECT_EQ(java.Process().Count("onIdle 2"), 2);
}

TEST_F(IdleWatcherTest, ClassWithoutFlashClickFailsEveryStart)
{
    ASSERT_FALSE(x_.Name().empty());
    JavaProgram java(x_, folder_.Path(), JavaOptions{"", VariantClassesPath(), {}});
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(java.Call("idleStart 1"), 1);
        EXPECT_EQ(java.Call("trayStart /x/|q|s|m|o"), 1);
    }
    EXPECT_EQ(java.Call("threads"), 0);
    // The other six ids were found by the first call and are not looked up again.
    const std::string errors = java.Process().ErrorText();
    auto count = [&](const std::string& text) {
        int n = 0;
        for (size_t at = errors.find(text); at != std::string::npos; at = errors.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Quillpost Idle can't get java flashclick callback function\n\r"), 4);
    EXPECT_EQ(count("Quillpost Idle can't get java"), 4) << errors;
}

TEST_F(IdleWatcherTest, WatcherWithoutDisplayEndsAndFreesItsFlag)
{
    ASSERT_FALSE(x_.Name().empty());
    JavaProgram java(x_, folder_.Path(), JavaOptions{"", "", {"DISPLAY=/nonexistent:0"}});
    ASSERT_EQ(java.Call("idleStart 1"), 0);
    EXPECT_TRUE(WaitUntil([&] { return java.Call("threads") == 0; }, 3s));
    EXPECT_NE(java.Process().ErrorText().find("Idle thread could not open display\n"), std::string::npos);
    // Retiring after the watcher has gone touches no flag of its.
    EXPECT_EQ(java.Call("idleStop"), 0);
    EXPECT_EQ(java.Call("idleStart 1"), 0);
    EXPECT_EQ(java.Call("idleStop"), 0);
}

}  // namespace
}  // namespace idletest
