// BufferToCRC: the engine's CRC-32 (reflected, polynomial 0xEDB88320, one table step per byte).
// No inversion is applied at the start or the end: callers pass the start value and use the value
// returned as it is. Thread-safe.
#pragma once

// `crc` advanced over the first (length mod 65536) bytes of `data` (null data: `crc` unchanged).
unsigned BufferToCRC(const unsigned char* data, unsigned length, unsigned crc);
