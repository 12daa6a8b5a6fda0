// The HTML enumerator's tables: tags and what they do, the summary-field names of meta tags, the
// character-set names of meta charset declarations and the language a character set implies.
// Constant data; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace ksift::html {

enum class TagKind { Paired, Break, Meta, Skipped, Html };

struct TagInfo {
    std::string_view name;
    TagKind kind;
    std::uint32_t style;  // paired: the style bit switched
    std::uint32_t field;  // paired: the field opened (0: none)
    std::uint32_t breaks; // break: the attribute bits of the break character (beside the delimiter)
};

// The entry of the lower-case tag `name` (without a leading "/"), or null.
const TagInfo* FindTag(std::string_view name);
// The field of a meta name (case-insensitive), or 0 when it is no summary field.
std::uint32_t SummaryField(std::string_view name);
// The character-set number of a charset name (case-insensitive, whole name), or -1.
int CharSetByName(std::string_view name);
// The language a character set implies (0: none).
std::int16_t ChrSetToLangID(int charSet);

}  // namespace ksift::html
