// Readers of an index stream's prefix, packet table and info packet: the file information, the
// attributes and the identifier. Index files are outside input: every descriptor, size and count
// is checked before it is used.
#pragma once

#include "search/include/ks_records.h"
#include "search/index/index_format.h"

#include <vector>

// Reads and checks prefix, table and info packet of `idx` into `out` (cleared by the caller).
// Returns 0, with the stream at position 0, or -709 (bad prefix, table, descriptors, info packet
// or size numbers), -703 (no memory), -706 (cannot seek to the identifier), -701 (cannot read it).
HRESULT GetIdxFileInfo(BUFFIO_TAG* idx, Idx_Information* out);
// The slot (1-15) of the descriptor of `type`, probing from `expectedSlot` on; 0 when absent.
int findpacket(const std::uint16_t* types, int type, int expectedSlot);

// The attribute reader's scratch record: a title buffer that outlives each GetIdxAttrib call.
struct KS_IDX_IR {
    std::vector<std::uint8_t> title;
};
// *out receives a new scratch record, freed by CleanupIdxIR. 0x00040000 or 0x8004F03E.
HRESULT InitIdxIR(KS_IDX_IR** out);
void CleanupIdxIR(KS_IDX_IR* scratch);  // null accepted
// The attributes of the index `idx` (defaults when `idx` is null). out->title points into
// `scratch` until its next use. 0x00040000; 0x8004F03C null scratch or out; 0x8004F046 unreadable
// file information; 0x8004F067 version below 4; 0x8004F03E no memory for the title.
HRESULT GetIdxAttrib(KS_IDX_IR* scratch, BUFFIO_TAG* idx, tag_INDEX_ATTRIBUTES* out);
// *out receives a new stream over the identifier packet (owned by the caller; it borrows the index
// stream, which must outlive it) or null when the packet is empty. 0x00040000; 0x8004F03C no
// stream; 0x8004F046 unreadable file information; 0x8004F000 no memory; a failing Seek of the stream.
HRESULT GetIdxID(BUFFIO_TAG* idx, IStream** out);
