// The entries of a word-level index's position map (packet 5), read on need a block at a time, and
// the ones a retrieve object keeps of the indexes it searched lately, so that a granule's document
// costs a read of its block at most once. One entry block holds kBlockEntries entries.
#pragma once

#include "search/retrieve/index_part_cache.h"
#include "search/retrieve/packet_blocks.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class IndexInfo;

class PositionMapEntries {
  public:
    // 4 KiB of 16-byte entries: a rare word's hits touch a block each.
    static constexpr std::uint32_t kBlockEntries = 256;
    // The entries IndexInfo names (entry count x entry size bytes), to be read on need. 0, or
    // 0x8082F000 no memory.
    HRESULT Load(const IndexInfo& info);
    const PacketBlocks& Blocks() const { return m_blocks; }

  private:
    PacketBlocks m_blocks;
};

// The position maps of the indexes searched lately, by place, length and checksum of the packet and
// the numbers that shape it; packets without a checksum are not kept.
class PositionMapCache {
  public:
    // The table of the index `info` describes, made now when it is not kept. Null with *hr set when
    // it cannot be had (look-ups then read the file as before).
    std::shared_ptr<const PositionMapEntries> Get(const IndexInfo& info, HRESULT* hr);

  private:
    IndexPartCache<PositionMapEntries> m_kept;
};
