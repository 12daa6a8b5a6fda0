// Word characters and set-60 conversion of the two-number character encoding.
#include "search/base/char_sets.h"

#include <span>

namespace {

struct Range {
    int low;   // first word character
    int high;  // one past the last
};

// Indexed by set number 1-14; {0, 0} is a set without word characters.
constexpr Range kWordRanges[15] = {
    {0, 0},                                             // (no set 0)
    {23, 234},                                          // 1
    {0, 0},    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},  // 2-7
    {0, 70},                                            // 8
    {0, 27},                                            // 9
    {0, 200},                                           // 10
    {5, 63},                                            // 11
    {0, 0},                                             // 12
    {0, 255},                                           // 13
    {0, 255},                                           // 14
};

// A conversion table of one set: the codes first..first + size - 1 map to the given set-60 codes.
struct Conversion {
    int first;
    std::span<const int> replacements;
};

// No filter of this build produces sets 8-10 any more, so their tables are empty.
constexpr Conversion kConversions[3] = {{0, {}}, {0, {}}, {0, {}}};

}  // namespace

int IsWordChar(int set, int code)
{
    if (set < 1 || set > 14) return 0;
    const Range& range = kWordRanges[set];
    return code >= range.low && code < range.high ? 1 : 0;
}

int ConvertExtCharTo60(int set, int* code)
{
    if (code == nullptr || set < 8 || set > 10) return 0;
    const Conversion& table = kConversions[set - 8];
    const int index = *code - table.first;
    if (index >= 0 && static_cast<std::size_t>(index) < table.replacements.size())
        *code = table.replacements[index];
    return 0;
}
