// A month's hits of one search page, dated, sorted newest first and cut to the page.
#include "server/aa/search/range_sort_enum.h"

#include <algorithm>
#include <cstring>

#include "server/aa/index/index_manager.h"

uint32_t HitDate(const SearchHit& hit)
{
    uint8_t bytes[16] = {};
    std::memcpy(bytes, hit.item.data(), std::min(hit.item.size(), sizeof bytes));
    const uint32_t tail = bytes[14] | (uint32_t{bytes[15]} << 8);
    if (tail > 1) {
        uint32_t secs = 0;
        const auto* info = reinterpret_cast<const uint8_t*>(hit.info.data());
        return ItemTime(info, static_cast<uint32_t>(hit.info.size()), &secs) == 0 ? secs : 0;
    }
    return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
}

RangeSortEnum::~RangeSortEnum() = default;

IndexLayerStatus RangeSortEnum::Init(KSIndex* index, const uint16_t* query, uint32_t first, uint32_t wanted,
                                     uint32_t total)
{
    if (index == nullptr || query == nullptr) return rangesort::kBadArgument;
    kept_.clear();
    position_ = 0;
    if (total == 0)
        if (const IndexLayerStatus rc = index->CountHits(query, &total); rc != 0) return rc;
    first_ = first;
    total_ = total;

    // Date every hit of the month; its position is its place in the index's order.
    struct Entry {
        uint32_t date;
        uint32_t position;
    };
    std::vector<Entry> table;
    table.reserve(total);
    bool tooMany = false;
    if (const IndexLayerStatus rc = index->VisitHits(query,
                                                     [&](IKSDataItem* item) {
                                                         if (table.size() == total) return !(tooMany = true);
                                                         const auto at = static_cast<uint32_t>(table.size());
                                                         table.push_back({HitDate(HitValues(item)), at});
                                                         return true;
                                                     });
        rc != 0)
        return rc;
    if (tooMany) return rangesort::kMoreThanCounted;
    if (table.size() < total) return rangesort::kFewerThanCounted;

    wanted = std::min(wanted, total);
    if (first >= total) wanted = 0;
    if (first + wanted > total) wanted = total - first;
    wanted_ = wanted;
    if (wanted == 0) return 0;

    std::stable_sort(table.begin(), table.end(),
                     [](const Entry& a, const Entry& b) { return a.date > b.date; });
    std::vector<uint32_t> positions;
    positions.reserve(wanted);
    for (uint32_t i = first; i < first + wanted; ++i)
        positions.push_back(table[i].position);
    std::sort(positions.begin(), positions.end());

    std::vector<std::pair<uint32_t, SearchHit>> kept;
    kept.reserve(wanted);
    uint32_t position = 0;
    const IndexLayerStatus rc = index->VisitHits(query, [&](IKSDataItem* item) {
        if (position++ == positions[kept.size()]) {
            SearchHit hit = HitValues(item);
            const uint32_t date = HitDate(hit);
            kept.emplace_back(date, std::move(hit));
        }
        return kept.size() < positions.size();
    });
    if (rc != 0) return rc;
    if (kept.size() < wanted) return rangesort::kFewerThanCounted;
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [date, hit] : kept)
        kept_.push_back(std::move(hit));
    return 0;
}

IndexLayerStatus RangeSortEnum::Next(uint32_t n, SearchHit* hits, uint32_t* fetched)
{
    if (hits == nullptr || fetched == nullptr) return rangesort::kBadArgument;
    *fetched = 0;
    while (*fetched < n && position_ < kept_.size())
        hits[(*fetched)++] = kept_[position_++];
    return *fetched == 0 ? 1 : 0;
}

IndexLayerStatus RangeSortEnum::Skip(uint32_t)
{
    return rangesort::kNotSupported;
}

IndexLayerStatus RangeSortEnum::Reset()
{
    position_ = 0;
    return 0;
}

IndexLayerStatus RangeSortEnum::Clone(RangeSortEnum**)
{
    return rangesort::kNotSupported;
}
