// Index word order (buckets of the first two units, then the units) and wildcard matching.
#include "search/base/word_order.h"

#include <algorithm>

namespace {

constexpr int kMaxWordUnits = 256;

// The class of an ASCII unit within a bucket.
ULONG AsciiClass(unsigned short c)
{
    if (c < '0') return 0;
    if (c <= '9') return 1 + (c - '0');
    if (c < 'a') return 11;
    if (c <= 'z') return 12 + (c - 'a');
    return 38;
}

int Sign(long long v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Word order of the first `limit` units of `a` and `b` (limit at most kMaxWordUnits).
int CompareWords(const unsigned short* a, const unsigned short* b, int limit)
{
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    auto unit = [limit](const unsigned short* s, int i) -> unsigned short { return i < limit ? s[i] : 0; };
    const unsigned short a0 = unit(a, 0);
    const unsigned short b0 = unit(b, 0);
    if (a0 == 0 || b0 == 0) return Sign(static_cast<long long>(a0 != 0) - (b0 != 0));
    const ULONG bucketA = KSIndexerHashNumber(a0, unit(a, 1));
    const ULONG bucketB = KSIndexerHashNumber(b0, unit(b, 1));
    if (bucketA != bucketB) return bucketA < bucketB ? -1 : 1;
    for (int i = 0; i < limit; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;  // a terminator is the smallest unit
        if (a[i] == 0) return 0;
    }
    return 0;
}

bool StartsWith(const unsigned short* word, const unsigned short* prefix)
{
    for (int i = 0; prefix[i] != 0; ++i)
        if (word[i] != prefix[i]) return false;
    return true;
}

}  // namespace

ULONG KSIndexerHashNumber(unsigned short first, unsigned short second)
{
    if (first < 128) return AsciiClass(first) * 64 + (second > 127 ? 39 : AsciiClass(second));
    if (first <= 0x06FF) return first + 2472u;
    if (first >= 0x3000 && first <= 0x30FF) return (first & 0xFFu) + 4264u;
    return (first - 0x0700u) / 32u + 4264u;
}

int KSIndexerUnicodeStrCmp(unsigned short* a, unsigned short* b)
{
    return CompareWords(a, b, kMaxWordUnits);
}

int KSIndexerUnicodeStrNCmp(unsigned short* a, unsigned short* b, int n)
{
    if (n <= 0) return 0;
    return CompareWords(a, b, std::min(n, kMaxWordUnits));
}

int KSIndexerUnicodeStrLen(unsigned short* s)
{
    if (s == nullptr) return 0;
    int n = 0;
    while (n < kMaxWordUnits && s[n] != 0)
        ++n;
    return n;
}

void KSIndexerUnicodeCopyUpToWildCard(unsigned short* dst, unsigned short* src, int n)
{
    if (dst == nullptr) return;
    int i = 0;
    for (; src != nullptr && i < n && src[i] != 0 && src[i] != '*' && src[i] != '?'; ++i)
        dst[i] = src[i];
    dst[i] = 0;
}

namespace {

// Greedy wildcard match: on a mismatch only the last '*' seen takes one more unit of the word, so
// the work is at most pattern length × word length, whatever the number of stars. With
// `leadingStar` the pattern is matched as if it began with a '*'.
int MatchPattern(const unsigned short* word, ULONG wordLength, const unsigned short* pattern, ULONG patternLength,
                 const unsigned short* alternative, ULONG alternativeLength, bool leadingStar)
{
    ULONG w = 0;
    ULONG p = 0;
    bool star = leadingStar;
    ULONG starPattern = 0;  // where the pattern resumes after the last star
    ULONG starWord = 0;     // the word units that star covers end here
    while (w < wordLength) {
        if (p < patternLength && pattern[p] == '*') {
            star = true;
            starPattern = ++p;
            starWord = w;
            continue;
        }
        if (p < patternLength) {
            const unsigned short u = pattern[p];
            if (u == '?' || word[w] == u ||
                (alternative != nullptr && p < alternativeLength && word[w] == alternative[p])) {
                ++p;
                ++w;
                continue;
            }
        }
        if (!star) return 1;
        p = starPattern;
        w = ++starWord;
    }
    // The word is used up: what is left of the pattern must be stars (each matching nothing).
    while (p < patternLength && pattern[p] == '*')
        ++p;
    return p == patternLength ? 0 : 1;
}

}  // namespace

int KSIndexerUnicodeWildCardStrCmp(unsigned short* pattern, unsigned short* prefix, unsigned short* word)
{
    if (prefix == nullptr) return KSIndexerUnicodeStrCmp(pattern, word);
    if (prefix[0] != 0) {
        const int c = KSIndexerUnicodeStrCmp(prefix, word);
        if (c > 0) return c;
        if (c < 0 && (word == nullptr || !StartsWith(word, prefix))) return c;
    }
    if (word == nullptr || pattern == nullptr) return 1;
    const ULONG patternLength = static_cast<ULONG>(KSIndexerUnicodeStrLen(pattern));
    return word_pattern_up_low(word, static_cast<ULONG>(KSIndexerUnicodeStrLen(word)), pattern, patternLength,
                               pattern, patternLength);
}

int word_pattern_up_low(unsigned short* word, ULONG wordLength, unsigned short* pattern, ULONG patternLength,
                        unsigned short* alternative, ULONG alternativeLength)
{
    return MatchPattern(word, wordLength, pattern, patternLength, alternative, alternativeLength, false);
}

int word_pattern_scan(unsigned short* word, ULONG wordLength, unsigned short* pattern, ULONG patternLength,
                      unsigned short* alternative, ULONG alternativeLength)
{
    return MatchPattern(word, wordLength, pattern, patternLength, alternative, alternativeLength, true);
}

int KSIndexerRemoveDiacriticals(unsigned short* /*word*/, unsigned /*length*/, LONG* /*result*/)
{
    return 0;
}
