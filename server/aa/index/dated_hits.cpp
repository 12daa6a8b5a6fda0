// A month's hits dated and ordered newest first, and the month index's recent ones.
#include "server/aa/index/dated_hits.h"

#include <algorithm>
#include <cstring>

#include "server/aa/index/index_manager.h"

namespace {

// Orders one query's hits by date and caches the result per query. DatedHits::Add records a date
// and position per hit and holds values only for hits that may still be among the newest; Finish
// sorts both and moves the values into newest_. Once the count passes dateUpTo_, Add drops what it
// gathered and only counts. DatedHitsCache keeps its most recently used query at the front of a
// list, an order its Find and Keep both maintain. Positions within one walk differ, so this
// comparison leaves no ties and the sorts need not be stable.
bool Newer(const DatedHits::Entry& a, const DatedHits::Entry& b)
{
    return a.date != b.date ? a.date > b.date : a.position < b.position;
}

size_t QueryLength(const uint16_t* query)
{
    size_t n = 0;
    while (query[n] != 0)
        ++n;
    return n;
}

}  // namespace

uint32_t HitDate(const SearchHit& hit)
{
    // Zero-filled, so an ID shorter than 16 bytes reads as if padded with zeros.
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

void DatedHits::Add(IKSDataItem* item)
{
    // With dateUpTo_ 2, the third hit empties order_ and count_ becomes 3; the two then differ,
    // which is how Dated() tells.
    if (count_++ == dateUpTo_) {
        order_ = {};
        candidates_ = {};
    }
    if (count_ > dateUpTo_) return;
    ReadHitValue(item, &IKSDataItem::GetItemID, &item_);
    ReadHitValue(item, &IKSDataItem::GetItemInfo, &info_);
    SearchHit hit;
    hit.item.swap(item_);
    hit.info.swap(info_);
    const Entry entry{HitDate(hit), static_cast<uint32_t>(order_.size())};
    order_.push_back(entry);
    // Only a hit that may be among the newest keeps its values (and has its group read).
    if (cut_ && !Newer(entry, oldestKept_)) {
        item_.swap(hit.item);
        info_.swap(hit.info);
        return;
    }
    hit.group = HitValue(item, &IKSDataItem::GetGroupID);
    candidates_.emplace_back(entry, std::move(hit));
    // Cutting at 64 and not at 33 means one partition for every 32 further candidates.
    if (candidates_.size() < 2 * kKeptValues) return;
    // Cut back to the newest, so a month of many hits holds only a few values.
    const auto newer = [](const auto& a, const auto& b) { return Newer(a.first, b.first); };
    const auto cut = candidates_.begin() + kKeptValues;
    std::nth_element(candidates_.begin(), cut, candidates_.end(), newer);
    candidates_.erase(cut, candidates_.end());
    // nth_element leaves the kept ones unsorted, so the oldest must be searched for; under this
    // comparison the maximum is the one that sorts last.
    oldestKept_ = std::max_element(candidates_.begin(), candidates_.end(), newer)->first;
    cut_ = true;
}

void DatedHits::Finish()
{
    std::sort(order_.begin(), order_.end(), Newer);
    std::sort(candidates_.begin(), candidates_.end(),
              [](const auto& a, const auto& b) { return Newer(a.first, b.first); });
    if (candidates_.size() > kKeptValues) candidates_.resize(kKeptValues);
    newest_.clear();
    for (auto& [entry, hit] : candidates_)
        newest_.push_back(std::move(hit));
    candidates_ = {};
}

const DatedHits* DatedHitsCache::Find(const uint16_t* query)
{
    const size_t n = QueryLength(query);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->query.size() != n || !std::equal(it->query.begin(), it->query.end(), query)) continue;
        // Splicing relinks the node without moving its contents, so pointers to kept hits stay
        // valid until their entry is dropped.
        entries_.splice(entries_.begin(), entries_, it);
        return &entries_.front().hits;
    }
    return nullptr;
}

const DatedHits& DatedHitsCache::Keep(const uint16_t* query, DatedHits hits)
{
    // Find has just moved the match to the front, so this drops exactly the old entry.
    if (Find(query) != nullptr) entries_.pop_front();
    entries_.push_front({std::vector<uint16_t>(query, query + QueryLength(query)), std::move(hits)});
    if (entries_.size() > kQueries) entries_.pop_back();
    return entries_.front().hits;
}
