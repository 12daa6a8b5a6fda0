// Location lists: growth, look-up and the proximity pairing of two lists.
#include "search/retrieve/scan_locations.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

// Only six pairs fit before the first growth, since one slot stays zero: the seventh insert finds
// used + 1 equal to 7 and doubles the list to 14.
constexpr std::size_t kFirstCapacity = 7;

// The pairs in use: those before the first zero pair.
std::size_t Used(const location_enttag* list)
{
    if (list == nullptr) return 0;
    std::size_t k = 0;
    // A stored pair whose first is 0 would count as the end, so it and everything behind it would
    // go unseen and the next insert would overwrite it.
    while (k < list->pairs.size() && list->pairs[k].first != 0)
        ++k;
    return k;
}

// Tries every left range against every right one. `found` reports that some pairing held, even if
// its pair was already in `out`; after a failed insert the pairs added earlier stay there.
template <class Pairing>
HRESULT Pair(const location_enttag* left, const location_enttag* right, location_enttag** out, bool* found,
             Pairing pairing)
{
    *found = false;
    const std::size_t lefts = Used(left);
    const std::size_t rights = Used(right);
    for (std::size_t i = 0; i < lefts; ++i) {
        for (std::size_t j = 0; j < rights; ++j) {
            location_pairtag pair{};
            if (!pairing(left->pairs[i], right->pairs[j], &pair)) continue;
            if (const HRESULT hr = insert_a_location(out, pair.first, pair.last, true); FAILED(hr)) return hr;
            *found = true;
        }
    }
    return 0;
}

}  // namespace

HRESULT insert_a_location(location_enttag** list, std::uint32_t first, std::uint32_t last, bool unique)
{
    // A new list is hung on *list only once it has its room, and growth comes before the write, so
    // running out of memory loses no pair already held.
    try {
        if (*list == nullptr) {
            auto fresh = std::make_unique<location_enttag>();
            fresh->pairs.resize(kFirstCapacity, location_pairtag{0, 0});
            *list = fresh.release();
        }
        std::vector<location_pairtag>& pairs = (*list)->pairs;
        const std::size_t used = Used(*list);
        if (unique) {
            for (std::size_t k = 0; k < used; ++k)
                if (pairs[k].first == first && pairs[k].last == last) return 0;
        }
        // One zero pair always stays behind the last one in use.
        if (used + 1 >= pairs.size()) pairs.resize(pairs.size() * 2, location_pairtag{0, 0});
        pairs[used] = location_pairtag{first, last};
        return 0;
    } catch (const std::bad_alloc&) {
        return kLocationNoMemory;
    }
}

std::uint32_t find_location(const location_enttag* list, std::uint32_t position, int mode)
{
    const std::size_t used = Used(list);
    if (used == 0) return 0;
    if (mode == 0) {
        // Takes the first match in insertion order, which is the nearest one only if the starts
        // ascend. With starts 3, 8, 12 and position 8, mode 0 gives 12 and mode 1 gives 3.
        for (std::size_t k = 0; k < used; ++k)
            if (list->pairs[k].first > position) return list->pairs[k].first;
        return 0;
    }
    for (std::size_t k = 0; k < used; ++k)
        if (list->pairs[k].first >= position) return k == 0 ? 0 : list->pairs[k - 1].first;
    return list->pairs[used - 1].first;
}

void clear_location_list(location_enttag* list)
{
    // Every pair is zeroed, not just the first: otherwise the next insert would fill slot 0 and
    // bring the old pairs behind it back into use.
    if (list != nullptr) std::fill(list->pairs.begin(), list->pairs.end(), location_pairtag{0, 0});
}

void free_location_list(location_enttag** list)
{
    delete *list;
    *list = nullptr;
}

HRESULT combine_location_lists(location_enttag** to, const location_enttag* from)
{
    const std::size_t used = Used(from);
    for (std::size_t k = 0; k < used; ++k)
        if (const HRESULT hr = insert_a_location(to, from->pairs[k].first, from->pairs[k].last, true);
            FAILED(hr))
            return hr;
    return 0;
}

HRESULT within_add_pairs(location_enttag** to, const location_enttag* from)
{
    const std::size_t used = Used(from);
    for (std::size_t k = 0; k < used; ++k)
        if (const HRESULT hr = insert_a_location(to, from->pairs[k].first, from->pairs[k].last, false);
            FAILED(hr))
            return hr;
    return 0;
}

HRESULT find_any_pairs(std::uint32_t n, const location_enttag* left, const location_enttag* right,
                       location_enttag** out, bool* found)
{
    // The lower bound stops at 1 because l.first - n would wrap for a range near the start. With n
    // = 3, left {10,11} accepts right ranges that touch 7 to 14: {14,15} gives {10,15}, {15,15}
    // gives nothing.
    return Pair(left, right, out, found, [n](location_pairtag l, location_pairtag r, location_pairtag* pair) {
        const std::uint32_t lowest = l.first > n + 1 ? l.first - n : 1;
        if (r.last < lowest || r.first > l.last + n) return false;
        *pair = location_pairtag{std::min(l.first, r.first), std::max(l.last, r.last)};
        return true;
    });
}

HRESULT find_ordered_pairs(std::uint32_t n, const location_enttag* left, const location_enttag* right,
                           location_enttag** out, bool* found)
{
    // The right range may begin inside the left one but not at its start. With n = 2, left {5,6}
    // and right {8,8} give {5,8}, while {5,7} and {9,9} are refused.
    return Pair(left, right, out, found, [n](location_pairtag l, location_pairtag r, location_pairtag* pair) {
        if (r.first <= l.first || r.first > l.last + n) return false;
        *pair = location_pairtag{l.first, std::max(l.last, r.last)};
        return true;
    });
}

HRESULT find_within(std::uint32_t n, const location_enttag* left, const location_enttag* right, bool ordered,
                    location_enttag** out, bool* found)
{
    // An operand without positions (a negated absent word) places nothing.
    if (Used(left) == 0 || Used(right) == 0) {
        *found = true;
        // With both lists empty nothing is copied and `out` may stay null, yet `found` is true, so
        // callers cannot take `found` to mean that positions exist.
        return within_add_pairs(out, Used(left) != 0 ? left : right);
    }
    return ordered ? find_ordered_pairs(n, left, right, out, found)
                   : find_any_pairs(n, left, right, out, found);
}
