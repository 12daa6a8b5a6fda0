// UTF-16 string helpers.
#include "search/base/wide_string.h"

#include <limits>

namespace {

// Measures, copies, compares and case-folds zero-terminated strings of 16-bit units. The compare
// functions share CompareUnits and the two case copies share CopyFolded, each given a per-unit
// function (Same, FoldLower or FoldUpper), so limits and terminators are handled in one place.
// Null sources are replaced by kEmpty, which lets the loops meet a terminator at once.
const unsigned short kEmpty[1] = {0};

const unsigned short* OrEmpty(const unsigned short* s)
{
    return s != nullptr ? s : kEmpty;
}

unsigned short FoldLower(unsigned short c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned short>(c + 32) : c;
}
unsigned short FoldUpper(unsigned short c)
{
    return c >= 'a' && c <= 'z' ? static_cast<unsigned short>(c - 32) : c;
}

template <class Fold>
int CompareUnits(const unsigned short* a, const unsigned short* b, long long n, Fold fold)
{
    a = OrEmpty(a);
    b = OrEmpty(b);
    for (long long i = 0; i < n; ++i) {
        const int ca = fold(a[i]);
        const int cb = fold(b[i]);
        // Equal terminators end the loop too, so nothing past the shorter string is read: "ab"
        // against "abc" stops at the third unit with 0 - 'c' = -99.
        if (ca != cb || ca == 0) return ca - cb;
    }
    return 0;
}

template <class Fold>
void CopyFolded(const unsigned short* src, unsigned short* dst, ULONG n, Fold fold)
{
    if (dst == nullptr) return;
    src = OrEmpty(src);
    ULONG i = 0;
    for (; i < n && src[i] != 0; ++i)
        dst[i] = fold(src[i]);
    // With n = 4, "abc" gets its terminator, while "abcd" fills all four units and stays
    // unterminated.
    if (i < n) dst[i] = 0;
}

unsigned short Same(unsigned short c)
{
    return c;
}

}  // namespace

ULONG ks_wcslen(const unsigned short* s)
{
    if (s == nullptr) return 0;
    ULONG n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

unsigned short* ks_wcscpy(unsigned short* dst, const unsigned short* src)
{
    if (dst == nullptr) return dst;
    src = OrEmpty(src);
    ULONG i = 0;
    do {
        dst[i] = src[i];
    } while (src[i++] != 0);
    return dst;
}

int ks_wcscmp(const unsigned short* a, const unsigned short* b)
{
    return CompareUnits(a, b, std::numeric_limits<long long>::max(), Same);
}

int ks_wcsncmp(const unsigned short* a, const unsigned short* b, int n)
{
    return CompareUnits(a, b, n, Same);
}

int ks_wcsnicmp(const unsigned short* a, const unsigned short* b, int n)
{
    return CompareUnits(a, b, n, FoldLower);
}

void ks_wtoupper(unsigned short* src, unsigned short* dst, ULONG n)
{
    CopyFolded(src, dst, n, FoldUpper);
}

void ks_wtolower(unsigned short* src, unsigned short* dst, ULONG n)
{
    CopyFolded(src, dst, n, FoldLower);
}
