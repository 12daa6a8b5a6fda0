// Frequency classes and field weights of word records, as the index merge, the word-list builder
// and the squeeze store them in a record's flags: the class (0 most frequent .. 3 rarest) in bits
// 2-3, the weight of the record's word type in bits 10-11.
#pragma once

#include <array>
#include <cstdint>

namespace ksift::index {

struct WordFrequency {
    std::uint32_t t0 = 0, t1 = 0, t2 = 0;  // t0 > t1 > t2
    std::array<std::uint8_t, 103> weights{};  // by word type; 0 for type 0

    // Thresholds for `hits` hits over `items` items; `positions`: hits are word positions.
    static WordFrequency Make(std::uint64_t hits, std::uint64_t items, bool positions);
    // The class of a word with `count` hits.
    unsigned Class(std::uint64_t count) const;
    // The weight of a word type (0 for types outside 1-102).
    unsigned Weight(std::uint32_t type) const { return type < weights.size() ? weights[type] : 0; }
    // `flags` with the class of `count` and the weight of `type` in place of the old ones.
    std::uint32_t Apply(std::uint32_t flags, std::uint64_t count, std::uint32_t type) const;
};

// The field weights by word type: 2 or 3 for the heavier fields, 1 for the rest, 0 for type 0.
void DefineFieldWeights(std::array<std::uint8_t, 103>* weights);

}  // namespace ksift::index
