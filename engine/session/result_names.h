// Names of the interface's result codes for the engine's own sources, which also see the base library's
// codes (the interface header's names clash with those). The client result codes the engine shares with
// the servers keep their one name from common/wire/client_result_codes.h (0xD101 is
// QP_ERR_BAD_PARAMETER); the rest are named here.
#pragma once

#include <cstdint>

#include "common/wire/client_result_codes.h"

namespace qpenv {

inline constexpr uint32_t kTextDoesNotFit = 0xD11D;
inline constexpr uint32_t kNoMemory = 0x8101;

}  // namespace qpenv
