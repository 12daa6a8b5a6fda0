// The writer's two fix-ups on a finished index stream: the frequency classes of repeated word texts
// and the word-number spaces of items in the granule cross-reference.
#pragma once

#include "search/index/index_format.h"

namespace ksift::index {

// Where a packet lies in the output and how many records it holds.
struct PacketSpan {
    ULONG offset;
    ULONG length;
    std::uint32_t records;
};

// Gives every record of a run of equal word texts the smallest frequency class found in the run.
// Progress every 100 records; 0x00040000, 0x8004F050 for a record that cannot be read, 0x8004F03E
// no memory, a stream failure or the site's negative answer.
HRESULT FixupWordFrequencyBits(BUFFIO_TAG* out, const PacketSpan& words, IKSNotifySite* site);
// Rewrites fields 4 and 12 of each item's granule records and sets *wordSpace to the longest
// item's record count shifted by `shift`. 0x00040000 or a stream failure.
HRESULT CalcMaxDocWordNumberSpace(BUFFIO_TAG* out, const PacketSpan& granules, std::uint32_t shift,
                                  std::uint32_t* wordSpace);

}  // namespace ksift::index
