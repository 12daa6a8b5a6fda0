// The maintenance timetable on a simulated local clock, and the date the expiry counts back to.
#include "server/aa/maint/maint_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/aa/maint/archive_expiry.h"
#include "server/base/tests/date_test_util.h"

namespace {

DATIM At(int day, int hour, int minute)
{
    return date_test::Ymd(2026, 3, day, hour, minute);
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

TEST(MaintScheduleTest, TasksRunAtTheirHoursOnTheStartDayAndTheNext)
{
    struct Case {
        const char* what;
        uint16_t expireDays, generalInterval, generalDelay, updateInterval;
        Hours expire1, update1, compress1, expire2, update2, compress2;
    };
    const Case cases[] = {
        {"the defaults, started at 09:30", 90, 4, 2, 4,
         {13}, {13, 17, 21}, {}, {2}, {2, 6, 10, 14, 18, 22}, {2}},
        {"AM_ExpireDays 0 never expires", 0, 4, 2, 4,
         {}, {13, 17, 21}, {}, {}, {2, 6, 10, 14, 18, 22}, {2}},
        {"a first expiry past 23 waits for the next day's delay", 90, 15, 3, 4,
         {}, {13, 17, 21}, {}, {3}, {2, 6, 10, 14, 18, 22}, {2}},
        {"a huge interval never wraps back into the day", 90, 4, 2, 65535,
         {13}, {}, {}, {2}, {2}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveModule module;
        module.expireDays = c.expireDays;
        module.generalInterval = c.generalInterval;
        module.generalDelay = c.generalDelay;
        module.updateInterval = c.updateInterval;
        const Ran ran = Simulate(&module, 9, 30);
        EXPECT_EQ(ran.expire[0], c.expire1);
        EXPECT_EQ(ran.update[0], c.update1);
        EXPECT_EQ(ran.compress[0], c.compress1);
        EXPECT_EQ(ran.expire[1], c.expire2);
        EXPECT_EQ(ran.update[1], c.update2);
        EXPECT_EQ(ran.compress[1], c.compress2);
        // The general hour moves on by 24 each day, with or without an expiry.
        EXPECT_EQ(module.nextGeneralHour, c.generalDelay + 24);
    }
}

TEST(ArcDateDaysBeforeTest, CountsBackAcrossMonthsYearsAndLeapDays)
{
    struct Case {
        DATIM today;
        uint32_t days;
        int year, month, day;
    };
    auto date = [](int y, int m, int d) { return date_test::Ymd(y, m, d, 9, 30); };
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
