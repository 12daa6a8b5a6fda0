// Conversions between the three forms of entry names: comma form (cn=a,ou=b,o=c), dotted form (a.b.c)
// and backslash form (c\b\a, root first).
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "server/directory/directory_operations.h"

namespace {

// Components of `name` split at `separator`, honouring "\" escapes when `escapes` is set.
std::vector<std::string_view> Split(std::string_view name, char separator, bool escapes)
{
    // The parts are views into `name`, so its text must outlive them. An empty name still gives
    // one empty part.
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        // The escaped character is stepped over and the backslash stays in the part: cn=a\,b,o=c
        // splits into cn=a\,b and o=c.
        if (escapes && name[i] == '\\') {
            ++i;
            continue;
        }
        if (name[i] == separator) {
            parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(name.substr(start));
    return parts;
}

// Reverses the components, so cn=a,ou=b,o=c and a.b.c turn into c\b\a and c\b\a. A name holding
// any backslash, or no separator at all, comes back unchanged.
std::string ToPath(std::string_view name)
{
    const bool hasBackslash = name.find('\\') != std::string_view::npos;
    if (hasBackslash || name.find_first_of(",=.") == std::string_view::npos) return std::string(name);
    std::string out;
    if (name.find_first_of("=,") != std::string_view::npos) {
        const auto parts = Split(name, ',', true);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
            const size_t equals = it->find('=');
            out += equals == std::string_view::npos ? *it : it->substr(equals + 1);
            out += '\\';
        }
    } else {
        // DirNameToDotted writes a leading dot. Left in place it would split into an empty first
        // component and leave a stray backslash at the end of the path.
        if (name.front() == '.') name.remove_prefix(1);
        const auto parts = Split(name, '.', false);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
            out += *it;
            out += '\\';
        }
    }
    if (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

}  // namespace

// No buffer size is passed. The path is never longer than `name`, so strlen(name) + 1 bytes are
// enough, and `text` may be the same buffer as `name`.
RESULT DirNameToPath(char* text, const char* name)
{
    if (!text || !name) return DIR_ERR_MISSING_ARGUMENT;
    const std::string path = ToPath(name);
    std::memcpy(text, path.c_str(), path.size() + 1);
    return 0;
}

// Comma form keeps its form: cn=a,ou=b,o=c gives ou=b,o=c. Dotted form is answered in backslash
// form: a.b.c gives c\b.
RESULT DirGetParentName(const char* name, char* parent, int* underRoot)
{
    if (!name || !parent) return DIR_ERR_MISSING_ARGUMENT;
    if (underRoot) *underRoot = 0;
    std::string text = name;
    if (text.find('\\') == std::string::npos && text.find('.') != std::string::npos) text = ToPath(text);
    if (text.find('\\') != std::string::npos) {
        size_t separator = std::string::npos;
        for (size_t i = text.size(); i-- > 1;)
            if (text[i] == '\\' && i != text.size() - 1) {
                separator = i;
                break;
            }
        if (separator == std::string::npos) return DIR_ERR_NO_PARENT;
        const std::string result = text.substr(0, separator);
        // Only a path with a leading backslash can set the flag: \tree\a has the parent \tree and
        // sets it, \tree\a\b has \tree\a and does not.
        if (underRoot && !result.empty() && result.front() == '\\') {
            const size_t next = result.find('\\', 1);
            if (next == std::string::npos || next == result.size() - 1) *underRoot = 1;
        }
        std::memcpy(parent, result.c_str(), result.size() + 1);
        return 0;
    }
    const size_t comma = text.find(',');
    if (comma != std::string::npos) {
        const std::string result = text.substr(comma + 1);
        if (result.empty()) return DIR_ERR_NO_PARENT;
        std::memcpy(parent, result.c_str(), result.size() + 1);
        return 0;
    }
    // A single component such as o=c ends here.
    return DIR_ERR_NAME_FORM;
}

// Writes a dot before each value: cn=a,ou=b,o=c becomes .a.b.c and needs a size of 7. A name
// without an equals sign gives an empty text and success.
RESULT DirNameToDotted(const char* name, size_t size, char* text)
{
    if (!name || !text || size == 0) return DIR_ERR_MISSING_ARGUMENT;
    std::string_view rest = name;
    size_t used = 0;
    text[0] = '\0';
    for (size_t equals = rest.find('='); equals != std::string_view::npos; equals = rest.find('=')) {
        rest.remove_prefix(equals + 1);
        const size_t comma = rest.find(',');
        const std::string_view value = rest.substr(0, comma);
        // Room for the dot and the terminating null; the next check does the same for the value.
        if (used + 2 > size) return DIR_ERR_BUFFER_SMALL;
        text[used++] = '.';
        if (used + value.size() + 1 > size) return DIR_ERR_BUFFER_SMALL;
        std::memcpy(text + used, value.data(), value.size());
        used += value.size();
        text[used] = '\0';
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma);
    }
    return 0;
}

// Removes blanks around separators and at both ends, so "cn = a b , o=c" becomes "cn=a b,o=c".
// Letter case is kept, and a name without an equals sign is returned untouched.
std::string DirComparableName(std::string_view name)
{
    if (name.find('=') == std::string_view::npos) return std::string(name);
    auto separator = [](char c) { return c == ',' || c == '+' || c == '='; };
    std::string out;
    out.reserve(name.size());
    size_t kept = 0;  // length of `out` up to its last character that must stay (escaped or not a blank)
    bool afterSeparator = true;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // An escaped blank belongs to the value, so `kept` moves past the pair and later trimming
        // cannot remove it.
        if (c == '\\' && i + 1 < name.size()) {
            out += c;
            out += name[++i];
            kept = out.size();
            afterSeparator = false;
        } else if (c == ' ') {
            // This blank is provisional: `kept` stays behind it until an ordinary character
            // follows, otherwise the next resize cuts it off.
            if (afterSeparator) continue;
            out += c;
        } else if (separator(c)) {
            out.resize(kept);  // blanks before a separator
            out += c;
            kept = out.size();
            afterSeparator = true;
        } else {
            out += c;
            kept = out.size();
            afterSeparator = false;
        }
    }
    out.resize(kept);
    return out;
}
