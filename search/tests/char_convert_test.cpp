// The character converter on small tables built in the test: loading and refusing table files,
// the segment cache, the Japanese base-set routes and the string operations.
#include "search/convert/char_convert.h"
#include "search/convert/charset_numbers.h"
#include "search/tests/char_tables.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kstest;

namespace {

// A damaged table file, found by Init or later, when a lookup reads segment data that is cut off.
constexpr HRESULT kBadFile = MakeHResult(0x808DF039u);
// Bad arguments: too small a budget, no stream, a set outside the table or a wrong byte count. A
// converter without tables answers the same.
constexpr HRESULT kInvalid = MakeHResult(0x808DF03Au);
// The code lies in a segment the record does not have. A code past the last one of a present
// segment gives 1 instead.
constexpr HRESULT kNoSegment = MakeHResult(0x808DF0DDu);
// The output has no room; for single characters one space is stored all the same.
constexpr HRESULT kTooSmall = MakeHResult(0x808DF0CFu);

// Counts up from `first`, wrapping at 16 bits. A step of 0 repeats one value, which the cache test
// uses to mark its segments.
std::vector<std::uint16_t> Values(std::size_t count, std::uint16_t first, std::uint16_t step = 1)
{
    std::vector<std::uint16_t> v(count);
    for (std::size_t i = 0; i < count; ++i)
        v[i] = static_cast<std::uint16_t>(first + i * step);
    return v;
}

// A table with ASCII in set 0, a Shift-JIS-like set 31 (bytes b -> U+FF00 + b, 0x8140 -> U+3000),
// JIS X 0208 and 0212 stand-ins in sets 29 and 30, and the Japanese forms 57-63 routed through them.
kschr::TableContents JapaneseTable()
{
    using namespace kschr;
    // Sets 0 to 63 exist, so 64 is the first invalid number in the tests below.
    TableContents contents = EmptyTable(64);
    auto& to = contents.families[kToUnicode];
    auto& from = contents.families[kFromUnicode];
    // Just 0x80 codes: 0xC0 is past the segment's end, while 0x4000 falls in a segment that is
    // absent.
    to[0].segments[0] = Values(0x80, 0);
    from[0].segments[0] = Values(0x80, 0);

    to[31].segments[0] = Values(256, 0xFF00);
    // A segment covers 8192 codes, so 0x8140 is segment 4 with offset 0x140. The vector ends
    // exactly there, and 0x20 marks the codes without a mapping.
    to[31].segments[4] = std::vector<std::uint16_t>(0x141, 0x20);
    (*to[31].segments[4])[0x140] = 0x3000;
    // The way back is written as a full map of 65536 entries, which RecordFromMap cuts into
    // segments.
    std::vector<std::uint16_t> sjis(0x10000, 0x20);
    sjis[0x3000] = 0x8140;
    for (int b = 0; b < 256; ++b)
        sjis[0xFF00 + b] = static_cast<std::uint16_t>(b);
    from[31] = RecordFromMap(sjis, 0x20);

    // 0x2422 = 0x2000 + 0x422, hence segment 1. The reverse map below must name the same pair, or
    // the two directions would disagree.
    to[29].segments[1] = std::vector<std::uint16_t>(0x423, 0x20);
    (*to[29].segments[1])[0x422] = 0x3042;
    std::vector<std::uint16_t> x0208(0x10000, 0x20);
    x0208[0x3042] = 0x2422;
    from[29] = RecordFromMap(x0208, 0x20);
    // 0x2233 is offset 0x233 of segment 1.
    to[30].segments[1] = std::vector<std::uint16_t>(0x234, 0x20);
    (*to[30].segments[1])[0x233] = 0x4E00;
    std::vector<std::uint16_t> x0212(0x10000, 0x20);
    x0212[0x4E00] = 0x2233;
    from[30] = RecordFromMap(x0212, 0x20);

    for (int set = kSetJisKatakana; set <= kSetEucJpKatakana; ++set) {
        // The flag sends these sets through the base sets; their own table serves just the bytes
        // that no base set takes, such as 0x85 to U+0185 in set 59.
        to[set].flags = kFlagViaBase;
        to[set].segments[0] = Values(256, 0x100);  // bytes no base set takes: U+0100 + byte
        from[set].segments[0] = Values(0x80, 0);
    }
    // Case maps: 'a' -> 'A' in family 3; U+00E0 has an entry of 0x20 (no mapping).
    std::vector<std::uint16_t> upper(0x100, 0x20);
    upper['a'] = 'A';
    contents.families[kUpperCase][0].segments[0] = upper;
    // One entry only, so lowering 'A' runs past the segment's last code.
    contents.families[kLowerCase][0].segments[0] = std::vector<std::uint16_t>{0x20};
    contents.families[kAttributes][0].segments[0] = std::vector<std::uint16_t>(0x80, 0x0002);
    return contents;
}

}  // namespace

