/*
 * Takes apart the texts that steer a transfer and judges the names a server sends. The parsers
 * fill a local result and assign it to the caller's object only at the end, so a false return
 * leaves that object untouched. Connection texts and redirects share the port parser, and the
 * folder check applies the file name check to each step. The functions returning views point into
 * the caller's text, which must outlive them.
 */
#include "install/hostxfer/transfer_names.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool ParsePort(std::string_view text, uint16_t* port)
{
    unsigned value = 0;
    // from_chars stops at the first character that is no digit, so the end is compared as well:
    // "80x" fails, as do an empty text and a sign. The range is checked before narrowing, since
    // 65616 would otherwise become port 80.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return false;
    *port = uint16_t(value);
    return true;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Days from 1601-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysSince1601(int year, int month, int day)
{
    // Years are counted from March, which puts the leap day last. For 1970-01-01: y = 1969, era 4,
    // yoe 369, doy 306, doe 135080, so unixDays is 584388 + 135080 - 719468 = 0 and the result is
    // 134774.
    const int y = month <= 2 ? year - 1 : year;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t unixDays = int64_t(era) * 146097 + doe - 719468;
    return unixDays + 134774;  // 1601-01-01 is 134774 days before 1970-01-01
}

}  // namespace

bool ParseConnectionText(std::string_view text, XferConnectionText* out)
{
    XferConnectionText parsed;
    const size_t slash = text.find_first_of("/\\");
    parsed.server = std::string(text.substr(0, slash));
    if (parsed.server.empty() || parsed.server.size() >= XFER_FIELD_SIZE) return false;
    if (slash != std::string_view::npos) {
        std::string_view rest = text.substr(slash + 1);
        const size_t semicolon = rest.find(';');
        std::string folder(rest.substr(0, semicolon));
        std::replace(folder.begin(), folder.end(), '\\', '/');
        // One separator is dropped in front and one added behind if absent: "srv/\pub" and
        // "srv/pub/" both give "/pub/", while "srv/" gives "/". The length is checked afterwards,
        // so the added separators count.
        if (!folder.empty() && folder.front() == '/') folder.erase(0, 1);
        if (!folder.empty() && folder.back() != '/') folder += '/';
        parsed.folder = "/" + folder;
        if (parsed.folder.size() >= XFER_FIELD_SIZE) return false;
        if (semicolon != std::string_view::npos) {
            const std::string_view proxy = rest.substr(semicolon + 1);
            const size_t colon = proxy.find(':');
            parsed.proxy = std::string(proxy.substr(0, colon));
            if (parsed.proxy.size() >= XFER_FIELD_SIZE) return false;
            // Without a colon the port stays 0; with one, a valid number must follow, so "proxy:"
            // is refused.
            if (colon != std::string_view::npos && !ParsePort(proxy.substr(colon + 1), &parsed.proxyPort))
                return false;
        }
    }
    *out = std::move(parsed);
    return true;
}

bool ParseRedirectLocation(std::string_view line, XferRedirect* out)
{
    std::string_view value = Trim(line);
    XferRedirect target;
    if (value.substr(0, 8) == "https://") {
        target.secure = true;
        value.remove_prefix(8);
    } else if (value.substr(0, 7) == "http://") {
        value.remove_prefix(7);
    } else {
        return false;
    }
    // The host ends at the port or the path, and the path itself is not kept. In "host?x" the '?'
    // stays in the host, which the character check below then refuses.
    const size_t end = value.find_first_of(":/");
    target.host = std::string(value.substr(0, end));
    if (target.host.empty() || target.host.size() >= XFER_FIELD_SIZE) return false;
    // The host goes into later requests' Host header: a name or a dotted address, nothing else.
    if (!std::all_of(target.host.begin(), target.host.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
        }))
        return false;
    if (end != std::string_view::npos && value[end] == ':') {
        const std::string_view rest = value.substr(end + 1);
        if (!ParsePort(rest.substr(0, rest.find('/')), &target.port)) return false;
    }
    *out = std::move(target);
    return true;
}

std::string_view RemoteBaseName(std::string_view remoteName)
{
    const size_t last = remoteName.find_last_of("/\\:");
    return last == std::string_view::npos ? remoteName : remoteName.substr(last + 1);
}

bool IsRemoteFolder(std::string_view remoteName)
{
    // The empty test must come first, as back() on an empty view is undefined.
    return remoteName.empty() || IsSeparator(remoteName.back());
}

bool IsSafeFileName(std::string_view name)
{
    if (name.empty() || name.size() > XFER_MAX_PATH || name == "." || name == "..") return false;
    // ':' is refused because it can introduce a drive or an NTFS stream. The cast keeps bytes from
    // 0x80 up from looking negative and so passing for control characters.
    return std::none_of(name.begin(), name.end(), [](char c) {
        return IsSeparator(c) || c == ':' || static_cast<unsigned char>(c) < 0x20;
    });
}

bool IsSafeRelativeFolder(std::string_view folder)
{
    if (folder.empty() || folder.size() > XFER_MAX_PATH) return false;
    // Walks the folder step by step. "a\b\" checks "a" and "b", then finds start and end both at
    // the text's end and accepts; "\a" and "a\\b" produce an empty step, which IsSafeFileName
    // refuses.
    size_t start = 0;
    for (;;) {
        const size_t end = std::find_if(folder.begin() + start, folder.end(), IsSeparator) - folder.begin();
        // A trailing separator is allowed; an empty step anywhere else is a root or a doubled separator.
        if (end == folder.size() && start == end && start != 0) return true;
        if (!IsSafeFileName(folder.substr(start, end - start))) return false;
        if (end == folder.size()) return true;
        start = end + 1;
    }
}

bool ParseHttpDate(std::string_view text, uint64_t* fileTime)
{
    static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // sscanf needs a terminated string, which a view does not promise; the cut also bounds how
    // much is scanned.
    const std::string copy(text.substr(0, 100));
    char month[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    // The weekday is skipped by "%*s" and not counted, so six conversions mean day to second.
    // "%3s" plus its terminator fills month[4] exactly, and text after the seconds is not
    // examined.
    if (std::sscanf(copy.c_str(), "%*s %d %3s %d %d:%d:%d", &day, month, &year, &hour, &minute, &second) != 6)
        return false;
    int monthNumber = 1;
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(month, kMonths[i]) == 0) monthNumber = i + 1;
    if (day < 1 || day > 31 || year < 1601 || year > 30827 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return false;
    // Years from 1601 keep this from going negative before the unsigned cast. "Sun, 06 Nov 1994
    // 08:49:37 GMT" is 143849 days and 31777 seconds, so 12428585377 seconds and a file time of
    // 124285853770000000.
    const int64_t seconds =
        DaysSince1601(year, monthNumber, day) * 86400 + hour * 3600 + minute * 60 + second;
    *fileTime = uint64_t(seconds) * 10000000ULL;
    return true;
}
