// Number-to-text and text-to-number conversions in the radixes the system uses, and the C
// library's itoa and ltoa where the C library lacks them.
//
// Radix codes: 10 decimal; 16 hexadecimal, upper-case digits; 17 hexadecimal after the prefix "0x";
// 95 the printable characters, each digit written as its value + 32 (0 is a blank, 94 is "~").
//
// Every routine is re-entrant and may be called from any thread. Every Ktrstr routine returns 0, 0xAA01
// (KTRSTR_ERR_RADIX) for an unknown radix or 0xAA02 (KTRSTR_ERR_WIDTH) for a width above 14 or too small
// for a negative number; on an error the output is left untouched.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "server/base/types.h"

// Writes `value` into `out` with at least `width` digits (0-14), padded on the left with "0" (with a blank
// in radix 95), then the terminator. Radix 17 writes "0x" before the digits (not counted in the width).
// `out` needs room for 14 digits, "0x" or "-", and the terminator: 18 bytes always suffice.
//
// Signed routines: in radix 10 a negative value is written as "-" and its zero-padded magnitude. In radix
// 16, 17 and 95 it is written in exactly `width` digits as its radix complement (radix^width + value), so
// its digits are padded with "F" ("~" in radix 95): -12 in radix 16 with width 8 is FFFFFFF4, as the
// 32-bit two's complement. The width must then be above 7 (radix 16), 3 (17) or 2 (95) for the 16-bit
// routine and above 7 (16 and 17) or 4 (95) for the 32-bit routine, else 0xAA02.
RESULT KtrstrWordToStr(int16_t value, char* out, uint16_t radix, uint16_t width);
RESULT KtrstrUWordToStr(uint16_t value, char* out, uint16_t radix, uint16_t width);
RESULT KtrstrDWordToStr(int32_t value, char* out, uint16_t radix, uint16_t width);
RESULT KtrstrUDWordToStr(uint32_t value, char* out, uint16_t radix, uint16_t width);

// Parses exactly `count` characters of `text` (no terminator needed) and stores the result. Radix 17 skips
// the first two characters ("0x"); the signed routines in radix 10 skip a leading "-" and negate. Each
// character's value is, in radix 95, the character - 32, else 10-15 for "A"-"F", the character - 87 from
// "a" upwards and the character - "0" for all others; characters are not checked and the sum wraps
// modulo 2^32 silently (the 16-bit routines store its low 16 bits). `result` is untouched on 0xAA01.
RESULT KtrstrStrToWord(int16_t* result, const char* text, uint16_t radix, uint16_t count);
RESULT KtrstrStrToUWord(uint16_t* result, const char* text, uint16_t radix, uint16_t count);
RESULT KtrstrStrToDWord(int32_t* result, const char* text, uint16_t radix, uint16_t count);
RESULT KtrstrStrToUDWord(uint32_t* result, const char* text, uint16_t radix, uint16_t count);

// itoa and ltoa: the C library's formatting into `out` (octal for radix 8, lower-case hexadecimal for 16,
// both of the value's bits as unsigned; signed decimal for every other radix); return `out`.
// The Windows C runtime has its own (declared by <stdlib.h>), which agrees for radix 8, 10 and 16 but
// writes the digits of any other radix from 2 to 36; it is used as it is. `long` is 32-bit on Windows
// and 64-bit on Linux, so ltoa of a negative value in radix 8 or 16 differs in length between the two.
#if !defined(_WIN32)
char* itoa(int value, char* out, int radix);
char* ltoa(long value, char* out, int radix);
#endif
