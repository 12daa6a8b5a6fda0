// The generated conversion-table file against iconv: every single-byte character set both ways over
// all bytes and all BMP characters, the double-byte and Japanese sets on samples, and samples of the
// case, base-character and attribute maps.
#include "search/tests/char_tables.h"
#include "search/convert/table_file.h"
#include "search/tests/iconv_oracle.h"

#include <gtest/gtest.h>

using namespace kstest;

namespace {

// Checks the converter loaded from the generated tables against iconv and against hand-written
// expectations. Each test builds its own host and converter, so the tests do not depend on one
// another. Where iconv has no single-character answer, the expected value becomes 0x20, which is
// what the tables must yield for unmapped input. The comparison loops count mismatches and stop
// early, so that a broken table does not flood the log.
struct NamedSet {
    short set;
    const char* iconvName;
};

// The engine's numbers of the single-byte character sets.
constexpr NamedSet kSingleByteSets[] = {
    {0, "WINDOWS-1250"}, {1, "WINDOWS-1251"}, {2, "ISO-8859-1"},   {3, "WINDOWS-1253"}, {4, "WINDOWS-1254"},
    {5, "WINDOWS-1255"}, {6, "WINDOWS-1256"}, {8, "WINDOWS-1258"}, {9, "ISO-8859-2"},   {10, "ISO-8859-3"},
    {11, "ISO-8859-4"},  {12, "ISO-8859-5"},  {13, "ISO-8859-6"},  {14, "ISO-8859-7"},  {15, "ISO-8859-8"},
    {16, "ISO-8859-9"},  {18, "CP437"},       {19, "CP850"},       {20, "CP852"},       {21, "CP860"},
    {22, "CP863"},       {23, "CP865"},       {24, "WINDOWS-874"}, {28, "KOI8-R"},      {33, "WINDOWS-1252"},
};

// Puts the low byte first, as the "UTF-16LE" side of the oracle expects: U+0414 becomes 0x14 0x04.
std::vector<std::uint8_t> Le(char16_t c)
{
    return {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8)};
}

}  // namespace

TEST(KsCharTables, SingleByteSetsMatchIconvBothWays)
{
    HostState host;
    auto convert = MakeConverter(host, GeneratedTables());
    for (const NamedSet& s : kSingleByteSets) {
        SCOPED_TRACE(s.iconvName);
        IconvOracle decode("UTF-16LE", s.iconvName);
        IconvOracle encode(s.iconvName, "UTF-16LE");
        ASSERT_TRUE(decode.Ok() && encode.Ok());
        EXPECT_EQ(convert->ChrSetChrSize(s.set), 1);
        // One count serves both directions of a set. Five failures while decoding therefore skip
        // the encoding loop too, and the test goes on with the next set.
        int mismatches = 0;
        for (int b = 0; b < 256 && mismatches < 5; ++b) {
            const auto out = decode.Convert({static_cast<std::uint8_t>(b)});
            // Exactly two output bytes mean one UTF-16 unit, joined low byte first. In
            // WINDOWS-1251, byte 0xC4 decodes to 0x14 0x04, so 0x0414 is expected. A failed
            // conversion or any other length falls back to 0x20.
            const unsigned short expected =
                out && out->size() == 2 ? static_cast<unsigned short>((*out)[0] | (*out)[1] << 8) : 0x20;
            unsigned short unit = 0;
            const HRESULT hr =
                convert->FAST_SingleByteChrToUnicode(s.set, static_cast<unsigned char>(b), &unit);
            if (hr < 0 || unit != expected) {
                ADD_FAILURE() << "byte " << b << ": " << unit << " instead of " << expected;
                ++mismatches;
            }
        }
        for (unsigned u = 0; u < 0x10000 && mismatches < 5; ++u) {
            // Surrogates are halves of a pair and no characters by themselves, so there is nothing
            // to compare.
            if (u >= 0xD800 && u <= 0xDFFF) continue;
            const auto out = encode.Convert(Le(static_cast<char16_t>(u)));
            // Only a one-byte result counts as a mapping; everything else must come back from the
            // converter as 0x20.
            const unsigned expected = out && out->size() == 1 ? (*out)[0] : 0x20;
            unsigned char byte = 0;
            const HRESULT hr =
                convert->FAST_UnicodeToSingleByteChr(s.set, static_cast<unsigned short>(u), &byte);
            if (hr < 0 || byte != expected) {
                // The hex setting stays on for the rest of the message, so both byte values are
                // printed in hex as well. The int conversion keeps the byte from being printed as
                // a character.
                ADD_FAILURE() << "U+" << std::hex << u << ": " << int{byte} << " instead of " << expected;
                ++mismatches;
            }
        }
    }
}

