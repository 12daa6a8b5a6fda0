// Exact reads and writes at an offset for the archive files, in pieces the file layer can move.
#pragma once

#include <cstdint>

#include "server/base/files.h"

// Reads exactly `size` bytes at `offset`; false on any error or a short read.
bool ArcReadAt(KTRIO_HANDLE* handle, uint64_t offset, uint64_t size, void* out);
// Writes exactly `size` bytes at `offset`; false on any error or a short write.
bool ArcWriteAt(KTRIO_HANDLE* handle, uint64_t offset, uint64_t size, const void* data);
