// The HTTP date and the "Moved" reply.
#include "server/net/http/http_text.h"

#include <cstdio>
#include <ctime>

// Builds reply text: the current GMT time as an HTTP date, cached per thread and appended to a
// caller's string, and a complete 301 reply around a given target.
void AppendHttpDateNow(std::string* out)
{
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Every reply carries the date: it is formatted again only when the second changes.
    thread_local std::time_t made = -1;
    // Each thread has its own copy, so concurrent callers need no lock.
    thread_local char text[64];
    thread_local size_t length = 0;
    const std::time_t now = std::time(nullptr);
    if (now != made) {
        std::tm parts{};
        gmtime_r(&now, &parts);
        // tm_year counts from 1900 and tm_mon from 0: 124 and 0 print as 2024 and Jan.
        const int n = std::snprintf(text, sizeof text, "%s, %02d %s %4d %02d:%02d:%02d GMT", kDays[parts.tm_wday],
                                    parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
                                    parts.tm_min, parts.tm_sec);
        // snprintf returns the length it wanted, so cap it at the 63 characters stored; an error
        // appends nothing.
        length = n > 0 ? std::min(size_t(n), sizeof text - 1) : 0;
        made = now;
    }
    out->append(text, length);
}

std::string HttpDateNow()
{
    std::string text;
    AppendHttpDateNow(&text);
    return text;
}

// The location is copied in unescaped, so it must hold no line breaks. Without a Content-Length,
// the body ends when the connection closes.
std::string HttpMovedReply(std::string_view location)
{
    std::string reply = "HTTP/1.0 301 Moved Permanently\r\nLocation: ";
    reply.append(location);
    reply += "\r\n\r\n<html><head><title>Moved</title></head><body>Requested resource has moved</body></html>\r\n\r\n";
    return reply;
}