TEST(KsCharTables, DoubleByteSetsMatchIconvOnSamples)
{
    HostState host;
    auto convert = MakeConverter(host, GeneratedTables());
    struct Case {
        short set;
        const char* iconvName;
        std::string text;
    };
    const Case cases[] = {
        {25, "CP936", "中文字符测试，简体：汉语 ABC 123"},
        {26, "CP949", "한국어 텍스트 시험입니다. 漢字 abc"},
        {27, "CP950", "繁體中文測試，臺灣 xyz"},
        {31, "CP932", "日本語のテキスト、カタカナとｶﾀｶﾅ。ABC"},
        {59, "EUC-JP", "日本語のテキスト、ｶﾀｶﾅと丂丄。ABC"},  // U+4E02 U+4E04: JIS X 0212
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iconvName);
        const std::u16string text = Utf16(c.text);
        std::vector<std::uint8_t> bytes = Encode(c.iconvName, text);
        ASSERT_FALSE(bytes.empty());
        // The vector starts zeroed and has one unit more than the text. The comparison below reads
        // it as a zero-terminated string and needs that last zero.
        std::vector<unsigned short> units(text.size() + 1);
        ASSERT_EQ(convert->MultiByteStrToUnicode(c.set, 0, '?', static_cast<unsigned short>(bytes.size()),
                                                 bytes.data(), static_cast<unsigned short>(units.size()),
                                                 units.data()),
                  0);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(units.data())), text);
        if (c.set == 59) continue;  // EUC-JP is not produced from Unicode as a whole
        EXPECT_EQ(convert->ChrSetChrSize(c.set), 2);
        std::vector<unsigned short> in(text.begin(), text.end());
        // Leaves three bytes more than the expected result needs. Only the first bytes.size()
        // bytes are compared, so whatever the converter does with the rest is not checked.
        std::vector<unsigned char> back(bytes.size() + 3);
        ASSERT_EQ(
            convert->UnicodeToMultiByteStr(c.set, 0, '?', static_cast<unsigned short>(in.size()), in.data(),
                                           static_cast<unsigned short>(back.size()), back.data()),
            0);
        EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.begin() + bytes.size()), bytes);
    }

    // A stride through every lead byte's pairs.
    const Case sets[] = {{25, "CP936", ""}, {26, "CP949", ""}, {27, "CP950", ""}, {31, "CP932", ""}};
    for (const Case& c : sets) {
        SCOPED_TRACE(c.iconvName);
        IconvOracle decode("UTF-16LE", c.iconvName);
        int mismatches = 0;
        for (int lead = 0x81; lead <= 0xFE && mismatches < 5; ++lead) {
            // Bytes that the converter itself does not treat as lead bytes are skipped. In CP932,
            // for example, 0xB1 is a complete half-width katakana character and starts no pair.
            if (convert->IsDBCSLeadByte(c.set, static_cast<short>(lead)) != 1) continue;
            // A step of 7 gives 28 trail bytes for each lead byte, from 0x40 to 0xFD. Trails that
            // form no valid pair are tried as well and must give 0x20. The mismatch limit is
            // tested only between lead bytes, so one bad lead byte can report more than five
            // failures.
            for (int trail = 0x40; trail <= 0xFE; trail += 7) {
                unsigned char pair[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
                const auto out = decode.Convert({pair[0], pair[1]});
                const unsigned short expected =
                    out && out->size() == 2 ? static_cast<unsigned short>((*out)[0] | (*out)[1] << 8) : 0x20;
                unsigned short unit = 0;
                // The result code is not looked at; only the unit is compared. Since it starts at
                // 0, a call that writes nothing still differs from the 0x20 expected for an
                // unmapped pair.
                convert->MultiByteChrToUnicode(c.set, 2, pair, &unit);
                // Pairs for which iconv gives a lone surrogate are left out, as that is no
                // character to compare with.
                if (unit != expected && !(expected >= 0xD800 && expected <= 0xDFFF)) {
                    ADD_FAILURE() << std::hex << lead << " " << trail << ": " << unit << " instead of "
                                  << expected;
                    ++mismatches;
                }
            }
        }
    }
}

