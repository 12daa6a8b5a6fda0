// Double-byte text scanning by language.
#include "server/base/double_byte_text.h"
#include "server/base/file_internal.h"

#include <cctype>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// True when the character at `p` is two bytes: a lead byte that is not the last byte of the text.
bool IsTwoByteAt(const char* p, int language)
{
    // The second byte is read only after the first proves to be a lead byte, and no lead range
    // holds 0, so nothing beyond the terminator is read.
    return _KtrioIsDBCSLead(static_cast<unsigned char>(*p), language) && p[1] != 0;
}

// Walks by character because a second byte may look like a letter: upper-casing both bytes of the
// Japanese pair 0x83 0x61 would give 0x83 0x41, another character. A changed character stays one
// byte, so the text keeps its length.
template <int (*Change)(int)>
char* ChangeCase(char* text, int language)
{
    if (text == nullptr) return text;
    for (char* p = text; *p != 0;) {
        if (IsTwoByteAt(p, language)) {
            p += 2;
            continue;
        }
        *p = static_cast<char>(Change(static_cast<unsigned char>(*p)));
        ++p;
    }
    return text;
}

int Upper(int c)
{
    return std::toupper(c);
}
int Lower(int c)
{
    return std::tolower(c);
}

}  // namespace

int _KtrioIsDBCSLead(unsigned char byte, int language)
{
    switch (language) {
        case KTRIO_LANG_JA:
            return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC) ? 1 : 0;
        case KTRIO_LANG_KO:
            return byte >= 0xA1 && byte <= 0xFE ? 1 : 0;
        case KTRIO_LANG_ZH_CN:
        case KTRIO_LANG_ZH_TW:
            return byte >= 0x81 && byte <= 0xFE ? 1 : 0;
        default:
            return 0;
    }
}

// `text` must not stand at the terminator, as the step would leave the text; loops that run to a
// text's end test for 0 first.
const char* _KtrioGetNextChar(const char* text, int language)
{
    return text + (IsTwoByteAt(text, language) ? 2 : 1);
}

// Walks forward because a second byte may have a lead byte's value, so looking back cannot tell
// where a character starts. `start` must be a character boundary and `position` within the text,
// since only it ends the loop. For the Japanese bytes 41 82 A0 42 (hex) and offset 3, `next` goes
// to 1, then 3, and the answer is offset 1.
const char* _KtrioGetPrevChar(const char* start, const char* position, int language)
{
    if (position <= start) return start;
    const char* p = start;
    for (;;) {
        const char* next = _KtrioGetNextChar(p, language);
        if (next >= position) return p;
        p = next;
    }
}

const char* _KtrioDBCSStrChr(const char* text, uint16_t character, int language)
{
    if (text == nullptr) return nullptr;
    const auto lead = static_cast<unsigned char>(character >> 8);
    const auto low = static_cast<unsigned char>(character & 0xFF);
    for (const char* p = text;; p = _KtrioGetNextChar(p, language)) {
        if (*p == 0) return character == 0 ? p : nullptr;
        if (IsTwoByteAt(p, language)) {
            // Both sides must agree in width: 0x8341 finds the pair 0x83 0x41, while 0x41 alone
            // passes over that pair's second byte.
            if (character >= 256 && static_cast<unsigned char>(p[0]) == lead &&
                static_cast<unsigned char>(p[1]) == low)
                return p;
        } else if (character < 256 && static_cast<unsigned char>(*p) == low) {
            return p;
        }
    }
}

const char* _KtrioDBCSStrStr(const char* text, const char* part, int language)
{
    if (text == nullptr || part == nullptr) return nullptr;
    if (*part == 0) return text;
    // The compare also fails at the end of `text`, so `a` stays inside it; the worst case costs
    // the product of both lengths.
    for (const char* p = text; *p != 0; p = _KtrioGetNextChar(p, language)) {
        const char* a = p;
        const char* b = part;
        while (*b != 0 && _KtrioDBCSCompareSingle(a, b, language)) {
            a = _KtrioGetNextChar(a, language);
            b = _KtrioGetNextChar(b, language);
        }
        if (*b == 0) return p;
    }
    return nullptr;
}

const char* _KtrioFindFileNameStart(const char* path, int alsoColon, int language)
{
    if (path == nullptr) return nullptr;
    const char* start = path;
    for (const char* p = path; *p != 0; p = _KtrioGetNextChar(p, language)) {
        // A pair is stepped over whole, so a second byte of 0x5C in Japanese text is not taken for
        // a backslash.
        if (IsTwoByteAt(p, language)) continue;
        if (ktrio::IsSeparator(*p) || (alsoColon && *p == ':')) start = p + 1;
    }
    return start;
}

int _KtrioDBCSCompareSingle(const char* a, const char* b, int language)
{
    if (a == nullptr || b == nullptr || *a == 0 || *b == 0) return 0;
    const bool twoA = IsTwoByteAt(a, language);
    // Differing widths are unequal even with the same first byte: a lead byte cut off by the
    // terminator does not equal half of a whole pair.
    if (twoA != IsTwoByteAt(b, language)) return 0;
    if (a[0] != b[0]) return 0;
    return !twoA || a[1] == b[1] ? 1 : 0;
}

