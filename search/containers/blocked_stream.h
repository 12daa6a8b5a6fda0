// CKS_BlockedStream: a write-once, then read, byte stream kept in blocks of a power-of-two size.
// Written (WriteData) until the first Rewind, then read (ReadData, ReadByte) up to the length
// fixed by that Rewind. A stream only reads bytes it was written, so its blocks are not zeroed, and
// they are kept in one list (not the sparse byte array's tree, whose tables cost more than the
// short lists of a query). Failures (0x8089F0C5 before Init, 0x8089F000 no memory) are returned.
#pragma once

#include "search/containers/blocked_byte_array.h"

#include <cstdint>
#include <memory>
#include <vector>

class CKS_BlockedStream {
  public:
    // 0; 0x8089F03D when already initialised; 0x8089F0C6 unless `blockSize` is a power of two
    // from 16 to 2^28 (as the byte array's blocks).
    HRESULT Init(ULONG blockSize);
    ULONG BlockSize() const { return m_blockSize; }
    // The first time, the length becomes the current position and reading begins; every time,
    // the position returns to 0.
    void Rewind();
    // Position, length and the rewound mark return to 0 (the blocks are kept for the next writing).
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
    // The block holding `address`, made when writing first reaches it.
    HRESULT Block(ULONG address, unsigned char** out);

    std::vector<std::unique_ptr<std::uint8_t[]>> m_blocks;
    ULONG m_blockSize = 0;
    std::uint8_t m_shift = 0;
    ULONG m_position = 0;
    ULONG m_length = 0;
    bool m_rewound = false;
};
