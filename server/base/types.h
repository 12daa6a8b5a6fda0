// Basic types shared by every module of the server base library and the client engine.
#pragma once

#include <cstdint>

// Handle of a memory-manager block. In both memory models it is the address of the block's data,
// so locking a handle yields the handle itself.
using MM_VOID = void*;
inline constexpr MM_VOID MM_NULL_HANDLE = nullptr;

// Result code of the base library and the layers above it: 0 is success, the high byte names the component.
using RESULT = uint16_t;
