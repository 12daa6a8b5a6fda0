// The entries of a word-level index's position map (packet 5) held in memory, and the ones a
// retrieve object keeps of the indexes it searched lately, so that a granule's document costs no
// read of the file. One thread at a time.
#pragma once

#include "search/retrieve/index_part_cache.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class IndexInfo;

class PositionMapEntries {
  public:
    // Reads the entries IndexInfo names (entry count x entry size bytes) through a clone of its main
    // reader. 0, a clone, seek or read failure, 0x8004F050 when the packet ends early.
    HRESULT Load(const IndexInfo& info);
    // Entry k (from 1) of `size` bytes; the caller keeps k within the entry count.
    const std::uint8_t* Entry(std::uint32_t k, std::uint32_t size) const
    {
        return m_bytes.data() + std::size_t{k - 1} * size;
    }
    std::size_t Bytes() const { return m_bytes.size(); }

  private:
    std::vector<std::uint8_t> m_bytes;
};

// The position maps of the indexes searched lately, by place, length and checksum of the packet and
// the numbers that shape it; packets without a checksum are not kept.
class PositionMapCache {
  public:
    // The table of the index `info` describes, read now when it is not kept. Null with *hr set when
    // it cannot be read (look-ups then read the file as before).
    std::shared_ptr<const PositionMapEntries> Get(const IndexInfo& info, HRESULT* hr);

  private:
    IndexPartCache<PositionMapEntries> m_kept;
};

