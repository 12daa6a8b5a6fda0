// Writes conversion-table files ("KS_CHRCNV") from maps held in memory: used by the table generator
// and by the tests, which also build small and deliberately broken tables with it. Thread-safe (no
// state).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kschr {

// One record: its flags and, per segment, the values of its codes from the segment's base code on
// (absent segments are written with offset 0).
struct RecordContents {
    std::uint16_t reserved = 0;
    std::uint16_t flags = 0;
    std::array<std::optional<std::vector<std::uint16_t>>, 8> segments;
};

struct TableContents {
    std::uint8_t major = 2;
    std::uint8_t minor = 0;
    std::array<std::vector<RecordContents>, 6> families;
};

// A record over a full map of the 65536 codes: every segment is present and ends at its last code
// whose value differs from `none` (at least its base code), so that a lookup never meets an absent
// segment and codes past the end answer "no mapping".
RecordContents RecordFromMap(const std::vector<std::uint16_t>& map, std::uint16_t none,
                             std::uint16_t flags = 0);

// The file's bytes. Identical segment data is stored once.
std::vector<std::uint8_t> WriteTableFile(const TableContents& contents);

}  // namespace kschr
