// CDateTime, the client's date-time value: an automation date (days since 30 December 1899, the time of
// day as the fraction, counted away from zero before that day) with a status. Message times, archive
// search dates and the names of saved conversations use it. The calendar rules build on every platform;
// the locale-bound conversions (text to date and back) exist on Windows only. A value is used by one
// thread at a time.
#pragma once

#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
// After windows.h: VAR_TIMEVALUEONLY and the date conversions.
#include <oleauto.h>
#endif

namespace qpcl {

// The broken-down fields of a date-time (month 1-12, day 1-31, weekday 0-6 from Sunday, yearDay from 0).
struct DateFields {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 0;
    int yearDay = 0;
};

// The automation dates of 1 January 100 and 31 December 9999: values outside them do not convert.
constexpr double kMinDateValue = -657434.0;
constexpr double kMaxDateValue = 2958465.0;

// Calendar fields (weekday and yearDay ignored) to an automation date; false, leaving *value alone, when a
// field is out of range (February 29 only in Gregorian leap years) or the date lies outside the valid range.
bool FieldsToDateValue(const DateFields& fields, double* value);
// An automation date to calendar fields, rounded to the nearest second; false when outside the valid range.
bool DateValueToFields(double value, DateFields* fields);

class CDateTime {
  public:
    enum Status { kValid = 0, kInvalid = 1, kNull = 2 };

    CDateTime() = default;
    explicit CDateTime(double value) : value_(value), status_(kValid) {}

    double Value() const { return value_; }
    Status GetStatus() const { return status_; }
    void SetStatus(Status status) { status_ = status; }

    // The current local time to the second; invalid when the local time cannot be had.
    void SetToNow();
    // The date-time of the fields (weekday, yearDay and milliseconds ignored), or invalid.
    void SetFromFields(const DateFields& fields);

    // The calendar field, or -1 when the value is not valid or out of range.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    // The fields, or false when the value is not valid or out of range.
    bool GetFields(DateFields* fields) const;

    // `pattern` (strftime rules) applied to the fields, at most 128 characters; nothing when the value is
    // not valid or out of range.
    std::optional<std::wstring> FormatPattern(const wchar_t* pattern) const;

#ifdef _WIN32
    void SetFromSystemTime(const SYSTEMTIME& time);
    // The system's text-to-date conversion with `flags` and `locale`. A text that is no date makes the
    // value 0, one out of range makes it -1; both leave it invalid and answer false.
    bool ParseDateTime(const wchar_t* text, DWORD flags, LCID locale);
    // Nothing for a null value, "?" for an invalid one, else the system's date-to-text conversion
    // (VAR_TIMEVALUEONLY in `flags` gives the time alone).
    std::optional<std::wstring> Format(DWORD flags, LCID locale) const;
#endif

  private:
    double value_ = 0.0;
    Status status_ = kNull;
};

// The current local time to the second (invalid when it cannot be had).
inline CDateTime CurrentDateTime()
{
    CDateTime now;
    now.SetToNow();
    return now;
}

#ifdef _WIN32
// Appends "(" + the date-time in the user's default locale + ")" to *text; with `startWithSpace` *text is
// first replaced by a single space. `timeOnly` leaves the date out.
void AppendDateText(const CDateTime& time, std::wstring* text, bool timeOnly, bool startWithSpace);
#endif

}  // namespace qpcl
