// A month's hits of one query in the order an archive search hands them out: newest first by the date each
// conversation began, ties in the engine's order. Built in one walk of the engine's hits; the values of the
// newest few are kept with it, so the first pages need no second walk. KSIndex keeps the dated hits of its
// last few queries until its files change. Not thread-safe: the month's index lock guards it.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "search/ksift.h"
#include "server/aa/index/month_index.h"

// The date a hit sorts by: with an item ID whose bytes 14-15 (little-endian) are above 1, the "<conv" time of
// its item info (0 when unreadable); otherwise the ID's first four bytes (little-endian).
uint32_t HitDate(const SearchHit& hit);

class DatedHits {
  public:
    // Hits whose values are kept from the walk: three pages of the archive client's ten.
    static constexpr size_t kKeptValues = 32;

    struct Entry {
        uint32_t date;
        uint32_t position;  // the hit's place in the engine's order, from 0
    };

    // Dates the hits while there are at most `dateUpTo`; past that only counts them (a count need not pay for
    // dating a month of many hits that no page may reach).
    explicit DatedHits(uint32_t dateUpTo = UINT32_MAX) : dateUpTo_(dateUpTo) {}

    // Takes the next hit of the engine's order (the item is only read).
    void Add(IKSDataItem* item);
    // Puts what Add took in order; call once after the last Add.
    void Finish();

    uint32_t Count() const { return count_; }
    // False when only counted: Order and Newest are then empty.
    bool Dated() const { return count_ == order_.size(); }
    const std::vector<Entry>& Order() const { return order_; }
    // The values of Order()[0 .. Newest().size()), at most kKeptValues.
    const std::vector<SearchHit>& Newest() const { return newest_; }

  private:
    uint32_t dateUpTo_;
    uint32_t count_ = 0;
    std::string item_, info_;  // read buffers, reused from hit to hit
    std::vector<Entry> order_;
    std::vector<std::pair<Entry, SearchHit>> candidates_;  // while adding: the newest seen so far, and more
    bool cut_ = false;    // candidates_ was cut back to the newest kKeptValues once
    Entry oldestKept_{};  // then the oldest of those: an older hit cannot be among the newest
    std::vector<SearchHit> newest_;
};

// The dated hits of a month's recent queries (query text as 16-bit units ending in 0), most recent first.
class DatedHitsCache {
  public:
    static constexpr size_t kQueries = 8;

    // The query's dated hits, or null; a found entry becomes the most recent.
    const DatedHits* Find(const uint16_t* query);
    // Keeps `hits` for `query` in place of what was kept for it, dropping the least recent past kQueries;
    // the kept copy.
    const DatedHits& Keep(const uint16_t* query, DatedHits hits);
    void Clear() { entries_.clear(); }

  private:
    struct Kept {
        std::vector<uint16_t> query;
        DatedHits hits;
    };
    std::list<Kept> entries_;
};
