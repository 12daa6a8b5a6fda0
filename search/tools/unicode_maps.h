// The Unicode maps of the conversion-table file (lower case, upper case, base character, attribute
// bits), derived from Unicode's data files as Debian's unicode-data package ships them. Build-time
// tool code; thread-safe (no state).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kschr {

struct UnicodeMaps {
    std::vector<std::uint16_t> lower;  // 65536 entries, kNoMapping where a code has none
    std::vector<std::uint16_t> upper;
    std::vector<std::uint16_t> base;
    std::vector<std::uint16_t> attributes;  // 0 where a code has none
};

// Reads UnicodeData.txt, PropList.txt, LineBreak.txt, Scripts.txt and ScriptExtensions.txt from
// `directory`. False (with a message in *error) when a file is missing or malformed.
bool LoadUnicodeMaps(const std::string& directory, UnicodeMaps* maps, std::string* error);

}  // namespace kschr
