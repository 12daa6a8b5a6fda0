// Conversions between the 8-byte double positions of the IStream boundary and the engine's 32-bit
// positions and offsets (truncation to the low 32 bits of the integral part). Values that are not
// finite or lie beyond 64 bits convert to 0.
#pragma once

#include "platform/com/com_base.h"

#include <cmath>
#include <cstdint>

namespace ksift {

inline std::uint64_t TruncateDouble(double value)
{
    if (!std::isfinite(value) || value <= -9.2e18 || value >= 9.2e18) return 0;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

// A stream position (unsigned 32 bits).
inline ULONG ToPosition(double value)
{
    return static_cast<ULONG>(TruncateDouble(value));
}
// A seek offset (signed 32 bits).
inline LONG ToOffset(double value)
{
    return static_cast<LONG>(static_cast<std::uint32_t>(TruncateDouble(value)));
}

}  // namespace ksift
