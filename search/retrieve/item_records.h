// The group and item records of an index (packets 3 and 4) held in memory, and the ones a retrieve
// object keeps of the indexes it searched lately, so that turning a hit into the host's IDs and
// infos costs no read of the file. One thread at a time.
#pragma once

#include "search/retrieve/index_part_cache.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class IndexInfo;

class ItemRecords {
  public:
    // Reads both packets IndexInfo names, as stored (scrambled or not). 0, a clone, seek or read
    // failure, 0x8004F050 when a packet passes the end of the file, 0x8082F000 no memory.
    HRESULT Load(const IndexInfo& info);
    const std::vector<std::uint8_t>& Groups() const { return m_groups; }
    const std::vector<std::uint8_t>& Items() const { return m_items; }

  private:
    std::vector<std::uint8_t> m_groups;
    std::vector<std::uint8_t> m_items;
};

// The records of the indexes searched lately, by place, length and checksum of both packets;
// indexes whose packets carry no checksum are not kept.
class ItemRecordsCache {
  public:
    // The records of the index `info` describes, read now when they are not kept. Null with *hr set
    // when they cannot be read (the lists then read the file as before).
    std::shared_ptr<const ItemRecords> Get(const IndexInfo& info, HRESULT* hr);

  private:
    IndexPartCache<ItemRecords> m_kept;
};
