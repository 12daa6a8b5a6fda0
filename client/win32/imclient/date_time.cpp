// CDateTime's calendar rules: fields to automation dates and back, the current time, strftime patterns.
#include "client/win32/imclient/date_time.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <cwchar>

#include "client/win32/datectrl/calendar.h"

namespace qpcl {
namespace {

// The day number (as the calendar formula counts days) of 30 December 1899, automation date 0.
constexpr int64_t kDayNumberOfDateZero = 693959;
// Half a second, in days: values are moved by it away from zero so that fields round to the second.
constexpr double kHalfSecond = 1.0 / 172800.0;
constexpr size_t kPatternLimit = 128;

int64_t DayNumber(int year, int month, int day)
{
    int64_t y = year;
    int64_t n = y * 365 + y / 4 - y / 100 + y / 400 + qpcd::DayOfYear(year, month, day);
    // The leap-year terms already count this year's 29 February: from March on the day of the year counts
    // it again, and before March it is still to come.
    if (qpcd::IsLeapYear(year)) --n;
    return n;
}

// Year, month and day of a day count from 1 January 1970 (the civil-calendar inverse of the proleptic
// Gregorian count).
void CivilFromDays(int64_t z, int* year, int* month, int* day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    *month = static_cast<int>(m);
    *day = static_cast<int>(d);
}

// Days from 1 January 1970 back to automation date 0.
constexpr int64_t kUnixDaysOfDateZero = -25569;

bool InRange(double value) { return value >= kMinDateValue && value <= kMaxDateValue; }

}  // namespace

bool FieldsToDateValue(const DateFields& f, double* value)
{
    if (f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > qpcd::DaysInMonth(f.year, f.month) ||
        f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59)
        return false;
    const double date = static_cast<double>(DayNumber(f.year, f.month, f.day) - kDayNumberOfDateZero);
    const double time = (f.hour * 3600 + f.minute * 60 + f.second) / 86400.0;
    const double result = date < 0 ? date - time : date + time;
    // Years before 100 lie outside the range (the time of day may still carry a day's end past it).
    if (date < kMinDateValue) return false;
    *value = result;
    return true;
}

bool DateValueToFields(double value, DateFields* fields)
{
    if (!InRange(value)) return false;
    const double rounded = value < 0 ? value - kHalfSecond : value + kHalfSecond;
    const double whole = std::trunc(rounded);
    const int64_t date = static_cast<int64_t>(whole);
    int seconds = static_cast<int>(std::fabs(rounded - whole) * 86400.0);
    if (seconds > 86399) seconds = 86399;
    DateFields f;
    CivilFromDays(date + kUnixDaysOfDateZero, &f.year, &f.month, &f.day);
    f.hour = seconds / 3600;
    f.minute = seconds / 60 % 60;
    f.second = seconds % 60;
    // Automation date 0 was a Saturday.
    f.weekday = static_cast<int>(((date + 6) % 7 + 7) % 7);
    f.yearDay = qpcd::DayOfYear(f.year, f.month, f.day) - 1;
    *fields = f;
    return true;
}

void CDateTime::SetFromFields(const DateFields& fields)
{
    double value = 0.0;
    if (FieldsToDateValue(fields, &value)) {
        value_ = value;
        status_ = kValid;
    } else {
        status_ = kInvalid;
    }
}

void CDateTime::SetToNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    const bool ok = localtime_s(&local, &now) == 0;
#else
    const bool ok = localtime_r(&now, &local) != nullptr;
#endif
    if (!ok) {
        status_ = kInvalid;
        return;
    }
    DateFields f;
    f.year = local.tm_year + 1900;
    f.month = local.tm_mon + 1;
    f.day = local.tm_mday;
    f.hour = local.tm_hour;
    f.minute = local.tm_min;
    // A leap second counts as the last second of its minute.
    f.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    SetFromFields(f);
}

bool CDateTime::GetFields(DateFields* fields) const
{
    return status_ == kValid && DateValueToFields(value_, fields);
}

int CDateTime::GetYear() const
{
    DateFields f;
    return GetFields(&f) ? f.year : -1;
}

int CDateTime::GetMonth() const
{
    DateFields f;
    return GetFields(&f) ? f.month : -1;
}

int CDateTime::GetDay() const
{
    DateFields f;
    return GetFields(&f) ? f.day : -1;
}

std::optional<std::wstring> CDateTime::FormatPattern(const wchar_t* pattern) const
{
    DateFields f;
    if (pattern == nullptr || !GetFields(&f)) return std::nullopt;
    std::tm broken{};
    broken.tm_year = f.year - 1900;
    broken.tm_mon = f.month - 1;
    broken.tm_mday = f.day;
    broken.tm_hour = f.hour;
    broken.tm_min = f.minute;
    broken.tm_sec = f.second;
    broken.tm_wday = f.weekday;
    broken.tm_yday = f.yearDay;
    broken.tm_isdst = -1;
    // Room beyond the limit, so that an overlong result is seen as such by every C library (some cut
    // it, some answer 0): it gives an empty text.
    wchar_t out[2 * kPatternLimit] = {};
    const size_t n = std::wcsftime(out, 2 * kPatternLimit, pattern, &broken);
    if (n > kPatternLimit) return std::wstring();
    return std::wstring(out, n);
}

}  // namespace qpcl
