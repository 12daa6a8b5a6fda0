// Bump allocator over blocks.
#include "search/containers/blocked_heap.h"

namespace {

// Hands out records by advancing a free address through the cached byte array, moving to the next
// block when the current one is too full. The address is 64 bits wide so that it can reach the end
// of the address space without wrapping.
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

}  // namespace

HRESULT CKS_BlockedHeap::Init(ULONG blockSize)
{
    const HRESULT hr = CKS_CachedBlockedByteArray::Init(blockSize);
    if (FAILED(hr)) return hr;
    m_nextFree = 0;
    m_bytesLeft = blockSize;
    return KS_OK;
}

HRESULT CKS_BlockedHeap::Allocate(ULONG size, void** out)
{
    if (m_bytesLeft == 0xFFFFFFFFu) return KS_E_BLOCK_NOT_INIT;
    if (size == 0 || size > BlockSize()) return KS_E_BLOCK_RANGE;
    if (out == nullptr) return KS_E_BLOCK_ARG;
    if (m_bytesLeft < size) {
        // The rest of this block is skipped.
        m_nextFree += m_bytesLeft;
        m_bytesLeft = BlockSize();
    }
    if (m_nextFree + size > kAddressSpace) return KS_E_BLOCK_MEMORY;
    unsigned char* record = nullptr;
    if (const HRESULT hr = GetBytePtr(static_cast<ULONG>(m_nextFree), &record); FAILED(hr)) {
        // Memory can run out only on a block's first record, so m_nextFree is still a block start
        // and the next call retries that block in full.
        m_bytesLeft = 0;
        return hr;
    }
    *out = record;
    m_nextFree += size;
    m_bytesLeft -= size;
    return KS_OK;
}
