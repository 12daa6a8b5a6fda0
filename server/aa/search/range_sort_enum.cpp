// A month's hits of one search page, dated, sorted newest first and cut to the page.
#include "server/aa/search/range_sort_enum.h"

#include <algorithm>
#include <cstring>

#include "server/aa/index/index_manager.h"

uint32_t HitDate(IKSDataItem* item)
{
    const std::string id = HitValue(item, &IKSDataItem::GetItemID);
    uint8_t bytes[16] = {};
    std::memcpy(bytes, id.data(), std::min<size_t>(id.size(), sizeof bytes));
    const uint32_t tail = bytes[14] | (uint32_t{bytes[15]} << 8);
    if (tail > 1) {
        const std::string info = HitValue(item, &IKSDataItem::GetItemInfo);
        uint32_t secs = 0;
        if (ItemTime(reinterpret_cast<const uint8_t*>(info.data()), static_cast<uint32_t>(info.size()),
                     &secs) != 0)
            return 0;
        return secs;
    }
    return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
}

RangeSortEnum::~RangeSortEnum()
{
    ReleaseKept();
}

void RangeSortEnum::ReleaseKept()
{
    for (IKSDataItem* hit : kept_)
        hit->Release();
    kept_.clear();
    position_ = 0;
}

IndexLayerStatus RangeSortEnum::Init(KSIndex* index, const uint16_t* query, uint32_t first, uint32_t wanted,
                                     uint32_t total)
{
    if (index == nullptr || query == nullptr) return rangesort::kBadArgument;
    ReleaseKept();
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
    if (const IndexLayerStatus rc =
            index->VisitHits(query,
                             [&](IKSDataItem* hit) {
                                 if (table.size() == total) return !(tooMany = true);
                                 table.push_back({HitDate(hit), static_cast<uint32_t>(table.size())});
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

    size_t next = 0;
    uint32_t position = 0;
    const IndexLayerStatus rc = index->VisitHits(query, [&](IKSDataItem* hit) {
        if (position++ == positions[next]) {
            hit->AddRef();
            kept_.push_back(hit);
            ++next;
        }
        return next < positions.size();
    });
    if (rc != 0) {
        ReleaseKept();
        return rc;
    }
    if (kept_.size() < wanted) {
        ReleaseKept();
        return rangesort::kFewerThanCounted;
    }
    if (kept_.size() > 1) {
        std::vector<std::pair<uint32_t, IKSDataItem*>> dated;
        dated.reserve(kept_.size());
        for (IKSDataItem* hit : kept_)
            dated.emplace_back(HitDate(hit), hit);
        std::stable_sort(dated.begin(), dated.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (size_t i = 0; i < dated.size(); ++i)
            kept_[i] = dated[i].second;
    }
    return 0;
}

IndexLayerStatus RangeSortEnum::Next(uint32_t n, IKSDataItem** hits, uint32_t* fetched)
{
    if (hits == nullptr || fetched == nullptr) return rangesort::kBadArgument;
    *fetched = 0;
    while (*fetched < n && position_ < kept_.size()) {
        IKSDataItem* hit = kept_[position_++];
        hit->AddRef();
        hits[(*fetched)++] = hit;
    }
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