int _KtrioDBCSStrMatch(const char* text, const char* pattern, int language)
{
    if (text == nullptr || pattern == nullptr) return 0;
    // Greedy matching with one back-tracking point: the last "*" seen and the text position it stands at.
    const char* t = text;
    const char* p = pattern;
    const char* afterStar = nullptr;
    const char* starText = nullptr;
    // With "abcab" and "a*ab" the star is first tried as empty at "bcab", then as "b" at "cab",
    // then as "bc" at "ab", where the rest matches. Only the last star needs retrying, because an
    // earlier one that took the shortest run has left the most text for what follows.
    while (*t != 0) {
        if (*p == '*') {
            afterStar = ++p;
            starText = t;
            continue;
        }
        if (*p != 0 && (*p == '?' || _KtrioDBCSCompareSingle(t, p, language))) {
            t = _KtrioGetNextChar(t, language);
            p = _KtrioGetNextChar(p, language);
            continue;
        }
        if (afterStar == nullptr) return 0;
        // Let the last "*" take one more character and try again from there.
        starText = _KtrioGetNextChar(starText, language);
        t = starText;
        p = afterStar;
    }
    // The text is used up; stars left over match an empty run, and anything else left means no
    // match.
    while (*p == '*')
        ++p;
    return *p == 0 ? 1 : 0;
}

char* _KtrioNativeUpper(char* text, int language)
{
    return ChangeCase<Upper>(text, language);
}
char* _KtrioNativeLower(char* text, int language)
{
    return ChangeCase<Lower>(text, language);
}

#if defined(_WIN32)

namespace {

// Language numbers of the primary languages whose sublanguages do not matter.
struct LanguageNumber {
    WORD primary;
    int number;
};
constexpr LanguageNumber kLanguageNumbers[] = {
    {LANG_ARABIC, 1},
    {LANG_BULGARIAN, 2},
    {LANG_CZECH, 5},
    {LANG_FAEROESE, 5},
    {LANG_DANISH, 6},
    {LANG_GREEK, 9},
    {LANG_SPANISH, 13},
    {LANG_ESTONIAN, 15},
    {LANG_FINNISH, 16},
    {LANG_HEBREW, 20},
    {LANG_CROATIAN, 21},  // also Serbian: one primary language
    {LANG_HUNGARIAN, 22},
    {LANG_ITALIAN, 24},
    {LANG_JAPANESE, KTRIO_LANG_JA},
    {LANG_KOREAN, KTRIO_LANG_KO},
    {LANG_LITHUANIAN, 27},
    {LANG_LATVIAN, 28},
    {LANG_DUTCH, 29},
    {LANG_NORWEGIAN, 30},
    {LANG_POLISH, 31},
    {LANG_ROMANIAN, 34},
    {LANG_RUSSIAN, 35},
    {LANG_UKRAINIAN, 35},
    {LANG_SLOVAK, 36},
    {LANG_SLOVENIAN, 37},
    {LANG_ALBANIAN, 38},
    {LANG_SWEDISH, 39},
    {LANG_THAI, 40},
    {LANG_TURKISH, 41},
};

// The language number of a Windows language identifier.
int LanguageOfId(LANGID id)
{
    // An identifier holds the primary language in its low 10 bits and the sublanguage above them,
    // so sublanguage 2 spans 0x0800 to 0x0BFF. The English id 0x0809 gives 11, 0x0C09 gives 10 and
    // 0x0409 gives KTRIO_LANG_EN.
    const bool second = id >= 0x0800 && id <= 0x0BFF;  // the second sublanguage
    const bool third = id >= 0x0C00 && id <= 0x0FFF;   // the third
    const WORD primary = PRIMARYLANGID(id);
    if (primary == LANG_CHINESE) return second ? KTRIO_LANG_ZH_CN : KTRIO_LANG_ZH_TW;
    if (primary == LANG_GERMAN) return second ? 8 : 7;
    if (primary == LANG_ENGLISH) return second ? 11 : third ? 10 : KTRIO_LANG_EN;
    if (primary == LANG_FRENCH) return third ? 18 : 17;
    for (const LanguageNumber& entry : kLanguageNumbers) {
        if (entry.primary == primary) return entry.number;
    }
    return KTRIO_LANG_EN;
}

bool IsEastAsian(LANGID id)
{
    const WORD primary = PRIMARYLANGID(id);
    return primary == LANG_CHINESE || primary == LANG_JAPANESE || primary == LANG_KOREAN;
}

}  // namespace

int _KtrioDetectLang()
{
    // The user's language wins over the system's only for the double-byte languages, whose file names the
    // user may type. (Every supported Windows is of the NT family above version 4.)
    const LANGID system = GetSystemDefaultLangID();
    const LANGID user = GetUserDefaultLangID();
    // With an English system, a Japanese user gives 25, but a German user still gives 12.
    return LanguageOfId(user != system && IsEastAsian(user) ? user : system);
}

#else

int _KtrioDetectLang()
{
    return KTRIO_LANG_EN;
}

#endif
