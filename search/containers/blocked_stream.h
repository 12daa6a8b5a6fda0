// CKS_BlockedStream: a write-once, then read, byte stream over the cached sparse byte array.
// Written (WriteData) until the first Rewind, then read (ReadData, ReadByte) up to the length
// fixed by that Rewind. Lookup failures (0x8089F0C5 before Init, 0x8089F000 no memory) are returned.
#pragma once

#include "search/containers/blocked_byte_array.h"

class CKS_BlockedStream : public CKS_CachedBlockedByteArray {
  public:
    // The first time, the length becomes the current position and reading begins; every time,
    // the position returns to 0.
    void Rewind();
    // Position, length and the rewound mark return to 0 (the blocks keep their bytes).
    void Reset();

    // Appends at the current position; *written (when given) counts the bytes. After the first
    // Rewind: 0x8089F0C8; null `data`: 0x8089F03C; past 4 GiB: 0x8089F041.
    HRESULT WriteData(void* data, ULONG length, ULONG* written);
    // Copies up to `length` bytes, never past the length; *read (when given) counts them. Before
    // the first Rewind: 0x8089F0C8; `length` > 0 with null `data`: 0x8089F041; at or past the
    // length, or when the length cut the read short: the informational 0x0089F0C9.
    HRESULT ReadData(void* data, ULONG length, ULONG* read);
    // The byte at the position, which advances. Before the first Rewind: 0x8089F0C8; at or past
    // the length: 0x0089F0C9; null `out`: 0x8089F03A.
    HRESULT ReadByte(unsigned char* out);

    ULONG Position() const { return m_position; }
    ULONG Length() const { return m_length; }

  private:
    ULONG m_position = 0;
    ULONG m_length = 0;
    bool m_rewound = false;
};
