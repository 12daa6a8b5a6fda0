// The Mac OS half of libidle, built on Linux over the IOKit stand-in and driven by the same Java class.
#include <gtest/gtest.h>

#include <fstream>

#include "client/java/idle/tests/idle_session.h"

namespace idletest {
namespace {

constexpr long long kSecond = 1000000000LL;

class MacIdleTest : public ::testing::Test {
  protected:
    // Replaces the idle time the stand-in reports, in one rename so the watcher never reads half a script.
    void Script(const std::string& text)
    {
        const std::string next = script_ + ".next";
        std::ofstream(next) << text << "\n";
        std::rename(next.c_str(), script_.c_str());
    }

    JavaProgram Start()
    {
        return JavaProgram(x_, folder_.Path(), JavaOptions{MacVariantPath(), "", {"QP_HID_IDLE_SCRIPT=" + script_}});
    }

    TempFolder folder_;
    // The Mac build reads no display; the server only gives the program the same setting as the others.
    XServer x_{folder_.Path()};
    std::string script_ = folder_.Path() + "/hid";
};

TEST_F(MacIdleTest, StubsAnswerTheirFixedResults)
{
    auto java = Start();
    const std::pair<const char*, int> cases[] = {
        {"getNativeTaskBarSize", 68}, {"getNativeTaskBarLocation", 4}, {"isKDE", 0},     {"isTrayShowing", 0},
        {"trayStart /x/|q|s|m|o", 0}, {"flashWindow 1", 0},            {"updatePresence 2 Here", 0},
    };
    for (const auto& [command, result] : cases) EXPECT_EQ(java.Call(command), result) << command;
    EXPECT_EQ(java.Call("threads"), 0);
}

TEST_F(MacIdleTest, StartLooksUpOnlyOnIdle)
{
    Script("none");
    JavaProgram java(x_, folder_.Path(), JavaOptions{MacVariantPath(), VariantClassesPath(),
                                                     {"QP_HID_IDLE_SCRIPT=" + script_}});
    EXPECT_EQ(java.Call("idleStart 1"), 0);
    EXPECT_EQ(java.Call("idleStart 0"), -1);
}

TEST_F(MacIdleTest, IdleIsReportedOnlyWhilePresenceIsTwo)
{
    Script("number " + std::to_string(100 * kSecond));
    auto java = Start();
    ASSERT_EQ(java.Call("updatePresence 3 Busy"), 0);
    ASSERT_EQ(java.Call("idleStart 1"), 0);
    EXPECT_FALSE(java.Receives("onIdle 1", 2500ms));
    ASSERT_EQ(java.Call("updatePresence 2 Online"), 0);
    EXPECT_TRUE(java.Receives("onIdle 1"));
    // Active again needs 9 s or less: 10 s is not enough, 9 s as data is.
    Script("data " + std::to_string(11 * kSecond));
    EXPECT_FALSE(java.Receives("onIdle 0", 2500ms));
    Script("data " + std::to_string(9 * kSecond));
    EXPECT_TRUE(java.Receives("onIdle 0"));
    EXPECT_EQ(java.Process().Count("onIdle 1"), 1);
}

TEST_F(MacIdleTest, UnexpectedPropertyTypeEndsTheWatcher)
{
    Script("string");
    auto java = Start();
    ASSERT_EQ(java.Call("idleStart 1"), 0);
    EXPECT_TRUE(WaitUntil([&] { return java.Call("threads") == 0; }, 3s));
    EXPECT_NE(java.Process().ErrorText().find("Idle: 7: unsupported type\n"), std::string::npos);
    // A later start gets a watcher of its own.
    Script("none");
    ASSERT_EQ(java.Call("idleStart 1"), 0);
    EXPECT_TRUE(WaitUntil([&] { return java.Process().ErrorText().find("Idle: Can't find idle time\n") !=
                                       std::string::npos; }, 3s));
    EXPECT_EQ(java.Call("threads"), 1);
}

TEST_F(MacIdleTest, MissingServiceOrPropertiesAreReported)
{
    Script("fail");
    auto java = Start();
    ASSERT_EQ(java.Call("idleStart 1"), 0);
    EXPECT_TRUE(WaitUntil([&] { return java.Process().ErrorText().find("Idle: Couldn't get system properties\n") !=
                                       std::string::npos; }, 3s));
    EXPECT_EQ(java.Call("idleStop"), 0);
    EXPECT_TRUE(WaitUntil([&] { return java.Call("threads") == 0; }, 2500ms));

    JavaProgram empty(x_, folder_.Path(), JavaOptions{MacVariantPath(), "", {"QP_HID_NO_SERVICE=1"}});
    ASSERT_EQ(empty.Call("idleStart 1"), 0);
    EXPECT_TRUE(WaitUntil([&] { return empty.Process().ErrorText().find("Idle: Iterator's empty!\n") !=
                                       std::string::npos; }, 3s));
}

}  // namespace
}  // namespace idletest
