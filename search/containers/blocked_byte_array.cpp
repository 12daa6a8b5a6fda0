// The sparse block-allocated byte array and its cached form.
#include "search/containers/blocked_byte_array.h"

#include <bit>
#include <new>

// Finds the byte for a 32-bit address by walking index tables down to a data block, creating both
// on first touch. Init derives the mask and shift that split an address into digits, so it must
// succeed once before lookups. The cached class remembers the last block and repeats the walk only
// when the block changes.
HRESULT CKS_BlockedByteArray::Init(ULONG blockSize)
{
    if (m_blockSize != 0) return KS_E_BLOCK_ALREADY_INIT;
    if (!KSValidBlockSize(blockSize)) return KS_E_BLOCK_SIZE;
    m_blockSize = blockSize;
    m_mask = blockSize - 1;
    m_shift = static_cast<std::uint8_t>(std::countr_zero(blockSize));
    return KS_OK;
}

HRESULT CKS_BlockedByteArray::GetBytePtr(ULONG address, unsigned char** out)
{
    if (m_blockSize == 0) return KS_E_BLOCK_NOT_INIT;
    if (out == nullptr) return KS_E_BLOCK_ARG;
    int depth = 0;
    // With 16-byte blocks, 0x123 has depth 2: digits 1 and 2 pick table entries and 3 is the
    // offset. The 64-bit widening keeps shifts of 32 or more defined.
    while (depth < 7 && (std::uint64_t{address} >> (m_shift * (depth + 1))) != 0)
        ++depth;

    // Walk down from the root table of that depth, allocating what is missing.
    Node* node = &m_roots[depth];
    for (int level = depth; level > 0; --level) {
        if (!node->table) {
            node->table.reset(new (std::nothrow) Node[m_blockSize]);
            if (!node->table) return KS_E_BLOCK_MEMORY;
        }
        const ULONG digit = static_cast<ULONG>((std::uint64_t{address} >> (m_shift * level)) & m_mask);
        node = &node->table[digit];
    }
    if (!node->block) {
        node->block.reset(new (std::nothrow) std::uint8_t[m_blockSize]());
        if (!node->block) return KS_E_BLOCK_MEMORY;
    }
    *out = node->block.get() + (address & m_mask);
    return KS_OK;
}

HRESULT CKS_CachedBlockedByteArray::Init(ULONG blockSize)
{
    const HRESULT hr = CKS_BlockedByteArray::Init(blockSize);
    if (SUCCEEDED(hr)) m_cachedBlockSize = blockSize;
    return hr;
}

HRESULT CKS_CachedBlockedByteArray::GetBytePtr(ULONG address, unsigned char** out)
{
    if (m_cachedBlockSize == 0) return KS_E_BLOCK_NOT_INIT;
    if (out == nullptr) return KS_E_BLOCK_ARG;
    const ULONG blockAddress = address - (address & (m_cachedBlockSize - 1));
    // Keeping the raw pointer works because blocks neither move nor go away before the array does.
    // A failed lookup leaves the old cache entry intact.
    if (blockAddress != m_cachedAddress || m_cachedBlock == nullptr) {
        unsigned char* block = nullptr;
        if (const HRESULT hr = CKS_BlockedByteArray::GetBytePtr(blockAddress, &block); FAILED(hr)) return hr;
        m_cachedBlock = block;
        m_cachedAddress = blockAddress;
    }
    *out = m_cachedBlock + (address - blockAddress);
    return KS_OK;
}
