// Number conversions.
#include "server/base/number_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "server/base/result_codes.h"

namespace {

constexpr RESULT kRadix = KTRSTR_ERR_RADIX;
constexpr RESULT kWidth = KTRSTR_ERR_WIDTH;
// Put into the buffer before each call; a refused conversion must leave it as it is.
const char kUntouched[] = "untouched";

}  // namespace

// Radix 16 writes bare digits and radix 17 the same digits after "0x". Radix 95 uses the
// characters from blank (0) to "~" (94), so its padding is blanks rather than "0". Width 0 means
// as many digits as needed.
TEST(NumberText, UnsignedToText)
{
    struct Case {
        uint32_t value;
        uint16_t radix;
        uint16_t width;
        RESULT rc;
        const char* text;
    };
    // The accepted widths end at 14: with 15 the call is refused even where the radix is valid.
    const Case cases[] = {
        {255, 16, 4, 0, "00FF"},
        {255, 17, 0, 0, "0xFF"},
        {255, 17, 4, 0, "0x00FF"},  // "0x" is not counted in the width
        {255, 10, 0, 0, "255"},
        {0, 10, 0, 0, "0"},
        {0, 16, 3, 0, "000"},
        {1, 10, 14, 0, "00000000000001"},
        {4294967295u, 10, 0, 0, "4294967295"},
        {4294967295u, 16, 0, 0, "FFFFFFFF"},
        {0xABCDEF, 16, 0, 0, "ABCDEF"},
        {0, 95, 0, 0, " "},
        {94, 95, 0, 0, "~"},
        {95, 95, 0, 0, "! "},
        {255, 95, 4, 0, "  \"a"},  // 255 = 2 × 95 + 65: digits '"' and 'a', padded with blanks
        {255, 16, 15, kWidth, kUntouched},
        {255, 8, 0, kRadix, kUntouched},
        {255, 0, 0, kRadix, kUntouched},
        {255, 15, 0, kRadix, kUntouched},
        {255, 8, 15, kWidth, kUntouched},  // the width is checked first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " radix " + std::to_string(c.radix) + " width " +
                     std::to_string(c.width));
        // The longest text expected here is 14 characters, so 20 bytes leave room for the
        // terminator.
        char out[20];
        std::strcpy(out, kUntouched);
        EXPECT_EQ(KtrstrUDWordToStr(c.value, out, c.radix, c.width), c.rc);
        EXPECT_STREQ(out, c.text);
        // Values that fit 16 bits must give the same text and result from the 16-bit routine.
        // Larger ones are skipped, as the cast would change them.
        if (c.value <= 0xFFFF) {
            std::strcpy(out, kUntouched);
            EXPECT_EQ(KtrstrUWordToStr(static_cast<uint16_t>(c.value), out, c.radix, c.width), c.rc);
            EXPECT_STREQ(out, c.text);
        }
    }
}

// Covers the top of the 16-bit range; a width above the four digits needed pads on the left.
TEST(NumberText, UnsignedWordToText)
{
    char out[20];
    EXPECT_EQ(KtrstrUWordToStr(65535, out, 10, 0), 0);
    EXPECT_STREQ(out, "65535");
    EXPECT_EQ(KtrstrUWordToStr(65535, out, 16, 6), 0);
    EXPECT_STREQ(out, "00FFFF");
}

// In radix 10 a negative value gets a sign that is not counted in the width, so -12 with width 4
// gives "-0012". The other radixes have no sign and write the complement instead.
TEST(NumberText, SignedDWordToText)
{
    struct Case {
        int32_t value;
        uint16_t radix;
        uint16_t width;
        RESULT rc;
        const char* text;
    };
    // The width must be large enough for any 32-bit value: 8 digits in radix 16 and 17, 5 in radix
    // 95, since 95^4 = 81450625 is below 2^31. Thus -12 with width 8 is 16^8 - 12 = FFFFFFF4, and
    // width 10 puts two more F in front. `INT32_MIN` is included because its magnitude does not
    // fit an `int32_t`.
    const Case cases[] = {
        {-12, 10, 0, 0, "-12"},
        {-12, 10, 4, 0, "-0012"},
        {12, 10, 4, 0, "0012"},
        {INT32_MIN, 10, 0, 0, "-2147483648"},
        {INT32_MAX, 10, 0, 0, "2147483647"},
        {12, 16, 0, 0, "C"},
        // Negative values in radix 16, 17 and 95: the radix complement in exactly `width` digits.
        {-12, 16, 8, 0, "FFFFFFF4"},
        {-12, 16, 10, 0, "FFFFFFFFF4"},
        {-1, 16, 8, 0, "FFFFFFFF"},
        {INT32_MIN, 16, 8, 0, "80000000"},
        {-12, 16, 7, kWidth, kUntouched},
        {-12, 16, 0, kWidth, kUntouched},
        {-12, 17, 8, 0, "0xFFFFFFF4"},
        {-12, 17, 7, kWidth, kUntouched},
        {-1, 95, 5, 0, "~~~~~"},
        {-12, 95, 5, 0, "~~~~s"},  // 95^5 - 12: last digit 83, the character 's'
        {-12, 95, 4, kWidth, kUntouched},
        {-12, 10, 15, kWidth, kUntouched},
        {-12, 12, 0, kRadix, kUntouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " radix " + std::to_string(c.radix) + " width " +
                     std::to_string(c.width));
        char out[20];
        std::strcpy(out, kUntouched);
        EXPECT_EQ(KtrstrDWordToStr(c.value, out, c.radix, c.width), c.rc);
        EXPECT_STREQ(out, c.text);
    }
}

