// The index writer: assembles one finished index stream from the prepared packet streams of a
// generation, merge or squeeze (prefix, packet table and info packet, then the packets in table
// order), fixes up the frequency classes of repeated word texts and the items' word-number spaces,
// and stores the packet checksums. It refuses to write what the readers would refuse: sizes that
// disagree with their packets, granule records other than 16 bytes, offsets past 4 GiB, and
// packet streams whose sizes differ from the lengths the info record gives.
#pragma once

#include "search/index/index_format.h"

// Writer flags.
inline constexpr int kWriterComplete = 0x1;   // groups, items, delete lists and identifier too
inline constexpr int kWriterWordLists = 0x2;  // append hit lists, word records and word-list index

// Writes prefix, table and info packet at the start of `out`; fills the offsets in `info`.
// 0x00040000; 0x8004F050 an info record the readers would refuse; 0x8004F041 a packet past 4 GiB;
// a stream failure.
HRESULT writefilepref(KS_MFI_InfoPacket* info, BUFFIO_TAG* out);
// Writes a complete index into the new, empty `out` (see the flags above; `site` is required and
// its negative answer ends the writer). Null streams are skipped. On success `info` holds every
// offset and checksum and the final size; on failure `out` is incomplete and must be discarded.
// 0x00040000; 0x8004F03C null info, site or out; 0x8004F03E no memory; 0x8004F050 a packet stream
// whose size differs from its length in `info`, or an unreadable word record; the failures above.
HRESULT MakeFinalIndex(KS_MFI_InfoPacket* info, int flags, IKSNotifySite* site, BUFFIO_TAG* groups,
                       BUFFIO_TAG* items, BUFFIO_TAG* granules, BUFFIO_TAG* out, BUFFIO_TAG* hitLists,
                       BUFFIO_TAG* words, BUFFIO_TAG* wordIndex, BUFFIO_TAG* deleteLists,
                       BUFFIO_TAG* identifier);
// Appends the whole of `source` at the end of `out`, reporting progress to `site`.
HRESULT writeinout(BUFFIO_TAG* source, BUFFIO_TAG* out, IKSNotifySite* site);

namespace ksift::index {

// An index written in place: a merge or squeeze writes its granule records and hit lists straight
// into the output, where they end up, instead of into a temporary stream appended afterwards. The
// index comes out byte for byte as MakeFinalIndex with flags 3 writes it from the same packets.
//
// Begins such an index in the new, empty `out`: room for the prefix, table and info packet, then
// `groups` and `items` appended whole (null streams skipped). *granulesAt receives the offset where
// the caller then writes the granule records and, after them, the hit lists. `site` is required.
// 0x00040000; 0x8004F03C a null argument; 0x8004F050 an output that is not empty; a stream failure.
HRESULT BeginIndexInPlace(BUFFIO_TAG* out, BUFFIO_TAG* groups, BUFFIO_TAG* items, IKSNotifySite* site,
                          ULONG* granulesAt);
// Finishes an index begun by BeginIndexInPlace, whose end is the end of its hit lists: writes the
// prefix, table and info packet over the room left for them and appends the rest as MakeFinalIndex
// does (flags 3). On failure `out` is incomplete and must be discarded. 0x00040000; 0x8004F03C null
// info, site or out; 0x8004F050 groups, items, granule records or hit lists whose sizes differ from
// the lengths in `info`; the failures of MakeFinalIndex.
HRESULT FinishIndexInPlace(KS_MFI_InfoPacket* info, IKSNotifySite* site, BUFFIO_TAG* out, ULONG granulesAt,
                           BUFFIO_TAG* words, BUFFIO_TAG* wordIndex, BUFFIO_TAG* deleteLists, BUFFIO_TAG* identifier);

// Info number k (0-34) as the writer stores it from `info`.
std::uint32_t WriterInfoNumber(const KS_MFI_InfoPacket& info, int k);

}  // namespace ksift::index