TEST(KsCharConvert, InitChecksBudgetSignatureAndVersion)
{
    HostState host;
    const Bytes good = kschr::WriteTableFile(JapaneseTable());
    struct Case {
        const char* name;
        ULONG budget;
        // Offset in the file of the byte to replace. The second pair exists because version 3.1
        // needs two bytes changed.
        int patchAt;  // -1: none
        std::uint8_t patch;
        int patchAt2;
        std::uint8_t patch2;
        HRESULT result;
    };
    // 34816 is the smallest budget accepted. Offsets 9 and 10 hold the two parts of the version:
    // the written file is 2.0, and 2.1 and 3.0 pass while 3.1 does not. The family entries start
    // at 35 and take 8 bytes each, so the patch at 51 spoils the third one.
    const Case cases[] = {
        {"budget 34815", 34815, -1, 0, -1, 0, kInvalid},
        {"budget 34816", 34816, -1, 0, -1, 0, 0},
        {"version 3.0", 0x30000, 9, 3, -1, 0, 0},
        {"version 2.1", 0x30000, 10, 1, -1, 0, 0},
        {"version 3.1", 0x30000, 9, 3, 10, 1, kBadFile},
        {"signature", 0x30000, 0, 'k', -1, 0, kBadFile},
        {"family index", 0x30000, 35 + 8 * 2, 5, -1, 0, kBadFile},
        {"family count is not read", 0x30000, 33, 9, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy, so that the patches of one case do not carry over into the next.
        Bytes bytes = good;
        if (c.patchAt >= 0) bytes[c.patchAt] = c.patch;
        if (c.patchAt2 >= 0) bytes[c.patchAt2] = c.patch2;
        KSCharConvert convert(nullptr);
        MemoryStream* stream = MakeStream(host, bytes);
        EXPECT_EQ(convert.Init(c.budget, stream), c.result);
        // The lookup below reads its segment from the stream, so the converter must hold a
        // reference of its own by now.
        stream->Release();
        unsigned short unit = 0;
        // A failed Init leaves no tables: the lookup is refused, but the output is still set, to a
        // space.
        EXPECT_EQ(convert.FAST_SingleByteChrToUnicode(0, 'A', &unit), c.result == 0 ? 0 : kInvalid);
        EXPECT_EQ(unit, c.result == 0 ? 'A' : 0x20);
    }
    KSCharConvert convert(nullptr);
    EXPECT_EQ(convert.Init(0x30000, nullptr), kInvalid);
    EXPECT_EQ(host.LiveStreams(), 0);
}

TEST(KsCharConvert, InitAgainReplacesTheTablesAndAFailedInitLeavesNone)
{
    HostState host;
    KSCharConvert convert(nullptr);
    MemoryStream* first = MakeStream(host, kschr::WriteTableFile(JapaneseTable()));
    ASSERT_EQ(convert.Init(0x30000, first), 0);
    first->Release();
    unsigned short unit = 0;
    // Loads one segment, so that the zero counts after the failed Init prove something was freed.
    ASSERT_EQ(
        convert.MultiByteChrToUnicode(31, 1, reinterpret_cast<unsigned char*>(const_cast<char*>("A")), &unit),
        0);
    EXPECT_GT(convert.MemoryInUse(), 0u);
    EXPECT_EQ(convert.LoadedSegments(), 1u);

    Bytes broken = kschr::WriteTableFile(JapaneseTable());
    broken[0] = 'X';
    MemoryStream* second = MakeStream(host, broken);
    // The failure also drops the tables and the stream of the first, successful Init.
    EXPECT_EQ(convert.Init(0x30000, second), kBadFile);
    second->Release();
    EXPECT_EQ(host.LiveStreams(), 0);  // both streams given back
    EXPECT_EQ(convert.MemoryInUse(), 0u);
    EXPECT_EQ(convert.LoadedSegments(), 0u);
    EXPECT_EQ(convert.FAST_SingleByteChrToUnicode(0, 'A', &unit), kInvalid);
    EXPECT_EQ(convert.UnicodeChrAttrib('A', &unit), kInvalid);
    // The attribute lookup answers 0 when it fails, not a space.
    EXPECT_EQ(unit, 0);
}

TEST(KsCharConvert, TruncatedAndHostileFilesAreRefused)
{
    HostState host;
    const Bytes good = kschr::WriteTableFile(JapaneseTable());
    // Every cut of the file: refused at Init, or (cut in the segment data) refused at the lookup.
    for (std::size_t size = 0; size < good.size(); size += (size < 2000 ? 1 : 97)) {
        SCOPED_TRACE(size);
        KSCharConvert convert(nullptr);
        MemoryStream* stream = MakeStream(host, Bytes(good.begin(), good.begin() + size));
        const HRESULT init = convert.Init(0x30000, stream);
        stream->Release();
        // A cut file must give the one error code or load; other results mean that Init ran past
        // the data.
        ASSERT_TRUE(init == kBadFile || init == 0) << std::hex << init;
        if (init != 0) continue;
        unsigned short unit = 0;
        // Set 61 takes its data from set 29, so the routed lookup meets the cut as well. 0 and 1
        // are fine here, because the segment needed may lie before the cut.
        for (short set : {short{0}, short{29}, short{31}, short{61}}) {
            const HRESULT hr = convert.MultiByteChrToUnicode(
                set, 2, reinterpret_cast<unsigned char*>(const_cast<char*>("\xA4\xA2")), &unit);
            EXPECT_TRUE(hr == 0 || hr == 1 || hr == kBadFile || hr == kNoSegment) << std::hex << hr;
        }
    }
    // A present segment that does not start at its base code, or runs past its 8192 codes.
    struct Case {
        const char* name;
        std::size_t at;  // in the first record of family 0: segment 0's first (4) or last (6) code
        std::uint16_t value;
    };
    // Segment 0 must start at code 0, so 1 is refused. Its last code can be 0x1FFF at most, so
    // 0x2000 is one too many.
    const Case cases[] = {{"first is not the base code", 4, 1}, {"last past the segment", 6, 0x2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        // The file stores 16-bit values with the low byte first.
        bytes[kschr::kHeaderSize + c.at] = static_cast<std::uint8_t>(c.value & 0xFF);
        bytes[kschr::kHeaderSize + c.at + 1] = static_cast<std::uint8_t>(c.value >> 8);
        KSCharConvert convert(nullptr);
        MemoryStream* stream = MakeStream(host, bytes);
        EXPECT_EQ(convert.Init(0x30000, stream), kBadFile);
        stream->Release();
    }
}

TEST(KsCharConvert, AbsentSegmentFailsWithASpace)
{
    HostState host;
    auto convert = MakeConverter(host, kschr::WriteTableFile(JapaneseTable()));
    unsigned short unit = 0;
    unsigned char byte = 0;
    EXPECT_EQ(convert->FAST_UnicodeToSingleByteChr(0, 0x4000, &byte), kNoSegment);  // set 0: only segment 0
    EXPECT_EQ(byte, 0x20);
    EXPECT_EQ(convert->FAST_SingleByteChrToUnicode(0, 'A', &unit), 0);
    // The segment is present but ends at 0x7F, so the answer is 1, not the missing segment error.
    EXPECT_EQ(convert->FAST_SingleByteChrToUnicode(0, 0xC0, &unit), 1);  // past the segment's last code
    EXPECT_EQ(unit, 0x20);
    EXPECT_EQ(convert->FAST_SingleByteChrToUnicode(64, 'A', &unit), kInvalid);
    EXPECT_EQ(convert->FAST_SingleByteChrToUnicode(-1, 'A', &unit), kInvalid);
    EXPECT_EQ(convert->UppercaseUnicodeChr(0x3000, &unit), kNoSegment);
    // The case functions hand the character back unchanged where the others give a space.
    EXPECT_EQ(unit, 0x3000);
}

TEST(KsCharConvert, CacheKeepsTheLatestSegmentsWithinTheBudget)
{
    // 132 records cost 17424 bytes; 34816 leaves room for two segments of 4096 codes (8192 bytes).
    kschr::TableContents contents = EmptyTable(64);
    // Each segment repeats its own number plus one, so the byte returned tells which segment
    // answered.
    for (int s = 0; s < 3; ++s)
        contents.families[kschr::kFromUnicode][0].segments[s] =
            Values(4096, static_cast<std::uint16_t>(s + 1), 0);
    HostState host;
    KSCharConvert convert(nullptr);
    MemoryStream* stream = MakeStream(host, kschr::WriteTableFile(contents));
    ASSERT_EQ(convert.Init(34816, stream), 0);
    const std::uint32_t baseline = convert.MemoryInUse();
    // 64 sets in each direction and 4 further records make 132, each counted as 132 bytes.
    EXPECT_EQ(baseline, 132u * 132u);

    unsigned char byte = 0;
    for (int s = 0; s < 3; ++s) {
        ASSERT_EQ(convert.FAST_UnicodeToSingleByteChr(0, static_cast<unsigned short>(s * 8192 + 5), &byte),
                  0);
        EXPECT_EQ(byte, s + 1);
    }
    // After the records 17392 bytes are left. Two segments take 16384 of them, so the third load
    // has to push out segment 0.
    EXPECT_EQ(convert.LoadedSegments(), 2u);
    EXPECT_EQ(convert.MemoryInUse(), baseline + 2 * 8192);
    // Segments 1 and 2 are still there (no read); segment 0 is read again.
    const int reads = host.reads;
    convert.FAST_UnicodeToSingleByteChr(0, 8192 + 1, &byte);
    convert.FAST_UnicodeToSingleByteChr(0, 2 * 8192 + 1, &byte);
    EXPECT_EQ(host.reads, reads);
    // Bringing segment 0 back costs one read and pushes out segment 1, the one used longest ago.
    convert.FAST_UnicodeToSingleByteChr(0, 1, &byte);
    EXPECT_EQ(host.reads, reads + 1);

    // A failed read is returned, and the segment loads on the next try.
    host.failReadAt = host.reads + 1;
    EXPECT_EQ(convert.FAST_UnicodeToSingleByteChr(0, 8192 + 1, &byte), kHostFailure);
    EXPECT_EQ(byte, 0x20);
    EXPECT_EQ(convert.FAST_UnicodeToSingleByteChr(0, 8192 + 1, &byte), 0);
    EXPECT_EQ(byte, 2);
    stream->Release();
}

TEST(KsCharConvert, SegmentThatCanNeverFitFails)
{
    kschr::TableContents contents = EmptyTable(64);
    contents.families[kschr::kFromUnicode][0].segments[0] = Values(8192, 1, 0);  // 16384 bytes
    HostState host;
    KSCharConvert convert(nullptr);
    MemoryStream* stream = MakeStream(host, kschr::WriteTableFile(contents));
    ASSERT_EQ(convert.Init(34816, stream), 0);  // 34816 - 17424 = 17392 bytes: it fits
    unsigned char byte = 0;
    EXPECT_EQ(convert.FAST_UnicodeToSingleByteChr(0, 1, &byte), 0);
    stream->Release();

    // 200 + 200 + 4 records of 132 bytes make 53328, more than the budget of 34816.
    contents.families[kschr::kToUnicode].resize(200);  // records alone now exceed the budget
    contents.families[kschr::kFromUnicode].resize(200);
    KSCharConvert small(nullptr);
    stream = MakeStream(host, kschr::WriteTableFile(contents));
    // Init still succeeds; the shortage shows when the first segment is to be loaded.
    ASSERT_EQ(small.Init(34816, stream), 0);
    EXPECT_EQ(small.FAST_UnicodeToSingleByteChr(0, 1, &byte), MakeHResult(0x808DF000u));
    stream->Release();
}

TEST(KsCharConvert, JapaneseFormsGoThroughTheBaseSetsWithoutTouchingTheInput)
{
    HostState host;
    auto convert = MakeConverter(host, kschr::WriteTableFile(JapaneseTable()));
    struct Case {
        short set;
        // The byte count passed to the call, which can be less than the number of bytes in the
        // buffer.
        short count;
        std::vector<unsigned char> bytes;
        HRESULT result;
        unsigned short unit;
    };
    // For 0xA4 0xA2 taking 0x80 off both bytes gives 0x2422, which set 29 maps to U+3042. After
    // 0x8F the two bytes 0xA2 0xB3 become 0x2233 in set 30. A count of 2 is enough there, but the
    // third byte is read too, so the buffer must hold it.
    const Case cases[] = {
        {61, 2, {0xA4, 0xA2}, 0, 0x3042},  // both bytes - 0x80 in set 29
        {59, 2, {0xA4, 0xA2}, 0, 0x3042},
        {62, 2, {0x8F, 0xA2, 0xB3}, 0, 0x4E00},  // JIS X 0212 through set 30: three bytes
        {62, 3, {0x8F, 0xA2, 0xB3}, 0, 0x4E00},
        {62, 1, {0x8F}, kInvalid, 0x20},   // the trail bytes are not there
        {63, 2, {0x8E, 0xB1}, 0, 0xFFB1},  // half-width katakana through set 31
        {63, 1, {0x8E}, kInvalid, 0x20},
        {60, 1, {0x41}, 0, 0xFF41},               // JIS X 0201 Roman through set 31
        {57, 1, {0x31}, 0, 0xFFB1},               // katakana without shift-out: + 0x80
        {58, 1, {0x31}, 0, 0xFF31},               // after shift-out: as it is
        {56, 2, {0x81, 0x40}, kNoSegment, 0x20},  // 56 has no route flag here: its own record, without data
        {59, 1, {0x85}, 0, 0x0185},               // a byte no base set takes: the set's own table
        {31, 2, {0x81, 0x40}, 0, 0x3000},
        {31, 3, {0x81, 0x40, 0}, kInvalid, 0x20},
        {31, 0, {0x41}, kInvalid, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << " count " << c.count);
        // The call takes a non-const pointer, so it gets a copy that can be compared with the
        // original afterwards.
        std::vector<unsigned char> bytes = c.bytes;
        unsigned short unit = 0;
        EXPECT_EQ(convert->MultiByteChrToUnicode(c.set, c.count, bytes.data(), &unit), c.result);
        EXPECT_EQ(unit, c.unit);
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(KsCharConvert, UnicodeToJapaneseForms)
{
    HostState host;
    auto convert = MakeConverter(host, kschr::WriteTableFile(JapaneseTable()));
    struct Case {
        short set;
        unsigned short ch;
        short capacity;
        HRESULT result;
        std::vector<unsigned char> bytes;  // the first `capacity` bytes of out
        // The number of bytes produced. It is 1 in the failing cases too, for the space.
        short count;
    };
    // The reverse of the routes above: U+3042 is 0x2422 in set 29, and 0x80 added to both bytes
    // gives 0xA4 0xA2. Set 62 puts 0x8F in front and set 63 puts 0x8E. Set 57 takes 0x80 off
    // again, 0xB1 to 0x31.
    const Case cases[] = {
        {31, 0x3000, 2, 0, {0x81, 0x40}, 2},
        {31, 0x3000, 1, kTooSmall, {0x20}, 1},
        {31, 0x3001, 2, 1, {0x20, 0}, 1},  // past the segment's last code: a space
        {61, 0x3042, 2, 0, {0xA4, 0xA2}, 2},
        {61, 0x3042, 1, kTooSmall, {0x20}, 1},
        {62, 0x4E00, 3, 0, {0x8F, 0xA2, 0xB3}, 3},
        {62, 0x4E00, 2, kTooSmall, {0x20, 0}, 1},
        {63, 0xFFB1, 2, 0, {0x8E, 0xB1}, 2},
        {57, 0xFFB1, 1, 0, {0x31}, 1},
        {60, 0xFF41, 1, 0, {0x41}, 1},
        {59, 0x3042, 3, 0, {0, 0, 0}, 0},  // EUC-JP as a whole: nothing produced
        {64, 0x41, 2, kInvalid, {0x20, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << " U+" << std::hex << c.ch);
        // With this filling, the zeros expected after a lone space must have been written by the
        // call.
        std::vector<unsigned char> out(c.capacity, 0xEE);
        short count = -1;
        EXPECT_EQ(convert->UnicodeToMultiByteChr(c.set, c.ch, c.capacity, &count, out.data()), c.result);
        EXPECT_EQ(out, c.bytes);
        EXPECT_EQ(count, c.count);
    }
}

TEST(KsCharConvert, Strings)
{
    HostState host;
    auto convert = MakeConverter(host, kschr::WriteTableFile(JapaneseTable()));
    unsigned short text[8] = {};
    {
        unsigned char bytes[] = {'a', 0x81, 0x40, 'b', 0x81};  // the last lead byte is cut off
        // Four characters plus the terminating zero need 5 units, so 8 are enough and the 4 tried
        // next are not.
        ASSERT_EQ(convert->MultiByteStrToUnicode(31, 0, '?', sizeof bytes, bytes, 8, text), 0);
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"\uFF61\u3000\uFF62?");
        EXPECT_EQ(convert->MultiByteStrToUnicode(31, 0, '?', sizeof bytes, bytes, 4, text), kTooSmall);
        // Empty input still needs one unit for the terminator.
        EXPECT_EQ(convert->MultiByteStrToUnicode(31, 0, '?', 0, bytes, 1, text), 0);
        EXPECT_EQ(text[0], 0);
        EXPECT_EQ(convert->MultiByteStrToUnicode(31, 0, '?', 0, bytes, 0, text), kTooSmall);
        // The second character lacks its last byte. Both leftover bytes together become a single
        // fallback character.
        unsigned char euc[] = {0x8F, 0xA2, 0xB3, 0x8F, 0xA2};
        ASSERT_EQ(convert->MultiByteStrToUnicode(62, 0, '?', sizeof euc, euc, 8, text), 0);
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"\u4E00?");
    }
    {
        unsigned short a[] = {'a'};
        unsigned char out[8];
        // The capacity needed follows the number of units, not the bytes produced: one unit needs
        // 4 bytes although 'a' and its zero take 2, and three units need 8 although 6 are written.
        EXPECT_EQ(convert->UnicodeToMultiByteStr(0, 0, '?', 1, a, 3, out), kTooSmall);
        ASSERT_EQ(convert->UnicodeToMultiByteStr(0, 0, '?', 1, a, 4, out), 0);
        EXPECT_EQ(out[0], 'a');
        EXPECT_EQ(out[1], 0);
        unsigned short mixed[] = {0x3000, 0xFFB1,
                                  'b'};  // 'b' has no code in set 31: the fallback, low byte first
        std::fill(std::begin(out), std::end(out), 0xEE);
        ASSERT_EQ(convert->UnicodeToMultiByteStr(31, 0, 0x2A2B, 3, mixed, 8, out), 0);
        EXPECT_EQ(std::vector<unsigned char>(out, out + 6),
                  (std::vector<unsigned char>{0x81, 0x40, 0xB1, 0x2B, 0x2A, 0}));
        EXPECT_EQ(convert->UnicodeToMultiByteStr(31, 0, 0x2A2B, 3, mixed, 7, out), kTooSmall);
        // A missing segment does not fail the string as it fails a single character; the fallback
        // takes its place.
        ASSERT_EQ(convert->UnicodeToMultiByteStr(0, 0, 0x2A2B, 1, mixed, 8, out),
                  0);  // set 0 lacks U+3000's segment
        EXPECT_EQ(std::vector<unsigned char>(out, out + 3), (std::vector<unsigned char>{0x2B, 0x2A, 0}));
    }
    {
        unsigned short in[] = {'a', 'b', 0xE0};
        unsigned short out[3];
        EXPECT_EQ(convert->UppercaseUnicodeStr(3, in, 2, out), kTooSmall);
        // Three units suffice for three characters because no terminator is written, so the check
        // below gives the length explicitly.
        ASSERT_EQ(convert->UppercaseUnicodeStr(3, in, 3, out), 0);
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out), 3), u"Ab\u00E0");
        unsigned short unit = 0;
        EXPECT_EQ(convert->UppercaseUnicodeChr(0xE0, &unit), 1);  // its entry is 0x20: no mapping
        EXPECT_EQ(unit, 0xE0);
        EXPECT_EQ(convert->LowercaseUnicodeChr('A', &unit), 1);  // past the segment's last code
        EXPECT_EQ(unit, 'A');
        EXPECT_EQ(convert->UnicodeChrAttrib('A', &unit), 0);
        EXPECT_EQ(unit, 2);
        // The attribute segment has 0x80 entries, so U+0100 lies past it and gets 0.
        EXPECT_EQ(convert->UnicodeChrAttrib(0x100, &unit), 1);
        EXPECT_EQ(unit, 0);
    }
}

