// Internals shared by the memory manager's source files; not for other modules.
#pragma once

#include <cstdint>

#include "server/base/types.h"

namespace ktrmm {

// Largest size a primitive block accepts.
inline constexpr uint32_t kMaxBlockSize = 0xFFFFFFFB;
// Header and trailer of a test-model block.
inline constexpr uint32_t kHeaderSize = 64;
inline constexpr uint32_t kTrailerSize = 16;

// The 32-bit size when it is not 0, else the 16-bit one.
uint32_t PickSize(uint16_t size16, uint32_t size32);
// The size word of a primitive block.
uint32_t PrimitiveSize(void* data);

// The fill byte named by "MM_UNIX_MEMINIT": a decimal number taken modulo 256, digits not validated.
uint8_t ParseFillByte(const char* text);

// Operation names used in test-model reports.
enum class Op {
    Alloc,
    AllocLocked,
    Realloc,
    Free,
    FreeLocked,
    Lock,
    Size,
    Unlock,
    Close,
    FarMalloc,
    FarFree,
    Dup,
    Assert
};

}  // namespace ktrmm
