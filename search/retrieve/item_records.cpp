// The group and item records read on need and the ones a retrieve object keeps.
#include "search/retrieve/item_records.h"

#include "search/index/index_format.h"
#include "search/retrieve/index_info.h"

namespace {

// The slots of packets 3 and 4 among the checksums (information numbers 35-49 follow packets 1-8).
constexpr int kGroupsChecksum = ksift::index::INFO_CHECKSUMS + 2;
constexpr int kItemsChecksum = ksift::index::INFO_CHECKSUMS + 3;
// Small blocks: the records a page of a rare word's hits hands out lie far apart, a block each, and
// the host's file system reads ahead of every read; a common word's page lies in a few blocks.
constexpr std::uint32_t kRecordBlock = 1 << 12;

}  // namespace

HRESULT ItemRecords::Load(const IndexInfo& info)
{
    if (const HRESULT hr = m_groups.Describe(info.GroupPacket(), info.GroupPacketLength(), kRecordBlock);
        FAILED(hr))
        return hr;
    return m_items.Describe(info.ItemPacket(), info.ItemPacketLength(), kRecordBlock);
}

std::shared_ptr<const ItemRecords> ItemRecordsCache::Get(const IndexInfo& info, HRESULT* hr)
{
    const std::uint32_t groupsChecksum = info.Number(kGroupsChecksum);
    const std::uint32_t itemsChecksum = info.Number(kItemsChecksum);
    const IndexPartCache<ItemRecords>::Key key{info.GroupPacket(), info.GroupPacketLength(), groupsChecksum,
                                               info.ItemPacket(),  info.ItemPacketLength(),  itemsChecksum};
    const bool keep = itemsChecksum != 0 && (groupsChecksum != 0 || info.GroupPacketLength() == 0);
    return m_kept.Get(
        key, keep, [&info](ItemRecords& records) { return records.Load(info); }, hr);
}
