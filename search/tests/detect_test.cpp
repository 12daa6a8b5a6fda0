// The detector: document formats from a small set of fixtures built here, language codes, the
// Japanese encoding scan and the object's creation.
#include "search/detect/detect.h"
#include "search/detect/stream_type.h"
#include "search/detect/text_encoding.h"
#include "search/tests/char_tables.h"
#include "search/tests/iconv_oracle.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kstest;

namespace {

// A literal passed here becomes a std::string and so ends at its first zero byte; samples that
// contain zeros are written as Bytes or built by the UTF-16 helpers below.
Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Low byte first: 'h' (0x0068) becomes 68 00. The mark is optional because the detector has to
// handle both marked and unmarked text.
Bytes Utf16Le(const std::string& text, bool bom)
{
    Bytes out = bom ? Bytes{0xFF, 0xFE} : Bytes{};
    for (char16_t c : Utf16(text)) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

// High byte first, and always with the mark FE FF; the unmarked big-endian sample in the table is
// therefore spelled out byte by byte.
Bytes Utf16Be(const std::string& text)
{
    Bytes out = {0xFE, 0xFF};
    for (char16_t c : Utf16(text)) {
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    }
    return out;
}

// An engine-family file prefix: 0xFF "QZV", product, file type, version, encryption word.
Bytes Qzv(int product, int type, int major, int minor, int encryption)
{
    // The first eight bytes are the signature and four zeros. Product then stands at offset 8,
    // type at 9, major and minor version at 10 and 11, the encryption word from 12 on, 16 bytes in
    // all.
    Bytes out = {0xFF, 'Q', 'Z', 'V', 0, 0, 0, 0};
    for (int b : {product, type, major, minor, encryption, 0, 0, 0})
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}
}  // namespace

// Each sample is checked for two things, the call's result and the format number. An empty stream
// is the one sample whose result is not 0, yet it still gets a format, 252.
TEST(KsDetect, StreamTypes)
{
    struct Case {
        const char* name;
        Bytes bytes;
        HRESULT result;
        ULONG format;
    };
    // Length matters for some answers: as unmarked UTF-16LE these 300 letters make 600 bytes and
    // give 0x400000FB, while "hello world" in the same encoding, 22 bytes, is taken for plain
    // text. The runs of 300 and 100 zero bytes differ in the same way.
    const std::string manyLines = std::string(300, 'x');
    // Several samples are near misses. In "xemilio" the letters x, m and l stand at offsets 0, 2
    // and 4, just where UTF-16LE would put them, but the bytes between are letters and not zeros,
    // so the answer must stay text. The UTF-8 literal is split before its "e " because a hex
    // escape takes in all hex digits that follow, and \x9Fe would be read as one escape.
    const Case cases[] = {
        {"empty", {}, 0x00040000, 252},
        {"plain text", Text("hello world"), 0, 1},
        {"plain text, long", Text(manyLines + "\r\n" + manyLines), 0, 1},
        {"UTF-8 text",
         Text("\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
              "e " +
              manyLines),
         0, 1},
        {"HTML", Text("<html><body>x"), 0, 17},
        {"HTML title", Text("<TITLE>Minutes</TITLE>"), 0, 17},
        {"XML with a declaration", Text("<?xml version=\"1.0\"?><conv/>"), 0, 67},
        {"XML after blank lines", Text("\r\n\r\n  <?XML version=\"1.0\"?><conv/>"), 0, 67},
        {"XML without a declaration", Text("<conv><msg from=\"a\">hi</msg></conv>"), 0, 1},
        {"UTF-16LE XML", Utf16Le("<?xml version=\"1.0\"?><conv/>", true), 0, 67},
        {"UTF-16BE XML", Utf16Be("<?xml version=\"1.0\"?><conv/>"), 0, 67},
        {"text beginning with x, m and l a letter apart", Text("xemilio2187 Xingu Emilio\n"), 0, 1},
        {"text beginning with m, l a letter apart", Text("axmxlx and more\n"), 0, 1},
        {"UTF-16LE units x, m, l without a mark", Utf16Le("xml version=\"1.0\"", false), 0, 67},
        {"UTF-16BE units x, m, l without a mark", Bytes{0, 'x', 0, 'm', 0, 'l', 0, ' ', 0, 'v', 0, '=', 0, '1', 0, ' '},
         0, 67},
        {"UTF-16LE HTML", Utf16Le("<html><body>x</body></html>", true), 0, 17},
        {"UTF-16LE text with a byte-order mark", Utf16Le("hello world", true), 0, 26},
        {"UTF-16BE text with a byte-order mark", Utf16Be("hello world"), 0, 26},
        {"UTF-16LE text without one, short", Utf16Le("hello world", false), 0, 1},
        {"UTF-16LE text without one, long", Utf16Le(manyLines, false), 0, 0x400000FB},
        {"compound document", Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0}, 0, 0x10000000},
        {"engine index", Qzv(0x1D, 0x0B, 1, 0, 0), 0, 0x60000012},
        {"engine document, encrypted", Qzv(1, 10, 2, 0, 1), 0, 0xC0000004},
        {"engine document, minor 1", Qzv(1, 10, 1, 1, 0), 0, 3},
        {"engine document, unknown type", Qzv(1, 99, 1, 0, 0), 0, 0x400000FB},
        {"engine family", Qzv(5, 0, 0, 0, 0), 0, 0x60000028},
        {"300 zero bytes", Bytes(300, 0), 0, 0x400000FB},
        {"100 zero bytes", Bytes(100, 0), 0, 1},
        {"PDF", Text("%PDF-1.4\n"), 0, 59},
        {"RTF", Text("{\\rtf1\\ansi"), 0, 13},
        {"ZIP", Text("PK\x03\x04rest"), 0, 0x6000002A},
        {"GIF", Text("GIF89a...."), 0, 0x6000001E},
        {"PNG", Text("\x89PNG\r\n\x1A\n...."), 0, 0x6000001F},
        {"mail", Text("Received: from host"), 0, 0x40000040},
    };
    // One detector goes through all the samples, so an answer that depended on the stream before
    // it would show up here.
    CKSDetect detect(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each sample keeps its read counts and failure settings apart from the
        // other samples.
        HostState host;
        MemoryStream* stream = MakeStream(host, c.bytes);
        stream->Seek(3, STREAM_SEEK_SET, nullptr);  // detection starts at 0 wherever the stream stands
        ULONG format = 0;
        EXPECT_EQ(detect.DetectStreamType(stream, &format), c.result);
        // The actual value is printed in hex as well, since many expected formats are written that
        // way.
        EXPECT_EQ(format, c.format) << std::hex << format;
        stream->Release();
    }
    HostState host;
    MemoryStream* stream = MakeStream(host, Text("hello"));
    // The failure is set relative to the reads already counted, so it hits the very next read
    // whatever the setup has done. The host's own error must come back unchanged and not turn into
    // a format.
    host.failReadAt = host.reads + 1;
    ULONG format = 0;
    EXPECT_EQ(detect.DetectStreamType(stream, &format), kHostFailure);
    // A null stream is refused with its own code, which differs from that of a failed read.
    EXPECT_EQ(detect.DetectStreamType(nullptr, &format), MakeHResult(0x8000F03Au));
    stream->Release();
}

