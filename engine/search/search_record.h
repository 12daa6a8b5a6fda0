// The record behind a search handle, for the engine's own modules and tests.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/search/qp_search.h"
#include "server/base/fields.h"

namespace qpenv {

struct SearchRecord {
    ~SearchRecord();

    std::mutex lock;  // guards the members below
    uint16_t kind = 1;
    MM_VOID user = nullptr;
    uint32_t searchId = 0;
    FIELD* query = nullptr;
    FIELD* results = nullptr;
    uint16_t state = 0;
    uint16_t uses = 1;
};

// The record of a live search handle, or null.
std::shared_ptr<SearchRecord> SearchOf(MM_VOID handle);
// The ID of a search started now: the time in seconds, or one more than the last ID when the time is not
// above it (two starts within a second must differ).
uint32_t QPNextSearchId();

}  // namespace qpenv
