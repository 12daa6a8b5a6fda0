// Dates and times: time-zone records, conversions with daylight rules, and the handling of
// records that cannot be locked or allocated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "server/base/dates.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/tests/date_test_util.h"
#include "server/base/tests/test_env.h"

using date_test::RefSecs;
using date_test::Ymd;

namespace {

using DateZoneTestModel = qptest::MemoryTestModelTest;

// Frees a record at the end of a scope.
class Zone {
  public:
    Zone() = default;
    ~Zone() { KtrmmFree(handle); }
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;
    KTRD_TZ handle = nullptr;
};

// Central European rules: last Sunday of March to last Sunday of October, one hour, standard GMT+1.
void MakeCentralEurope(Zone& z)
{
    ASSERT_EQ(KtrdateCreateTZ(0, 5, 2, 0, 5, 9, 3600, 3600, 0, &z.handle), 0);
    ASSERT_NE(z.handle, nullptr);
}

// Southern rules: first Sunday of October to first Sunday of April, one hour, standard GMT+10.
void MakeSouthern(Zone& z)
{
    ASSERT_EQ(KtrdateCreateTZ(0, 1, 9, 0, 1, 3, 3600, 36000, 0, &z.handle), 0);
}

DATIM LocalOf(uint32_t secs, KTRD_TZ tz)
{
    DATIM d{};
    EXPECT_EQ(KtrdateSecs2Date(secs, &d, tz), 0);
    return d;
}

struct HourMinute {
    int hour, minute;
};

}  // namespace

TEST(DateZone, DoFormula)
{
    struct Case {
        int month, year, weekDay, week;
        int day, length;
    };
    const Case cases[] = {
        {3, 2021, 0, 5, 28, 31},                           // last Sunday of March 2021
        {10, 2021, 0, 5, 31, 31},                          // last Sunday of October 2021
        {3, 2021, 0, 1, 7, 31},   {3, 2021, 0, 0, 7, 31},  // the first when week is 0 or 1
        {3, 2021, 1, 1, 1, 31},   {3, 2021, 0, 4, 28, 31}, {3, 2021, 0, 9, 28, 31},
        {2, 2020, 6, 5, 29, 29},  // 29 February 2020 was a Saturday
        {2, 2021, 1, 4, 22, 28},  {2, 2021, 1, 5, 22, 28}, {4, 2021, 0, 1, 4, 30},
        {0, 2021, 0, 1, 0, 0},    {13, 2021, 0, 1, 0, 0},  {3, 2021, 7, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + " weekday " +
                     std::to_string(c.weekDay) + " week " + std::to_string(c.week));
        int length = -1;
        EXPECT_EQ(_KtrdateDoFormula(c.month, c.year, c.weekDay, c.week, &length), c.day);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(_KtrdateDoFormula(c.month, c.year, c.weekDay, c.week, nullptr), c.day);
    }
}

