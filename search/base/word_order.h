// The order of words in an index and wildcard matching against it. Words are UTF-16 (16-bit units,
// zero-terminated) and compared over at most 256 units. Thread-safe (no state).
#pragma once

#include "platform/com/com_base.h"

// The bucket of a word from its first two units (0-6256); buckets order words first.
ULONG KSIndexerHashNumber(unsigned short first, unsigned short second);
// -1, 0 or 1 in index word order: null and empty words first, then by bucket, then unit by unit
// (a word that ends first sorts first).
int KSIndexerUnicodeStrCmp(unsigned short* a, unsigned short* b);
// The same over the first `n` units of each word (0 when `n` is 0 or less).
int KSIndexerUnicodeStrNCmp(unsigned short* a, unsigned short* b, int n);
// Units before the terminator, at most 256; 0 for null.
int KSIndexerUnicodeStrLen(unsigned short* s);
// Copies at most `n` units of `src` into `dst`, stopping before the first '*' or '?', and
// terminates `dst` (which holds n + 1 units).
void KSIndexerUnicodeCopyUpToWildCard(unsigned short* dst, unsigned short* src, int n);
// Compares `word` with a wildcard `pattern` whose literal part before its first wildcard is
// `prefix`: with a null prefix the plain word order of pattern and word; with a non-empty prefix a
// positive result when the word sorts before the prefix, a negative one when it sorts after every
// word beginning with the prefix; otherwise 0 when the word matches the pattern and 1 when not.
int KSIndexerUnicodeWildCardStrCmp(unsigned short* pattern, unsigned short* prefix, unsigned short* word);
// Wildcard match ('?' one unit, '*' any run, empty included; other pattern units match an equal
// word unit or the unit at the same place in `alternative`). 0 on a match, 1 otherwise. Time is at
// most proportional to pattern length × word length, however many stars the pattern holds.
int word_pattern_up_low(unsigned short* word, ULONG wordLength, unsigned short* pattern, ULONG patternLength,
                        unsigned short* alternative, ULONG alternativeLength);
// The match after a '*': `pattern` and `alternative` start after the '*'. 0 on a match, 1 otherwise.
int word_pattern_scan(unsigned short* word, ULONG wordLength, unsigned short* pattern, ULONG patternLength,
                      unsigned short* alternative, ULONG alternativeLength);
// Does nothing; returns 0.
int KSIndexerRemoveDiacriticals(unsigned short* word, unsigned length, LONG* result);
