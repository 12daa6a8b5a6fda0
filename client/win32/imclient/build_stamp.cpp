// The build stamp, from the compiler's date and time of this file.
#include "client/win32/imclient/build_stamp.h"

#include <cstring>

namespace qpcl {

namespace {

constexpr int Digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

constexpr int MonthOf(const char* date)
{
    constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    for (int m = 0; m < 12; ++m)
        if (date[0] == kMonths[3 * m] && date[1] == kMonths[3 * m + 1] && date[2] == kMonths[3 * m + 2]) return m + 1;
    return 1;
}

// __DATE__ is "Mmm dd yyyy", __TIME__ "hh:mm:ss".
constexpr uint32_t StampOf(const char* date, const char* time)
{
    const int year = Digit(date[7]) * 1000 + Digit(date[8]) * 100 + Digit(date[9]) * 10 + Digit(date[10]);
    const int day = Digit(date[4]) * 10 + Digit(date[5]);
    const int hours = Digit(time[0]) * 10 + Digit(time[1]);
    const int minutes = Digit(time[3]) * 10 + Digit(time[4]);
    const int seconds = Digit(time[6]) * 10 + Digit(time[7]);
    const uint32_t dosDate = static_cast<uint32_t>(((year - 1980) << 9) | (MonthOf(date) << 5) | day);
    const uint32_t dosTime = static_cast<uint32_t>((hours << 11) | (minutes << 5) | (seconds / 2));
    return (dosTime << 16) | dosDate;
}

}  // namespace

uint32_t GetBuildDosDateTime()
{
    static constexpr uint32_t kStamp = StampOf(__DATE__, __TIME__);
    return kStamp;
}

bool BuildStampToSystemTime(uint32_t stamp, SYSTEMTIME* time)
{
    FILETIME file{};
    if (!DosDateTimeToFileTime(static_cast<WORD>(stamp & 0xFFFF), static_cast<WORD>(stamp >> 16), &file)) return false;
    return FileTimeToSystemTime(&file, time) != FALSE;
}

}  // namespace qpcl
