// Location lists of a document scan: the word-position ranges {first, last} where a query word or a
// sub-expression was found, hung on the parse table's entries while one document is scanned. A
// list starts with room for 7 pairs and doubles when full; a pair whose first position is 0 ends it
// (word positions count from 1). One scan, one thread.
#pragma once

#include "platform/com/com_base.h"

#include <cstdint>
#include <vector>

// No memory for a location list.
inline constexpr HRESULT kLocationNoMemory = static_cast<HRESULT>(0x8004F03E);

struct location_pairtag {
    std::uint32_t first;
    std::uint32_t last;
};

struct location_enttag {
    std::vector<location_pairtag> pairs;  // the capacity; always ends with at least one zero pair
};

// Appends {first, last} to *list, creating the list when absent. With `unique` a pair already
// present is not added again. 0, or 0x8004F03E when memory runs out (the list is left as it was).
HRESULT insert_a_location(location_enttag** list, std::uint32_t first, std::uint32_t last, bool unique);
// Mode 0: the first start after `position`; mode 1: the start of the last pair before the first
// pair that starts at or after `position` (of the last pair when none does). 0 for an empty list.
std::uint32_t find_location(const location_enttag* list, std::uint32_t position, int mode);
// Empties a list, keeping its room.
void clear_location_list(location_enttag* list);
// Frees a list (null accepted) and sets *list to null.
void free_location_list(location_enttag** list);
// Adds every pair of `from` to *to, unique. 0 or 0x8004F03E.
HRESULT combine_location_lists(location_enttag** to, const location_enttag* from);
// Adds every pair of `from` to *to. 0 or 0x8004F03E.
HRESULT within_add_pairs(location_enttag** to, const location_enttag* from);
// Pairs {min(firsts), max(lasts)} for every right range within `n` words of a left range, either
// side. *found tells whether any was added. 0 or 0x8004F03E.
HRESULT find_any_pairs(std::uint32_t n, const location_enttag* left, const location_enttag* right,
                       location_enttag** out, bool* found);
// Pairs {left first, max(lasts)} for every right range that starts after a left range starts and
// at most `n` words after it ends. 0 or 0x8004F03E.
HRESULT find_ordered_pairs(std::uint32_t n, const location_enttag* left, const location_enttag* right,
                           location_enttag** out, bool* found);
// Either of the two above; with one list missing the other is copied and counts as found.
HRESULT find_within(std::uint32_t n, const location_enttag* left, const location_enttag* right, bool ordered,
                    location_enttag** out, bool* found);
