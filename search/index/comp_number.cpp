// Compressed numbers: the shortest form on writing, both formats on reading.
#include "search/index/comp_number.h"

namespace ksift::index {

// The first byte holds six value bits beside the form, so one, two and three bytes carry 6, 14 and
// 22 bits: 0x3F still fits one byte, 0x40 needs two.
int CompNumberSize(std::uint32_t value)
{
    if (value <= 0x3F) return 1;
    if (value <= 0x3FFF) return 2;
    if (value <= 0x3FFFFF) return 3;
    return 5;
}

bool ReadCompNumber(const std::uint8_t* buf, std::size_t size, std::size_t* pos, int format,
                    std::uint32_t* value)
{
    std::size_t p = *pos;
    if (p >= size) return false;
    const std::uint8_t first = buf[p];
    // For forms 0 to 2 the form itself is the number of bytes that follow; form 3 is settled by
    // the format.
    const int form = first >> 6;
    // Bytes after the first, and whether the first byte's low six bits belong to the value.
    int more = form;
    bool lowBits = true;
    if (form == 3) {
        more = format == kCompNumberFormatOld ? 3 : 4;
        lowBits = format == kCompNumberFormatOld;
    }
    // p < size holds here, so the subtraction cannot wrap. Testing before any read also leaves
    // *pos and *value untouched on failure.
    if (size - p - 1 < static_cast<std::size_t>(more)) return false;
    std::uint32_t v = lowBits ? first & 0x3Fu : 0u;
    for (int i = 1; i <= more; ++i)
        v = v << 8 | buf[p + i];
    *value = v;
    *pos = p + 1 + more;
    return true;
}

}  // namespace ksift::index

void makecompnumb(char* buf, int* pos, unsigned long value)
{
    const auto v = static_cast<std::uint32_t>(value);
    auto* out = reinterpret_cast<unsigned char*>(buf) + *pos;
    switch (ksift::index::CompNumberSize(v)) {
        case 1:
            out[0] = static_cast<unsigned char>(v);
            *pos += 1;
            break;
        case 2:
            // The shift binds tighter than the or: 0x1234 gives 0x52 0x34.
            out[0] = static_cast<unsigned char>(0x40 | v >> 8);
            out[1] = static_cast<unsigned char>(v);
            *pos += 2;
            break;
        case 3:
            out[0] = static_cast<unsigned char>(0x80 | v >> 16);
            out[1] = static_cast<unsigned char>(v >> 8);
            out[2] = static_cast<unsigned char>(v);
            *pos += 3;
            break;
        default:
            // This byte carries the form alone, so the result must be read back with
            // kCompNumberFormat; the old format would take only three bytes after it.
            out[0] = 0xC0;
            for (int i = 0; i < 4; ++i)
                out[1 + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
            *pos += 5;
            break;
    }
}

unsigned long expandcompnumbnew(const unsigned char* buf, int* pos, int format)
{
    std::size_t p = static_cast<std::size_t>(*pos);
    std::uint32_t value = 0;
    // The size passed always leaves five bytes from p, so the bounds test cannot fail and the
    // result needs no check.
    ksift::index::ReadCompNumber(buf, p + ksift::index::kCompNumberMaxBytes, &p, format, &value);
    *pos = static_cast<int>(p);
    return value;
}
