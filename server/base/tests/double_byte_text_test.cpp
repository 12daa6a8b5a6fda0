// Double-byte text scanning.
#include "server/base/double_byte_text.h"

#include <gtest/gtest.h>

#include <string>

// Checks text functions that take a language code and decide from it which bytes begin a two-byte
// character. The lead-byte test comes first, then searching, stepping, file-name splitting,
// wildcard matching, comparing and case change. Most tests run the same bytes as Japanese and as
// English: a trail byte can equal an ASCII character, so the two languages must give different
// answers. Results are checked as offsets into the text, which shows exactly where a scan stopped.
TEST(DoubleByteText, LeadBytesByLanguage)
{
    struct Case {
        int language;
        unsigned char byte;
        int lead;
    };
    // The bytes sit on both sides of range edges. Japanese has two lead ranges, 0x81 to 0x9F and
    // 0xE0 to 0xFC, with single-byte characters between them. English and the language number 7
    // have no lead bytes here.
    const Case cases[] = {
        {KTRIO_LANG_JA, 0x80, 0},    {KTRIO_LANG_JA, 0x81, 1},    {KTRIO_LANG_JA, 0x9F, 1},
        {KTRIO_LANG_JA, 0xA0, 0},    {KTRIO_LANG_JA, 0xDF, 0},    {KTRIO_LANG_JA, 0xE0, 1},
        {KTRIO_LANG_JA, 0xFC, 1},    {KTRIO_LANG_JA, 0xFD, 0},    {KTRIO_LANG_KO, 0xA0, 0},
        {KTRIO_LANG_KO, 0xA1, 1},    {KTRIO_LANG_KO, 0xFE, 1},    {KTRIO_LANG_KO, 0xFF, 0},
        {KTRIO_LANG_ZH_CN, 0x80, 0}, {KTRIO_LANG_ZH_CN, 0x81, 1}, {KTRIO_LANG_ZH_TW, 0xFE, 1},
        {KTRIO_LANG_ZH_TW, 0xFF, 0}, {KTRIO_LANG_EN, 0x81, 0},    {7, 0xE0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.language << " " << std::hex << int{c.byte});
        EXPECT_EQ(_KtrioIsDBCSLead(c.byte, c.language), c.lead);
    }
}

// In Japanese the bytes 0x82 0x25 are one character: a scan for "%" passes its trail byte.
TEST(DoubleByteText, ScansNeverStopInsideACharacter)
{
    // The bytes are 82 25 25 78 and the terminator, so offsets 1 and 2 both hold "%", but in
    // Japanese only offset 2 is a character of its own.
    const char text[] = "\x82\x25%x";
    EXPECT_EQ(_KtrioDBCSStrChr(text, '%', KTRIO_LANG_JA), text + 2);
    EXPECT_EQ(_KtrioDBCSStrChr(text, '%', KTRIO_LANG_EN), text + 1);
    // A two-byte character is searched for as lead byte times 256 plus trail byte. English has no
    // such characters, so the same value is not found.
    EXPECT_EQ(_KtrioDBCSStrChr(text, 0x8225, KTRIO_LANG_JA), text);
    EXPECT_EQ(_KtrioDBCSStrChr(text, 0x8225, KTRIO_LANG_EN), nullptr);
    // Searching for 0 finds the terminator, as strchr does.
    EXPECT_EQ(_KtrioDBCSStrChr(text, 0, KTRIO_LANG_JA), text + 4);
    EXPECT_EQ(_KtrioDBCSStrChr(text, 'q', KTRIO_LANG_JA), nullptr);

    const char trail[] = "\x82\x25x";
    EXPECT_EQ(_KtrioDBCSStrStr(trail, "%x", KTRIO_LANG_JA), nullptr);
    EXPECT_EQ(_KtrioDBCSStrStr(trail, "%x", KTRIO_LANG_EN), trail + 1);
    EXPECT_EQ(_KtrioDBCSStrStr(text, "%x", KTRIO_LANG_JA), text + 2);
    EXPECT_EQ(_KtrioDBCSStrStr(text, "", KTRIO_LANG_JA), text);

    // Stepping: over a character whole, but never past the terminator.
    EXPECT_EQ(_KtrioGetNextChar(text, KTRIO_LANG_JA), text + 2);
    EXPECT_EQ(_KtrioGetNextChar(text, KTRIO_LANG_EN), text + 1);
    // The lead byte has only the terminator after it. A two-byte step from it would land at cut +
    // 3, outside the array.
    const char cut[] = "a\x82";
    EXPECT_EQ(_KtrioGetNextChar(cut + 1, KTRIO_LANG_JA), cut + 2);
    // Stepping back needs the start of the text, because 0x25 alone does not show whether it is a
    // trail byte.
    EXPECT_EQ(_KtrioGetPrevChar(text, text + 2, KTRIO_LANG_JA), text);
    EXPECT_EQ(_KtrioGetPrevChar(text, text + 3, KTRIO_LANG_JA), text + 2);
    EXPECT_EQ(_KtrioGetPrevChar(text, text + 2, KTRIO_LANG_EN), text + 1);
    EXPECT_EQ(_KtrioGetPrevChar(text, text, KTRIO_LANG_JA), text);
}

