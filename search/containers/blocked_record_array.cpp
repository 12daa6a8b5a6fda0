// Fixed-size records over blocks.
#include "search/containers/blocked_record_array.h"

#include <bit>

// Turns a record index into a byte address and lets the sparse array find or create the block.
// Init fixes the records per block and the largest index that GetRecPtr checks against.
HRESULT CKS_BlockedRecordArray::Init(ULONG recordSize, ULONG blockSize)
{
    if (recordSize == 0 || recordSize > blockSize) return KS_E_BLOCK_RECORD_SIZE;
    if (const HRESULT hr = CKS_BlockedByteArray::Init(blockSize); FAILED(hr)) return hr;
    m_recordSize = recordSize;
    m_recordsPerBlock = blockSize / recordSize;
    m_powerOfTwo = std::has_single_bit(recordSize);
    // This is the block count of the 32-bit space times the records per block. One-byte records
    // give 2^32, and the last index 0xFFFFFFFF still fits.
    const std::uint64_t records = (std::uint64_t{1} << 31) / blockSize * 2 * m_recordsPerBlock;
    m_largestIndex = static_cast<ULONG>(records - 1);
    return KS_OK;
}

HRESULT CKS_BlockedRecordArray::GetRecPtr(ULONG index, void** out)
{
    if (m_recordSize == 0) return KS_E_BLOCK_NOT_INIT;
    if (index > m_largestIndex) return KS_E_BLOCK_RANGE;
    if (out == nullptr) return KS_E_BLOCK_ARG;
    // Power-of-two records fill blocks exactly. Otherwise tails are skipped: 6-byte records in
    // 16-byte blocks put index 5 at 2 * 16 + 1 * 6 = 38.
    const ULONG address =
        m_powerOfTwo ? index * m_recordSize
                     : (index / m_recordsPerBlock) * BlockSize() + (index % m_recordsPerBlock) * m_recordSize;
    unsigned char* record = nullptr;
    if (const HRESULT hr = GetBytePtr(address, &record); FAILED(hr)) return hr;
    *out = record;
    return KS_OK;
}
