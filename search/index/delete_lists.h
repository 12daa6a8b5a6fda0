// The delete lists of an index: bitmaps over item numbers (packet 20 for the main index's items,
// packet 21 for the index's own), bit n - 1 standing for item n, most significant bit first. A set
// bit means the item is deleted.
#pragma once

#include "search/containers/blocked_bit_array.h"
#include "search/index/index_format.h"

#include <cstdint>
#include <memory>

struct _DEL_LISTS {
    std::uint32_t mainLength;  // bytes of the main-index bitmap
    std::uint32_t ownLength;   // bytes of the own bitmap
    std::unique_ptr<CKS_BlockedBitArray> main;
    std::unique_ptr<CKS_BlockedBitArray> own;
};

// Loads both bitmaps of `idx` as `info` (from GetIdxFileInfo) describes them; without packet 20 the
// main-index bitmap is clear and covers info number 21 / 8 + 1 bytes. Returns 0; 0x8004F03C a null
// argument; 0x8000F000 no bit array; 0x8004F050 when the size numbers disagree with the packets or
// a packet cannot be read whole; a bit array's or stream's failure. Clean up with CleanupDelLists.
HRESULT LoadDeleteLists(BUFFIO_TAG* idx, const Idx_Information* info, _DEL_LISTS* out);
void CleanupDelLists(_DEL_LISTS* lists);
