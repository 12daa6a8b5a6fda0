// Write-once, then read, byte stream over blocks.
#include "search/containers/blocked_stream.h"

#include <algorithm>
#include <cstring>

void CKS_BlockedStream::Rewind()
{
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
    if (std::uint64_t{m_position} + length > 0xFFFFFFFFu) return KS_E_BLOCK_RANGE;
    const auto* in = static_cast<const unsigned char*>(data);
    ULONG done = 0;
    while (done < length) {
        unsigned char* target = nullptr;
        if (const HRESULT hr = GetBytePtr(m_position, &target); FAILED(hr)) return hr;
        // A block's bytes are contiguous: copy up to its end.
        const ULONG room = BlockSize() - (m_position & (BlockSize() - 1));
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
    if (m_position >= m_length) return KS_S_BLOCKED_END;
    auto* out = static_cast<unsigned char*>(data);
    const ULONG wanted = std::min(length, m_length - m_position);
    ULONG done = 0;
    while (done < wanted) {
        unsigned char* source = nullptr;
        if (const HRESULT hr = GetBytePtr(m_position, &source); FAILED(hr)) return hr;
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
    if (m_position >= m_length) return KS_S_BLOCKED_END;
    unsigned char* source = nullptr;
    if (const HRESULT hr = GetBytePtr(m_position, &source); FAILED(hr)) return hr;
    *out = *source;
    ++m_position;
    return KS_OK;
}
