// In-place sorting with a comparison that takes a caller argument. Thread-safe (no state).
#pragma once

// Above 0 when `a` sorts after `b`, 0 when they are equal, below 0 when `a` sorts first.
using KSCompare = int (*)(const void* a, const void* b, const void* user);

// Sorts `count` elements of `size` bytes at `base` (a median-of-three quicksort that gathers the
// elements equal to the pivot; not stable; recursion depth logarithmic). Nothing happens when
// `count` or `size` is 0 or `base` or `compare` is null.
void quqsort(void* base, unsigned count, unsigned size, KSCompare compare, void* user);
// 1 when compare of every element with its successor is at most 0 (always for fewer than 2), else 0.
int is_sorted(void* base, unsigned count, unsigned size, KSCompare compare, void* user);
// Swaps two elements of `size` bytes.
void Exchange(void* a, void* b, unsigned size);
