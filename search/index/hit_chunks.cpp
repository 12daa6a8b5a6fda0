// Hit stores on the blocked heap.
#include "search/index/hit_chunks.h"

#include <cstring>

namespace {

// Stores ascending numbers in chained heap segments and reads them back through one cursor kept in
// the chunk itself. InitChunk lays out the segments, PutNextHit fills them, Rewind switches to
// reading and GetNextHit walks them again. Writing and reading both move through
// AdvanceToNextElem, which keeps the element pointer, the count left and the current segment in
// step. A bitmap is addressed by byte, so its element size is 1.
ULONG ElementSize(KS_ICFORMAT format)
{
    return format == KS_IC_U16 ? 2 : format == KS_IC_U32 ? 4 : 1;
}

}  // namespace

HRESULT CKS_IndexChunkMgr::InitChunk(tagKS_IndexChunk* chunk, CKS_BlockedHeap* heap, ULONG capacity,
                                     KS_ICFORMAT format)
{
    if (chunk == nullptr || heap == nullptr) return KS_E_IC_NULL;
    *chunk = tagKS_IndexChunk{};
    // Until the layout succeeds the capacity stays 0, so after a failure here the other calls
    // answer KS_E_IC_EMPTY and touch no half-built chain.
    chunk->format = KS_IC_U32;
    std::uint64_t bytes = 0;
    switch (format) {
        case KS_IC_BITMAP: bytes = (std::uint64_t{capacity} + 7) / 8; break;
        case KS_IC_U16: bytes = std::uint64_t{capacity} * 2; break;
        case KS_IC_U32: bytes = std::uint64_t{capacity} * 4; break;
        default: return KS_E_IC_FORMAT;
    }
    const ULONG size = ElementSize(format);
    const ULONG block = heap->BlockSize();
    // A block smaller than one element would make the rounded size below 0, and the loop would
    // never finish.
    if (block < size) return KS_E_IC_END;
    KSChunkSegment* segment = &chunk->first;
    while (bytes != 0) {
        // A full segment is rounded down to whole elements so that none straddles two blocks. Ten
        // 32-bit hits with a block size of 18 give segments of 16, 16 and 8 bytes, or 4, 4 and 2
        // elements.
        ULONG take = bytes <= block ? static_cast<ULONG>(bytes) : block / size * size;
        void* data = nullptr;
        if (const HRESULT hr = heap->Allocate(take, &data); FAILED(hr)) return hr;
        segment->data = static_cast<std::uint8_t*>(data);
        segment->count = take / size;
        bytes -= take;
        if (bytes == 0) break;
        void* next = nullptr;
        if (const HRESULT hr = heap->Allocate(sizeof(KSChunkSegment), &next); FAILED(hr)) return hr;
        segment->next = static_cast<KSChunkSegment*>(next);
        segment = segment->next;
        ++m_segments;
    }
    chunk->format = format;
    chunk->capacity = capacity;
    chunk->cursor = 1;
    // This points into the chunk itself, so a chunk copied or moved after this would still walk
    // the first segment of the old one.
    chunk->current = &chunk->first;
    chunk->element = chunk->first.data;
    chunk->left = chunk->first.count;
    chunk->reading = 0;
    return KS_OK;
}

void CKS_IndexChunkMgr::AdvanceToNextElem(tagKS_IndexChunk* chunk)
{
    // A null element marks the end of the chain. Returning here keeps the count from wrapping
    // below 0 when a caller steps once more.
    if (chunk == nullptr || chunk->element == nullptr) return;
    chunk->element += ElementSize(chunk->format);
    if (--chunk->left != 0) return;
    chunk->current = chunk->current != nullptr ? chunk->current->next : nullptr;
    chunk->element = chunk->current != nullptr ? chunk->current->data : nullptr;
    chunk->left = chunk->current != nullptr ? chunk->current->count : 0;
}

