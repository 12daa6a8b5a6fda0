// The comparisons of the client update check: the version texts and dates of the server's client-version
// policy against the client's own version ("1.0.5 ") and build stamp. Pure functions, any thread.
#pragma once

#include <cstdint>

namespace qpcl {

// The client's own version, as it gives it to the provider at log-in.
inline constexpr wchar_t kClientVersionText[] = L"1.0.5 ";

struct VersionNumber {
    long major = 0, minor = 0, build = 0;
};

// Major and minor end at ".", the build at a blank, tab, line feed or carriage return; each part converts
// like strtol (no digits give 0) and a missing build counts as 0. False (and *out untouched) when the text
// is null or has no minor part.
bool ParseVersionText(const wchar_t* text, VersionNumber* out);

// Day, month, year, hour, minute and second; what a text leaves out stays 0.
struct UpdateDate {
    uint16_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};

// Day first: "d/m/y h:m:s"; the year ends at a blank, "-", ";" or tab. A null text gives all zeros.
UpdateDate ParseUpdateDate(const wchar_t* text);

// -1, 0 or 1 for a below, equal to or above b (major, minor, build); false when either does not parse.
bool CompareVersionTexts(const wchar_t* a, const wchar_t* b, int* result);

// Whether `later` is after `earlier` by year, month, day or hour; minutes and seconds are ignored.
bool IsLaterToTheHour(const UpdateDate& later, const UpdateDate& earlier);

// Whether the server's version (else, when that is empty, does not parse or equals the client's own, its
// date against the build stamp) names a client newer than this one. Null texts count as empty.
bool IsServerClientNewer(const wchar_t* version, const wchar_t* date);

}  // namespace qpcl
