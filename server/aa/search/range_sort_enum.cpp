// A month's hits of one search page, newest first, cut to the page.
#include "server/aa/search/range_sort_enum.h"

// Holds one month's share of a result page: Init has the month index cut the sorted slice, Next
// copies hits out from a position that moves on, and Reset takes that position back to the start.
RangeSortEnum::~RangeSortEnum() = default;

IndexLayerStatus RangeSortEnum::Init(KSIndex* index, const uint16_t* query, uint32_t first, uint32_t wanted,
                                     uint32_t total)
{
    if (index == nullptr || query == nullptr) return rangesort::kBadArgument;
    kept_.clear();
    position_ = 0;
    uint32_t counted = 0;
    const IndexLayerStatus rc = index->PageOfHits(query, first, wanted, &counted, &kept_);
    if (rc == monthidx::kHitsShort) return rangesort::kFewerThanCounted;
    if (rc != 0) return rc;
    // A `total` of 0 takes today's count as it is. Otherwise a differing count means the month
    // changed in between: 12 hits against a total of 10 drop the slice and return
    // kMoreThanCounted, as the page's offsets no longer fit.
    if (total != 0 && counted != total) {
        kept_.clear();
        return counted > total ? rangesort::kMoreThanCounted : rangesort::kFewerThanCounted;
    }
    first_ = first;
    total_ = counted;
    wanted_ = static_cast<uint32_t>(kept_.size());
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
