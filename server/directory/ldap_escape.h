// Escaping of a value put into an LDAP search filter (RFC 4515), shared by the directory back-ends, our
// direct-access SDK layer and the directory server plug-in, so that no caller's text can change what a
// filter selects.
#pragma once

#include <string>
#include <string_view>

namespace qpldap {

// `value` with "*", "(", ")", "\" and NUL written as "\xx". With `keepWildcards` a "*" stays a wildcard,
// for interfaces that define it as one.
inline std::string EscapeFilterValue(std::string_view value, bool keepWildcards = false)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(value.size());
    for (const unsigned char c : value) {
        if ((c == '*' && !keepWildcards) || c == '(' || c == ')' || c == '\\' || c == '\0') {
            out += '\\';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace qpldap
