// 16-bit (UTF-16) strings: arrays of unsigned 16-bit code units ended by a 0 unit, surrogate pairs for
// characters above 0xFFFF. This is the form of text at the directory's direct-access interface.
//
// The unit type is `uint16_t` (alias UTF16_UNIT), not `char16_t` or `wchar_t`: it is the type the
// directory SDK and the wire records use, and it is the same 16-bit unsigned number on Linux and Windows
// (where wchar_t is 16-bit but on Linux it is 32-bit). Literals in tests are written as uint16_t arrays.
//
// Every routine is re-entrant and may be called from any thread. None accepts a null text except
// u_strdup; the caller supplies destinations large enough for the result.
#pragma once

#include <cstddef>
#include <cstdint>

using UTF16_UNIT = uint16_t;

// The number of units before the 0 unit.
size_t u_strlen(const uint16_t* text);
// The difference of the first differing units as unsigned numbers (a - b), 0 when equal; a shorter text
// compares with its 0 unit.
int u_strcmp(const uint16_t* a, const uint16_t* b);
// A copy with its terminator in a block of the C heap; the caller frees it with free(). Null for a null
// text or when memory runs out.
uint16_t* u_strdup(const uint16_t* text);
// Appends `text` (with its terminator) to `destination`; returns the address where the appended text
// begins (the old terminator's place).
uint16_t* u_strcat(uint16_t* destination, const uint16_t* text);
// Copies at most `count` units and fills the rest of the count with 0 units (no terminator is written when
// the text is as long as the count or longer); returns `destination`.
uint16_t* u_strncpy(uint16_t* destination, const uint16_t* text, size_t count);
// Copies the text with its terminator; returns `destination`.
uint16_t* u_strcpy(uint16_t* destination, const uint16_t* text);