HRESULT CKS_IndexChunkMgr::PutNextHit(tagKS_IndexChunk* chunk, ULONG n)
{
    if (chunk == nullptr) return KS_E_IC_NULL;
    if (chunk->capacity == 0) return KS_E_IC_EMPTY;
    if (chunk->reading) return KS_E_IC_PHASE;
    if (chunk->cursor > chunk->capacity) return KS_E_IC_END;
    // The last number starts at 0, so this also refuses 0 as a first number.
    if (n <= chunk->last) return KS_E_IC_ORDER;
    if (chunk->format == KS_IC_BITMAP) {
        if (n < chunk->cursor) return KS_E_IC_BELOW;
        if (n > chunk->capacity) return KS_E_IC_END;
        // The element pointer stays on the byte that holds the cursor's bit. From cursor 1, number
        // 20 steps over two bytes and sets 0x10 in the third.
        for (ULONG byte = (chunk->cursor - 1) / 8; byte < (n - 1) / 8; ++byte)
            AdvanceToNextElem(chunk);
        if (chunk->element == nullptr) return KS_E_IC_END;
        *chunk->element |= static_cast<std::uint8_t>(0x80u >> ((n - 1) & 7));
        chunk->cursor = n + 1;
        // After a multiple of 8 the new cursor belongs to the next byte, so the pointer has to
        // follow.
        if (n % 8 == 0) AdvanceToNextElem(chunk);
    } else {
        if (chunk->element == nullptr) return KS_E_IC_END;
        if (chunk->format == KS_IC_U16) {
            const auto v = static_cast<std::uint16_t>(n);
            std::memcpy(chunk->element, &v, 2);
        } else {
            const auto v = static_cast<std::uint32_t>(n);
            std::memcpy(chunk->element, &v, 4);
        }
        ++chunk->cursor;
        AdvanceToNextElem(chunk);
    }
    chunk->last = n;
    return KS_OK;
}

HRESULT CKS_IndexChunkMgr::Rewind(tagKS_IndexChunk* chunk)
{
    if (chunk == nullptr) return KS_E_IC_NULL;
    if (chunk->capacity == 0) return KS_E_IC_EMPTY;
    chunk->cursor = 1;
    chunk->current = &chunk->first;
    chunk->element = chunk->first.data;
    chunk->left = chunk->first.count;
    // From here on writing is refused, while a further Rewind simply starts the reading again.
    chunk->reading = 1;
    return KS_OK;
}

HRESULT CKS_IndexChunkMgr::GetNextHit(tagKS_IndexChunk* chunk, ULONG* n)
{
    if (chunk == nullptr || n == nullptr) return KS_E_IC_NULL;
    if (chunk->capacity == 0) return KS_E_IC_EMPTY;
    if (!chunk->reading) return KS_E_IC_PHASE;
    // The limit is the capacity, not the count of hits written, so a list must be filled to its
    // capacity for the values read to be those put.
    if (chunk->cursor > chunk->capacity) return KS_E_IC_END;
    if (chunk->format != KS_IC_BITMAP) {
        if (chunk->element == nullptr) return KS_E_IC_END;
        if (chunk->format == KS_IC_U16) {
            std::uint16_t v = 0;
            std::memcpy(&v, chunk->element, 2);
            *n = v;
        } else {
            std::uint32_t v = 0;
            std::memcpy(&v, chunk->element, 4);
            *n = v;
        }
        ++chunk->cursor;
        AdvanceToNextElem(chunk);
        return KS_OK;
    }
    *n = 0;
    ULONG pos = chunk->cursor;
    while (pos <= chunk->capacity && chunk->element != nullptr) {
        // Whole zero bytes are passed eight positions at a time.
        if ((pos - 1) % 8 == 0 && *chunk->element == 0) {
            // With bytes 0x00 and 0x10 the position goes from 1 to 9, and the set bit then gives
            // 12.
            AdvanceToNextElem(chunk);
            pos += 8;
            continue;
        }
        const bool set = (*chunk->element & (0x80u >> ((pos - 1) & 7))) != 0;
        if (pos % 8 == 0) AdvanceToNextElem(chunk);
        if (set) {
            *n = pos;
            chunk->cursor = pos + 1;
            return KS_OK;
        }
        ++pos;
    }
    // Unless a bit was found, this puts the cursor past the capacity, so later calls stop at the
    // check above.
    chunk->cursor = pos;
    return KS_E_IC_END;
}
