// Helpers shared by the date module's tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>

#include "server/base/dates.h"

namespace date_test {

// A date record from a calendar month 1-12 (DATIM counts months 0-11); the weekday is left 0.
inline DATIM Ymd(int year, int month1, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    DATIM d{};
    d.wYear = static_cast<uint16_t>(year);
    d.bMonth = static_cast<uint8_t>(month1 - 1);
    d.bDay = static_cast<uint8_t>(day);
    d.bHour = static_cast<uint8_t>(hour);
    d.bMinute = static_cast<uint8_t>(minute);
    d.bSecond = static_cast<uint8_t>(second);
    d.wMillisecond = static_cast<uint16_t>(ms);
    return d;
}

// A duration or amount in date form: the fields as they are (months counted from 0).
inline DATIM Dur(int years, int months, int days, int hours = 0, int minutes = 0, int seconds = 0, int ms = 0)
{
    DATIM d{};
    d.wYear = static_cast<uint16_t>(years);
    d.bMonth = static_cast<uint8_t>(months);
    d.bDay = static_cast<uint8_t>(days);
    d.bHour = static_cast<uint8_t>(hours);
    d.bMinute = static_cast<uint8_t>(minutes);
    d.bSecond = static_cast<uint8_t>(seconds);
    d.wMillisecond = static_cast<uint16_t>(ms);
    return d;
}

// Seconds since 1970 of a GMT date, by Howard Hinnant's days-from-civil: independent of the module.
inline int64_t RefSecs(int year, int month1, int day, int hour = 0, int minute = 0, int second = 0)
{
    const int64_t y = year - (month1 <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month1 + (month1 > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

// The GMT date of seconds since 1970, by Hinnant's civil-from-days (weekday included).
inline DATIM RefDate(int64_t secs)
{
    int64_t days = secs / 86400, rest = secs % 86400;
    if (rest < 0) rest += 86400, --days;
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month1 = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month1 <= 2 ? 1 : 0);
    DATIM d = Ymd(static_cast<int>(year), static_cast<int>(month1), static_cast<int>(day), static_cast<int>(rest / 3600),
                  static_cast<int>(rest % 3600 / 60), static_cast<int>(rest % 60));
    d.bWeekDay = static_cast<uint8_t>(((days % 7) + 11) % 7);  // 1 January 1970 was a Thursday
    return d;
}

}  // namespace date_test

inline bool operator==(const DATIM& a, const DATIM& b)
{
    return a.wYear == b.wYear && a.bMonth == b.bMonth && a.bDay == b.bDay && a.bWeekDay == b.bWeekDay &&
           a.bHour == b.bHour && a.bMinute == b.bMinute && a.bSecond == b.bSecond &&
           a.wMillisecond == b.wMillisecond;
}

// Printed as year-month(1-12)-day[weekday] hh:mm:ss.mmm in test failures.
inline std::ostream& operator<<(std::ostream& os, const DATIM& d)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u[%u] %02u:%02u:%02u.%03u", d.wYear, d.bMonth + 1u, d.bDay,
                  d.bWeekDay, d.bHour, d.bMinute, d.bSecond, d.wMillisecond);
    return os << text;
}
