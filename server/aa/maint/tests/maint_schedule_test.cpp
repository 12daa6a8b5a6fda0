// The maintenance timetable on a simulated local clock, and the date the expiry counts back to.
#include "server/aa/maint/maint_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/aa/maint/archive_expiry.h"

namespace {

DATIM At(int day, int hour, int minute)
{
    DATIM d{};
    d.wYear = 2026;
    d.bMonth = 2;
    d.bDay = static_cast<uint8_t>(day);
    d.bHour = static_cast<uint8_t>(hour);
    d.bMinute = static_cast<uint8_t>(minute);
    return d;
}

// The hours at which each task ran on day 1 and day 2, the clock read every ten minutes (as often as an
// hour's passes need) from day 1 at start to the end of day 2.
struct Ran {
    std::vector<int> expire[2], update[2], compress[2];
};

Ran Simulate(ArchiveModule* module, int startHour, int startMinute)
{
    Ran ran;
    uint8_t day = 0;
    ArcMaintScheduleStart(module, At(1, startHour, startMinute), &day);
    for (int d = 1; d <= 2; ++d)
        for (int minutes = d == 1 ? startHour * 60 + startMinute : 0; minutes < 24 * 60; minutes += 10) {
            const ArcMaintTasks due = ArcMaintScheduleDue(module, At(d, minutes / 60, minutes % 60), &day);
            if (due.expire) ran.expire[d - 1].push_back(minutes / 60);
            if (due.update) ran.update[d - 1].push_back(minutes / 60);
            if (due.compress) ran.compress[d - 1].push_back(minutes / 60);
        }
    return ran;
}

using Hours = std::vector<int>;

TEST(MaintScheduleTest, AgentStartedAtHalfPastNineWithTheDefaults)
{
    ArchiveModule module;
    const Ran ran = Simulate(&module, 9, 30);
    EXPECT_EQ(ran.expire[0], Hours{13});
    EXPECT_EQ(ran.update[0], (Hours{13, 17, 21}));
    EXPECT_EQ(ran.compress[0], Hours{});
    EXPECT_EQ(ran.expire[1], Hours{2});
    EXPECT_EQ(ran.update[1], (Hours{2, 6, 10, 14, 18, 22}));
    EXPECT_EQ(ran.compress[1], Hours{2});
}

TEST(MaintScheduleTest, NoExpiryWithExpireDaysZeroYetTheGeneralHourMovesOn)
{
    ArchiveModule module;
    module.expireDays = 0;
    const Ran ran = Simulate(&module, 9, 30);
    EXPECT_EQ(ran.expire[0], Hours{});
    EXPECT_EQ(ran.expire[1], Hours{});
    EXPECT_EQ(ran.update[1], (Hours{2, 6, 10, 14, 18, 22}));
    EXPECT_EQ(module.nextGeneralHour, 2 + 24);
}

TEST(MaintScheduleTest, AFirstExpiryPastTheDayWaitsForTheNextDaysDelay)
{
    ArchiveModule module;
    module.generalInterval = 15;  // 09:30 + 15 hours is past 23
    module.generalDelay = 3;
    const Ran ran = Simulate(&module, 9, 30);
    EXPECT_EQ(ran.expire[0], Hours{});
    EXPECT_EQ(ran.expire[1], Hours{3});
}

TEST(MaintScheduleTest, HugeIntervalsNeverWrapBackIntoTheDay)
{
    ArchiveModule module;
    module.updateInterval = 65535;
    const Ran ran = Simulate(&module, 9, 30);
    EXPECT_EQ(ran.update[0], Hours{});
    EXPECT_EQ(ran.update[1], Hours{2});
}

TEST(ArcDateDaysBeforeTest, CountsBackAcrossMonthsYearsAndLeapDays)
{
    struct Case {
        DATIM today;
        uint32_t days;
        int year, month, day;
    };
    auto date = [](int y, int m, int d) {
        DATIM t{};
        t.wYear = static_cast<uint16_t>(y);
        t.bMonth = static_cast<uint8_t>(m - 1);
        t.bDay = static_cast<uint8_t>(d);
        t.bHour = 9;
        t.bMinute = 30;
        return t;
    };
    const Case cases[] = {
        {date(2004, 3, 15), 90, 2003, 12, 16},
        {date(2004, 1, 10), 90, 2003, 10, 12},  // back across the year boundary
        {date(2004, 3, 1), 1, 2004, 2, 29},
        {date(2100, 3, 1), 1, 2100, 2, 28},     // not a leap year
        {date(2001, 1, 10), 10, 2000, 12, 31},  // 2000 is one
        {date(2004, 3, 15), 0, 2004, 3, 15},
        {date(2004, 3, 15), 800, 2002, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.today.wYear) + "-" + std::to_string(c.today.bMonth + 1) + "-" +
                     std::to_string(c.today.bDay) + " less " + std::to_string(c.days));
        DATIM out{};
        ArcDateDaysBefore(c.today, c.days, &out);
        EXPECT_EQ(out.wYear, c.year);
        EXPECT_EQ(out.bMonth + 1, c.month);
        EXPECT_EQ(out.bDay, c.day);
        EXPECT_EQ(out.bHour + out.bMinute + out.bSecond, 0);
    }
}

}  // namespace
