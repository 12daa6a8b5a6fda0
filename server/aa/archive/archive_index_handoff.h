// What conversation storage hands to the month indexes: for each stored conversation its archive file,
// the conversation's sid (the index names the item by it, unchanged) and its session summary; for each
// removed one the same. The index manager installs its sink at start-up; without one nothing is handed
// on (a store then succeeds with its segment left for a later index build).
//
// The sink's functions are called on the archive worker's thread (add) or a maintenance thread (remove),
// after the segment is on disk, with no lock of the store held. A negative result is a failure.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "server/base/guid.h"

struct ArcIndexItem {
    std::string_view archivePath;  // the ".maf" file that holds the segment
    Guid sid;                      // the conversation's sid, not the segment's key
    std::string_view summary;      // the SessionSummary text, without terminator
};

struct ArcIndexSink {
    int32_t (*add)(void* context, const ArcIndexItem& item) = nullptr;
    // The conversations of one stored group at once, so that their hand-off shares its syncs: results[k]
    // is what add would answer for items[k]. Without it each goes to add.
    void (*addGroup)(void* context, std::span<const ArcIndexItem> items, int32_t* results) = nullptr;
    int32_t (*remove)(void* context, const ArcIndexItem& item) = nullptr;
    void* context = nullptr;
};

// Installs (null: removes) the process's sink; the sink must outlive its installation. Call it while no
// conversation is being stored (start-up, shutdown).
void ArcSetIndexSink(const ArcIndexSink* sink);
