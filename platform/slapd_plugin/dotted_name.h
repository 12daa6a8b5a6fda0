// Dotted typeless directory names (".admin.sales.TREE."): the request and response values of the
// name-conversion extended operation, and the split of a name into its parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qpslapi {

// The name carried by a request value: one BER OCTET STRING holding 16-bit units in big-endian order
// ended by a 0 unit. Returns the name as UTF-8, or nothing when the value is not such a string (odd
// length, no final 0 unit, a 0 unit before the end, trailing bytes).
std::optional<std::string> DecodeNameRequest(std::string_view value);

// The parts of a dotted name from the leaf to the tree name: one leading and one trailing dot are
// dropped, parts are separated by dots, a backslash takes the next character literally. Nothing when a
// part is empty or the name ends inside an escape.
std::optional<std::vector<std::string>> SplitDottedName(std::string_view name);

}  // namespace qpslapi
