// The option words of the memory-test mode ("ENG_MEMTST_REL", else "ENG_MEMTST"), parsed without side
// effects so that the rules are testable on every platform.
#pragma once

#include <cstdint>
#include <optional>

namespace qpenv {

struct MemoryTestWords {
    // Each is set only when a word named it; the last word wins.
    std::optional<bool> testMode;
    std::optional<bool> stack;
    std::optional<bool> shuffle;
    std::optional<bool> checksum;
    bool leak = false;
    uint32_t leakFirst = 0;
    uint32_t leakLast = 0xFFFFFFFF;
    uint32_t leakStep = 1000;
};

// Lower-cases `text` and splits it at commas, semicolons, blanks and tabs. Unknown words are ignored;
// "leak=first:last:step" takes three decimal numbers (a step of 0 counts as 1); a malformed "leak=..."
// keeps the defaults.
MemoryTestWords ParseMemoryTestWords(const char* text);

// Whether the leak test skips the free of the block with allocation number `serial`.
bool LeakTestSkips(const MemoryTestWords& words, uint32_t serial);

}  // namespace qpenv
