// UTF-16 string helpers (16-bit units, zero-terminated). A null string reads as empty. Thread-safe.
#pragma once

#include "platform/com/com_base.h"

// Units before the terminator; 0 for null.
ULONG ks_wcslen(const unsigned short* s);
// Copies `src` with its terminator (a null `src` makes `dst` empty); returns `dst`. A null `dst`
// is left alone.
unsigned short* ks_wcscpy(unsigned short* dst, const unsigned short* src);
// Unit by unit as unsigned values: a[i] - b[i] at the first difference or terminator.
int ks_wcscmp(const unsigned short* a, const unsigned short* b);
// As ks_wcscmp over at most `n` units; 0 when `n` is 0 or less.
int ks_wcsncmp(const unsigned short* a, const unsigned short* b, int n);
// As ks_wcsncmp with 'A'-'Z' folded to 'a'-'z' (no other folding).
int ks_wcsnicmp(const unsigned short* a, const unsigned short* b, int n);
// Copies at most `n` units of `src` to `dst`, 'a'-'z' turned into 'A'-'Z'; writes the terminator
// when fewer than `n` units were copied.
void ks_wtoupper(unsigned short* src, unsigned short* dst, ULONG n);
// The same with 'A'-'Z' turned into 'a'-'z'.
void ks_wtolower(unsigned short* src, unsigned short* dst, ULONG n);
