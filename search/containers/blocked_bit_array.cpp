// Bit set over the cached sparse byte array.
#include "search/containers/blocked_bit_array.h"

// Sets, clears and tests single bits by finding their byte through the inherited cached lookup and
// applying a mask from this table. SetByte and GetByte reach the same storage whole, so byte i
// covers bits 8i to 8i + 7.
const unsigned char CKS_BlockedBitArray::sm_BitMaskArray[8] = {128, 64, 32, 16, 8, 4, 2, 1};

HRESULT CKS_BlockedBitArray::SetBit(ULONG n)
{
    unsigned char* byte = nullptr;
    // Bit 13 lies in byte 13 >> 3 = 1, under entry 13 & 7 = 5, which is the mask 4.
    if (const HRESULT hr = GetBytePtr(n >> 3, &byte); FAILED(hr)) return hr;
    *byte |= sm_BitMaskArray[n & 7];
    return KS_OK;
}

HRESULT CKS_BlockedBitArray::ClearBit(ULONG n)
{
    unsigned char* byte = nullptr;
    if (const HRESULT hr = GetBytePtr(n >> 3, &byte); FAILED(hr)) return hr;
    *byte &= static_cast<unsigned char>(~sm_BitMaskArray[n & 7]);
    return KS_OK;
}

HRESULT CKS_BlockedBitArray::TestBit(ULONG n, KS_BOOL* set)
{
    if (set == nullptr) return KS_E_BLOCK_ARG;
    unsigned char* byte = nullptr;
    // Testing a bit in an untouched block allocates that block, so even a test can run out of
    // memory.
    if (const HRESULT hr = GetBytePtr(n >> 3, &byte); FAILED(hr)) return hr;
    *set = (*byte & sm_BitMaskArray[n & 7]) != 0 ? 1 : 0;
    return KS_OK;
}

HRESULT CKS_BlockedBitArray::SetByte(ULONG index, unsigned char value)
{
    unsigned char* byte = nullptr;
    if (const HRESULT hr = GetBytePtr(index, &byte); FAILED(hr)) return hr;
    *byte = value;
    return KS_OK;
}

HRESULT CKS_BlockedBitArray::GetByte(ULONG index, unsigned char* value)
{
    if (value == nullptr) return KS_E_INVALIDARG;
    unsigned char* byte = nullptr;
    if (const HRESULT hr = GetBytePtr(index, &byte); FAILED(hr)) return hr;
    *value = *byte;
    return KS_OK;
}
