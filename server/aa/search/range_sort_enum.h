// The hits of one month of a search page, newest first: a month index returns its hits in its own order, so
// the whole month is dated and sorted (the month keeps that order for its recent queries, see
// server/aa/index/dated_hits.h) and only the page's share of it is kept. The kept hits are copies of their
// values: the engine's items hold the month's engine objects and are let go under the month's lock.
// Lives for one month of one page on one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "search/ksift.h"
#include "server/aa/index/dated_hits.h"
#include "server/aa/index/month_index.h"
#include "server/aa/store/shared_object.h"

namespace rangesort {
inline constexpr IndexLayerStatus kBadArgument = idx::Failure(idx::kClassRangeSort, idx::kBadArgument);
inline constexpr IndexLayerStatus kNotSupported = idx::Failure(idx::kClassRangeSort, idx::kNotSupported);
inline constexpr IndexLayerStatus kMoreThanCounted =
    idx::Failure(idx::kClassRangeSort, idx::kMissingOrMalformed);
inline constexpr IndexLayerStatus kFewerThanCounted = idx::Failure(idx::kClassRangeSort, idx::kHitsShort);
}  // namespace rangesort

class RangeSortEnum : public CSharedObj {
  public:
    RangeSortEnum() = default;
    ~RangeSortEnum() override;

    // Keeps hits first+1 .. first+wanted of `index`'s hits of `query` (16-bit units) in date order, newest
    // first. `total` is the month's hit count (0: counted here). 0; 0x8092f0ae without index or query;
    // 0x8092f039 (0x8092f110) when the month holds more (fewer) hits than counted; the index's failure.
    virtual IndexLayerStatus Init(KSIndex* index, const uint16_t* query, uint32_t first, uint32_t wanted,
                                  uint32_t total);
    // Up to n kept hits from the position, copied into hits[]: 0, or 1 with *fetched 0 when none is left.
    virtual IndexLayerStatus Next(uint32_t n, SearchHit* hits, uint32_t* fetched);
    virtual IndexLayerStatus Skip(uint32_t n);
    virtual IndexLayerStatus Reset();
    virtual IndexLayerStatus Clone(RangeSortEnum** copy);

  private:
    uint32_t first_ = 0, wanted_ = 0, total_ = 0, position_ = 0;
    std::vector<SearchHit> kept_;  // newest first
};