TEST(KsCharTables, UnicodeRecords)
{
    HostState host;
    auto convert = MakeConverter(host, GeneratedTables());
    struct Case {
        short set;
        std::vector<unsigned char> bytes;
        unsigned short unit;
    };
    // Several sets reach the same character through different bytes. Sets 65 and 64 take U+3042
    // high byte first and low byte first. Sets 29 and 61 differ only in the top bit of each byte:
    // 0x24 0x22 becomes 0xA4 0xA2.
    const Case cases[] = {
        {65, {0x30, 0x42}, 0x3042}, {64, {0x42, 0x30}, 0x3042}, {66, {0xC3, 0xA9}, 0x00E9},
        {66, {0x41}, 0x41},         {55, {0x41}, 0x41},         {29, {0x24, 0x22}, 0x3042},
        {30, {0x30, 0x21}, 0x4E02}, {61, {0xA4, 0xA2}, 0x3042}, {63, {0x8E, 0xB1}, 0xFF71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        std::vector<unsigned char> bytes = c.bytes;
        unsigned short unit = 0;
        EXPECT_EQ(
            convert->MultiByteChrToUnicode(c.set, static_cast<short>(bytes.size()), bytes.data(), &unit), 0);
        EXPECT_EQ(unit, c.unit);
    }
    unsigned char out[3] = {};
    short count = 0;
    // The 3 is the room in the output array, and the count returns how much of it was used. U+00E9
    // splits into 0xC0 | 3 and 0x80 | 0x29, which gives 0xC3 0xA9.
    ASSERT_EQ(convert->UnicodeToMultiByteChr(66, 0xE9, 3, &count, out), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out[0], 0xC3);
    EXPECT_EQ(out[1], 0xA9);
    EXPECT_EQ(convert->ChrSetChrSize(64), 2);
    // Set 66 reports size 1 although é has just taken two bytes, so this size must not be used as
    // an upper bound on the bytes of a character.
    EXPECT_EQ(convert->ChrSetChrSize(66), 1);
}

TEST(KsCharTables, CaseBaseAndAttributeMaps)
{
    HostState host;
    auto convert = MakeConverter(host, GeneratedTables());
    using namespace kschr;
    struct Case {
        unsigned short ch;
        unsigned short lower;  // the character itself: no mapping
        unsigned short upper;
        unsigned short base;
        unsigned short attributes;
    };
    // The base form drops accents and width but keeps the case: full-width A has the base 'A', not
    // 'a'. Attributes are bits that combine, so a full stop is at once a joining character,
    // punctuation and a sentence end.
    const Case cases[] = {
        {'A', 'a', 'A', 'A', ATTR_WORD1},
        {0x00E9, 0x00E9, 0x00C9, 'e', ATTR_WORD1},     // é
        {0x01FB, 0x01FB, 0x01FA, 'a', ATTR_WORD1},     // ǻ: two decomposition steps
        {0x00DF, 0x00DF, 0x00DF, 0x00DF, ATTR_WORD1},  // ß: no simple upper case
        {0x0414, 0x0434, 0x0414, 0x0414, ATTR_WORD1},  // Д
        {0x03A3, 0x03C3, 0x03A3, 0x03A3, ATTR_WORD1},  // Σ
        {0xFF21, 0xFF41, 0xFF21, 'A', ATTR_WORD1},     // full-width A
        {'5', '5', '5', '5', ATTR_WORD1 | ATTR_DIGIT},
        {0xFF15, 0xFF15, 0xFF15, '5', ATTR_WORD1 | ATTR_DIGIT},  // full-width 5
        {' ', ' ', ' ', ' ', ATTR_DELIMITER},
        {'\t', '\t', '\t', '\t', ATTR_DELIMITER | ATTR_PARAGRAPH},
        {'\n', '\n', '\n', '\n', ATTR_DELIMITER | ATTR_LINE | ATTR_PARAGRAPH},
        {'\r', '\r', '\r', '\r', ATTR_DELIMITER | ATTR_LINE | ATTR_PARAGRAPH},
        {0x2029, 0x2029, 0x2029, 0x2029, ATTR_DELIMITER | ATTR_LINE | ATTR_PARAGRAPH},
        {'.', '.', '.', '.', ATTR_JOIN | ATTR_PUNCT1 | ATTR_SENTENCE},
        {',', ',', ',', ',', ATTR_JOIN | ATTR_PUNCT1},
        {'\'', '\'', '\'', '\'', ATTR_JOIN | ATTR_PUNCT2},
        {'-', '-', '-', '-', ATTR_JOIN | ATTR_PUNCT2},
        {'@', '@', '@', '@', ATTR_JOIN | ATTR_PUNCT2},
        {'!', '!', '!', '!', ATTR_DELIMITER | ATTR_PUNCT1 | ATTR_SENTENCE},
        {'(', '(', '(', '(', ATTR_DELIMITER | ATTR_PUNCT2},
        {'$', '$', '$', '$', ATTR_DELIMITER},
        {0x3002, 0x3002, 0x3002, 0x3002, ATTR_DELIMITER | ATTR_PUNCT1 | ATTR_SENTENCE},  // 。
        {0x6F22, 0x6F22, 0x6F22, 0x6F22, ATTR_WORD3},                                    // 漢
        {0x3042, 0x3042, 0x3042, 0x3042, ATTR_WORD3},                                    // あ
        {0x30FC, 0x30FC, 0x30FC, 0x30FC, ATTR_WORD3},  // ー (common script, used with kana)
        {0xD55C, 0xD55C, 0xD55C, 0xD55C, ATTR_WORD2},  // 한
        {0x0E01, 0x0E01, 0x0E01, 0x0E01, ATTR_WORD4},  // ก
        {0x00AD, 0x00AD, 0x00AD, 0x00AD, 0},           // soft hyphen: passed over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << c.ch);
        unsigned short out = 0;
        // The three maps share one convention: 0 means that a different character was written, 1
        // that there is no mapping and the input was copied to the output. For ß all three calls
        // return 1 and give back 0x00DF.
        EXPECT_EQ(convert->LowercaseUnicodeChr(c.ch, &out), c.lower == c.ch ? 1 : 0);
        EXPECT_EQ(out, c.lower);
        EXPECT_EQ(convert->UppercaseUnicodeChr(c.ch, &out), c.upper == c.ch ? 1 : 0);
        EXPECT_EQ(out, c.upper);
        EXPECT_EQ(convert->UnicodeBaseChr(c.ch, &out), c.base == c.ch ? 1 : 0);
        EXPECT_EQ(out, c.base);
        // Any non-negative result is accepted here, because an attribute value of 0 is a valid
        // answer, as for the soft hyphen.
        EXPECT_GE(convert->UnicodeChrAttrib(c.ch, &out), 0);
        EXPECT_EQ(out, c.attributes);
    }
}
