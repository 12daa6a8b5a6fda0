// The engine's file opening: its open-flag bits (0x01 read only, 0x04 create, 0x08 truncate, 0x10 only a
// new file, 0x40 make the missing folders, 0x100 no sharing, 0x200 others may only read) mapped onto the
// base library's own flags, so that there is one file layer.
#pragma once

#include <cstdint>

#include "server/base/files.h"

namespace qpenv {

inline constexpr uint16_t QPIO_READ_ONLY = 0x01;
inline constexpr uint16_t QPIO_CREATE = 0x04;
inline constexpr uint16_t QPIO_TRUNCATE = 0x08;
inline constexpr uint16_t QPIO_NEW_ONLY = 0x10;
inline constexpr uint16_t QPIO_MAKE_FOLDERS = 0x40;
inline constexpr uint16_t QPIO_NO_SHARING = 0x100;
inline constexpr uint16_t QPIO_SHARE_READ = 0x200;

// The base library's flags for the engine's `flags`; `existing` tells the existing-file mode (the
// open-existing flag given and 0x04 not).
uint16_t BaseOpenFlags(uint16_t flags, bool existing);

// Opens `path` into *file: 0, or a file result code (0x8201 for a read-only request in create mode).
RESULT EngineOpen(const char* path, uint16_t flags, KTRIO_HANDLE* file, int openExisting);

}  // namespace qpenv
