// The byte decoders over the generated tables: each encoding's edge cases, ends inside sequences,
// and putting a new decoder on the same byte buffer in mid-document.
#include "search/decode/chr_strm.h"
#include "search/decode/unicode_filters.h"
#include "search/tests/char_tables.h"
#include "search/tests/iconv_oracle.h"

#include <gtest/gtest.h>

using namespace kstest;

namespace {

// Every unit the decoder for `set` gives for `bytes`, up to its -1 (bounded, so a decoder that does
// not end shows as a failure).
std::u16string DecodeAll(IKSCharConvert* convert, short set, const Bytes& bytes)
{
    // The result holds the units before the ending -1. Unit 0 is a real result (a stray
    // continuation byte gives one), so a negative value alone stops the loop.
    HostState host;
    MemoryStream* stream = MakeStream(host, bytes);
    auto buffer = ksift::ComPtr<CKSIOStrmBuffer>::Adopt(new CKSIOStrmBuffer(stream));
    // The local reference is given up before decoding starts; from here on the stream is reached
    // through the buffer.
    stream->Release();
    auto decoder = CreateChrStrm(set, buffer.Get(), convert);
    std::u16string units;
    // A decoder that gives at most one unit per byte has its -1 by call size + 1. The loop allows
    // size + 2 calls: for three bytes up to three units, the -1 and one call to spare.
    for (std::size_t i = 0; i <= bytes.size() + 1; ++i) {
        const int unit = decoder->GetChr();
        if (unit < 0) return units;
        units.push_back(static_cast<char16_t>(unit));
    }
    ADD_FAILURE() << "the decoder does not end";
    return units;
}

// Takes ints so that character literals and byte values above 0x7F can stand in one list; each is
// cut to its low eight bits.
Bytes B(std::initializer_list<int> bytes)
{
    Bytes out;
    for (int b : bytes)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

}  // namespace

// The table fixes what malformed input gives. A four-byte UTF-8 sequence becomes one space, even
// when cut; a cut two-byte sequence gives nothing; a run of stray continuation bytes gives a
// single unit 0, so a 80 80 b is three units, not four.
TEST(KsDecoders, EdgeCasesOfEachEncoding)
{
    HostState host;
    // One converter serves all cases, while DecodeAll makes a fresh stream, buffer and decoder for
    // each, so no position or shift state passes from one case to the next.
    auto convert = MakeConverter(host, GeneratedTables());
    struct Case {
        const char* name;
        short set;
        Bytes bytes;
        std::u16string units;
    };
    // Expected texts with a unit 0 are built with an explicit length, since a plain literal would
    // end at the zero. In the first ISO-2022-JP case the CR and LF inside the two-byte set give no
    // unit and do not leave that set: 24 24 after them is still read as one pair, U+3044.
    const Case cases[] = {
        {"empty", 66, {}, u""},
        {"UTF-8 two bytes", 66, B({0xC3, 0xA9}), u"\u00E9"},
        {"UTF-8 three bytes", 66, B({0xE3, 0x81, 0x82}), u"\u3042"},
        {"UTF-8 four bytes: a space", 66, B({0xF0, 0x9F, 0x98, 0x80, 'x'}), u" x"},
        {"UTF-8 cut four bytes", 66, B({0xF0, 0x9F}), u" "},
        {"UTF-8 cut two bytes", 66, B({'a', 0xC3}), u"a"},
        {"UTF-8 stray continuation", 66, B({'a', 0x80, 0x80, 'b'}), std::u16string(u"a\0b", 3)},
        {"UTF-8 stray continuation at the end", 66, B({'a', 0x80, 0x80}), std::u16string(u"a\0", 2)},
        {"UTF-8 FE", 66, B({0xFE, 'a'}), std::u16string(u"\0a", 2)},
        {"UTF-16LE", 64, B({0x41, 0x00}), u"A"},
        {"UTF-16LE odd last byte", 64, B({0x41, 0x00, 0x42}), u"A"},
        {"UTF-16BE surrogates as two units", 65, B({0xD8, 0x3D, 0xDE, 0x00}), u"\xD83D\xDE00"},
        {"ISO 8859-1", 2, B({'a', 0xE9}), u"a\u00E9"},
        {"windows-1252", 33, B({0x80, 'a'}), u"\u20ACa"},
        {"windows-1251", 1, B({0xC4, 0xE0}), u"\u0414\u0430"},
        {"Shift-JIS", 31, B({0x82, 0xA0, 'A', 0xB1}), u"\u3042A\uFF71"},
        {"Shift-JIS cut pair", 31, B({'A', 0x82}), u"A"},
        {"GBK", 25, B({0xD6, 0xD0, 0xCE, 0xC4}), u"\u4E2D\u6587"},
        {"EUC-JP", 59, B({0xA4, 0xA2, 0x8E, 0xB1, 0x8F, 0xB0, 0xA1, 'a', 0x85}),
         u"\u3042\uFF71\u4E02a\u0085"},
        {"EUC-JP cut three bytes", 59, B({0x8F, 0xB0}), u""},
        {"ISO-2022-JP", 55, B({0x1B, '$', 'B', 0x24, 0x22, '\r', '\n', 0x24, 0x24, 0x1B, '(', 'B', 'x'}),
         u"\u3042\u3044x"},
        {"ISO-2022-JP ESC at the end", 55, B({'a', 0x1B}), u"a"},
        {"ISO-2022-JP JIS X 0212", 55, B({0x1B, '$', '(', 'D', 0x30, 0x21}), u"\u4E02"},
        {"ISO-2022-JP katakana", 55, B({0x1B, '(', 'I', 0x31, 0x1B, '(', 'J', 'a'}), u"\uFF71a"},
        {"ISO-2022-JP unknown escape", 55, B({0x1B, 'z', 'z', 'a'}), u"a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeAll(convert.Get(), c.set, c.bytes), c.units);
    }
}

TEST(KsDecoders, DecodesSampleTextsLikeIconv)
{
    HostState host;
    auto convert = MakeConverter(host, GeneratedTables());
    struct Case {
        short set;
        const char* iconvName;
        std::string text;
    };
    // The set numbers on the left must name the same encodings as the iconv names beside them,
    // otherwise the round trip compares two different code pages.
    const Case cases[] = {
        {66, "UTF-8", "Grüße, ça va? Привет 日本"},
        {64, "UTF-16LE", "Grüße 日本"},
        {65, "UTF-16BE", "Grüße 日本"},
        {27, "CP950", "繁體中文"},
        {26, "CP949", "한국어"},
        {59, "EUC-JP", "漢字とかなｶﾅ"},
        {55, "ISO-2022-JP", "漢字とかな abc"},
        {16, "ISO-8859-9", "Türkçe ğış"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iconvName);
        // The UTF-16 text is both the input that iconv encodes and the expected result, so no
        // encoded bytes have to be written by hand here.
        const std::u16string text = Utf16(c.text);
        EXPECT_EQ(DecodeAll(convert.Get(), c.set, Encode(c.iconvName, text)), text);
    }
}

TEST(KsDecoders, NewDecoderContinuesWhereTheOldOneStopped)
{
    HostState host;
    auto convert = MakeConverter(host, GeneratedTables());
    // Read as UTF-8, 61 is one unit and C3 A9 the next (U+00E9), which leaves the offset at 3, in
    // front of the single byte E9 that is valid for the second decoder but not for the first.
    MemoryStream* stream = MakeStream(host, B({'a', 0xC3, 0xA9, 0xE9, 'z'}));
    auto buffer = ksift::ComPtr<CKSIOStrmBuffer>::Adopt(new CKSIOStrmBuffer(stream));
    stream->Release();
    auto utf8 = CreateChrStrm(66, buffer.Get(), convert.Get());
    EXPECT_EQ(utf8->GetChr(), 'a');
    EXPECT_EQ(utf8->GetChr(), 0xE9);
    EXPECT_EQ(utf8->GetOffset(), 3u);
    // The old decoder is destroyed before the new one is made. The position must therefore survive
    // in the shared buffer, and the next unit comes from byte 3.
    utf8.reset();
    auto latin1 = CreateChrStrm(2, buffer.Get(), convert.Get());
    EXPECT_EQ(latin1->GetChr(), 0xE9);
    ULONG offset = 0;
    // Seeking to 1 lands inside the former UTF-8 pair. The single-byte decoder knows nothing of
    // that pair and gives its lead byte C3 as a character of its own.
    EXPECT_EQ(latin1->Seek(1, STREAM_SEEK_SET, &offset), 0);
    EXPECT_EQ(offset, 1u);
    EXPECT_EQ(latin1->GetChr(), 0xC3);
    // 7 is not one of the stream origins, so the call must fail with its error code instead of
    // moving.
    EXPECT_EQ(latin1->Seek(-1, 7, &offset), MakeHResult(0x8003F0ACu));

    // Decoders without a buffer or converter read nothing or leave spaces.
    CUTF8ChrFilter empty(nullptr);
    EXPECT_EQ(empty.GetChr(), -1);
    EXPECT_EQ(empty.GetOffset(), 0u);
    auto unconverted = CreateChrStrm(31, buffer.Get(), nullptr);
    EXPECT_EQ(unconverted->GetChr(), 0x20);
}
