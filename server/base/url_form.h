// Form encoding of URL query values (application/x-www-form-urlencoded), as the client/server protocol,
// its clients and the SNMP registration write them. Re-entrant; any thread.
#pragma once

#include <string>
#include <string_view>

// ASCII letters and digits unchanged, blank -> "+", every other byte "%xx" (lower-case hexadecimal).
std::string UrlFormEncode(std::string_view text);
// "+" -> blank, "%xx" (either case) -> the byte, everything else (a "%" without two hex digits too)
// unchanged.
std::string UrlFormDecode(std::string_view text);
// As UrlFormDecode, into *out (replacing its content and keeping its room, for a buffer used again).
void UrlFormDecodeInto(std::string_view text, std::string* out);