TEST(DoubleByteText, NameStartSkipsTrailBytes)
{
    // The first "/" is the trail byte of 0x95 0x2F in Japanese.
    const char path[] = "\x95//x";
    EXPECT_EQ(_KtrioFindFileNameStart(path, 0, KTRIO_LANG_JA), path + 3);
    const char plain[] = "dir/host:name";
    EXPECT_EQ(_KtrioFindFileNameStart(plain, 0, KTRIO_LANG_EN), plain + 4);
    // With 1 as the second argument ":" separates too, so the name starts at offset 9 instead of
    // 4.
    EXPECT_EQ(_KtrioFindFileNameStart(plain, 1, KTRIO_LANG_EN), plain + 9);
    EXPECT_EQ(_KtrioFindFileNameStart("name", 1, KTRIO_LANG_EN), std::string("name"));
#if defined(_WIN32)
    const char backslash[] = "\x95\\\\x";
    EXPECT_EQ(_KtrioFindFileNameStart(backslash, 0, KTRIO_LANG_JA), backslash + 3);
#endif
}

TEST(DoubleByteText, WildcardMatch)
{
    struct Case {
        const char* text;
        const char* pattern;
        int language;
        int match;
    };
    // A "*" must be able to take more after a failed try: in "abcbd" against "a*b?", the first "b"
    // leaves "bd" where one character is allowed, so the match needs the second "b". The last case
    // has many ways to place its stars, and all of them fail.
    const Case cases[] = {
        {"1215qpa.001", "*.0?1", KTRIO_LANG_EN, 1},
        {"1215qpa.001", "*.1", KTRIO_LANG_EN, 0},
        {"", "*", KTRIO_LANG_EN, 1},
        {"", "?", KTRIO_LANG_EN, 0},
        {"abc", "a*", KTRIO_LANG_EN, 1},
        {"abc", "a*b*c", KTRIO_LANG_EN, 1},
        {"abcbd", "a*b?", KTRIO_LANG_EN, 1},
        {"abc", "abc*", KTRIO_LANG_EN, 1},
        {"abc", "ab", KTRIO_LANG_EN, 0},
        {"aBc", "abc", KTRIO_LANG_EN, 0},
        {"\x82\xA0x", "?x", KTRIO_LANG_JA, 1},  // one two-byte character for one "?"
        {"\x82\xA0x", "?x", KTRIO_LANG_EN, 0},
        {"\x82\xA0x", "\x82\xA0*", KTRIO_LANG_JA, 1},
        {"\x82\xA1x", "\x82\xA0*", KTRIO_LANG_JA, 0},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", KTRIO_LANG_EN, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " ~ " << c.pattern);
        EXPECT_EQ(_KtrioDBCSStrMatch(c.text, c.pattern, c.language), c.match);
    }
}

TEST(DoubleByteText, CompareAndCaseLeaveTwoByteCharactersWhole)
{
    // Only the first character counts, and 1 means equal. English compares just 0x82, and two
    // empty texts give 0.
    EXPECT_EQ(_KtrioDBCSCompareSingle("\x82\xA0", "\x82\xA0z", KTRIO_LANG_JA), 1);
    EXPECT_EQ(_KtrioDBCSCompareSingle("\x82\xA0", "\x82\xA1", KTRIO_LANG_JA), 0);
    EXPECT_EQ(_KtrioDBCSCompareSingle("\x82\xA0", "\x82\xA1", KTRIO_LANG_EN), 1);
    EXPECT_EQ(_KtrioDBCSCompareSingle("", "", KTRIO_LANG_EN), 0);

    // The literal is split because a hex escape would otherwise take the following "ab" as more
    // digits.
    char ja[] =
        "\x82\x61"
        "ab";
    EXPECT_EQ(std::string(_KtrioNativeUpper(ja, KTRIO_LANG_JA)),
              "\x82\x61"
              "AB");
    char en[] =
        "\x82\x61"
        "ab";
    EXPECT_EQ(std::string(_KtrioNativeUpper(en, KTRIO_LANG_EN)),
              "\x82\x41"
              "AB");
    char lower[] =
        "\x82\x41"
        "AB";
    EXPECT_EQ(std::string(_KtrioNativeLower(lower, KTRIO_LANG_JA)),
              "\x82\x41"
              "ab");
}

#if !defined(_WIN32)
TEST(DoubleByteText, LinuxPathsAreEnglish)
{
    EXPECT_EQ(_KtrioDetectLang(), KTRIO_LANG_EN);
}
#endif
