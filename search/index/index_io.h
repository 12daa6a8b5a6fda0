// Exact reads and absolute seeks on a buffered stream, as the index readers and writer need them:
// positions are unsigned 32-bit, and a short read is damage, not the end of a list.
#pragma once

#include "search/io/buffio.h"

#include <cstdint>

namespace ksift::index {

// Moves `h` to absolute position `position` (also beyond 2 GiB). Returns 0 or the handle's failure.
HRESULT SeekAbsolute(BUFFIO_TAG* h, ULONG position);
// Reads exactly `length` bytes; fewer gives `shortCode` (a stream failure before any byte is
// returned as it is, unless it is only the end of the stream).
HRESULT ReadExact(BUFFIO_TAG* h, void* data, ULONG length, HRESULT shortCode);
// Writes exactly `length` bytes; returns 0 or the handle's failure.
HRESULT WriteExact(BUFFIO_TAG* h, const void* data, ULONG length);

}  // namespace ksift::index
