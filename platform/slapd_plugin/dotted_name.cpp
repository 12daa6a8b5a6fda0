/*
 * Turns the raw value of a name-conversion request into UTF-8 text and cuts such text into its
 * parts. DecodeNameRequest checks the tag, lets ReadLength move a shared offset past the length
 * bytes, and converts what remains. SplitDottedName works on plain text and knows nothing of BER.
 * Malformed input gives nullopt, not a partial result.
 */
#include "platform/slapd_plugin/dotted_name.h"

#include <cstdint>

#include "server/base/utf8.h"

namespace qpslapi {
namespace {

// Reads a BER length at `at`; advances `at`. Nothing for indefinite or oversized forms.
std::optional<size_t> ReadLength(std::string_view value, size_t& at)
{
    if (at >= value.size()) return std::nullopt;
    const auto first = static_cast<uint8_t>(value[at++]);
    if (first < 0x80) return first;
    // From 0x80 up, the low seven bits count the length bytes that follow: 0x82 0x01 0x00 gives
    // count 2 and length 256.
    const size_t count = first & 0x7F;
    if (count == 0 || count > 4 || at + count > value.size()) return std::nullopt;
    size_t length = 0;
    for (size_t i = 0; i < count; ++i)
        length = (length << 8) | static_cast<uint8_t>(value[at++]);
    return length;
}

}  // namespace

std::optional<std::string> DecodeNameRequest(std::string_view value)
{
    size_t at = 0;
    if (value.empty() || static_cast<uint8_t>(value[at++]) != 0x04)  // OCTET STRING
        return std::nullopt;
    const auto length = ReadLength(value, at);
    // The string must fill the value exactly. The minimum of 2 guarantees the one unit that back()
    // needs below, and the even length keeps value[i + 1] in range.
    if (!length || *length != value.size() - at || *length < 2 || *length % 2 != 0) return std::nullopt;
    std::u16string units;
    for (size_t i = at; i < value.size(); i += 2)
        units.push_back(static_cast<char16_t>((static_cast<uint8_t>(value[i]) << 8) |
                                              static_cast<uint8_t>(value[i + 1])));
    if (units.back() != 0 || units.find(u'\0') != units.size() - 1) return std::nullopt;
    std::vector<uint16_t> text(units.begin(), units.end());
    std::string utf8(UnicodeToUTF8Size(text.data()), '\0');
    utf8.resize(UnicodeToUTF8(text.data(), utf8.data()));
    return utf8;
}

std::optional<std::vector<std::string>> SplitDottedName(std::string_view name)
{
    if (name.starts_with('.')) name.remove_prefix(1);
    // A trailing dot ends the name unless it is escaped.
    if (name.ends_with('.') && !(name.size() >= 2 && name[name.size() - 2] == '\\')) name.remove_suffix(1);
    // Starting with one empty part makes an empty name fail the check for empty parts at the end.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\') {
            if (++i == name.size()) return std::nullopt;
            parts.back() += name[i];
        } else if (name[i] == '.') {
            parts.emplace_back();
        } else {
            parts.back() += name[i];
        }
    }
    for (const auto& part : parts) {
        if (part.empty()) return std::nullopt;
    }
    return parts;
}

}  // namespace qpslapi
