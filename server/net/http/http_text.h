// Texts every HTTP server of the system writes the same way: the date header's value and the short
// "Moved" reply that sends a plain request to its https address. Shared by the HTTP engine and the
// messaging agent's protocol server. Re-entrant; any thread.
#pragma once

#include <string>
#include <string_view>

// The HTTP date of now: "Wed, 16 Dec 2026 23:04:40 GMT".
std::string HttpDateNow();
// Appends the HTTP date of now to *out (the text is made once a second per thread).
void AppendHttpDateNow(std::string* out);
// A whole 301 reply to `location` (written as given: the caller removes control characters) with the
// "Moved" page.
std::string HttpMovedReply(std::string_view location);
