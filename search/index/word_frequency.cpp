// Frequency thresholds and field weights of word records.
#include "search/index/word_frequency.h"

namespace ksift::index {

// Grades words by how often they occur: Make turns the totals into three thresholds and fills the
// weights per field type, Class compares a count with the thresholds, and Apply packs class and
// weight into a record's flags.
void DefineFieldWeights(std::array<std::uint8_t, 103>* weights)
{
    weights->fill(1);
    (*weights)[0] = 0;
    for (const int type : {1, 5, 10, 12, 13, 17, 18, 23, 29, 32, 34, 38, 48})
        (*weights)[type] = 2;
    for (const int type : {26, 46, 100})
        (*weights)[type] = 3;
}

WordFrequency WordFrequency::Make(std::uint64_t hits, std::uint64_t items, bool positions)
{
    WordFrequency f;
    const std::uint64_t t = hits;
    auto set = [&](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
        auto clamp = [](std::uint64_t v) { return static_cast<std::uint32_t>(v > 0xFFFFFFFFu ? 0xFFFFFFFFu : v); };
        f.t0 = clamp(a);
        f.t1 = clamp(b);
        f.t2 = clamp(c);
    };
    if (positions) {
        // 40000 hits give thresholds 312, 39 and 4.
        if (t < 65537)
            set(t >> 7, t >> 10, t >> 13);
        else
            set(t >> 8, t >> 12, t >> 16);
    } else if (items * 1600 < t) {
        set(7 * t / 8, t >> 1, t >> 4);  // in 64 bits: 7T does not wrap
    } else if (items * 400 < t) {
        set(t >> 1, t >> 2, t >> 5);
    } else {
        set(t >> 2, t >> 3, t >> 6);
    }
    DefineFieldWeights(&f.weights);
    return f;
}

// Class 0 is the most frequent; the tests rely on t0 >= t1 >= t2.
unsigned WordFrequency::Class(std::uint64_t count) const
{
    if (count >= t0) return 0;
    if (count >= t1) return 1;
    if (count >= t2) return 2;
    return 3;
}

std::uint32_t WordFrequency::Apply(std::uint32_t flags, std::uint64_t count, std::uint32_t type) const
{
    // Replaces bits 2-3 and 10-11: class 1 with weight 3 sets 0xC04.
    return (flags & ~0xC0Cu) | Class(count) << 2 | Weight(type) << 10;
}

}  // namespace ksift::index
