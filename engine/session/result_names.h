// Names of the interface's result codes for the engine's own sources, which also see the base library's
// codes (the interface header's names clash with those).
#pragma once

#include <cstdint>

namespace qpenv {

inline constexpr uint32_t kMissingArgument = 0xD101;
inline constexpr uint32_t kTextDoesNotFit = 0xD11D;
inline constexpr uint32_t kNoMemory = 0x8101;

}  // namespace qpenv
