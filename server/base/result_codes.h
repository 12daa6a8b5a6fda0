// Result codes of the server base library: 16-bit numbers, 0 for success, the high byte naming the
// component that failed. Layers above add their own families in their own headers.
#pragma once

#include "server/base/types.h"

inline constexpr RESULT QP_OK = 0;

// 0x81xx memory manager
inline constexpr RESULT KTRMM_ERR_MEMORY = 0x8101;  // memory could not be allocated, locked or freed

// 0x86xx semaphores
inline constexpr RESULT VHB_ERR_SEM_CREATE = 0x8601;        // a semaphore could not be created
inline constexpr RESULT VHB_ERR_SEM_NOT_SEM = 0x8604;       // the handle is not a semaphore
inline constexpr RESULT VHB_ERR_SEM_NOT_OBTAINED = 0x8605;  // time-out, busy on a try, or a failed wait

// 0x87xx threads
inline constexpr RESULT VHB_ERR_THREAD_START = 0x8700;       // the system refused the thread
inline constexpr RESULT VHB_ERR_THREAD_NOT_THREAD = 0x8701;  // the handle is not a thread record

// 0x8Axx shared-library loading
inline constexpr RESULT VHB_ERR_LIBRARY = 0x8A01;  // not loaded or unloaded, or a symbol is missing

// 0xAAxx number conversion
inline constexpr RESULT KTRSTR_ERR_RADIX = 0xAA01;  // unknown radix code
inline constexpr RESULT KTRSTR_ERR_WIDTH = 0xAA02;  // width above 14, or too small for a negative number
