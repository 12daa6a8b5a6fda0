// The engine's quicksort: median of three to the front, a partition that gathers the elements
// equal to the pivot at the front and then moves them between the two outer groups (which are the
// only ones sorted further), recursion on the smaller group and a loop on the larger.
#include "search/base/sort.h"

#include <cstddef>
#include <utility>

void Exchange(void* a, void* b, unsigned size)
{
    auto* pa = static_cast<unsigned char*>(a);
    auto* pb = static_cast<unsigned char*>(b);
    for (unsigned i = 0; i < size; ++i)
        std::swap(pa[i], pb[i]);
}

namespace {

class Sorter {
  public:
    Sorter(unsigned char* base, unsigned size, KSCompare compare, const void* user)
        : m_base(base), m_size(size), m_compare(compare), m_user(user)
    {
    }

    // Sorts the `count` elements starting at index `first`.
    void Sort(std::size_t first, std::size_t count)
    {
        while (count > 2) {
            const std::size_t last = first + count - 1;
            MedianToFront(first, first + count / 2, last);
            if (count == 3) {
                Swap(first, first + 1);
                return;
            }
            std::size_t i = 0;
            std::size_t equalEnd = 0;
            Partition(first, last, &i, &equalEnd);
            const std::size_t before = i - equalEnd;  // elements sorting before the pivot
            const std::size_t after = first + count - i;
            if (before <= after) {
                Sort(first, before);
                first = i;
                count = after;
            } else {
                Sort(i, after);
                count = before;
            }
        }
        if (count == 2 && Compare(first, first + 1) > 0) Swap(first, first + 1);
    }

  private:
    unsigned char* At(std::size_t index) const { return m_base + index * m_size; }
    int Compare(std::size_t a, std::size_t b) const { return m_compare(At(a), At(b), m_user); }
    void Swap(std::size_t a, std::size_t b) { Exchange(At(a), At(b), m_size); }

    void MedianToFront(std::size_t first, std::size_t middle, std::size_t last)
    {
        if (Compare(middle, last) > 0) Swap(middle, last);
        if (Compare(middle, first) > 0)
            Swap(middle, first);
        else if (Compare(first, last) > 0)
            Swap(first, last);
    }

    // Partitions [first, last] against the pivot at `first`, gathering the pivot's equals at the
    // front while scanning and then moving them just before *iOut. On return the *iOut - *equalEndOut
    // elements that sort before the pivot lead, its equals follow up to *iOut, and the elements
    // from *iOut on sort after it.
    void Partition(std::size_t first, std::size_t last, std::size_t* iOut, std::size_t* equalEndOut)
    {
        const std::size_t pivot = first;
        std::size_t i = first + 1;
        std::size_t e = first + 1;
        std::size_t j = last;
        for (;;) {
            const int c = Compare(i, pivot);
            if (c > 0) {
                bool more = false;
                while (j > i) {
                    const int d = Compare(pivot, j);
                    if (d < 0) {
                        --j;
                        continue;
                    }
                    Swap(i, j);
                    if (d > 0) {
                        ++i;
                        --j;
                    }
                    more = i < j;
                    break;
                }
                if (more) continue;
                break;
            }
            if (c == 0) Swap(i, e++);
            if (i >= j) break;
            ++i;
        }
        if (Compare(i, pivot) <= 0) ++i;
        // Move the equal group from the front to just before i, pairwise from the outside in.
        std::size_t front = first;
        std::size_t back = i - 1;
        while (front < e && back >= e)
            Swap(front++, back--);
        *iOut = i;
        *equalEndOut = e;
    }

    unsigned char* m_base;
    unsigned m_size;
    KSCompare m_compare;
    const void* m_user;
};

}  // namespace

void quqsort(void* base, unsigned count, unsigned size, KSCompare compare, void* user)
{
    if (count == 0 || size == 0 || base == nullptr || compare == nullptr) return;
    Sorter(static_cast<unsigned char*>(base), size, compare, user).Sort(0, count);
}

int is_sorted(void* base, unsigned count, unsigned size, KSCompare compare, void* user)
{
    if (count < 2) return 1;
    auto* bytes = static_cast<unsigned char*>(base);
    for (unsigned k = 0; k + 1 < count; ++k)
        if (compare(bytes + std::size_t{k} * size, bytes + std::size_t{k + 1} * size, user) > 0) return 0;
    return 1;
}