TEST(DateZone, CreateAndReadFixedDayRecord)
{
    Zone z;
    ASSERT_EQ(KtrdateCreateTZOld(15, 2, 20, 9, 1800, -18000, 0xCAFEF00D, &z.handle), 0);
    uint8_t bd = 0, bwd = 9, bw = 9, bm = 0, ed = 0, ewd = 9, ew = 9, em = 0;
    int32_t dl = 0, so = 0;
    uint32_t further = 0, form = 9;
    ASSERT_EQ(KtrdateReadTZ(z.handle, &bd, &bwd, &bw, &bm, &ed, &ewd, &ew, &em, &dl, &so, &further, &form),
              0);
    EXPECT_EQ(bd, 15);
    EXPECT_EQ(bm, 2);
    EXPECT_EQ(ed, 20);
    EXPECT_EQ(em, 9);
    EXPECT_EQ(bwd, 0);
    EXPECT_EQ(bw, 0);
    EXPECT_EQ(ewd, 0);
    EXPECT_EQ(ew, 0);
    EXPECT_EQ(dl, 1800);
    EXPECT_EQ(so, -18000);
    EXPECT_EQ(further, 0xCAFEF00Du);
    EXPECT_EQ(form, KTRD_TZ_FORM_FIXED_DAY);

    uint8_t obd = 0, obm = 0, oed = 0, oem = 0;
    int32_t odl = 0, oso = 0;
    uint32_t ofurther = 0;
    ASSERT_EQ(KtrdateReadTZOld(z.handle, &obd, &obm, &oed, &oem, &odl, &oso, &ofurther), 0);
    EXPECT_EQ(obd, 15);
    EXPECT_EQ(obm, 2);
    EXPECT_EQ(oed, 20);
    EXPECT_EQ(oem, 9);
    EXPECT_EQ(odl, 1800);
    EXPECT_EQ(oso, -18000);
    EXPECT_EQ(ofurther, 0xCAFEF00Du);

    // Every out-argument may be null.
    EXPECT_EQ(KtrdateReadTZ(z.handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(KtrdateReadTZOld(z.handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // The record is one memory-manager block of the fixed layout.
    EXPECT_EQ(KtrmmSize(z.handle), sizeof(KTRD_TZ_RECORD));
}

TEST(DateZone, CreateAndReadRuleRecord)
{
    Zone z;
    ASSERT_EQ(KtrdateCreateTZ(0, 5, 2, 0, 5, 9, 0x8080, 3600, 7, &z.handle), 0);
    DATIM now;
    ASSERT_EQ(KtrdGetLocalTime(&now), 0);
    uint8_t bd = 0, bwd = 9, bw = 0, bm = 0, ed = 0, ewd = 9, ew = 0, em = 0;
    int32_t dl = 0, so = 0;
    uint32_t further = 0, form = 9;
    ASSERT_EQ(KtrdateReadTZ(z.handle, &bd, &bwd, &bw, &bm, &ed, &ewd, &ew, &em, &dl, &so, &further, &form),
              0);
    // The days are those of the current year.
    EXPECT_EQ(bd, _KtrdateDoFormula(3, now.wYear, 0, 5, nullptr));
    EXPECT_EQ(ed, _KtrdateDoFormula(10, now.wYear, 0, 5, nullptr));
    EXPECT_EQ(bwd, 0);
    EXPECT_EQ(bw, 5);
    EXPECT_EQ(bm, 2);
    EXPECT_EQ(ewd, 0);
    EXPECT_EQ(ew, 5);
    EXPECT_EQ(em, 9);
    EXPECT_EQ(dl, 0x8080);  // read back as stored
    EXPECT_EQ(so, 3600);
    EXPECT_EQ(further, 7u);
    EXPECT_EQ(form, KTRD_TZ_FORM_RULE);

    uint8_t obd = 0, obm = 0, oed = 0, oem = 0;
    ASSERT_EQ(KtrdateReadTZOld(z.handle, &obd, &obm, &oed, &oem, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(obd, bd);
    EXPECT_EQ(obm, 2);
    EXPECT_EQ(oed, ed);
    EXPECT_EQ(oem, 9);
}

TEST(DateZone, NullArguments)
{
    EXPECT_EQ(KtrdateCreateTZ(0, 5, 2, 0, 5, 9, 3600, 3600, 0, nullptr), KTRMM_ERR_MEMORY);
    EXPECT_EQ(KtrdateCreateTZOld(1, 2, 3, 4, 3600, 3600, 0, nullptr), KTRMM_ERR_MEMORY);
    uint8_t day = 0;
    EXPECT_EQ(KtrdateReadTZ(nullptr, &day, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr),
              KTRMM_ERR_MEMORY);
    EXPECT_EQ(KtrdateReadTZOld(nullptr, &day, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              KTRMM_ERR_MEMORY);
}

// Central European rules: at 02:00 local standard time on the last Sunday of March daylight time begins,
// on the last Sunday of October at 02:00 standard time (03:00 daylight time) it ends.
TEST(DateZone, RuleRecordDaylightChanges)
{
    Zone z;
    MakeCentralEurope(z);
    struct Case {
        DATIM standard;  // the local standard time (GMT + 1 hour)
        HourMinute shown;
        int isStandard;
    };
    const Case cases[] = {
        {Ymd(2021, 3, 28, 1, 30), {1, 30}, 1},
        {Ymd(2021, 3, 28, 1, 59), {1, 59}, 1},
        {Ymd(2021, 3, 28, 2, 0), {3, 0}, 0},
        {Ymd(2021, 3, 28, 2, 30), {3, 30}, 0},
        {Ymd(2021, 3, 27, 12, 0), {12, 0}, 1},
        {Ymd(2021, 7, 1, 12, 0), {13, 0}, 0},
        {Ymd(2021, 10, 31, 0, 30), {1, 30}, 0},
        {Ymd(2021, 10, 31, 1, 30), {2, 30}, 0},
        {Ymd(2021, 10, 31, 2, 0), {2, 0}, 1},
        {Ymd(2021, 10, 31, 2, 30), {2, 30}, 1},
        {Ymd(2021, 12, 24, 18, 0), {18, 0}, 1},
        {Ymd(2024, 3, 31, 2, 30), {3, 30}, 0},  // last Sunday of March 2024 is the 31st
        {Ymd(2024, 3, 24, 2, 30), {2, 30}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.standard));
        const uint32_t secs =
            static_cast<uint32_t>(RefSecs(c.standard.wYear, c.standard.bMonth + 1, c.standard.bDay,
                                          c.standard.bHour, c.standard.bMinute) -
                                  3600);
        const DATIM local = LocalOf(secs, z.handle);
        EXPECT_EQ(local.wYear, c.standard.wYear);
        EXPECT_EQ(local.bMonth, c.standard.bMonth);
        EXPECT_EQ(local.bDay, c.standard.bDay);
        EXPECT_EQ(local.bHour, c.shown.hour);
        EXPECT_EQ(local.bMinute, c.shown.minute);
        EXPECT_EQ(local.bWeekDay, KtrdWeekDay(&local));
        int isStandard = -1;
        ASSERT_EQ(KtrdateIsStandardTime(secs, z.handle, &isStandard), 0);
        EXPECT_EQ(isStandard, c.isStandard);
    }
}

TEST(DateZone, RuleRecordDate2Secs)
{
    Zone z;
    MakeCentralEurope(z);
    struct Case {
        DATIM local;
        int64_t gmt;
    };
    const Case cases[] = {
        {Ymd(2021, 3, 28, 1, 30), RefSecs(2021, 3, 28, 0, 30)},
        {Ymd(2021, 3, 28, 3, 30), RefSecs(2021, 3, 28, 1, 30)},
        {Ymd(2021, 7, 1, 13, 0), RefSecs(2021, 7, 1, 11, 0)},
        {Ymd(2021, 10, 31, 1, 30), RefSecs(2021, 10, 30, 23, 30)},
        // Local 02:30 on the last day occurs twice; the rule takes the standard-time one.
        {Ymd(2021, 10, 31, 2, 30), RefSecs(2021, 10, 31, 1, 30)},
        {Ymd(2021, 12, 24, 18, 0), RefSecs(2021, 12, 24, 17, 0)},
        {Ymd(1970, 1, 1, 0, 30), 0},  // before 1970 in GMT: 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.local));
        uint32_t secs = 0;
        ASSERT_EQ(KtrdateDate2Secs(&c.local, &secs, z.handle), 0);
        EXPECT_EQ(secs, c.gmt);
    }
}

// Where the end month comes before the begin month the rules are exchanged: daylight time outside the
// period between them, standard time inside.
TEST(DateZone, SouthernRulesAreExchanged)
{
    Zone z;
    MakeSouthern(z);
    struct Case {
        int64_t gmt;
        DATIM local;  // hour and minute shown
        int isStandard;
    };
    // 4 April 2021 and 3 October 2021 are the first Sundays; the hours are judged on GMT + 11 hours.
    const Case cases[] = {
        {RefSecs(2021, 1, 15, 1, 0), Ymd(2021, 1, 15, 12, 0), 0},
        {RefSecs(2021, 7, 15, 1, 0), Ymd(2021, 7, 15, 11, 0), 1},
        {RefSecs(2021, 4, 3, 14, 30), Ymd(2021, 4, 4, 1, 30), 0},  // 01:30 at GMT + 11: still daylight time
        {RefSecs(2021, 4, 3, 15, 30), Ymd(2021, 4, 4, 1, 30), 1},  // 02:30 at GMT + 11: standard, shown 01:30
        {RefSecs(2021, 10, 2, 14, 30), Ymd(2021, 10, 3, 0, 30), 1},  // 01:30 at GMT + 11: still standard
        {RefSecs(2021, 10, 2, 15, 30), Ymd(2021, 10, 3, 2, 30), 0},  // 02:30 at GMT + 11: daylight again
        {RefSecs(2021, 12, 31, 13, 0), Ymd(2022, 1, 1, 0, 0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gmt);
        const DATIM local = LocalOf(static_cast<uint32_t>(c.gmt), z.handle);
        EXPECT_EQ(local.wYear, c.local.wYear);
        EXPECT_EQ(local.bMonth, c.local.bMonth);
        EXPECT_EQ(local.bDay, c.local.bDay);
        EXPECT_EQ(local.bHour, c.local.bHour);
        EXPECT_EQ(local.bMinute, c.local.bMinute);
        int isStandard = -1;
        ASSERT_EQ(KtrdateIsStandardTime(static_cast<uint32_t>(c.gmt), z.handle, &isStandard), 0);
        EXPECT_EQ(isStandard, c.isStandard);
    }
}

TEST(DateZone, FixedDayRecordAndUnsetValues)
{
    // Daylight time from 15 March to 20 September, 30 minutes, standard GMT - 5 hours.
    Zone fixed;
    ASSERT_EQ(KtrdateCreateTZOld(15, 2, 20, 8, 1800, -18000, 0, &fixed.handle), 0);
    // 0x8080 counts as 0: the record converts as GMT.
    Zone unset;
    ASSERT_EQ(KtrdateCreateTZOld(15, 2, 20, 8, 0x8080, 0x8080, 0, &unset.handle), 0);
    // Rules that name no usable day give standard time only.
    Zone unusable;
    ASSERT_EQ(KtrdateCreateTZ(9, 1, 2, 0, 1, 9, 3600, 7200, 0, &unusable.handle), 0);
    struct Case {
        const char* what;
        KTRD_TZ tz;
        int64_t gmt;
        DATIM local;
    };
    const Case cases[] = {
        {"winter", fixed.handle, RefSecs(2021, 1, 10, 12), Ymd(2021, 1, 10, 7)},
        {"begin day before 02:00", fixed.handle, RefSecs(2021, 3, 15, 6, 59), Ymd(2021, 3, 15, 1, 59)},
        {"begin day from 02:00", fixed.handle, RefSecs(2021, 3, 15, 7, 0), Ymd(2021, 3, 15, 2, 30)},
        {"summer", fixed.handle, RefSecs(2021, 6, 1, 12), Ymd(2021, 6, 1, 7, 30)},
        {"end day before 02:00", fixed.handle, RefSecs(2021, 9, 20, 6, 59), Ymd(2021, 9, 20, 2, 29)},
        {"end day from 02:00", fixed.handle, RefSecs(2021, 9, 20, 7, 0), Ymd(2021, 9, 20, 2, 0)},
        {"new year", fixed.handle, RefSecs(2021, 1, 1, 2), Ymd(2020, 12, 31, 21)},
        {"unset values", unset.handle, RefSecs(2021, 6, 1, 12), Ymd(2021, 6, 1, 12)},
        {"unusable rules", unusable.handle, RefSecs(2021, 6, 1, 12), Ymd(2021, 6, 1, 14)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DATIM local = LocalOf(static_cast<uint32_t>(c.gmt), c.tz);
        local.bWeekDay = 0;
        EXPECT_EQ(local, c.local);
    }
}

// Away from the changes the conversions with a record invert each other.
TEST(DateZone, RoundTripsWithARecord)
{
    Zone europe, southern, fixed;
    MakeCentralEurope(europe);
    MakeSouthern(southern);
    ASSERT_EQ(KtrdateCreateTZOld(15, 2, 20, 8, 1800, -18000, 0, &fixed.handle), 0);
    for (KTRD_TZ tz : {europe.handle, southern.handle, fixed.handle}) {
        for (uint64_t s = 86400; s < 4294800000u; s += 7919u * 337u) {
            const uint32_t secs = static_cast<uint32_t>(s);
            DATIM local;
            ASSERT_EQ(KtrdateSecs2Date(secs, &local, tz), 0);
            // The hour that occurs twice on the day the period ends has one answer only.
            uint8_t endDay = 0, endMonth = 0;
            uint32_t form = 0;
            ASSERT_EQ(KtrdateReadTZ(tz, nullptr, nullptr, nullptr, nullptr, &endDay, nullptr, nullptr,
                                    &endMonth, nullptr, nullptr, nullptr, &form),
                      0);
            if (form == KTRD_TZ_FORM_FIXED_DAY && local.bMonth == endMonth && local.bDay == endDay) continue;
            if (form == KTRD_TZ_FORM_RULE && local.bWeekDay == 0 && local.bHour <= 3) continue;
            uint32_t back = 0;
            ASSERT_EQ(KtrdateDate2Secs(&local, &back, tz), 0);
            ASSERT_EQ(back, secs) << testing::PrintToString(local);
        }
    }
}

TEST(DateZone, AddAndSubtractKeepTheLocalTime)
{
    Zone z;
    MakeCentralEurope(z);
    // Noon the day before daylight time begins; one day later it is noon again, 23 hours later.
    const uint32_t before = static_cast<uint32_t>(RefSecs(2021, 3, 27, 11));
    uint32_t out = 0;
    ASSERT_EQ(KtrdateAddGMT(before, 86400, z.handle, &out), 0);
    EXPECT_EQ(out, before + 82800u);
    ASSERT_EQ(KtrdateSubGMT(out, 86400, z.handle, &out), 0);
    EXPECT_EQ(out, before);
    // In summer an hour is an hour.
    const uint32_t summer = static_cast<uint32_t>(RefSecs(2021, 7, 1, 11));
    ASSERT_EQ(KtrdateAddGMT(summer, 3600, z.handle, &out), 0);
    EXPECT_EQ(out, summer + 3600u);
    ASSERT_EQ(KtrdateSubGMT(summer, 3600, z.handle, &out), 0);
    EXPECT_EQ(out, summer - 3600u);
}

// ---- Records that cannot be locked or allocated -----------------------------------------------------------

namespace {

}  // namespace

TEST_F(DateZoneTestModel, UnlockableRecordGives0x8101)
{
    KTRD_TZ freed = nullptr;
    ASSERT_EQ(KtrdateCreateTZ(0, 5, 2, 0, 5, 9, 3600, 3600, 0, &freed), 0);
    ASSERT_EQ(KtrmmFree(freed), 0);
    int foreign[32] = {};
    const KTRD_TZ bad[] = {freed, &foreign[16]};

    testing::internal::CaptureStderr();
    for (KTRD_TZ tz : bad) {
        DATIM d = Ymd(2021, 6, 1);
        uint32_t secs = 12345;
        int flag = 7;
        uint8_t day = 0;
        using Period = RESULT (*)(KTRD_TZ, uint32_t*);
        const Period periods[] = {KtrdateBeginToday,   KtrdateEndToday,      KtrdateBeginYesterday,
                                  KtrdateEndYesterday, KtrdateBeginTomorrow, KtrdateEndTomorrow,
                                  KtrdateBeginWeek,    KtrdateEndWeek,       KtrdateBeginMonth,
                                  KtrdateEndMonth,     KtrdateBeginYear,     KtrdateEndYear};
        EXPECT_EQ(KtrdateSecs2Date(0, &d, tz), KTRMM_ERR_MEMORY);
        EXPECT_EQ(KtrdateDate2Secs(&d, &secs, tz), KTRMM_ERR_MEMORY);
        EXPECT_EQ(KtrdateGetGMT(&secs, tz), KTRMM_ERR_MEMORY);
        EXPECT_EQ(KtrdateAddGMT(0, 1, tz, &secs), KTRMM_ERR_MEMORY);
        EXPECT_EQ(KtrdateSubGMT(0, 1, tz, &secs), KTRMM_ERR_MEMORY);
        EXPECT_EQ(KtrdateIsStandardTime(0, tz, &flag), KTRMM_ERR_MEMORY);
        for (Period p : periods)
            EXPECT_EQ(p(tz, &secs), KTRMM_ERR_MEMORY);
        EXPECT_EQ(KtrdateReadTZ(tz, &day, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr),
                  KTRMM_ERR_MEMORY);
        EXPECT_EQ(KtrdateReadTZOld(tz, &day, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  KTRMM_ERR_MEMORY);
        // The outputs are left alone.
        EXPECT_EQ(d, Ymd(2021, 6, 1));
        EXPECT_EQ(secs, 12345u);
        EXPECT_EQ(flag, 7);
        EXPECT_EQ(day, 0);
    }
    testing::internal::GetCapturedStderr();
}

// The locks a conversion takes are all given back: the record can be freed afterwards.
TEST_F(DateZoneTestModel, ConversionsGiveTheirLocksBack)
{
    KTRD_TZ tz = nullptr;
    ASSERT_EQ(KtrdateCreateTZ(0, 5, 2, 0, 5, 9, 3600, 3600, 0, &tz), 0);
    DATIM d;
    uint32_t secs = 1000000000;
    int flag = 0;
    ASSERT_EQ(KtrdateSecs2Date(secs, &d, tz), 0);
    ASSERT_EQ(KtrdateDate2Secs(&d, &secs, tz), 0);
    ASSERT_EQ(KtrdateAddGMT(secs, 60, tz, &secs), 0);
    ASSERT_EQ(KtrdateIsStandardTime(secs, tz, &flag), 0);
    ASSERT_EQ(KtrdateEndMonth(tz, &secs), 0);
    ASSERT_EQ(KtrdateReadTZ(tz, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(KtrmmFree(tz), 0);  // the test model refuses to free a locked block
    EXPECT_EQ(KtrmmTestCheckMem("dates"), 1);
}

TEST(DateZoneNoMemory, CreationFailsWith0x8101)
{
    // The test model chosen but not started allocates nothing.
    KtrmmTestUCleanup(__FILE__, __LINE__);
    KtrmmTestSetTestModel();
    ASSERT_EQ(KtrmmTestIsTestModel(), 1);
    testing::internal::CaptureStderr();
    KTRD_TZ tz = reinterpret_cast<KTRD_TZ>(1);
    EXPECT_EQ(KtrdateCreateTZ(0, 5, 2, 0, 5, 9, 3600, 3600, 0, &tz), KTRMM_ERR_MEMORY);
    EXPECT_EQ(tz, nullptr);
    tz = reinterpret_cast<KTRD_TZ>(1);
    EXPECT_EQ(KtrdateCreateTZOld(1, 2, 3, 9, 3600, 3600, 0, &tz), KTRMM_ERR_MEMORY);
    EXPECT_EQ(tz, nullptr);
    testing::internal::GetCapturedStderr();
    KtrmmTestSetRealModel();
}
