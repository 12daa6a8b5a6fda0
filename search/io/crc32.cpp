// CRC-32 with tables built at compile time, eight bytes a step (the packets' checksums are a
// visible share of an index build).
#include "search/io/crc32.h"

#include <array>
#include <cstdint>

namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// tables[0] is the one-byte table; tables[k][n] advances tables[k - 1][n] over one zero byte, so
// eight bytes can be folded in at once.
constexpr Tables MakeTables()
{
    Tables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (std::uint32_t n = 0; n < 256; ++n)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFFu];
    return tables;
}

constexpr Tables kTables = MakeTables();

}  // namespace

unsigned BufferToCRC(const unsigned char* data, unsigned length, unsigned crc)
{
    // The length is a 16-bit count: 65536 processes nothing.
    const unsigned count = length % 65536u;
    if (data == nullptr) return crc;
    std::uint32_t value = crc;
    const unsigned char* p = data;
    const unsigned char* const end = data + count;
    const auto& t = kTables;
    for (; end - p >= 8; p += 8) {
        // Bytes are taken one by one, so the result does not depend on the machine's byte order.
        const std::uint32_t low = value ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                           std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
        value = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
                t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; p < end; ++p)
        value = (value >> 8) ^ t[0][(value ^ *p) & 0xFFu];
    return value;
}
