// Hit stores of the word-list builder's second phase: for each word, the ascending numbers
// (granules or positions, from 1) at which it occurs, held in memory as a bitmap or as a list of
// 16- or 32-bit values. A list is written once in ascending order, rewound and read back once. Its
// storage comes from a blocked heap in segments of at most one heap block, chained as needed.
// All operations return 0 or a negative code; a null list gives 0x8084F03C.
#pragma once

#include "search/containers/blocked_heap.h"

#include <cstdint>

enum KS_ICFORMAT : int {
    KS_IC_BITMAP = 0,  // bit n - 1 of the store stands for number n, most significant bit first
    KS_IC_U16 = 1,
    KS_IC_U32 = 2,
};

inline constexpr HRESULT KS_E_IC_NULL = KSFailure(0x84, 0x3C);      // 0x8084F03C
inline constexpr HRESULT KS_E_IC_FORMAT = KSFailure(0x84, 0x38);    // 0x8084F038 unknown format
inline constexpr HRESULT KS_E_IC_BELOW = KSFailure(0x84, 0x39);     // 0x8084F039 a number below the cursor
inline constexpr HRESULT KS_E_IC_END = KSFailure(0x84, 0x41);       // 0x8084F041 past the capacity
inline constexpr HRESULT KS_E_IC_EMPTY = KSFailure(0x84, 0xC5);     // 0x8084F0C5 capacity 0
inline constexpr HRESULT KS_E_IC_PHASE = KSFailure(0x84, 0xC8);     // 0x8084F0C8 writing after Rewind
inline constexpr HRESULT KS_E_IC_ORDER = KSFailure(0x84, 0xD8);     // 0x8084F0D8 not ascending

struct KSChunkSegment {
    ULONG count;  // elements
    KSChunkSegment* next;
    std::uint8_t* data;
};

struct tagKS_IndexChunk {
    KS_ICFORMAT format;
    ULONG last;      // the last number written
    ULONG capacity;  // hits (lists) or the highest number (bitmap)
    ULONG cursor;    // the next position, from 1
    ULONG left;      // elements left in the current segment, the current one included
    std::uint8_t* element;
    KSChunkSegment first;
    KSChunkSegment* current;
    int reading;
};

// Creates and walks hit stores on one heap; counts the extra segments it had to chain.
class CKS_IndexChunkMgr {
  public:
    // Prepares `chunk` for `capacity` hits (or numbers up to `capacity` for a bitmap), its storage
    // taken from `heap`. 0; 0x8084F038 for an unknown format; the heap's failure.
    HRESULT InitChunk(tagKS_IndexChunk* chunk, CKS_BlockedHeap* heap, ULONG capacity, KS_ICFORMAT format);
    HRESULT PutNextHit(tagKS_IndexChunk* chunk, ULONG n);
    HRESULT Rewind(tagKS_IndexChunk* chunk);
    HRESULT GetNextHit(tagKS_IndexChunk* chunk, ULONG* n);
    void AdvanceToNextElem(tagKS_IndexChunk* chunk);

    ULONG Segments() const { return m_segments; }

  private:
    ULONG m_segments = 0;
};
