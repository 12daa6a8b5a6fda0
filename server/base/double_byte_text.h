// Double-byte text: scanning byte strings of Japanese, Korean and Chinese code pages without splitting a
// two-byte character (a lead byte and the byte after it), for path and message scanning. Every routine
// takes the language number (the language module's numbering) last; languages other than 25, 26, 42 and
// 43 have no lead bytes, so their text is scanned byte by byte.
//
// No routine reads past a text's terminator: a lead byte directly before the terminator counts as a
// single byte. Every routine is re-entrant and may be called from any thread.
#pragma once

#include <cstdint>

inline constexpr int KTRIO_LANG_EN = 12;     // English: the language of path text on Linux
inline constexpr int KTRIO_LANG_JA = 25;     // lead bytes 0x81-0x9F and 0xE0-0xFC
inline constexpr int KTRIO_LANG_KO = 26;     // lead bytes 0xA1-0xFE
inline constexpr int KTRIO_LANG_ZH_CN = 42;  // lead bytes 0x81-0xFE
inline constexpr int KTRIO_LANG_ZH_TW = 43;  // lead bytes 0x81-0xFE

// 1 when `byte` is a lead byte in the language, else 0.
int _KtrioIsDBCSLead(unsigned char byte, int language);
// The address of the character after the one at `text` (two bytes on past a lead byte, else one).
const char* _KtrioGetNextChar(const char* text, int language);
// The start of the character that ends at or before `position`, found by walking from `start`; `start`
// itself when the position is not after it.
const char* _KtrioGetPrevChar(const char* start, const char* position, int language);
// The first occurrence of the character (a value of 256 or more is a lead byte and a trail byte), or null;
// for the character 0, the text's terminator.
const char* _KtrioDBCSStrChr(const char* text, uint16_t character, int language);
// The first occurrence of `part` starting on a character boundary, compared character by character, or
// null; `text` for an empty part.
const char* _KtrioDBCSStrStr(const char* text, const char* part, int language);
// The start of the name part of a path: after the last separator ("/"; on Windows also "\"), and with
// `alsoColon` also after the last ":", skipping trail bytes.
const char* _KtrioFindFileNameStart(const char* path, int alsoColon, int language);
// 1 when the first characters of both texts are equal (two-byte characters compared whole); 0 otherwise
// and when either text is empty.
int _KtrioDBCSCompareSingle(const char* a, const char* b, int language);
// 1 when the whole text matches the wildcard pattern: "*" any run of characters, "?" one character, every
// other character itself (case counts). Else 0.
int _KtrioDBCSStrMatch(const char* text, const char* pattern, int language);
// Upper- or lower-cases the single-byte characters in place with the C library's tables; two-byte
// characters are left alone. Return `text`.
char* _KtrioNativeUpper(char* text, int language);
char* _KtrioNativeLower(char* text, int language);
// The language of path text: 12 on Linux; on Windows the system's default language (the user's when it is
// Chinese, Japanese or Korean and differs), mapped onto the language numbers.
int _KtrioDetectLang();

// Non-const forms for callers that step through their own buffers.
inline char* _KtrioGetNextChar(char* text, int language)
{
    return const_cast<char*>(_KtrioGetNextChar(static_cast<const char*>(text), language));
}
inline char* _KtrioGetPrevChar(char* start, char* position, int language)
{
    return const_cast<char*>(_KtrioGetPrevChar(static_cast<const char*>(start), position, language));
}
inline char* _KtrioFindFileNameStart(char* path, int alsoColon, int language)
{
    return const_cast<char*>(_KtrioFindFileNameStart(static_cast<const char*>(path), alsoColon, language));
}
