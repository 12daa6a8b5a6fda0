// A packet read on need, block by block.
#include "search/retrieve/packet_blocks.h"

#include "search/index/index_format.h"
#include "search/retrieve/index_info.h"
#include "search/retrieve/retrieve_results.h"

#include <algorithm>
#include <cstring>
#include <new>

HRESULT PacketBlocks::Describe(std::uint32_t position, std::size_t length, std::uint32_t block)
{
    m_position = position;
    m_length = length;
    m_block = std::max<std::uint32_t>(block, 1);
    m_blocks = (length + m_block - 1) / m_block;
    try {
        m_kept.clear();
        m_kept.resize(m_blocks);
        m_ready = std::make_unique<std::atomic<const std::uint8_t*>[]>(m_blocks);
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    for (std::size_t k = 0; k < m_blocks; ++k)
        m_ready[k].store(nullptr, std::memory_order_relaxed);
    return 0;
}

HRESULT PacketBlocks::ReadBlock(std::size_t k, const IndexInfo& info, const std::uint8_t** bytes) const
{
    if (k >= m_blocks) return KS_E_RET_NULL;
    const std::lock_guard<std::mutex> lock(m_reading);
    if (const std::uint8_t* ready = m_ready[k].load(std::memory_order_acquire)) {
        *bytes = ready;
        return 0;
    }
    const std::size_t start = k * m_block;
    const std::size_t size = std::min<std::size_t>(m_block, m_length - start);
    if (std::uint64_t{m_position} + start > 0xFFFFFFFFu) return ksift::index::KS_E_IDX_DAMAGED;
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[size]);
    if (!block) return KS_E_RET_MEMORY;
    if (const HRESULT hr = ReadMainBytes(info, static_cast<std::uint32_t>(m_position + start), size, block.get());
        FAILED(hr))
        return hr;
    m_kept[k] = std::move(block);
    m_ready[k].store(m_kept[k].get(), std::memory_order_release);
    *bytes = m_kept[k].get();
    return 0;
}

HRESULT PacketBlocks::JoinWindow(std::size_t offset, std::size_t want, const IndexInfo& info,
                                 std::vector<std::uint8_t>& scratch, const std::uint8_t** bytes,
                                 std::size_t* available) const
{
    *available = 0;
    if (offset >= m_length) return ksift::index::KS_E_IDX_DAMAGED;
    want = std::min(want, m_length - offset);
    const std::size_t first = offset / m_block;
    const std::uint8_t* block = nullptr;
    if (const HRESULT hr = Block(first, info, &block); FAILED(hr)) return hr;
    const std::size_t inBlock = offset - first * m_block;
    const std::size_t there = std::min<std::size_t>(m_block - inBlock, m_length - offset);
    if (want <= there) {
        *bytes = block + inBlock;
        *available = there;
        return 0;
    }
    try {
        scratch.resize(want);
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    std::memcpy(scratch.data(), block + inBlock, there);
    for (std::size_t done = there, k = first + 1; done < want; ++k) {
        if (const HRESULT hr = Block(k, info, &block); FAILED(hr)) return hr;
        const std::size_t take = std::min<std::size_t>(m_block, want - done);
        std::memcpy(scratch.data() + done, block, take);
        done += take;
    }
    *bytes = scratch.data();
    *available = want;
    return 0;
}
