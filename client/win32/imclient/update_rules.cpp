// Version and date texts of the client-version policy.
#include "client/win32/imclient/update_rules.h"

#include <cwchar>
#include <string>

#include "client/win32/imclient/build_stamp.h"

namespace qpcl {
namespace {

// The text from `*cursor` up to (not including) the first of `ends`, or to the end; the cursor moves past
// the end character. `found` tells whether an end character was met.
std::wstring TakePart(const wchar_t*& cursor, const wchar_t* ends, bool* found = nullptr)
{
    // wcscspn also stops at the terminator. The cursor then stays on it, so further calls give
    // empty parts instead of reading past the text; callers rely on this for missing fields.
    const size_t length = wcscspn(cursor, ends);
    std::wstring part(cursor, length);
    cursor += length;
    const bool ended = *cursor != L'\0';
    if (ended) ++cursor;
    if (found) *found = ended;
    return part;
}

long Decimal(const std::wstring& part)
{
    return wcstol(part.c_str(), nullptr, 10);
}

uint16_t Field(const std::wstring& part)
{
    // Values above 65535 keep their low 16 bits.
    return static_cast<uint16_t>(Decimal(part));
}

}  // namespace

bool ParseVersionText(const wchar_t* text, VersionNumber* out)
{
    if (text == nullptr) return false;
    const wchar_t* cursor = text;
    bool hasMinor = false;
    const std::wstring major = TakePart(cursor, L".", &hasMinor);
    // "2" fails here, while "2.1" passes and gets build 0 from an empty last part.
    if (!hasMinor) return false;
    const std::wstring minor = TakePart(cursor, L".");
    const std::wstring build = TakePart(cursor, L" \t\n\r");
    out->major = Decimal(major);
    out->minor = Decimal(minor);
    out->build = Decimal(build);
    return true;
}

UpdateDate ParseUpdateDate(const wchar_t* text)
{
    UpdateDate date;
    if (text == nullptr) return date;
    const wchar_t* cursor = text;
    // "7/3/2024 14:05:00" gives day 7, month 3, year 2024 and hour 14; "7/3/2024" alone leaves the
    // time at 0.
    date.day = Field(TakePart(cursor, L"/"));
    date.month = Field(TakePart(cursor, L"/"));
    date.year = Field(TakePart(cursor, L" -;\t"));
    date.hour = Field(TakePart(cursor, L":"));
    date.minute = Field(TakePart(cursor, L":"));
    date.second = Field(TakePart(cursor, L" \n\t"));
    return date;
}

bool CompareVersionTexts(const wchar_t* a, const wchar_t* b, int* result)
{
    VersionNumber left, right;
    if (!ParseVersionText(a, &left) || !ParseVersionText(b, &right)) return false;
    // Compares instead of subtracting, which could overflow. Parts are compared as numbers, so
    // 1.0.10 is above 1.0.9.
    const auto order = [](long x, long y) { return x < y ? -1 : (x > y ? 1 : 0); };
    int r = order(left.major, right.major);
    if (r == 0) r = order(left.minor, right.minor);
    if (r == 0) r = order(left.build, right.build);
    *result = r;
    return true;
}

bool IsLaterToTheHour(const UpdateDate& later, const UpdateDate& earlier)
{
    const uint16_t a[] = {later.year, later.month, later.day, later.hour};
    const uint16_t b[] = {earlier.year, earlier.month, earlier.day, earlier.hour};
    // The first field that differs decides: 7 March is later than 28 February of the same year,
    // although its day is lower. Equal fields throughout give false.
    for (int i = 0; i < 4; ++i)
        if (a[i] != b[i]) return a[i] > b[i];
    return false;
}

bool IsServerClientNewer(const wchar_t* version, const wchar_t* date)
{
    if (version != nullptr && *version != L'\0') {
        int order = 0;
        // A version that differs settles the matter whatever the date says: "1.1.0" is newer,
        // "1.0.4" is not. "1.0.5" equals the client's own and goes on to the date.
        if (CompareVersionTexts(version, kClientVersionText, &order) && order != 0) return order > 0;
    }
    if (date != nullptr && *date != L'\0')
    {
        SYSTEMTIME built{};
        // Without a usable build stamp there is nothing to compare with, so no newer client is
        // reported.
        if (!BuildStampToSystemTime(GetBuildDosDateTime(), &built)) return false;
        UpdateDate stamp;
        // Minutes and seconds can stay 0, since the comparison stops at the hour.
        stamp.year = built.wYear;
        stamp.month = built.wMonth;
        stamp.day = built.wDay;
        stamp.hour = built.wHour;
        return IsLaterToTheHour(ParseUpdateDate(date), stamp);
    }
    return false;
}

}  // namespace qpcl
