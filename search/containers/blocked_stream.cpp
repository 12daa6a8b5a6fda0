// Write-once, then read, byte stream over blocks.
#include "search/containers/blocked_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

// Collects bytes in a growing list of equal blocks, then plays them back from the start. WriteData
// advances the position until Rewind fixes the length and switches to reading; Reset returns to
// writing over the same blocks. Both copy loops go block by block through Block, which needs the
// size and shift set here.
HRESULT CKS_BlockedStream::Init(ULONG blockSize)
{
    if (m_blockSize != 0) return KS_E_BLOCK_ALREADY_INIT;
    if (!KSValidBlockSize(blockSize)) return KS_E_BLOCK_SIZE;
    m_blockSize = blockSize;
    m_shift = static_cast<std::uint8_t>(std::countr_zero(blockSize));
    return KS_OK;
}

HRESULT CKS_BlockedStream::Block(ULONG address, unsigned char** out)
{
    if (m_blockSize == 0) return KS_E_BLOCK_NOT_INIT;
    const std::size_t index = address >> m_shift;
    try {
        // Writing appends blocks as the position reaches them. Reading stays below the written
        // length, so it finds its blocks already in the list.
        while (m_blocks.size() <= index) {
            m_blocks.emplace_back(new std::uint8_t[m_blockSize]);
        }
    } catch (const std::bad_alloc&) {
        return KS_E_BLOCK_MEMORY;
    }
    *out = m_blocks[index].get() + (address & (m_blockSize - 1));
    return KS_OK;
}

void CKS_BlockedStream::Rewind()
{
    // Only the first Rewind takes the length from the position. A later one, made halfway through
    // reading, must not shorten the stream.
    if (!m_rewound) {
        m_length = m_position;
        m_rewound = true;
    }
    m_position = 0;
}

void CKS_BlockedStream::Reset()
{
    m_position = 0;
    m_length = 0;
    m_rewound = false;
}

HRESULT CKS_BlockedStream::WriteData(void* data, ULONG length, ULONG* written)
{
    if (written != nullptr) *written = 0;
    if (m_rewound) return KS_E_BLOCK_PHASE;
    if (data == nullptr) return KS_E_BLOCK_NULL_DATA;
    // Checked before any copying, so an oversized request writes nothing and the 32-bit position
    // cannot wrap.
    if (std::uint64_t{m_position} + length > 0xFFFFFFFFu) return KS_E_BLOCK_RANGE;
    const auto* in = static_cast<const unsigned char*>(data);
    ULONG done = 0;
    while (done < length) {
        unsigned char* target = nullptr;
        // A failure here keeps the bytes already copied: the position has moved past them and
        // *written counts them.
        if (const HRESULT hr = Block(m_position, &target); FAILED(hr)) return hr;
        // A block's bytes are contiguous: copy up to its end.
        const ULONG room = BlockSize() - (m_position & (BlockSize() - 1));
        // With 16-byte blocks, 20 bytes written at position 14 go in pieces of 2, 16 and 2.
        const ULONG n = std::min(room, length - done);
        std::memcpy(target, in + done, n);
        m_position += n;
        done += n;
        if (written != nullptr) *written = done;
    }
    return KS_OK;
}

HRESULT CKS_BlockedStream::ReadData(void* data, ULONG length, ULONG* read)
{
    if (read != nullptr) *read = 0;
    if (!m_rewound) return KS_E_BLOCK_PHASE;
    if (length > 0 && data == nullptr) return KS_E_BLOCK_RANGE;
    // At the end even a zero-length read reports the end. Past this check the subtraction below
    // cannot wrap.
    if (m_position >= m_length) return KS_S_BLOCKED_END;
    auto* out = static_cast<unsigned char*>(data);
    const ULONG wanted = std::min(length, m_length - m_position);
    ULONG done = 0;
    while (done < wanted) {
        unsigned char* source = nullptr;
        if (const HRESULT hr = Block(m_position, &source); FAILED(hr)) return hr;
        const ULONG room = BlockSize() - (m_position & (BlockSize() - 1));
        const ULONG n = std::min(room, wanted - done);
        std::memcpy(out + done, source, n);
        m_position += n;
        done += n;
        if (read != nullptr) *read = done;
    }
    return wanted < length ? KS_S_BLOCKED_END : KS_OK;
}

HRESULT CKS_BlockedStream::ReadByte(unsigned char* out)
{
    if (!m_rewound) return KS_E_BLOCK_PHASE;
    if (out == nullptr) return KS_E_BLOCK_ARG;
    // Being below the length means the block exists, so the list is indexed directly without going
    // through Block.
    if (m_position >= m_length) return KS_S_BLOCKED_END;
    *out = m_blocks[m_position >> m_shift][m_position & (m_blockSize - 1)];
    ++m_position;
    return KS_OK;
}
