// The build stamp, from the time the build was configured.
#include "client/win32/imclient/build_stamp.h"

namespace qpcl {

namespace {

struct BuildTime {
    int year, month, day, hours, minutes, seconds;
};

// The build writes its numbers without leading zeros (08 would not be decimal).
constexpr uint32_t StampOf(BuildTime t)
{
    const uint32_t dosDate = static_cast<uint32_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
    const uint32_t dosTime = static_cast<uint32_t>((t.hours << 11) | (t.minutes << 5) | (t.seconds / 2));
    return (dosTime << 16) | dosDate;
}

}  // namespace

uint32_t GetBuildDosDateTime()
{
    static constexpr uint32_t kStamp = StampOf(BuildTime{QPCL_BUILD_TIME});
    return kStamp;
}

bool BuildStampToSystemTime(uint32_t stamp, SYSTEMTIME* time)
{
    FILETIME file{};
    if (!DosDateTimeToFileTime(static_cast<WORD>(stamp & 0xFFFF), static_cast<WORD>(stamp >> 16), &file))
        return false;
    return FileTimeToSystemTime(&file, time) != FALSE;
}

}  // namespace qpcl
