// Rules of the shell that need no window: the reconnect delays and the build stamp.
#include <gtest/gtest.h>
#include <windows.h>

#include "client/win32/imclient/build_stamp.h"
#include "client/win32/imclient/reconnect_schedule.h"

namespace {

TEST(ReconnectSchedule, DelaysGrowBy20SecondsAndAreRedrawnPastAMinute)
{
    struct Case {
        int delay, random, next;
    };
    const Case cases[] = {
        {10000, 0, 30000},      {30000, 0, 50000},      {50000, 0, 45000},  {50000, 29999, 74999},
        {40000, 12345, 60000},  {40001, 7, 45007},      {45000, 0, 45000},
        {74999, 30000, 45000},  {5000, 99, 25000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qpcl::NextRetryDelay(c.delay, c.random), c.next) << c.delay << " " << c.random;
    // Three timer-driven failures from a first delay of 10 s: 30 s, 50 s, then 45 s + rand mod 30 s.
    int delay = 10000;
    delay = qpcl::NextRetryDelay(delay, 5);
    EXPECT_EQ(delay, 30000);
    delay = qpcl::NextRetryDelay(delay, 5);
    EXPECT_EQ(delay, 50000);
    delay = qpcl::NextRetryDelay(delay, 30005);
    EXPECT_EQ(delay, 45005);
    for (int random : {0, 1, 29999, 30000, 32767}) {
        EXPECT_GE(qpcl::FirstRetryDelay(random), 5000);
        EXPECT_LE(qpcl::FirstRetryDelay(random), 34999);
    }
    for (long error : {QPErrNone, QPErrServerResponse, QPErrServerBusy, QPErrTCPIP})
        EXPECT_TRUE(qpcl::IsRetryableError(error)) << error;
    for (long error : {QPErrPasswordInvalid, QPInvalidLogin, QPErrRights, QPErrUserNotFound})
        EXPECT_FALSE(qpcl::IsRetryableError(error)) << error;
}

TEST(BuildStamp, ReadsAsItsDateAndTime)
{
    SYSTEMTIME t{};
    ASSERT_TRUE(qpcl::BuildStampToSystemTime(0x6EE0331E, &t));
    EXPECT_EQ(t.wYear, 2005);
    EXPECT_EQ(t.wMonth, 8);
    EXPECT_EQ(t.wDay, 30);
    EXPECT_EQ(t.wHour, 13);
    EXPECT_EQ(t.wMinute, 55);
    EXPECT_EQ(t.wSecond, 0);
    // The program's own stamp is a date after the stamp's epoch.
    ASSERT_TRUE(qpcl::BuildStampToSystemTime(qpcl::GetBuildDosDateTime(), &t));
    EXPECT_GE(t.wYear, 2024);
}

}  // namespace