TEST(KsCharConvert, LeadBytesAndCharacterSizes)
{
    HostState host;
    auto convert = MakeConverter(host, kschr::WriteTableFile(JapaneseTable()));
    struct Case {
        short set;
        short byte;
        // How many bytes follow the given one; 0 means it is not a lead byte.
        LONG trail;
    };
    // Mostly the edges of the ranges: in set 31 the bytes 0x9F, 0xE0 and 0xFC lead while 0xA0 and
    // 0xFD do not. In sets 59 and 62 the byte 0x8F announces two more. Sets 2 and -5 have no lead
    // bytes, and the negative number is no error.
    const Case cases[] = {
        {25, 0x81, 1}, {26, 0xFE, 1}, {27, 0x80, 0}, {29, 0x21, 1}, {30, 0x7F, 0},
        {31, 0x9F, 1}, {31, 0xA0, 0}, {31, 0xE0, 1}, {31, 0xFC, 1}, {31, 0xFD, 0},
        {59, 0x8E, 1}, {59, 0x8F, 2}, {59, 0xA1, 1}, {61, 0x8E, 0}, {62, 0x8F, 2},
        {63, 0xA1, 1}, {63, 0x8F, 0}, {2, 0xA1, 0},  {-5, 0x81, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(convert->IsDBCSLeadByte(c.set, c.byte), c.trail) << c.set << " " << c.byte;
    EXPECT_EQ(convert->ChrSetChrSize(31), 1);  // this test table sets no two-byte flag
    // A set outside the table counts as one byte per character instead of giving an error.
    EXPECT_EQ(convert->ChrSetChrSize(500), 1);
}