// The least width for a negative 16-bit value depends on the radix. Radix 16 still asks for 8
// digits, as for 32 bits, while radix 17 is content with 4 and radix 95 with 3.
TEST(NumberText, SignedWordToText)
{
    struct Case {
        int16_t value;
        uint16_t radix;
        uint16_t width;
        RESULT rc;
        const char* text;
    };
    // Two digits in radix 95 reach just 95^2 = 9025 values, too few for -32768. With three, the
    // digits 91, 35 and 7 become "{", "C" and "'" by adding 32, the code of the blank. A value
    // that is not negative is padded as usual: 5 with width 2 is a blank and "%".
    const Case cases[] = {
        {-12, 10, 0, 0, "-12"},
        {-32768, 10, 0, 0, "-32768"},
        {32767, 16, 0, 0, "7FFF"},
        {-12, 16, 8, 0, "FFFFFFF4"},
        {-32768, 16, 8, 0, "FFFF8000"},
        {-12, 16, 7, kWidth, kUntouched},
        {-12, 17, 4, 0, "0xFFF4"},
        {-32768, 17, 4, 0, "0x8000"},
        {-12, 17, 3, kWidth, kUntouched},
        {-12, 95, 3, 0, "~~s"},
        {-32768, 95, 3, 0, "{C'"},  // 95^3 - 32768 = 91 × 95² + 35 × 95 + 7
        {-12, 95, 2, kWidth, kUntouched},
        {5, 95, 2, 0, " %"},
        {-12, 16, 15, kWidth, kUntouched},
        {-12, 2, 0, kRadix, kUntouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " radix " + std::to_string(c.radix) + " width " +
                     std::to_string(c.width));
        char out[20];
        std::strcpy(out, kUntouched);
        EXPECT_EQ(KtrstrWordToStr(c.value, out, c.radix, c.width), c.rc);
        EXPECT_STREQ(out, c.text);
    }
}

// Parsing takes exactly `count` characters: the texts are copied into blocks without a terminator.
TEST(NumberText, TextToUnsigned)
{
    struct Case {
        const char* text;
        uint16_t radix;
        uint32_t value;
    };
    // Digits are taken from the left as value × radix + digit, in 32 bits that wrap. So "-1" gives
    // -3 × 10 + 1 = -29, which is 4294967267 unsigned. An empty text, or "0x" with nothing behind
    // it, gives 0. Hex letters may be in either case.
    const Case cases[] = {
        {"1A3", 16, 419},
        {"1a3", 16, 419},
        {"0x1f", 17, 31},
        {"0xFFFFFFFF", 17, 4294967295u},
        {"0x", 17, 0},
        {"", 10, 0},
        {"123", 10, 123},
        {"4294967295", 10, 4294967295u},
        {"4294967296", 10, 0},  // wraps silently
        {" !", 95, 1},
        {"~", 95, 94},
        {"! ", 95, 95},
        {"-1", 10, 4294967267u},  // the unsigned routines do not skip "-": its value is '-' - '0' = -3
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const size_t n = std::strlen(c.text);
        // The extra byte is for the "Z" and keeps the block from being empty when the text is.
        auto text = std::make_unique<char[]>(n + 1);
        std::memcpy(text.get(), c.text, n);
        text[n] = 'Z';  // not a terminator, and not to be read
        // A start value other than 0 shows that the output is written even for an empty text.
        uint32_t value = 0x5555;
        EXPECT_EQ(KtrstrStrToUDWord(&value, text.get(), c.radix, static_cast<uint16_t>(n)), 0);
        EXPECT_EQ(value, c.value);
        uint16_t word = 0x5555;
        EXPECT_EQ(KtrstrStrToUWord(&word, text.get(), c.radix, static_cast<uint16_t>(n)), 0);
        // The 16-bit routine accepts the same texts and keeps the low 16 bits, so "4294967295"
        // gives 65535 without an error.
        EXPECT_EQ(word, static_cast<uint16_t>(c.value));
    }
}

TEST(NumberText, TextToSigned)
{
    struct Case {
        const char* text;
        uint16_t radix;
        int32_t value;
    };
    // The signed routines take a leading "-", and a lone "-" is 0. Hex texts have no sign:
    // FFFFFFF4 is read as an unsigned number whose bits are those of -12.
    const Case cases[] = {
        {"-12", 10, -12},        {"12", 10, 12}, {"-2147483648", 10, INT32_MIN}, {"FFFFFFF4", 16, -12},
        {"0xFFFFFFF4", 17, -12}, {"-", 10, 0},   {"70000", 10, 70000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto n = static_cast<uint16_t>(std::strlen(c.text));
        int32_t value = 0x5555;
        EXPECT_EQ(KtrstrStrToDWord(&value, c.text, c.radix, n), 0);
        EXPECT_EQ(value, c.value);
        int16_t word = 0x5555;
        EXPECT_EQ(KtrstrStrToWord(&word, c.text, c.radix, n), 0);
        // The casts spell out that the low 16 bits are kept: 70000 becomes 70000 - 65536 = 4464.
        EXPECT_EQ(word, static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(c.value))));
    }
}

