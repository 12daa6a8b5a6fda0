// A packet of an index file read on need a block at a time into one buffer of the packet's length
// (its pages are taken as blocks are read), so that a search reads only the parts of a large table
// (item records, position map) it touches and the next search of the same index reads none of them
// again. The blocks are read through the index information the caller gives each time: a kept
// packet outlives the searches' streams. Blocks may be asked for from several threads: each is
// read under a lock and never changes once read. Index files are outside input: a block the file
// does not hold whole is not kept, and its read's failure is the answer.
#pragma once

#include "search/index/index_stream.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class IndexInfo;

class PacketBlocks {
  public:
    // The packet at `position` of the main index, `length` bytes, in blocks of `block` bytes (not 0).
    // Nothing is read. 0x8082F000 when the buffer cannot be had.
    HRESULT Describe(std::uint32_t position, std::size_t length, std::uint32_t block);
    std::size_t Length() const { return m_length; }
    std::uint32_t BlockSize() const { return m_block; }
    // The whole packet once every block has been read, else null.
    const std::uint8_t* Whole() const { return m_complete.load(std::memory_order_acquire) ? m_bytes.get() : nullptr; }
    // The packet's bytes from `offset` to the end of the blocks that hold the next `want` of them
    // (fewer at the packet's end), every one of those blocks read through `info`'s main reader when
    // not read before: *bytes points at `offset`, *available counts the bytes there. 0; 0x8004F050
    // for an offset outside the packet; ReadMainBytes's failures (the block is then asked for again
    // next time).
    HRESULT Window(std::size_t offset, std::size_t want, const IndexInfo& info, const std::uint8_t** bytes,
                   std::size_t* available) const
    {
        if (offset < m_length) {
            const std::size_t k = offset / m_block;
            const std::size_t end = std::min<std::size_t>((k + 1) * m_block, m_length);
            // Most windows lie inside a block read before.
            if (want <= end - offset && m_ready[k].load(std::memory_order_acquire)) {
                *bytes = m_bytes.get() + offset;
                *available = end - offset;
                return 0;
            }
        }
        return ReadWindow(offset, want, info, bytes, available);
    }

  private:
    HRESULT ReadWindow(std::size_t offset, std::size_t want, const IndexInfo& info, const std::uint8_t** bytes,
                       std::size_t* available) const;
    HRESULT ReadBlock(std::size_t k, const IndexInfo& info) const;
    void ReadRest(const IndexInfo& info) const;  // under m_reading

    std::uint32_t m_position = 0;
    std::size_t m_length = 0;
    std::uint32_t m_block = 1;
    std::size_t m_blocks = 0;
    std::unique_ptr<std::uint8_t[]> m_bytes;     // a block's bytes are written once, under m_reading
    std::unique_ptr<std::atomic<bool>[]> m_ready;  // set once a block is read
    mutable std::mutex m_reading;
    mutable std::size_t m_read = 0;  // blocks read, under m_reading
    mutable bool m_restTried = false;  // under m_reading
    mutable std::atomic<bool> m_complete{false};
};
