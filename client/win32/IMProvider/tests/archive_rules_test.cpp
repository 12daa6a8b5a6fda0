// The archive objects' rules without a server: archived event types as event types, and the local dates
// of a search's bounds as the UTC seconds the archive compares.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <cstdlib>
#include <ctime>

#include "client/win32/IMProvider/archive_objects.h"

namespace qpcp {
namespace {

TEST(ArchiveRules, EventTypesMap)
{
    const struct {
        uint32_t archived;
        QPEventType type;
    } cases[] = {{1, QPEventJoin},   {2, QPEventReject},      {3, QPEventLeave},
                 {4, QPEventInvite}, {5, QPEventStatus},      {6, QPEventSendMessage},
                 {7, QPEventSendFile}, {8, QPEventContactUndeliverable}, {9, QPEventUnknown},
                 {0, QPEventUnknown}, {77, QPEventUnknown}};
    for (const auto& c : cases) EXPECT_EQ(EventTypeFromArchive(c.archived), c.type) << c.archived;
}

// The process's zone for one test, given back at its end.
class Zone {
  public:
    explicit Zone(const char* tz)
    {
        _putenv_s("TZ", tz);
        _tzset();
    }
    ~Zone()
    {
        _putenv_s("TZ", "");
        _tzset();
    }
};

DATE Date(WORD year, WORD month, WORD day, WORD hour = 0)
{
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    DATE date = 0;
    EXPECT_TRUE(SystemTimeToVariantTime(&st, &date));
    return date;
}

TEST(ArchiveRules, LocalDatesGoOutAsTheirUtcSeconds)
{
    constexpr uint32_t kMarch2005Utc = 1109635200;  // 1 March 2005 00:00 UTC
    {
        // Five hours behind UTC: local midnight is 05:00 UTC, not five hours later still.
        Zone zone("EST5");
        EXPECT_EQ(EngineTimeFromOleDate(Date(2005, 3, 1)), kMarch2005Utc + 5 * 3600);
    }
    {
        Zone zone("UTC0");
        EXPECT_EQ(EngineTimeFromOleDate(Date(2005, 3, 1)), kMarch2005Utc);
        EXPECT_EQ(EngineTimeFromOleDate(Date(2005, 3, 1, 13)), kMarch2005Utc + 13 * 3600);
        // Before 1970 and past the 32-bit seconds: refused, never wrapped.
        EXPECT_FALSE(EngineTimeFromOleDate(Date(1969, 12, 31)));
        EXPECT_FALSE(EngineTimeFromOleDate(Date(2107, 1, 1)));
    }
}

}  // namespace
}  // namespace qpcp
