// Base64 text of binary data: the RFC 4648 alphabet with "=" padding and no line breaks, as the text
// cipher writes it. Re-entrant; any thread. Output buffers are the caller's and sized with the size helpers.
#pragma once

#include <cstdint>

// Returned by the decoders for text that is not base64.
inline constexpr uint32_t BS64_MALFORMED = 0xFFFFFFFF;

// The encoded length of `count` bytes: 4 x ceil(count / 3), without the NUL. Counts above 0xBFFFFFFD
// (whose text would not fit a 32-bit length) give BS64_MALFORMED.
uint32_t BS64EncodeSize(uint32_t count);

// Writes the base64 text of `length` bytes and a NUL into `out` (BS64EncodeSize(length) + 1 bytes);
// returns the text length.
uint32_t BS64Encode(const void* data, uint32_t length, char* out);

// Decodes `length` characters, whole groups of four, into `out` (3 bytes per group; "=" padding decodes
// as zero bytes) and returns 3 bytes per group, padding included. Text whose length is not a multiple of
// 4, with a character outside the alphabet, or with "=" anywhere but the last one or two places gives
// BS64_MALFORMED and writes nothing (so does a null `out` for a text that is not empty).
uint32_t BS64Decode(const char* text, uint32_t length, void* out);

// The number of data bytes the text decodes to (padding excluded), or BS64_MALFORMED as BS64Decode.
uint32_t BS64DecodedLength(const char* text, uint32_t length);
