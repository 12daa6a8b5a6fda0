// Lookup in the generated word-ending table.
#include "search/detect/suffix_tree.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

struct SuffixLeaf {
    std::array<std::uint16_t, 3> key;
    std::array<signed char, 15> scores;
};

// Sorted by key; written by search/tools/make_suffix_table.
constexpr SuffixLeaf kLeaves[] = {
#include "lingua_suffixes.inc"
};

}  // namespace

void GetSuffixW(const std::uint16_t suffix[3], signed char scores[15])
{
    const std::array<std::uint16_t, 3> key = {suffix[0], suffix[1], suffix[2]};
    const auto* leaf = std::lower_bound(
        std::begin(kLeaves), std::end(kLeaves), key,
        [](const SuffixLeaf& l, const std::array<std::uint16_t, 3>& k) { return l.key < k; });
    if (leaf == std::end(kLeaves) || leaf->key != key) return;
    std::copy(leaf->scores.begin(), leaf->scores.end(), scores);
}
