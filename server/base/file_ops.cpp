// Whole-file operations by path: delete, existence, access attribute and time stamps.
#include <cerrno>
#include <ctime>

#include "server/base/dates.h"
#include "server/base/file_internal.h"
#include "server/base/files.h"
#include "server/base/result_codes.h"

#if defined(_WIN32)
#include <sys/utime.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace {

// The server's seconds (by the date conversions with `tz`) of a system time.
RESULT SecondsOfSystemTime(int64_t systemTime, KTRD_TZ tz, uint32_t* seconds)
{
    DATIM date{};
    // Goes through local wall-clock fields: the system time is first split into a local date,
    // which the server's conversion then counts with `tz`.
    if (!KtrdLocalDatimOf(systemTime, &date)) return KTRIO_ERR_GENERAL;
    return KtrdateDate2Secs(&date, seconds, tz);
}

// The system time of the server's seconds, the inverse of SecondsOfSystemTime.
RESULT SystemTimeOfSeconds(uint32_t seconds, KTRD_TZ tz, int64_t* systemTime)
{
    DATIM date{};
    if (const RESULT rc = KtrdateSecs2Date(seconds, &date, tz); rc != QP_OK) return rc;
    std::tm tm{};
    // std::tm counts years from 1900, so 2024 is stored as 124; the month is copied unchanged, so
    // both sides must count it from the same base.
    tm.tm_year = date.wYear - 1900;
    tm.tm_mon = date.bMonth;
    tm.tm_mday = date.bDay;
    tm.tm_hour = date.bHour;
    tm.tm_min = date.bMinute;
    tm.tm_sec = date.bSecond;
    // A negative value lets mktime work out whether daylight saving applied on that date; 0 would
    // put summer dates an hour off in zones that have it.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // -1 is mktime's failure value, so the instant one second before 1970 is refused too.
    if (t == static_cast<std::time_t>(-1)) return KTRIO_ERR_GENERAL;
    *systemTime = t;
    return QP_OK;
}

}  // namespace

RESULT KtrioDelete(const char* path)
{
    if (path == nullptr) return KTRIO_ERR_GENERAL;
    ktrio::FileStatus status;
    if (const int err = ktrio::StatNoFollow(path, &status); err != 0) return ktrio::MapErrno(err);
    // A link to a folder passes this test, since only the link entry will go and the folder behind
    // it stays.
    if (status.isFolder && !status.isLink) return KTRIO_ERR_GENERAL;
    return ktrio::MapErrno(ktrio::RemoveFile(path));
}

RESULT KtrioExist(const char* path)
{
    if (path == nullptr) return KTRIO_ERR_GENERAL;
    ktrio::FileStatus status;
    // Follows links, so on POSIX a link whose target is gone counts as missing.
    return ktrio::MapErrno(ktrio::StatPath(path, &status));
}

RESULT KtrioGetAttribute(const char* path, uint32_t* attribute)
{
    if (path == nullptr || attribute == nullptr) return KTRIO_ERR_GENERAL;
    ktrio::FileStatus status;
    if (const int err = ktrio::StatPath(path, &status); err != 0) return ktrio::MapErrno(err);
    *attribute = status.isFolder ? KTRIO_ATTR_FOLDER : ktrio::AccessAttribute(path);
    return QP_OK;
}

RESULT KtrioGetFileGMTVAL(const char* path, KTRD_TZ tz, uint32_t* seconds)
{
    if (path == nullptr || seconds == nullptr) return KTRIO_ERR_GENERAL;
    ktrio::FileStatus status;
    if (const int err = ktrio::StatPath(path, &status); err != 0) return ktrio::MapErrno(err);
    return SecondsOfSystemTime(status.modifyTime, tz, seconds);
}

RESULT KtrioSetFileGMTVAL(const char* path, KTRD_TZ tz, uint32_t seconds)
{
    if (path == nullptr) return KTRIO_ERR_GENERAL;
    int64_t t = 0;
    // Converted before the file is touched, so seconds that cannot be converted leave its stamps
    // as they were.
    if (const RESULT rc = SystemTimeOfSeconds(seconds, tz, &t); rc != QP_OK) return rc;
#if defined(_WIN32)
    __utimbuf64 times{t, t};
    if (_utime64(path, &times) != 0) return ktrio::MapErrno(errno);
#else
    // utimensat fixes the order: access time first, then modification time, here both in whole
    // seconds.
    const timespec times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    if (utimensat(AT_FDCWD, path, times, 0) != 0) return ktrio::MapErrno(errno);
#endif
    return QP_OK;
}
