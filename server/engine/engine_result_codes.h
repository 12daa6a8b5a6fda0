// Result codes that the messaging engine returns itself: client result codes (high byte 0xD1), which
// the client/server protocol hands to clients unchanged. Codes of the layers below pass through as they
// come (memory 0x81xx, field arrays 0xABxx, number conversion 0xAAxx, ...).
#pragma once

#include "server/base/types.h"

inline constexpr RESULT QP_ERR_BAD_PARAMETER = 0xD101;    // a required argument is missing or unusable
inline constexpr RESULT QP_ERR_BAD_CHARACTER = 0xD105;    // a value holds a character its stored form cannot
inline constexpr RESULT QP_ERR_LIST_MULTIVALUED = 0xD10F;  // a list field that should nest items is multi-valued
