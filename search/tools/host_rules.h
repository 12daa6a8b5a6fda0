// The host rules every libksift host answers the same way, shared by the file host and the tests'
// memory host: seek arithmetic over 8-byte double positions, byte-wise ID comparison and the
// format bit that excludes a compound document's stream.
#pragma once

#include "search/ksift.h"

#include <cmath>
#include <cstring>

namespace kshost {

// The position a Seek of `offset` from `origin` (0 start, 1 `current`, 2 end = `size`) reaches, in
// *target: 0; 0x80030001 for an origin above 2 or a position before the start.
inline HRESULT SeekTarget(double offset, DWORD origin, double current, double size, double* target)
{
    double base = 0;
    switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = current;
            break;
        case STREAM_SEEK_END:
            base = size;
            break;
        default:
            return STG_E_INVALIDFUNCTION;
    }
    const double position = std::trunc(base + offset);
    if (!(position >= 0)) return STG_E_INVALIDFUNCTION;  // also NaN
    *target = position;
    return S_OK;
}

// 0 when both values have the same length and bytes, 1 otherwise; 0x8000F03A for a null argument.
inline HRESULT CompareBlobs(const __tagVARLENDATA* a, const __tagVARLENDATA* b)
{
    if (a == nullptr || b == nullptr) return KS_E_INVALIDARG;
    return a->length == b->length && (a->length == 0 || std::memcmp(a->data, b->data, a->length) == 0) ? 0
                                                                                                       : 1;
}

// 1 (exclude the stream) when bit 30 of the format is set, else 0.
inline HRESULT FormatExcluded(const ULONG* format)
{
    return format != nullptr && (*format & 0x40000000u) != 0 ? 1 : 0;
}

}  // namespace kshost
