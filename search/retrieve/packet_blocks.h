// A packet of an index file read on need a block at a time and kept block by block once read, so
// that a search reads only the parts of a large table (item records, position map) it touches and
// the next search of the same index reads none of them again. The blocks are read through the
// index information the caller gives each time: a kept packet outlives the searches' streams.
// Blocks may be asked for from several threads: each is read under a lock and never changes once
// read. Index files are outside input: a block the file does not hold whole is not kept, and its
// read's failure is the answer.
#pragma once

#include "search/index/index_stream.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class IndexInfo;

class PacketBlocks {
  public:
    // The packet at `position` of the main index, `length` bytes, in blocks of `block` bytes (not 0).
    // Nothing is read. 0x8082F000 when the block table cannot be had.
    HRESULT Describe(std::uint32_t position, std::size_t length, std::uint32_t block);
    std::size_t Length() const { return m_length; }
    std::uint32_t BlockSize() const { return m_block; }
    // Block k (from 0; BlockSize bytes, the last one up to the packet's end), read through `info`'s
    // main reader when not read before. 0; 0x8082F03A for a block past the packet; ReadMainBytes's
    // failures (the block is then asked for again next time).
    HRESULT Block(std::size_t k, const IndexInfo& info, const std::uint8_t** bytes) const
    {
        if (k < m_blocks) {
            if (const std::uint8_t* ready = m_ready[k].load(std::memory_order_acquire)) {
                *bytes = ready;
                return 0;
            }
        }
        return ReadBlock(k, info, bytes);
    }
    // Up to `want` bytes from `offset` in one piece (fewer at the packet's end): *bytes points into a
    // block when they lie in one, else into `scratch`. *available the bytes there. 0; 0x8004F050 for
    // an offset outside the packet; Block's failures.
    HRESULT Window(std::size_t offset, std::size_t want, const IndexInfo& info, std::vector<std::uint8_t>& scratch,
                   const std::uint8_t** bytes, std::size_t* available) const
    {
        // Most windows lie inside a block read before.
        if (offset < m_length) {
            const std::size_t k = offset / m_block;
            const std::size_t inBlock = offset - k * m_block;
            const std::size_t there = std::min<std::size_t>(m_block - inBlock, m_length - offset);
            if (want <= there) {
                if (const std::uint8_t* ready = m_ready[k].load(std::memory_order_acquire)) {
                    *bytes = ready + inBlock;
                    *available = there;
                    return 0;
                }
            }
        }
        return JoinWindow(offset, want, info, scratch, bytes, available);
    }

  private:
    HRESULT ReadBlock(std::size_t k, const IndexInfo& info, const std::uint8_t** bytes) const;
    HRESULT JoinWindow(std::size_t offset, std::size_t want, const IndexInfo& info,
                       std::vector<std::uint8_t>& scratch, const std::uint8_t** bytes, std::size_t* available) const;

    std::uint32_t m_position = 0;
    std::size_t m_length = 0;
    std::uint32_t m_block = 1;
    mutable std::mutex m_reading;
    mutable std::vector<std::unique_ptr<std::uint8_t[]>> m_kept;  // under m_reading
    std::unique_ptr<std::atomic<const std::uint8_t*>[]> m_ready;  // set once a block is read
    std::size_t m_blocks = 0;
};
