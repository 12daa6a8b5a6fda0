// Helpers for the two-number character encoding (set number, code within the set) of the older
// text filters. Thread-safe (no state).
#pragma once

// 1 when the character belongs to words, else 0. Sets 1-14 have fixed ranges; no other set
// (including 36-223, which no filter in this build produces) has word characters here.
int IsWordChar(int set, int code);
// Replaces a code of sets 8, 9 and 10 within the set's convertible range by its code in set 60;
// other sets and codes are left unchanged. Returns 0.
int ConvertExtCharTo60(int set, int* code);
