// CKS_BlockedRecordArray: an array of fixed-size records over the sparse byte array (uncached).
// No record straddles two blocks; records read as zeros until written.
#pragma once

#include "search/containers/blocked_byte_array.h"

class CKS_BlockedRecordArray : public CKS_BlockedByteArray {
  public:
    // 0x8089F0C7 when `recordSize` is 0 or larger than `blockSize`; then the byte array's Init
    // (0x8089F0C6, 0x8089F03D).
    HRESULT Init(ULONG recordSize, ULONG blockSize);
    // *out points at record `index`. 0x8089F0C5 before Init; 0x8089F041 above the largest index
    // (the whole records that fit the 32-bit address space, minus one); 0x8089F03A for a null
    // `out`; 0x8089F000 when memory runs out.
    HRESULT GetRecPtr(ULONG index, void** out);

    ULONG LargestIndex() const { return m_largestIndex; }

  private:
    ULONG m_recordSize = 0;
    ULONG m_recordsPerBlock = 0;
    ULONG m_largestIndex = 0;
    bool m_powerOfTwo = false;
};
