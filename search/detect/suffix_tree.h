// The word-ending table of the language identifier: for a suffix (the last three characters of a
// word, 0-padded when shorter; Latin-1 and UTF-16 values, plus the 8-bit code-page forms of Russian
// and Greek endings) a score from 0 to 99 for each language that uses it, -99 for the others.
// Generated at build time from per-language word-frequency lists. Thread-safe (constant data).
#pragma once

#include <cstdint>

// Writes the scores of `suffix` into `scores` (15 entries); a suffix the table does not hold leaves
// every score as it was (the caller presets -99).
void GetSuffixW(const std::uint16_t suffix[3], signed char scores[15]);
