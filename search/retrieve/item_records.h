// The group and item records of an index (packets 3 and 4), read on need a block at a time, and
// the ones a retrieve object keeps of the indexes it searched lately, so that turning a hit into
// the host's IDs and infos reads only the blocks of the records a search hands out, and a later
// search of the same index none of them.
#pragma once

#include "search/retrieve/index_part_cache.h"
#include "search/retrieve/packet_blocks.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class IndexInfo;

class ItemRecords {
  public:
    // Both packets IndexInfo names, as stored (scrambled or not), to be read on need. 0, or
    // 0x8082F000 no memory.
    HRESULT Load(const IndexInfo& info);
    const PacketBlocks& Groups() const { return m_groups; }
    const PacketBlocks& Items() const { return m_items; }

  private:
    PacketBlocks m_groups;
    PacketBlocks m_items;
};

// The records of the indexes searched lately, by place, length and checksum of both packets;
// indexes whose packets carry no checksum are not kept.
class ItemRecordsCache {
  public:
    // The records of the index `info` describes, made now when they are not kept. Null with *hr set
    // when they cannot be had (the lists then read the file as before).
    std::shared_ptr<const ItemRecords> Get(const IndexInfo& info, HRESULT* hr);

  private:
    IndexPartCache<ItemRecords> m_kept;
};
