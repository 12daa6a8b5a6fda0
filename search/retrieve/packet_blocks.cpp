// A packet read on need, block by block.
#include "search/retrieve/packet_blocks.h"

#include "search/index/index_format.h"
#include "search/retrieve/index_info.h"
#include "search/retrieve/retrieve_results.h"

#include <new>

// Copies a packet of the index into one buffer as its bytes are asked for. Describe lays out the
// blocks and must succeed first; it takes no lock, so no other thread may use the object
// meanwhile. ReadWindow turns a byte range into block numbers and has ReadBlock fetch those not
// ready; once half are in, ReadRest tries the others. A ready flag is set after its block's bytes,
// so readers that see it need no lock.
HRESULT PacketBlocks::Describe(std::uint32_t position, std::size_t length, std::uint32_t block)
{
    m_position = position;
    m_length = length;
    m_block = std::max<std::uint32_t>(block, 1);
    m_blocks = (length + m_block - 1) / m_block;
    m_read = 0;
    m_restTried = false;
    m_complete.store(m_blocks == 0, std::memory_order_relaxed);
    // Not zeroed: every byte handed out has been read into it.
    m_bytes.reset(length != 0 ? new (std::nothrow) std::uint8_t[length] : nullptr);
    // For an empty packet this is an array of no elements but not null, so the test below still
    // means a failed allocation.
    m_ready.reset(new (std::nothrow) std::atomic<bool>[m_blocks]);
    if ((length != 0 && !m_bytes) || !m_ready) return KS_E_RET_MEMORY;
    for (std::size_t k = 0; k < m_blocks; ++k)
        m_ready[k].store(false, std::memory_order_relaxed);
    return 0;
}

HRESULT PacketBlocks::ReadBlock(std::size_t k, const IndexInfo& info) const
{
    const std::lock_guard<std::mutex> lock(m_reading);
    // Another thread may have read the block while this one waited for the lock; a second read
    // would count it twice in m_read.
    if (m_ready[k].load(std::memory_order_acquire)) return 0;
    const std::size_t start = k * m_block;
    const std::size_t size = std::min<std::size_t>(m_block, m_length - start);
    if (std::uint64_t{m_position} + start > 0xFFFFFFFFu) return ksift::index::KS_E_IDX_DAMAGED;
    if (const HRESULT hr =
            ReadMainBytes(info, static_cast<std::uint32_t>(m_position + start), size, m_bytes.get() + start);
        FAILED(hr))
        return hr;
    m_ready[k].store(true, std::memory_order_release);
    ++m_read;
    // A packet read half is read whole, a run of unread blocks at a time: its look-ups then need no
    // test of their block.
    if (2 * m_read >= m_blocks && !m_restTried) ReadRest(info);
    if (m_read == m_blocks) m_complete.store(true, std::memory_order_release);
    return 0;
}

void PacketBlocks::ReadRest(const IndexInfo& info) const
{
    // Set before reading, so a failed run is not tried again after every later block.
    m_restTried = true;
    for (std::size_t k = 0; k < m_blocks;) {
        if (m_ready[k].load(std::memory_order_relaxed)) {
            ++k;
            continue;
        }
        const std::size_t first = k;
        std::size_t end = k;
        while (end < m_blocks && !m_ready[end].load(std::memory_order_relaxed))
            ++end;
        const std::size_t start = k * m_block;
        // The last block may be short: with 4096-byte blocks and length 10000, blocks 1 and 2 give
        // 10000 - 4096 = 5904 bytes.
        const std::size_t size = std::min<std::size_t>(end * m_block, m_length) - start;
        // A run that cannot be read is left to be asked for block by block.
        if (std::uint64_t{m_position} + start > 0xFFFFFFFFu ||
            FAILED(ReadMainBytes(info, static_cast<std::uint32_t>(m_position + start), size, m_bytes.get() + start)))
            return;
        for (; k < end; ++k)
            m_ready[k].store(true, std::memory_order_release);
        m_read += end - first;
    }
}

HRESULT PacketBlocks::ReadWindow(std::size_t offset, std::size_t want, const IndexInfo& info,
                                 const std::uint8_t** bytes, std::size_t* available) const
{
    *available = 0;
    if (offset >= m_length) return ksift::index::KS_E_IDX_DAMAGED;
    // Limiting want to the bytes left keeps the sum from wrapping. With 4096-byte blocks, offset
    // 4000 and want 200 end at byte 4199, so blocks 0 and 1 are needed.
    const std::size_t last = (offset + std::min(std::max<std::size_t>(want, 1), m_length - offset) - 1) / m_block;
    for (std::size_t k = offset / m_block; k <= last; ++k) {
        if (m_ready[k].load(std::memory_order_acquire)) continue;
        if (const HRESULT hr = ReadBlock(k, info); FAILED(hr)) return hr;
    }
    *bytes = m_bytes.get() + offset;
    *available = std::min<std::size_t>((last + 1) * m_block, m_length) - offset;
    return 0;
}
