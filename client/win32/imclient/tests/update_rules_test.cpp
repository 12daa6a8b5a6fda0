// The client update check's comparisons: version texts first, then dates to the hour against the build
// stamp, dates read day first.
#include "client/win32/imclient/update_rules.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "client/win32/imclient/build_stamp.h"

namespace qpcl {
namespace {

// The build stamp moved by some hours or minutes, written day first.
std::wstring BuildDate(int addHours, int addMinutes)
{
    SYSTEMTIME built{};
    EXPECT_TRUE(BuildStampToSystemTime(GetBuildDosDateTime(), &built));
    FILETIME file{};
    SystemTimeToFileTime(&built, &file);
    // FILETIME and ULARGE_INTEGER both keep the low half first; the union allows 64-bit arithmetic
    // on the two halves.
    ULARGE_INTEGER ticks{{file.dwLowDateTime, file.dwHighDateTime}};
    // A tick is 100 ns, so one hour adds 60 x 60 x 10,000,000 = 36,000,000,000. Negative hours
    // wrap round in unsigned arithmetic, and adding the wrapped value subtracts the right amount.
    ticks.QuadPart += (addHours * 60ULL + addMinutes) * 60ULL * 10000000ULL;
    file = {ticks.LowPart, ticks.HighPart};
    SYSTEMTIME moved{};
    FileTimeToSystemTime(&file, &moved);
    wchar_t text[64] = {};
    swprintf(text, 64, L"%u/%u/%u %u:%u:%u", moved.wDay, moved.wMonth, moved.wYear, moved.wHour, moved.wMinute,
             moved.wSecond);
    return text;
}

TEST(ClientUpdateRules, VersionsDecideBeforeDates)
{
    SYSTEMTIME built{};
    ASSERT_TRUE(BuildStampToSystemTime(GetBuildDosDateTime(), &built));
    // Guards the case that needs a later minute within the same hour. A build at minute 30 leaves
    // 29, so one minute is added; a build at minute 59 leaves 0, and adding one would cross into
    // the next hour, so none is added.
    const int minutesLeftInHour = 59 - built.wMinute;
    // 366 days back is at least a full year, leap years included.
    const std::wstring sameHour = BuildDate(0, 0), hourLater = BuildDate(1, 0), yearEarlier = BuildDate(-24 * 366, 0);
    const std::wstring minuteLater = BuildDate(0, minutesLeftInHour > 0 ? 1 : 0);
    struct Case {
        const wchar_t* version;
        std::wstring date;
        bool newer;
    };
    const Case cases[] = {
        {L"1.0.6", yearEarlier, true},   // higher build
        {L"1.1", yearEarlier, true},     // minor 1 beats 0
        {L"1.0.4", hourLater, false},    // lower: the date is not consulted
        {L"1.0.5", sameHour, false},     // equal: the date decides
        {L"1.0.5", hourLater, true},
        {L"2", hourLater, true},         // no minor part: the date decides
        {L"2", sameHour, false},
        {L"", hourLater, true},
        {L"", minuteLater, false},       // minutes are ignored
        {L"", L"", false},
        {L"0.9.9 beta", hourLater, false},
    };
    for (const auto& c : cases) {
        // The texts are narrowed character by character for the trace, which suffices because they
        // are all ASCII.
        SCOPED_TRACE(testing::Message() << "version " << std::string(c.version, c.version + wcslen(c.version))
                                        << ", date " << std::string(c.date.begin(), c.date.end()));
        EXPECT_EQ(IsServerClientNewer(c.version, c.date.c_str()), c.newer);
    }
}

TEST(ClientUpdateRules, VersionAndDateTexts)
{
    struct VersionCase {
        const wchar_t* text;
        bool parses;
        long major, minor, build;
    };
    // At least a minor part is needed, so "2" fails. A missing build, an empty major and a minor
    // that is not a number each read as 0, and text after the build is ignored.
    const VersionCase versions[] = {
        {L"1.0.5 ", true, 1, 0, 5}, {L"1.1", true, 1, 1, 0},    {L"2", false, 0, 0, 0},
        {L"3.x.7\n", true, 3, 0, 7}, {L".4.2", true, 0, 4, 2},  {L"10.20.30 more", true, 10, 20, 30},
    };
    for (const auto& c : versions) {
        VersionNumber v;
        SCOPED_TRACE(testing::Message() << "case " << (&c - versions));
        EXPECT_EQ(ParseVersionText(c.text, &v), c.parses);
        // The numbers are compared only after a successful parse; the zeros in the failing row are
        // placeholders.
        if (c.parses) {
            EXPECT_EQ((std::vector<long>{v.major, v.minor, v.build}), (std::vector<long>{c.major, c.minor, c.build}));
        }
    }
    // Day first: a month-first date reads as day 12 of month 31.
    const UpdateDate d = ParseUpdateDate(L"12/31/2026 10:20:30");
    EXPECT_EQ((std::vector<int>{d.day, d.month, d.year, d.hour, d.minute, d.second}),
              (std::vector<int>{12, 31, 2026, 10, 20, 30}));
    // The date may end early, and a dash may stand before the hour; the missing minutes read as 0.
    const UpdateDate partial = ParseUpdateDate(L"5/6/2020-7");
    EXPECT_EQ((std::vector<int>{partial.day, partial.month, partial.year, partial.hour, partial.minute}),
              (std::vector<int>{5, 6, 2020, 7, 0}));
    // 7 is an arbitrary start value, so the 0 expected after the second comparison shows that it
    // was written. The first comparison fails because "2" does not parse.
    int order = 7;
    EXPECT_FALSE(CompareVersionTexts(L"2", L"1.0", &order));
    EXPECT_TRUE(CompareVersionTexts(L"1.0.5", L"1.0.5 ", &order));
    EXPECT_EQ(order, 0);
    UpdateDate a = ParseUpdateDate(L"1/1/2020 10:59"), b = ParseUpdateDate(L"1/1/2020 10:00");
    // 10:59 and 10:00 fall in the same hour, so neither counts as later.
    EXPECT_FALSE(IsLaterToTheHour(a, b));
    // Read day first this is 2 January, and the later day outweighs the earlier hour, 0 against
    // 10.
    EXPECT_TRUE(IsLaterToTheHour(ParseUpdateDate(L"2/1/2020 0:00"), b));
}

}  // namespace
}  // namespace qpcl