// The formats found for the prefixes are not compared; the loop is there for its memory accesses.
// The one answer checked is that of the three bytes at the end.
TEST(KsDetect, ShortInputsAreReadWithinTheirBytes)
{
    // Every prefix of signatures that look further in: decided from the bytes there are.
    const Bytes samples[] = {Qzv(1, 10, 2, 0, 1), Text("<?xml version"), Utf16Le("<html><head>", true),
                             Bytes{0x01, 0, 0, 0, 0x58, 0, 0, 0},
                             Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd'}};
    // Lengths start at 1 and run to the whole sample, so each boundary between two header fields
    // is the end of the input once.
    for (const Bytes& sample : samples)
        for (std::size_t n = 1; n <= sample.size(); ++n) {
            // The prefix is copied because the later bytes of the sample would still be readable
            // behind a shorter length. In an allocation of n bytes, reading byte n is an access
            // out of bounds that the sanitizer reports.
            const std::vector<std::uint8_t> exact(sample.begin(), sample.begin() + n);  // ASan sees overreads
            DetectFormatFromBytes(exact.data(), static_cast<ULONG>(n));
        }
    // "<?x" is too short to be an XML declaration and counts as text. The length passed is 3, so
    // the literal's terminating zero is not part of the input.
    EXPECT_EQ(DetectFormatFromBytes(reinterpret_cast<const std::uint8_t*>("<?x"), 3), 1u);
}

// An unknown code is not an error: the call still returns 0 and sets the language to 0. Matching
// is case-sensitive ("EN" gives 0), and some languages have two codes, such as "jp" and "ja" for
// 18.
TEST(KsDetect, LanguageCodes)
{
    struct Case {
        const char* code;
        unsigned short language;
    };
    const Case cases[] = {{"en", 1},  {"EN", 0},  {"jp", 18}, {"ja", 18}, {"pr", 10},
                          {"pt", 10}, {"ar", 21}, {"no", 9},  {"vi", 0},  {"e", 0}};
    CKSDetect detect(nullptr);
    for (const Case& c : cases) {
        // Room for two letters and a terminator. The array starts zeroed and the copy leaves out
        // the literal's own zero, so "e" arrives as 65 00 00.
        unsigned char code[3] = {};
        std::memcpy(code, c.code, std::strlen(c.code));
        // 99 is no expected answer. A call that left the output alone for an unknown code would
        // therefore fail the comparison with 0.
        unsigned short language = 99;
        EXPECT_EQ(detect.MapLangCodeToInt(code, &language), 0);
        EXPECT_EQ(language, c.language) << c.code;
    }
    unsigned short language = 0;
    EXPECT_EQ(detect.MapLangCodeToInt(nullptr, &language), MakeHResult(0x8000F03Au));
}

// The code tells how far the evidence goes: 13 for a JIS escape, 11 for Shift-JIS, 10 for EUC-JP,
// 12 for pairs that fit both, 14 when nothing points to Japanese, 15 for bytes that fit none. The
// call returns 0 in all these cases.
TEST(KsDetect, JapaneseEncodings)
{
    struct Case {
        const char* name;
        Bytes bytes;
        ULONG code;
    };
    // A4 A2 is possible in both Shift-JIS and EUC-JP, so the scan has to go on. A following 95
    // settles it as Shift-JIS and FD as EUC-JP, while ASCII settles nothing and the answer stays
    // 12. 8E B1 is just as open: a half-width katakana in EUC-JP, a two-byte character in
    // Shift-JIS.
    const Case cases[] = {
        {"JIS escape", Text("ab\x1B$B\x24\x22"), 13},
        {"JIS X 0212 escape", Text("\x1B$(D"), 13},
        {"JIS Roman escape", Text("\x1B(J"), 13},
        {"other escape", Text("\x1Bx"), 15},
        {"Shift-JIS lead", Bytes{0x88, 0x9F}, 11},
        {"EUC-JP only byte", Bytes{0xEB, 0xA1}, 10},
        {"undecided pair, then ASCII", Bytes{0xA4, 0xA2, 'a', 'b', 'c'}, 12},
        {"undecided, then Shift-JIS", Bytes{0xA4, 0xA2, 0x95}, 11},
        {"undecided, then EUC-JP", Bytes{0xB0, 0xA2, 0xFD}, 10},
        {"half-width katakana pair", Bytes{0x8E, 0xB1, 'x'}, 12},
        {"no Japanese evidence", Text("plain ASCII"), 14},
        {"empty", {}, 14},
        {"neither", Bytes{0xFF}, 15},
    };
    CKSDetect detect(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostState host;
        MemoryStream* stream = MakeStream(host, c.bytes);
        ULONG code = 0;
        EXPECT_EQ(detect.DetectJapaneseEncoding(stream, &code), 0);
        EXPECT_EQ(code, c.code);
        stream->Release();
    }
    HostState host;
    MemoryStream* stream = MakeStream(host, Bytes{0x88, 0x9F});
    // The next read fails, although the two bytes themselves would have been decided as Shift-JIS;
    // the error takes the place of an answer.
    host.failReadAt = host.reads + 1;
    ULONG code = 0;
    EXPECT_EQ(detect.DetectJapaneseEncoding(stream, &code), kHostFailure);
    stream->Release();
}

// A text's character set: a byte-order mark, else UTF-8 when its non-ASCII bytes are well-formed
// UTF-8, else the single-byte set given; the stream reader looks past the detector's first block.
TEST(KsDetect, TextCharacterSets)
{
    // These are the set numbers the decoders are created with, so a guess can be passed straight
    // on to a decoder.
    constexpr short kLatin1 = 2, kWindows1251 = 1, kUtf16LE = 64, kUtf16BE = 65, kUtf8 = 66;
    // 600 letters fill the first 512 bytes with plain ASCII, so the deciding byte comes in a later
    // block.
    const std::string ascii(600, 'a');
    struct Case {
        const char* name;
        Bytes bytes;
        short fallback;
        short charSet;  // at the end of the text
    };
    // The ill-formed samples follow from the arithmetic of UTF-8. C0 AF carries 0x2F, which fits
    // in one byte, so it is overlong; ED A0 80 gives 0xD800, a surrogate; F4 90 80 80 gives
    // 0x110000, one past the last code point. One such sequence rules UTF-8 out for the whole
    // text, even after valid ones. A sequence cut off by the end counts neither for nor against.
    const Case cases[] = {
        {"UTF-8 mark", Text("\xEF\xBB\xBFZurich"), kLatin1, kUtf8},
        {"UTF-8 mark before Latin-1 bytes", Text("\xEF\xBB\xBF\xFCx"), kLatin1, kUtf8},
        {"UTF-16LE mark", Utf16Le("Z\xC3\xBCrich", true), kLatin1, kUtf16LE},
        {"UTF-16BE mark", Utf16Be("Z\xC3\xBCrich"), kLatin1, kUtf16BE},
        {"UTF-8 two bytes", Text("Z\xC3\xBCrich"), kLatin1, kUtf8},
        {"UTF-8 three and four bytes", Text("\xE2\x80\x99 \xF0\x9F\x98\x80"), kLatin1, kUtf8},
        {"UTF-8 Cyrillic, other fallback", Text("\xD0\x9F\xD1\x80\xD0\xB8"), kWindows1251, kUtf8},
        {"UTF-8 after the first 512 bytes", Text(ascii + "Z\xC3\xBCrich"), kLatin1, kUtf8},
        {"ASCII only", Text("Zurich"), kLatin1, kLatin1},
        {"empty", {}, kLatin1, kLatin1},
        {"Latin-1", Text("Z\xFCrich"), kLatin1, kLatin1},
        {"Latin-1 after the first 512 bytes", Text(ascii + "Z\xFCrich"), kWindows1251, kWindows1251},
        {"windows-1252 quotes", Text("\x93quoted\x94"), kLatin1, kLatin1},
        {"Latin-1 lead without its continuation", Text("\xC3x"), kLatin1, kLatin1},
        {"UTF-8, then a byte that is not", Text("Z\xC3\xBCrich \xE9t\xE9"), kLatin1, kLatin1},
        {"overlong slash", Text("\xC0\xAF"), kLatin1, kLatin1},
        {"overlong three bytes", Text("\xE0\x80\xAF"), kLatin1, kLatin1},
        {"surrogate", Text("\xED\xA0\x80"), kLatin1, kLatin1},
        {"above U+10FFFF", Text("\xF4\x90\x80\x80"), kLatin1, kLatin1},
        {"lone continuation", Text("a\x80"), kLatin1, kLatin1},
        {"cut at the end after a whole one", Text("\xC3\xBC\xE2\x80"), kLatin1, kUtf8},
        {"only a cut one", Text("ab\xE2\x80"), kLatin1, kLatin1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The true says that these bytes are the whole text, so an answer is due now. The stream
        // reader below must reach the same answer from the same bytes read in blocks. For the
        // empty case the pointer may be null with a size of 0.
        EXPECT_EQ(KSGuessTextCharSet(c.bytes.data(), c.bytes.size(), true, c.fallback), c.charSet);
        HostState host;
        MemoryStream* stream = MakeStream(host, c.bytes);
        stream->Seek(3, STREAM_SEEK_SET, nullptr);  // read from 0 wherever the stream stands
        // The start value is none of the sets expected, so an output that was never written cannot
        // pass.
        short charSet = -2;
        EXPECT_EQ(KSGuessStreamCharSet(stream, c.fallback, &charSet), 0);
        EXPECT_EQ(charSet, c.charSet);
        // Starts at 1 to prove that the 0 was really written. The reader has to leave the stream
        // at its beginning, where a decoder can start on the text.
        ULARGE_INTEGER position = 1;
        stream->Seek(0, STREAM_SEEK_CUR, &position);
        EXPECT_EQ(position, 0);
        stream->Release();
    }
    // Bytes that more bytes could still decide.
    const Bytes open[] = {Text("ASCII so far"), Text("ab\xE2\x80")};
    // With false more bytes may follow, so plain ASCII and a cut sequence must stay undecided. The
    // same "ab" with a cut sequence gives the fallback in the table above, where the text ends
    // there.
    for (const Bytes& b : open)
        EXPECT_EQ(KSGuessTextCharSet(b.data(), b.size(), false, kLatin1), KS_CHARSET_UNDECIDED);

    // Past the bytes it looks at, the stream reader falls back; a read failure is returned.
    HostState host;
    // The two-byte sequence would prove UTF-8, but it begins after KS_GUESS_LIMIT letters, out of
    // the reader's view. What it has seen is plain ASCII, hence the fallback.
    MemoryStream* late = MakeStream(host, Text(std::string(KS_GUESS_LIMIT, 'a') + "Z\xC3\xBCrich"));
    short charSet = -2;
    EXPECT_EQ(KSGuessStreamCharSet(late, kLatin1, &charSet), 0);
    EXPECT_EQ(charSet, kLatin1);
    // The same stream is read again with a failure set on the next read, so the earlier successful
    // answer must not hide the error.
    host.failReadAt = host.reads + 1;
    EXPECT_EQ(KSGuessStreamCharSet(late, kLatin1, &charSet), kHostFailure);
    late->Release();
}

TEST(KsDetect, FactoryMakesADetector)
{
    // Taken before anything is created; the count must be back at this value after each object's
    // last release, which shows that the references balance.
    const LONG before = IVNUnknown::m_cObjRef;
    IKSDetect* detect = KSCreateIKSDetect217();
    ASSERT_NE(detect, nullptr);
    void* same = nullptr;
    // A successful query adds a reference. It is given back by the first Release, and the detector
    // stays usable until the second one gives back the factory's own.
    EXPECT_EQ(detect->QueryInterface(IID_IKSDetect, &same), 0);
    EXPECT_EQ(same, detect);
    detect->Release();
    // No length is passed with the text, so its end has to be found from the terminating zero. The
    // answer 1 is the number the code "en" maps to.
    unsigned char text[] = "the cat and the dog";
    short language = 0;
    EXPECT_EQ(detect->DetectChrBuffLang(text, &language), 0);
    EXPECT_EQ(language, 1);
    EXPECT_EQ(detect->DetectChrBuffLang(nullptr, &language), MakeHResult(0x8000F03Au));
    detect->Release();
    EXPECT_EQ(IVNUnknown::m_cObjRef, before);

    IKSCharConvert* convert = KSCreateIKSCharConvert217();
    ASSERT_NE(convert, nullptr);
    unsigned short unit = 0;
    EXPECT_EQ(convert->FAST_SingleByteChrToUnicode(2, 'a', &unit),
              MakeHResult(0x808DF03Au));  // no tables yet
    convert->Release();
    EXPECT_EQ(IVNUnknown::m_cObjRef, before);
}