// The sign counts as one of the characters: three from "-12345" are "-12".
TEST(NumberText, TextToNumberStopsAtTheCount)
{
    uint32_t value = 0;
    EXPECT_EQ(KtrstrStrToUDWord(&value, "123456", 10, 3), 0);
    EXPECT_EQ(value, 123u);
    int32_t signed_value = 0;
    EXPECT_EQ(KtrstrStrToDWord(&signed_value, "-12345", 10, 3), 0);
    EXPECT_EQ(signed_value, -12);
}

// Radixes common elsewhere, such as 2, 8 and 36, are refused, and the outputs keep their 7. A
// caller that ignores the result would go on with its old value.
TEST(NumberText, TextToNumberRefusesAnUnknownRadix)
{
    uint32_t u = 7;
    int32_t s = 7;
    uint16_t uw = 7;
    int16_t sw = 7;
    EXPECT_EQ(KtrstrStrToUDWord(&u, "12", 8, 2), KTRSTR_ERR_RADIX);
    EXPECT_EQ(KtrstrStrToDWord(&s, "12", 2, 2), KTRSTR_ERR_RADIX);
    EXPECT_EQ(KtrstrStrToUWord(&uw, "12", 0, 2), KTRSTR_ERR_RADIX);
    EXPECT_EQ(KtrstrStrToWord(&sw, "12", 36, 2), KTRSTR_ERR_RADIX);
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(s, 7);
    EXPECT_EQ(uw, 7);
    EXPECT_EQ(sw, 7);
}

// A negative 32-bit value written in radix 16 or 17 with width 8 reads back as itself.
TEST(NumberText, NegativeHexadecimalRoundTrips)
{
    // Runs from all bits set to the sign bit alone, the two ends of the negative range.
    const int32_t values[] = {-1, -12, -255, -65536, -123456789, INT32_MIN};
    for (int32_t v : values) {
        for (uint16_t radix : {uint16_t{16}, uint16_t{17}}) {
            SCOPED_TRACE(std::to_string(v) + " radix " + std::to_string(radix));
            char out[20];
            ASSERT_EQ(KtrstrDWordToStr(v, out, radix, 8), 0);
            int32_t back = 0;
            // For radix 17 the length is 10, as the "0x" is part of the text to be parsed.
            ASSERT_EQ(KtrstrStrToDWord(&back, out, radix, static_cast<uint16_t>(std::strlen(out))), 0);
            EXPECT_EQ(back, v);
        }
    }
}

// Just radix 10 writes a sign. Radix 8 and 16 show the 32-bit pattern, so -8 becomes 37777777770
// in octal. Hex digits are lower case here, unlike those of the `Ktrstr` routines.
TEST(NumberText, ItoaFormatsLikeTheCLibrary)
{
    struct Case {
        int value;
        int radix;
        const char* text;
    };
    const Case cases[] = {
        {-12, 10, "-12"},
        {0, 10, "0"},
        {255, 16, "ff"},
        {-1, 16, "ffffffff"},
        {8, 8, "10"},
        {-8, 8, "37777777770"},
        {INT_MIN, 10, "-2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " radix " + std::to_string(c.radix));
        char out[40];
        // The return value has to be the caller's own buffer, so that the call can be used inside
        // an expression.
        EXPECT_EQ(itoa(c.value, out, c.radix), out);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(NumberText, LtoaFormatsLikeTheCLibrary)
{
    struct Case {
        long value;
        int radix;
        const char* text;
    };
    // `long` has 32 bits on Windows and 64 on 64-bit Linux. These rows have the same text on both;
    // a negative value in radix 16 would not.
    const Case cases[] = {
        {-123456789L, 10, "-123456789"},
        {123456789L, 10, "123456789"},
        {255L, 16, "ff"},
        {8L, 8, "10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " radix " + std::to_string(c.radix));
        char out[40];
        EXPECT_EQ(ltoa(c.value, out, c.radix), out);
        EXPECT_STREQ(out, c.text);
    }
}

#if !defined(_WIN32)
// Any radix other than 8 and 16 gives signed decimal. (The Windows C runtime's own itoa writes digits of
// radix 2 to 36 instead; it is used as it is in that flavour.)
TEST(NumberText, ItoaWritesDecimalForOtherRadixes)
{
    // One buffer is enough because each result is compared before the next call overwrites it.
    char out[40];
    EXPECT_STREQ(itoa(5, out, 2), "5");
    EXPECT_STREQ(itoa(-5, out, 36), "-5");
    EXPECT_STREQ(ltoa(-5L, out, 2), "-5");
}
#endif
