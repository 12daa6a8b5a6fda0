// The engine's text and identity helpers: UTF-16 (the function interface) to and from UTF-8 (the wire and
// the engine), their sizes, the case-insensitive UTF-8 comparison, and the text form of conference
// identities. The rules are the base library's; these are the names the engine uses, and the two
// conversions are also exported from qpenv1 under their own names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/guid.h"
#include "server/base/utf8.h"

#if defined(_WIN32) && !defined(QPENV1_BUILD)
#define QPENV1_TEXT_API extern "C" __declspec(dllimport)
#else
#define QPENV1_TEXT_API extern "C"
#endif

// The exported conversions ("UnicodeToUTF8" and "UTF8ToUnicode" in the library): the output's length
// without its terminator. A null text gives an empty output; a null buffer gives 0 and writes nothing.
QPENV1_TEXT_API size_t QPExportUnicodeToUTF8(const uint16_t* text, char* out);
QPENV1_TEXT_API size_t QPExportUTF8ToUnicode(const char* text, uint16_t* out);

// Bytes of the UTF-8 form, terminator included (1 for a null or empty text).
inline size_t QPUtf8SizeOfWide(const uint16_t* text)
{
    return UnicodeToUTF8Size(text);
}
// Units of the UTF-16 form, terminator included.
inline size_t QPWideSizeOfUtf8(const char* text)
{
    return UTF8ToUnicodeSize(text);
}
// Length in units of a UTF-16 text (0 for null).
inline size_t QPWideLength(const uint16_t* text)
{
    size_t n = 0;
    while (text && text[n])
        ++n;
    return n;
}
// 0 when equal without regard to case over at most `maxChars` characters (0: all), 1 when `a` sorts
// before `b`, -1 after. A limit beyond 0xFFFF compares whole texts.
inline int QPUtf8Compare(const char* a, const char* b, uint32_t maxChars)
{
    return UTF8StrCmp(a, b, maxChars > 0xFFFF ? 0 : static_cast<uint16_t>(maxChars));
}
inline int QPUtf8EncodeUnit(uint16_t unit, char* out, int checkSurrogates)
{
    return UnicodeCharToUTF8Char(unit, out, checkSurrogates);
}
inline int QPUtf8EncodeCodePoint(uint32_t codePoint, char* out)
{
    return UCS4CharToUTF8Char(codePoint, out);
}
inline int QPUtf8DecodeOne(const char* text, uint16_t* out)
{
    return UTF8CharToUnicodeChar(text, out);
}

// Characters of a conference identity's text form, and the size with its terminator.
inline constexpr size_t QP_GUID_TEXT_LENGTH = 38;
inline constexpr size_t QP_GUID_TEXT_SIZE = 39;
// "[xxxxxxxx-xxxxxxxx-xxxxxxxx-xxxx-xxxx]", every byte in storage order as two upper-case digits.
inline void QPConferenceGuidText(const Guid& guid, char text[QP_GUID_TEXT_SIZE])
{
    guid.ToString(text);
    text[QP_GUID_TEXT_LENGTH] = '\0';
}
