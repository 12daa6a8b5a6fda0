// CKS_BlockedBitArray: a bit set over the cached sparse byte array. Bit n lives in byte n >> 3
// under the mask 0x80 >> (n & 7): bit 0 is the most significant bit of byte 0. Unset bits and bytes
// read as 0. Lookup failures (0x8089F0C5 before Init, 0x8089F000 no memory) are returned.
#pragma once

#include "search/containers/blocked_byte_array.h"
#include "search/include/ks_records.h"

class CKS_BlockedBitArray : public CKS_CachedBlockedByteArray {
  public:
    static const unsigned char sm_BitMaskArray[8];

    HRESULT SetBit(ULONG n);
    HRESULT ClearBit(ULONG n);
    // *set receives 1 or 0; a null `set` gives 0x8089F03A.
    HRESULT TestBit(ULONG n, KS_BOOL* set);
    HRESULT SetByte(ULONG index, unsigned char value);
    // A null `value` gives 0x8000F03A.
    HRESULT GetByte(ULONG index, unsigned char* value);
};
