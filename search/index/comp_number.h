// Compressed numbers of word records, word-list index records and the builder's temporary streams:
// big-endian, the two high bits of the first byte giving the form (1, 2, 3 or 5 bytes; the old
// format 1 reads the 11 form as 4 bytes holding 30 bits).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ksift::index {

inline constexpr int kCompNumberFormatOld = 1;  // files of version 1
inline constexpr int kCompNumberFormat = 2;
inline constexpr int kCompNumberMaxBytes = 5;

// Bytes of the shortest form of `value`.
int CompNumberSize(std::uint32_t value);
// Reads one number from `buf` (of `size` bytes) at *pos without passing `size`; false (with *pos
// unchanged) when the number does not fit.
bool ReadCompNumber(const std::uint8_t* buf, std::size_t size, std::size_t* pos, int format,
                    std::uint32_t* value);

}  // namespace ksift::index

// Writes `value` at buf + *pos in the shortest form and advances *pos (room for 5 bytes needed).
void makecompnumb(char* buf, int* pos, unsigned long value);
// Reads one number at buf + *pos and advances *pos; the caller guarantees 5 readable bytes.
unsigned long expandcompnumbnew(const unsigned char* buf, int* pos, int format);
