// UTF-8 text and its conversions to and from 16-bit text, and the case-insensitive UTF-8
// comparisons that decide the equality of names, attribute names, DNs and field tags in the whole system.
//
// UTF-8 text is `char` bytes ended by 0. Sequences of 1 to 4 bytes are decoded; longer or invalid lead
// bytes are recognised and replaced by "?". Continuation bytes are not checked, but no routine here ever
// reads past the terminator of its input: a sequence cut short by the terminator is decoded as "?" and
// ends the text there.
//
// 16-bit text is uint16_t units ended by a 0 unit (see utf16_string.h).
//
// Every routine is re-entrant and may be called from any thread. Output buffers are the caller's and
// must be large enough: UnicodeToUTF8Size and UTF8ToUnicodeSize give the exact sizes.
//
// Case: the 1- to 3-byte characters are compared after the C library's wide upper-casing (towupper), so
// which letters beyond ASCII fold depends on the C library and its locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Return values of UnicodeCharToUTF8Char with the surrogate check.
inline constexpr int UTF8_HIGH_SURROGATE = 256;  // 0xD800-0xDBFF: nothing written
inline constexpr int UTF8_LOW_SURROGATE = 128;   // 0xDC00-0xDFFF: nothing written

// Length codes of UTF8CharToUnicodeChar beyond the plain byte counts 1 to 4.
inline constexpr int UTF8_LEN_SKIP4 = 64;  // lead 0xF5-0xF7: "?", the caller skips 4 bytes
// Lead 0xFD-0xFF: "?", the caller skips to the next byte that is not a continuation byte.
inline constexpr int UTF8_LEN_SKIPCONT = 0;
// Return value of GetPrevUTF8CharAsUnicodeChar when only continuation bytes lie before the position.
inline constexpr int UTF8_PREV_ONLY_CONTINUATION = 32;

// Encodes one 16-bit unit into `out` (may be null: nothing written) and returns the bytes: 1 below 0x80,
// 2 below 0x800, else 3. With `check_surrogates`, a high surrogate gives 256 and a low one 128 and nothing
// is written.
int UnicodeCharToUTF8Char(uint16_t unit, char* out, int check_surrogates);
// Encodes one code point into `out` (may be null) and returns the bytes: 1 below 0x80, 2 below 0x800,
// 3 up to 0xFFFF, 4 up to 0x1FFFFF, 5 up to 0x3FFFFFF, 6 up to 0x7FFFFFFF; 0 above (nothing written).
int UCS4CharToUTF8Char(uint32_t code_point, char* out);
// Decodes the character at `text` into `out` (may be null; one unit, or two, high surrogate first, for a
// 4-byte sequence) and returns its length code: 1 to 4 for a sequence of that length; for the invalid
// leads 0xF5-0xF7 64 (skip 4 bytes), 0xF8-0xFB 5, 0xFC 6, 0xFD-0xFF 0 (skip to the next byte that is not
// 0x80-0xBF), each decoded as "?". A sequence cut short by the terminator is decoded as "?" and its code is
// the number of bytes before the terminator, so that stepping by it lands on the terminator. A caller that
// steps by the codes 64, 5 and 6 must itself stop at the terminator.
int UTF8CharToUnicodeChar(const char* text, uint16_t* out);

// Writes the UTF-8 form of the 16-bit text and its terminator into `out`; returns the bytes written without
// the terminator. A surrogate pair (in either order) becomes one 4-byte sequence, a lone surrogate a
// 3-byte sequence of its own value. A null text gives 0 and an empty output; a null `out` gives 0.
size_t UnicodeToUTF8(const uint16_t* text, char* out);
// Writes the 16-bit form of the UTF-8 text and its terminator into `out`; returns the units written without
// the terminator. A null text gives 0 and an empty output; a null `out` gives 0.
size_t UTF8ToUnicode(const char* text, uint16_t* out);
// The bytes UnicodeToUTF8 writes, terminator included (1 for a null text).
size_t UnicodeToUTF8Size(const uint16_t* text);
// The units UTF8ToUnicode writes, terminator included (1 for a null text).
size_t UTF8ToUnicodeSize(const char* text);
// The number of characters (a 4-byte sequence counts one); 0 for a null text.
size_t UTF8GetNumberOfUnicodeChars(const char* text);

// Compares without regard to case over at most `count` characters (0: all). 0 when equal, 1 when `a`
// sorts before `b`, -1 when after: the reverse of the C library's sign. A null text sorts before any text;
// two null texts are equal.
int UTF8StrCmp(const char* a, const char* b, uint16_t count);
// A text that two texts share exactly when UTF8StrCmp(a, b, 0) finds them equal (each character folded
// once, as UTF8StrCmp folds it), to hash or compare by bytes instead of comparing character by character.
// Not readable text. A null text gives the empty key, as "" does.
std::string UTF8CompareKey(const char* text);
// Steps back from `position` (null: the terminator of `start`) over one character and decodes it into
// `out` (may be null). Returns the number of bytes stepped back, or 32 when only continuation bytes lie
// between `start` and the position (nothing decoded), or 0 when the position is `start` (out receives a
// 0 unit).
int GetPrevUTF8CharAsUnicodeChar(const char* start, const char* position, uint16_t* out);
// Compares the two texts from their ends backwards, without regard to case, over at most `count`
// characters (0: all) and until the shorter text is used up. 0 when the compared characters agree (so a
// text compares 0 with each of its endings), 1 otherwise; two null texts give 0, one null text 1.
int UTF8ReverseStrCmp(const char* a, const char* b, uint16_t count);
// 1 when `part` occurs in `text` without regard to case, else 0 (also for a null text or a null or empty
// part).
int UTF8FindSubString(const char* text, const char* part);

// Decodes the well-formed UTF-8 sequence at the start of `text` (a byte 0 is the character 0, not an end)
// into *codePoint (may be null) and returns its length, 1 to 4. Returns 0 for an empty text and for a text
// that does not start with a well-formed sequence: a stray continuation byte, a lead byte without all its
// continuation bytes, an overlong form, a surrogate, or a value above 0x10FFFF.
size_t UTF8DecodeStrict(std::string_view text, uint32_t* codePoint);
// True when the whole of `text` is well-formed UTF-8 (an empty text is).
bool UTF8IsWellFormed(std::string_view text);
