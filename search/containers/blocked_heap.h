// CKS_BlockedHeap: a bump allocator of small records over the cached sparse byte array. A record
// never straddles a block; records are never freed one by one (the memory goes with the heap).
#pragma once

#include "search/containers/blocked_byte_array.h"

class CKS_BlockedHeap : public CKS_CachedBlockedByteArray {
  public:
    // As the cached array; then the whole first block is free.
    HRESULT Init(ULONG blockSize);
    // *out points at `size` zeroed bytes of their own, valid as long as the heap. 0x8089F0C5 before
    // Init; 0x8089F041 for a size of 0 or above the block size; 0x8089F03A for a null `out`;
    // 0x8089F000 when memory or the 32-bit address space runs out.
    HRESULT Allocate(ULONG size, void** out);

  private:
    std::uint64_t m_nextFree = 0;     // address of the next free byte
    ULONG m_bytesLeft = 0xFFFFFFFFu;  // in the current block; all ones before Init
};
