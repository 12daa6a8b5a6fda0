// The single-byte table decoder.
#include "search/decode/single_byte_filters.h"

// Maps one byte through the table of m_set; the end gives -1.
int CASCIIChrFilter::GetChr()
{
    const int byte = NextByte();
    return byte < 0 ? -1 : ConvertSingle(m_set, static_cast<unsigned char>(byte));
}
