// UTF-16 and UTF-8 decoders.
#include "search/decode/unicode_filters.h"

int CUCChrFilter::GetChr()
{
    const int b0 = NextByte();
    const int b1 = b0 < 0 ? -1 : NextByte();
    if (b1 < 0) return -1;
    return m_littleEndian ? (b0 | b1 << 8) : (b1 | b0 << 8);
}

int CUTF8ChrFilter::GetChr()
{
    const int b0 = NextByte();
    if (b0 < 0) return -1;
    if (b0 <= 0x7F) return b0;
    if (b0 <= 0xBF) {
        // A continuation run without its lead byte: drop it; the byte that ended it is read again.
        // At the end of the data there is no such byte to step back over.
        for (;;) {
            const int next = NextByte();
            if (next < 0) break;
            if (next < 0x80 || next > 0xC0) {
                StepBack();
                break;
            }
        }
        return 0;
    }
    if (b0 <= 0xDF) {
        const int b1 = NextByte();
        if (b1 < 0) return -1;
        return (b0 & 0x1F) << 6 | (b1 & 0x3F);
    }
    if (b0 <= 0xEF) {
        const int b1 = NextByte();
        const int b2 = b1 < 0 ? -1 : NextByte();
        if (b2 < 0) return -1;
        return (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
    }
    if (b0 >= 0xFE) return 0;
    const int drop = b0 <= 0xF7 ? 3 : b0 <= 0xFB ? 4 : 5;
    for (int i = 0; i < drop && NextByte() >= 0; ++i) {
    }
    return 0x20;
}
