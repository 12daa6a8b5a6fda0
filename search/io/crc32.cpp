// CRC-32 with a table built at compile time.
#include "search/io/crc32.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

unsigned BufferToCRC(const unsigned char* data, unsigned length, unsigned crc)
{
    // The length is a 16-bit count: 65536 processes nothing.
    const unsigned count = length % 65536u;
    if (data == nullptr) return crc;
    std::uint32_t value = crc;
    for (unsigned i = 0; i < count; ++i)
        value = (value >> 8) ^ kTable[(value ^ data[i]) & 0xFFu];
    return value;
}
