// The double-byte code page decoder.
#include "search/decode/multibyte_filter.h"

// Reads one character of a double-byte code page and converts it with its full byte count. The
// converter says how many trail bytes follow; a missing converter or an answer outside 0 to 2
// counts as none, which keeps the reads inside the three-byte buffer.
int CMBASCIIChrFilter::GetChr()
{
    unsigned char bytes[3] = {};
    const int first = NextByte();
    if (first < 0) return -1;
    bytes[0] = static_cast<unsigned char>(first);
    LONG trail = Converter() != nullptr ? Converter()->IsDBCSLeadByte(m_set, bytes[0]) : 0;
    if (trail < 0 || trail > 2) trail = 0;
    for (LONG i = 1; i <= trail; ++i) {
        const int byte = NextByte();
        if (byte < 0) return -1;
        bytes[i] = static_cast<unsigned char>(byte);
    }
    return Convert(m_set, static_cast<short>(trail + 1), bytes);
}
