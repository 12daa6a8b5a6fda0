// Block-allocated sparse byte arrays addressed by 32-bit byte addresses: memory comes in zeroed
// blocks of a power-of-two size, allocated on first touch and kept until the array is destroyed,
// so a pointer obtained for an address stays valid for the rest of its block. Plain classes owned
// by value; one thread at a time. Results use component 0x89.
#pragma once

#include "platform/com/com_base.h"
#include "search/include/ks_results.h"

#include <array>
#include <cstdint>
#include <memory>

inline constexpr HRESULT KS_E_BLOCK_MEMORY = KSFailure(KS_COMP_BLOCKED, KS_CODE_MEMORY);        // 0x8089F000
inline constexpr HRESULT KS_E_BLOCK_ARG = KSFailure(KS_COMP_BLOCKED, KS_CODE_INVALID_ARG);      // 0x8089F03A
inline constexpr HRESULT KS_E_BLOCK_NULL_DATA = KSFailure(KS_COMP_BLOCKED, KS_CODE_NO_STREAM);  // 0x8089F03C
inline constexpr HRESULT KS_E_BLOCK_ALREADY_INIT =
    KSFailure(KS_COMP_BLOCKED, KS_CODE_ALREADY_INIT);                                          // 0x8089F03D
inline constexpr HRESULT KS_E_BLOCK_RANGE = KSFailure(KS_COMP_BLOCKED, KS_CODE_OUT_OF_RANGE);  // 0x8089F041
inline constexpr HRESULT KS_E_BLOCK_NOT_INIT =
    KSFailure(KS_COMP_BLOCKED, KS_CODE_BLOCKS_NOT_INIT);                                        // 0x8089F0C5
inline constexpr HRESULT KS_E_BLOCK_SIZE = KSFailure(KS_COMP_BLOCKED, KS_CODE_BAD_BLOCK_SIZE);  // 0x8089F0C6
inline constexpr HRESULT KS_E_BLOCK_RECORD_SIZE =
    KSFailure(KS_COMP_BLOCKED, KS_CODE_BAD_RECORD_SIZE);                                      // 0x8089F0C7
inline constexpr HRESULT KS_E_BLOCK_PHASE = KSFailure(KS_COMP_BLOCKED, KS_CODE_WRONG_PHASE);  // 0x8089F0C8

// A block size the blocked containers take: a power of two from 16 to 2^28.
inline bool KSValidBlockSize(ULONG blockSize)
{
    return blockSize >= (1u << 4) && blockSize <= (1u << 28) && (blockSize & (blockSize - 1)) == 0;
}

// The sparse byte array. Address a splits into digits of log2(block size) bits; the tree of depth
// d (d digits above the lowest) holds the addresses of that depth, one tree per depth 0-7.
class CKS_BlockedByteArray {
  public:
    CKS_BlockedByteArray() = default;
    CKS_BlockedByteArray(const CKS_BlockedByteArray&) = delete;
    CKS_BlockedByteArray& operator=(const CKS_BlockedByteArray&) = delete;
    ~CKS_BlockedByteArray() = default;

    // 0; 0x8089F03D when already initialised; 0x8089F0C6 unless `blockSize` is a power of two
    // from 16 to 2^28.
    HRESULT Init(ULONG blockSize);
    // *out points at the byte at `address` (its block allocated and zeroed when first reached).
    // 0x8089F0C5 before Init, 0x8089F000 when memory runs out, 0x8089F03A for a null `out`.
    HRESULT GetBytePtr(ULONG address, unsigned char** out);

    ULONG BlockSize() const { return m_blockSize; }

  private:
    // One entry of an index table (a table has one entry per possible digit): a sub-table, or at
    // the lowest table level a data block.
    struct Node {
        std::unique_ptr<Node[]> table;
        std::unique_ptr<std::uint8_t[]> block;
    };

    ULONG m_blockSize = 0;
    ULONG m_mask = 0;
    std::uint8_t m_shift = 0;
    std::array<Node, 8> m_roots;  // root of the tree of each depth
};

// The byte array with a one-block lookup cache.
class CKS_CachedBlockedByteArray : public CKS_BlockedByteArray {
  public:
    HRESULT Init(ULONG blockSize);
    // As the base lookup; consecutive addresses within one block skip the tree walk.
    HRESULT GetBytePtr(ULONG address, unsigned char** out);

  private:
    ULONG m_cachedBlockSize = 0;
    unsigned char* m_cachedBlock = nullptr;
    ULONG m_cachedAddress = 3;  // first address of the cached block; 3 is no block's address
};
