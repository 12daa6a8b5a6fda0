// Names of the ISO 8859-1 characters U+00A0..U+00FF as character references name them ("nbsp" ..
// "yuml"; U+00AF is "hibar"). Shared by the HTML and XML enumerators. Thread-safe (constant data).
#pragma once

#include <cstdint>
#include <string_view>

namespace ksift {

// The character named `name` (case-sensitive) among U+00A0..U+00FF, or 0 when none is.
std::uint16_t Latin1ByName(std::string_view name);
// The same among the letters U+00C0..U+00FF only (with "times" and "divide").
std::uint16_t Latin1LetterByName(std::string_view name);

}  // namespace ksift
