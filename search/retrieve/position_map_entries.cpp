// The position map's entries read on need and the maps a retrieve object keeps.
#include "search/retrieve/position_map_entries.h"

#include "search/index/index_format.h"
#include "search/retrieve/index_info.h"

namespace {

// The slot of packet 5 among the checksums (information numbers 35-49 follow packets 1-8 in order).
constexpr int kMapChecksum = ksift::index::INFO_CHECKSUMS + 4;

}  // namespace

HRESULT PositionMapEntries::Load(const IndexInfo& info)
{
    const std::uint64_t length = std::uint64_t{info.DocumentRecordSize()} * info.ItemCount();
    return m_blocks.Describe(info.DocumentTable(), static_cast<std::size_t>(length),
                             kBlockEntries * info.DocumentRecordSize());
}

std::shared_ptr<const PositionMapEntries> PositionMapCache::Get(const IndexInfo& info, HRESULT* hr)
{
    const IndexPartCache<PositionMapEntries>::Key key{info.DocumentTable(), info.ItemCount(), info.Number(kMapChecksum),
                                                 info.DocumentRecordSize(), info.GranuleShift(),
                                                 info.FormatLevel()};
    return m_kept.Get(key, info.Number(kMapChecksum) != 0,
                      [&info](PositionMapEntries& table) { return table.Load(info); }, hr);
}

