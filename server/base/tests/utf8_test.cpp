// UTF-8 conversions and comparisons. Malformed inputs are placed in heap blocks of exactly
// their size, so that the AddressSanitizer build catches any read past the terminator.
#include "server/base/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

namespace {

using Units = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

// A heap copy of the bytes plus a terminator, exactly that large.
std::unique_ptr<char[]> HeapText(const Bytes& bytes)
{
    // An empty vector still gives a block of one byte, so the empty case is a valid empty string
    // and not a null pointer.
    auto text = std::make_unique<char[]>(bytes.size() + 1);
    for (size_t i = 0; i < bytes.size(); ++i)
        text[i] = static_cast<char>(bytes[i]);
    text[bytes.size()] = 0;
    return text;
}

// A heap copy of the units plus a 0 unit, exactly that large.
std::unique_ptr<uint16_t[]> HeapUnits(const Units& units)
{
    auto text = std::make_unique<uint16_t[]>(units.size() + 1);
    for (size_t i = 0; i < units.size(); ++i)
        text[i] = units[i];
    text[units.size()] = 0;
    return text;
}

// Takes a count instead of looking for a terminator, so byte 0 can be compared like the others.
// With n = 0 it gives an empty vector without reading. The view as uint8_t keeps bytes from 0x80
// up positive where char is signed.
Bytes BytesOf(const char* text, size_t n)
{
    return Bytes(reinterpret_cast<const uint8_t*>(text), reinterpret_cast<const uint8_t*>(text) + n);
}

// Labels failures: malformed bytes may not print, so {0xC3, 0xA9} is shown as "C3 A9 ".
std::string Hex(const Bytes& bytes)
{
    std::string s;
    // Two digits, the space and the terminator fill the four bytes exactly.
    char b[4];
    for (uint8_t x : bytes) {
        std::snprintf(b, sizeof b, "%02X ", x);
        s += b;
    }
    return s;
}

// "aé😀" and its 16-bit form.
const char kMixed[] = "a\xC3\xA9\xF0\x9F\x98\x80";

}  // namespace

// A non-zero check turns surrogates into error codes and leaves the buffer alone; with 0 they are
// encoded like other units, so 0xD83D becomes ED A0 BD. The result is otherwise the number of
// bytes.
TEST(Utf8, UnicodeCharToUTF8CharEncodesOneUnit)
{
    struct Case {
        uint16_t unit;
        int check;
        int rc;
        Bytes bytes;
    };
    // The rows sit on both sides of each change: 0x7F/0x80 and 0x7FF/0x800 for the length, then
    // both ends of the two surrogate ranges and 0xE000 just after them. 0x7FF has 11 bits: the top
    // five give 0xC0 | 0x1F = 0xDF, the low six 0x80 | 0x3F = 0xBF.
    const Case cases[] = {
        {0x0041, 0, 1, {0x41}},
        {0x007F, 1, 1, {0x7F}},
        {0x0080, 0, 2, {0xC2, 0x80}},
        {0x07FF, 1, 2, {0xDF, 0xBF}},
        {0x0800, 0, 3, {0xE0, 0xA0, 0x80}},
        {0xFFFF, 1, 3, {0xEF, 0xBF, 0xBF}},
        {0xD83D, 0, 3, {0xED, 0xA0, 0xBD}},  // without the check a surrogate is an ordinary unit
        {0xD800, 1, UTF8_HIGH_SURROGATE, {}},
        {0xDBFF, 1, UTF8_HIGH_SURROGATE, {}},
        {0xDC00, 1, UTF8_LOW_SURROGATE, {}},
        {0xDFFF, 1, UTF8_LOW_SURROGATE, {}},
        {0xE000, 1, 3, {0xEE, 0x80, 0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        char out[8];
        // No expected byte is 0x55, so a position that still holds it was not written.
        std::memset(out, 0x55, sizeof out);
        EXPECT_EQ(UnicodeCharToUTF8Char(c.unit, out, c.check), c.rc);
        // For a refused surrogate the expected bytes are empty: this line compares nothing, and
        // the next one proves that out[0] was left untouched.
        EXPECT_EQ(BytesOf(out, c.bytes.size()), c.bytes);
        EXPECT_EQ(static_cast<uint8_t>(out[c.bytes.size()]), 0x55);  // nothing more written
        // A null buffer must give the same result, so a caller can ask for the length first.
        EXPECT_EQ(UnicodeCharToUTF8Char(c.unit, nullptr, c.check), c.rc);
    }
}

// Covers the older, longer form of UTF-8, which carries up to 31 bits in six bytes. A value with
// bit 31 set does not fit, and the result is 0 with nothing written.
TEST(Utf8, UCS4CharToUTF8CharEncodesUpToSixBytes)
{
    struct Case {
        uint32_t cp;
        int rc;
        Bytes bytes;
    };
    // Each length appears with its smallest and largest value. 0x1F600 splits into 0, 0x1F, 0x18
    // and 0 (3 + 6 + 6 + 6 bits), which gives F0 9F 98 80.
    const Case cases[] = {
        {0x0, 1, {0x00}},
        {0x7F, 1, {0x7F}},
        {0x80, 2, {0xC2, 0x80}},
        {0x7FF, 2, {0xDF, 0xBF}},
        {0x800, 3, {0xE0, 0xA0, 0x80}},
        {0xFFFF, 3, {0xEF, 0xBF, 0xBF}},
        {0x10000, 4, {0xF0, 0x90, 0x80, 0x80}},
        {0x1F600, 4, {0xF0, 0x9F, 0x98, 0x80}},
        {0x1FFFFF, 4, {0xF7, 0xBF, 0xBF, 0xBF}},
        {0x200000, 5, {0xF8, 0x88, 0x80, 0x80, 0x80}},
        {0x3FFFFFF, 5, {0xFB, 0xBF, 0xBF, 0xBF, 0xBF}},
        {0x4000000, 6, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}},
        {0x7FFFFFFF, 6, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
        {0x80000000, 0, {}},
        {0xFFFFFFFF, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        // Six bytes at most, plus at least one filler byte for the check behind them.
        char out[8];
        std::memset(out, 0x55, sizeof out);
        EXPECT_EQ(UCS4CharToUTF8Char(c.cp, out), c.rc);
        EXPECT_EQ(BytesOf(out, c.bytes.size()), c.bytes);
        // Also shows that no terminator is added: for code point 0 the result is 1, the single
        // byte is 0x00 and the next one remains 0x55.
        EXPECT_EQ(static_cast<uint8_t>(out[c.bytes.size()]), 0x55);
        EXPECT_EQ(UCS4CharToUTF8Char(c.cp, nullptr), c.rc);
    }
}

// The result tells how far to advance in bytes, not how many units were written: a 4-byte
// character returns 4 but writes two units. The UTF8_LEN_SKIP codes stand in place of a length
// where the caller has to do the skipping.
TEST(Utf8, UTF8CharToUnicodeCharDecodesByLeadByte)
{
    struct Case {
        Bytes in;
        int code;
        Units units;
    };
    // F0 9F 98 80 is 0x1F600; less 0x10000 that leaves 0xF600, whose top ten bits 0x3D give 0xD83D
    // and low ten bits 0x200 give 0xDE00. F4 8F BF BF is the last value a surrogate pair can hold,
    // hence the "?" from 0xF5 on.
    const Case cases[] = {
        {{0x41}, 1, {0x41}},
        {{0x00}, 1, {0x00}},
        {{0xC3, 0xA9}, 2, {0xE9}},
        {{0xDF, 0xBF}, 2, {0x7FF}},
        {{0x80, 0x80}, 2, {0x0000}},  // a stray continuation byte is read as a 2-byte lead
        {{0xE2, 0x82, 0xAC}, 3, {0x20AC}},
        {{0xEF, 0xBF, 0xBF}, 3, {0xFFFF}},
        {{0xF0, 0x9F, 0x98, 0x80}, 4, {0xD83D, 0xDE00}},
        {{0xF0, 0x90, 0x80, 0x80}, 4, {0xD800, 0xDC00}},
        {{0xF4, 0x8F, 0xBF, 0xBF}, 4, {0xDBFF, 0xDFFF}},
        {{0xF5, 0x80, 0x80, 0x80}, UTF8_LEN_SKIP4, {'?'}},
        {{0xF7, 0xBF, 0xBF, 0xBF}, UTF8_LEN_SKIP4, {'?'}},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, 5, {'?'}},
        {{0xFB, 0xBF, 0xBF, 0xBF, 0xBF}, 5, {'?'}},
        {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, 6, {'?'}},
        {{0xFD, 0x80}, UTF8_LEN_SKIPCONT, {'?'}},
        {{0xFE}, UTF8_LEN_SKIPCONT, {'?'}},
        {{0xFF, 0x41}, UTF8_LEN_SKIPCONT, {'?'}},
        // Cut short by the terminator: "?" and the bytes before the terminator.
        {{0xC3}, 1, {'?'}},
        {{0xE2, 0x82}, 2, {'?'}},
        {{0xE2}, 1, {'?'}},
        {{0xF0, 0x9F, 0x98}, 3, {'?'}},
        {{0xF0}, 1, {'?'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.in));
        auto text = HeapText(c.in);
        // Two units are the most one character yields; the third is there to show that nothing is
        // written behind them.
        uint16_t out[3] = {0x5555, 0x5555, 0x5555};
        EXPECT_EQ(UTF8CharToUnicodeChar(text.get(), out), c.code);
        EXPECT_EQ(Units(out, out + c.units.size()), c.units);
        EXPECT_EQ(out[c.units.size()], 0x5555);
        EXPECT_EQ(UTF8CharToUnicodeChar(text.get(), nullptr), c.code);
    }
}

// A high and a low half next to each other become one 4-byte character, whichever comes first. A
// half without a partner is encoded alone in three bytes and is not refused.
TEST(Utf8, UnicodeToUTF8JoinsSurrogatePairsInEitherOrder)
{
    struct Case {
        Units in;
        Bytes out;
    };
    // In {0xD83D, 0xD83D, 0xDE00} the first unit is followed by another high half, so it stands
    // alone and the second one takes the low half. In {0xD83D, 0xDE00, 0xDE00} the pair is used up
    // first and the last unit is left over.
    const Case cases[] = {
        {{}, {}},
        {{0xD83D, 0xDE00}, {0xF0, 0x9F, 0x98, 0x80}},
        {{0xDE00, 0xD83D}, {0xF0, 0x9F, 0x98, 0x80}},
        {{0xD83D}, {0xED, 0xA0, 0xBD}},
        {{0xDE00}, {0xED, 0xB8, 0x80}},
        {{0xDE00, 'A'}, {0xED, 0xB8, 0x80, 0x41}},
        {{0xD83D, 0xD83D, 0xDE00}, {0xED, 0xA0, 0xBD, 0xF0, 0x9F, 0x98, 0x80}},
        {{0xD83D, 0xDE00, 0xDE00}, {0xF0, 0x9F, 0x98, 0x80, 0xED, 0xB8, 0x80}},
        {{0xDBFF, 0xDFFF}, {0xF4, 0x8F, 0xBF, 0xBF}},
        {{'A', 0xE9, 0x20AC, 0x7FF}, {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xDF, 0xBF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        auto in = HeapUnits(c.in);
        // The filler makes the terminator check meaningful: the 0 behind the text can only come
        // from the conversion.
        std::vector<char> out(c.out.size() + 4, 0x55);
        EXPECT_EQ(UnicodeToUTF8(in.get(), out.data()), c.out.size());
        EXPECT_EQ(BytesOf(out.data(), c.out.size()), c.out);
        EXPECT_EQ(out[c.out.size()], 0);
        // The size counts the terminator and the conversion's result does not, so they differ by
        // one.
        EXPECT_EQ(UnicodeToUTF8Size(in.get()), c.out.size() + 1);
    }
}

TEST(Utf8, UnicodeToUTF8OfNullIsEmpty)
{
    char out[2] = {0x55, 0x55};
    EXPECT_EQ(UnicodeToUTF8(nullptr, out), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(UnicodeToUTF8Size(nullptr), 1u);
    const uint16_t text[] = {'A', 0};
    // A null output gives 0 even for the text "A", so this call cannot be used to measure;
    // UnicodeToUTF8Size is there for that.
    EXPECT_EQ(UnicodeToUTF8(text, nullptr), 0u);
}

// The size routine and the conversion must step over malformed bytes in the same way, because
// callers allocate by the first and write by the second.
TEST(Utf8, UTF8ToUnicodeReplacesWhatItCannotDecode)
{
    struct Case {
        Bytes in;
        Units out;
    };
    // 0xFE before C3 A9 skips nothing, since C3 is no continuation byte, and the é survives. 0xF6
    // takes 41 42 43 with it, so decoding resumes at 0x44, "D".
    const Case cases[] = {
        {{}, {}},
        {{0x41, 0x42}, {'A', 'B'}},
        {{0xF0, 0x9F, 0x98, 0x80}, {0xD83D, 0xDE00}},
        {{0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, {'a', 0xE9, 0x20AC}},
        {{0xFF, 0x41}, {'?', 'A'}},
        {{0xFF, 0x80, 0xBF, 0x41}, {'?', 'A'}},  // 0xFD-0xFF skip the continuation bytes after them
        {{0xFE, 0xC3, 0xA9}, {'?', 0xE9}},
        {{0xF5, 0x80, 0x80, 0x80, 0x41}, {'?', 'A'}},
        {{0xF6, 0x41, 0x42, 0x43, 0x44}, {'?', 'D'}},  // the 4 bytes are skipped whatever they hold
        {{0xF8, 0x80, 0x80, 0x80, 0x80, 0x41}, {'?', 'A'}},
        {{0xFC, 0x80, 0x80, 0x80, 0x80, 0x80, 0x41}, {'?', 'A'}},
        {{0x80, 0x80, 0x41}, {0x0000, 'A'}},
        // Cut short by the terminator: "?" and the end.
        {{0x41, 0xC3}, {'A', '?'}},
        {{0x41, 0xE2, 0x82}, {'A', '?'}},
        {{0xF0, 0x9F}, {'?'}},
        {{0xF0, 0x9F, 0x98}, {'?'}},
        {{0xF5, 0x80}, {'?'}},
        {{0xF9, 0x80, 0x80}, {'?'}},
        {{0xFC}, {'?'}},
        {{0xFD}, {'?'}},
        {{0xFF, 0x80}, {'?'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.in));
        auto in = HeapText(c.in);
        const size_t size = UTF8ToUnicodeSize(in.get());
        EXPECT_EQ(size, c.out.size() + 1);
        auto out = std::make_unique<uint16_t[]>(size);  // exactly as large as the size asks
        // The returned length has to be used, not a search for the first 0 unit: 80 80 41 yields a
        // 0 unit in the middle of the text, followed by "A".
        EXPECT_EQ(UTF8ToUnicode(in.get(), out.get()), c.out.size());
        EXPECT_EQ(Units(out.get(), out.get() + c.out.size()), c.out);
        EXPECT_EQ(out[c.out.size()], 0);
    }
}

TEST(Utf8, UTF8ToUnicodeOfNullIsEmpty)
{
    uint16_t out[2] = {0x5555, 0x5555};
    EXPECT_EQ(UTF8ToUnicode(nullptr, out), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(UTF8ToUnicodeSize(nullptr), 1u);
    EXPECT_EQ(UTF8ToUnicode("A", nullptr), 0u);
}

// Holds for paired surrogates in high-low order only. The reversed pair DE00 D83D would be encoded
// as the same four bytes and come back as D83D DE00, so no such text is listed.
TEST(Utf8, ConversionsRoundTrip)
{
    const Units texts[] = {
        {'a', 'b', 'c'},
        {0xE9, 0x20AC, 0xFFFD, 0x7FF, 0x800},
        {0xD83D, 0xDE00, 'x', 0xDBFF, 0xDFFF},
        {0xD800, 0xDC00},
    };
    for (const auto& units : texts) {
        SCOPED_TRACE(::testing::PrintToString(units));
        auto in = HeapUnits(units);
        std::vector<char> utf8(UnicodeToUTF8Size(in.get()));
        UnicodeToUTF8(in.get(), utf8.data());
        std::vector<uint16_t> back(UTF8ToUnicodeSize(utf8.data()));
        EXPECT_EQ(UTF8ToUnicode(utf8.data(), back.data()), units.size());
        // The buffer was sized with the terminator, which is dropped before comparing.
        EXPECT_EQ(Units(back.begin(), back.end() - 1), units);
    }
}

// Counts characters, not 16-bit units: F0 9F 98 80 is 1 here though it converts to two units. A
// malformed sequence counts as one together with the bytes skipped after it, so FF 80 80 41 is 2.
TEST(Utf8, CountsCharacters)
{
    struct Case {
        Bytes in;
        size_t chars;
    };
    const Case cases[] = {
        {{}, 0},
        {{'a', 'b', 'c'}, 3},
        {{0x61, 0xC3, 0xA9}, 2},
        {{0xF0, 0x9F, 0x98, 0x80}, 1},
        {{0x61, 0xF0, 0x9F, 0x98, 0x80, 0x62}, 3},
        {{0xFF, 0x80, 0x80, 0x41}, 2},
        {{0x41, 0xC3}, 2},
        {{0xF5, 0x80}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.in));
        auto in = HeapText(c.in);
        EXPECT_EQ(UTF8GetNumberOfUnicodeChars(in.get()), c.chars);
    }
    EXPECT_EQ(UTF8GetNumberOfUnicodeChars(nullptr), 0u);
}

// A count of 0 means no limit; otherwise at most that many characters are compared. A text that
// ends first sorts first, and null sorts before the empty text.
TEST(Utf8, StrCmpIgnoresCaseAndSortsFirstTextFirstAsPositive)
{
    struct Case {
        const char* a;
        const char* b;
        uint16_t count;
        int expected;
    };
    // With count 2, "ab" and "abc" are equal because the difference lies behind the limit; with
    // count 3, "abc" against "ab" meets the end of the shorter one and gives -1. The "[" rows fix
    // the direction of the folding: in lower case "a" (0x61) would sort after "[" (0x5B) and the
    // sign would flip.
    const Case cases[] = {
        // Z sorts after K: the first name sorts last, so -1 (the sign is the reverse of the C library's).
        {"Zodoriz", "KESTREL", 0, -1},
        {"KESTREL", "Zodoriz", 0, 1},
        {"a", "b", 0, 1},
        {"b", "a", 0, -1},
        {"ab", "abc", 2, 0},
        {"ab", "abc", 0, 1},
        {"abc", "ab", 0, -1},
        {"abc", "ab", 3, -1},
        {"ABC", "abc", 0, 0},
        {"cn=Admin,o=Org", "CN=ADMIN,O=ORG", 0, 0},
        {"abcX", "abcY", 3, 0},
        {"abcX", "abcY", 4, 1},
        {"", "", 0, 0},
        {"", "a", 0, 1},
        {"a", "", 0, -1},
        {nullptr, nullptr, 0, 0},
        {nullptr, "", 0, 1},
        {"", nullptr, 0, -1},
        {"[", "a", 0, -1},  // compared upper-cased: "A" (0x41) sorts before "[" (0x5B)
        {"[", "A", 0, -1},
        {"\xC3\xA9", "\xC3\xA9", 0, 0},
        {"a\xF0\x9F\x98\x80", "A\xF0\x9F\x98\x80", 0, 0},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", 0, 1},  // 4-byte sequences compare by their raw bytes
        {"\xF0\x9F\x98\x81", "\xF0\x9F\x98\x80", 0, -1},
        {"z", "\xF0\x9F\x98\x80", 0, 1},
        {"\xE2\x82\xAC", "a", 0, -1},
    };
    for (const auto& c : cases) {
        // A std::string must not be built from a null pointer, so null is replaced by a label.
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " | " + (c.b ? c.b : "(null)"));
        EXPECT_EQ(UTF8StrCmp(c.a, c.b, c.count), c.expected);
    }
}

TEST(Utf8, StrCmpFoldsWithTheCLibrarysWideUpperCase)
{
    // Which letters beyond ASCII fold is the C library's (and its locale's) business: follow towupper.
    struct Case {
        const char* a;
        // The unit that the text before it decodes to, needed to ask towupper for the expected
        // result.
        uint16_t ua;
        const char* b;
        uint16_t ub;
    };
    const Case cases[] = {
        {"\xC3\xA9", 0xE9, "\xC3\x89", 0xC9},    // é É
        {"\xD0\xB0", 0x430, "\xD0\x90", 0x410},  // а А
        {"\xCE\xB1", 0x3B1, "\xCE\x91", 0x391},  // α Α
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ua);
        const auto xa = static_cast<uint16_t>(std::towupper(c.ua));
        const auto xb = static_cast<uint16_t>(std::towupper(c.ub));
        // If the locale folds é (0xE9) to 0xC9 both sides are equal and 0 is expected. If it
        // leaves é alone, 0xE9 is the greater one and -1 is expected, by the reversed sign.
        const int expected = xa == xb ? 0 : (xa < xb ? 1 : -1);
        EXPECT_EQ(UTF8StrCmp(c.a, c.b, 0), expected);
        EXPECT_EQ(UTF8StrCmp(c.b, c.a, 0), -expected);
    }
}

TEST(Utf8, CompareKeysAreEqualExactlyWhenStrCmpFindsTheTextsEqual)
{
    // Letters in both cases, an over-long "A", characters beyond 16 bits, cut-short and malformed sequences.
    const char* texts[] = {
        "", "a", "A", "ab", "AB", "a\xC3\xA9", "A\xC3\x89", "\xC1\x81", "\xC0\x80", "[", "{", "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", "a\xF0\x9F\x98\x80", "A\xF0\x9F\x98\x80", "\xF0\x9F", "\xC3",
        "\xE2\x82", "\xFF", "\xFF\xFF", "\x80", "\xBF\xBF", "\xF8\x80\x80\x80\x80", "\xFC\x80", "a\xFF", "A\xFF",
        "\xFF" "a", "\xF5\x80\x80\x80" "a", "\xF5\x80\x80\x80" "A",
    };
    // Runs over every ordered pair, each text with itself included, so both directions are
    // covered: equal texts must share a key, and different texts must not.
    for (const char* a : texts) {
        for (const char* b : texts) {
            SCOPED_TRACE(std::string(a) + " | " + b);
            EXPECT_EQ(UTF8CompareKey(a) == UTF8CompareKey(b), UTF8StrCmp(a, b, 0) == 0);
        }
    }
    // Keys do not tell null from the empty text, although UTF8StrCmp does order null before it.
    EXPECT_EQ(UTF8CompareKey(nullptr), UTF8CompareKey(""));
}

// The position is the place just behind the wanted character, and the result is the number of
// bytes stepped back.
TEST(Utf8, GetPrevStepsBackOneCharacter)
{
    struct Case {
        size_t position;
        int rc;
        Units units;
    };
    // In kMixed "a" is byte 0, é bytes 1 and 2, the emoji bytes 3 to 6, and the terminator is byte
    // 7. At position 0 there is nothing before, so the result is 0 and a 0 unit is written.
    const Case cases[] = {
        {7, 4, {0xD83D, 0xDE00}},
        {3, 2, {0xE9}},
        {1, 1, {'a'}},
        {0, 0, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        uint16_t out[3] = {0x5555, 0x5555, 0x5555};
        EXPECT_EQ(GetPrevUTF8CharAsUnicodeChar(kMixed, kMixed + c.position, out), c.rc);
        EXPECT_EQ(Units(out, out + c.units.size()), c.units);
    }
    uint16_t out[3] = {0, 0, 0};
    EXPECT_EQ(GetPrevUTF8CharAsUnicodeChar(kMixed, nullptr, out), 4);  // null: from the terminator
    EXPECT_EQ(out[0], 0xD83D);
}

TEST(Utf8, GetPrevReportsOnlyContinuationBytes)
{
    struct Case {
        Bytes in;
        int rc;
    };
    // The step back passes over continuation bytes until another byte is found. In 61 80 80 that
    // is the "a", three bytes back, even though "a" needs no continuation. If the start of the
    // text comes first, the error code is returned.
    const Case cases[] = {
        {{0x80}, UTF8_PREV_ONLY_CONTINUATION},
        {{0x80, 0xBF, 0x98}, UTF8_PREV_ONLY_CONTINUATION},
        {{0xE2, 0x82}, 2},  // a cut-short lead before the position: stepped over, decoded as "?"
        {{0x61, 0x80, 0x80}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.in));
        auto in = HeapText(c.in);
        uint16_t out[2] = {0, 0};
        EXPECT_EQ(GetPrevUTF8CharAsUnicodeChar(in.get(), nullptr, out), c.rc);
        // The output may be null when only the distance is wanted.
        EXPECT_EQ(GetPrevUTF8CharAsUnicodeChar(in.get(), nullptr, nullptr), c.rc);
    }
}

// Compares from the last character backwards. Unlike UTF8StrCmp it tells only equal (0) from
// different (1) in these cases: "o=Org" against "o=Org2" gives 1 although "G" sorts after "2", and
// null against "a" gives 1 in both orders.
TEST(Utf8, ReverseStrCmpComparesEndings)
{
    struct Case {
        const char* a;
        const char* b;
        uint16_t count;
        int expected;
    };
    // The count is in characters from the end: of "abcX" and "zzcX" the last two agree, and the
    // third compares "b" with "z". The emoji counts as one, so a limit of 1 stops before x and y.
    // An empty text is an ending of any text, while null is not.
    const Case cases[] = {
        {"abc", "abc", 0, 0},
        {"abc", "ABC", 0, 0},
        {"ABC", "xabc", 0, 0},  // the shorter text is used up: its whole text is an ending of the other
        {"cn=Bob,o=Org", "o=ORG", 0, 0},
        {"abc", "abd", 0, 1},
        {"o=Org", "o=Org2", 0, 1},
        {"abcX", "zzcX", 2, 0},
        {"abcX", "zzcX", 3, 1},
        {"", "abc", 0, 0},
        {"x\xF0\x9F\x98\x80", "y\xF0\x9F\x98\x80", 1, 0},
        {"x\xF0\x9F\x98\x80", "y\xF0\x9F\x98\x80", 2, 1},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9", 0, 0},
        {nullptr, nullptr, 0, 0},
        {nullptr, "a", 0, 1},
        {"a", nullptr, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " | " + (c.b ? c.b : "(null)"));
        EXPECT_EQ(UTF8ReverseStrCmp(c.a, c.b, c.count), c.expected);
    }
}

// The result is a yes or no, not a position. An empty or null part is never found, so callers
// cannot treat "" as matching everything.
TEST(Utf8, FindSubStringIgnoresCase)
{
    struct Case {
        const char* text;
        const char* part;
        int expected;
    };
    // "abcabd" with "abd" needs a fresh start after the partial match "ab" at the front. Literals
    // are split after an escape such as \x80 because a following "b" or "B" would be read as
    // another hex digit.
    const Case cases[] = {
        {"Hello World", "WORLD", 1},
        {"Hello", "hello", 1},
        {"Hello", "lo", 1},
        {"Hello", "H", 1},
        {"Hello", "lx", 0},
        {"Hi", "Hello", 0},
        {"abcabd", "abd", 1},
        {"ab", "b", 1},
        {"a\xC3\xA9\xF0\x9F\x98\x80"
         "b",
         "\xF0\x9F\x98\x80"
         "B",
         1},
        {"a\xC3\xA9"
         "b",
         "\xC3\xA9"
         "B",
         1},
        {"abc", "", 0},
        {"abc", nullptr, 0},
        {nullptr, "a", 0},
        {"", "a", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " | " + (c.part ? c.part : "(null)"));
        EXPECT_EQ(UTF8FindSubString(c.text, c.part), c.expected);
    }
}

// Every routine on malformed text stops at its terminator (run under AddressSanitizer too).
TEST(Utf8, MalformedTextIsNeverReadPastItsTerminator)
{
    // No entry is empty, which the search of a text in itself below relies on.
    const Bytes cases[] = {
        {0xC3},
        {0x41, 0xE2, 0x82},
        {0xF0, 0x9F, 0x98},
        {0xF4},
        {0xF5, 0x80, 0x80},
        {0xF7},
        {0xF8, 0x80, 0x80, 0x80},
        {0xFB},
        {0xFC, 0x80, 0x80, 0x80, 0x80},
        {0xFC},
        {0xFD},
        {0xFE, 0x80},
        {0xFF},
        {0xFF, 0xFF, 0xFF},
        {0x80},
        {0xBF, 0xBF},
        {0x41, 0xFF, 0xC3},
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(Hex(bytes));
        auto text = HeapText(bytes);
        const char* t = text.get();

        const size_t size = UTF8ToUnicodeSize(t);
        auto units = std::make_unique<uint16_t[]>(size);
        EXPECT_EQ(UTF8ToUnicode(t, units.get()), size - 1);
        // Each counted character uses up at least one byte, so the count cannot exceed the length.
        EXPECT_LE(UTF8GetNumberOfUnicodeChars(t), bytes.size());

        EXPECT_EQ(UTF8StrCmp(t, t, 0), 0);
        // Swapping the arguments must negate the result for malformed text too, or sorting by it
        // would be inconsistent.
        EXPECT_EQ(UTF8StrCmp(t, "A", 0), -UTF8StrCmp("A", t, 0));
        EXPECT_EQ(UTF8ReverseStrCmp(t, t, 0), 0);
        EXPECT_EQ(UTF8FindSubString(t, t), 1);
        // The results of these two searches do not matter; they run so that malformed bytes are
        // read both as the part and as the text.
        UTF8FindSubString("xx", t);
        UTF8FindSubString(t, "?");

        // Decoding starts at each byte, also in the middle of a sequence, and stepping back starts
        // behind each byte, the last time at the terminator.
        for (size_t i = 0; i < bytes.size(); ++i) {
            uint16_t out[2];
            UTF8CharToUnicodeChar(t + i, out);
            GetPrevUTF8CharAsUnicodeChar(t, t + i + 1, out);
        }
        uint16_t out[2];
        GetPrevUTF8CharAsUnicodeChar(t, nullptr, out);
    }
}

TEST(Utf8, StrictDecodingRefusesWhatIsNotWellFormed)
{
    using namespace std::string_view_literals;
    // The length comes from the view and not from a terminator. A refusal is length 0, and
    // codePoint has no meaning in those rows.
    struct Case {
        std::string_view text;
        size_t length;
        uint32_t codePoint;
    };
    // The sv suffix keeps the byte 0 in "\0x", which a plain pointer would take for the end. C0 AF
    // and E0 80 AF both spell 0x2F in more bytes than it needs, ED A0 80 would be 0xD800, and F4
    // 90 80 80 would be 0x110000, one past the limit.
    const Case cases[] = {
        {"a"sv, 1, 'a'},
        {"\0x"sv, 1, 0},  // a byte 0 is a character, not an end
        {"\xC3\xA9"sv, 2, 0xE9},
        {"\xE2\x82\xAC"sv, 3, 0x20AC},
        {"\xF0\x9F\x98\x80"sv, 4, 0x1F600},
        {"\xF4\x8F\xBF\xBF"sv, 4, 0x10FFFF},
        {""sv, 0, 0},
        {"\x80"sv, 0, 0},              // stray continuation byte
        {"\xC3"sv, 0, 0},              // cut short
        {"\xC3x"sv, 0, 0},             // continuation missing
        {"\xC0\xAF"sv, 0, 0},          // overlong "/"
        {"\xE0\x80\xAF"sv, 0, 0},      // overlong
        {"\xED\xA0\x80"sv, 0, 0},      // surrogate
        {"\xF4\x90\x80\x80"sv, 0, 0},  // above 0x10FFFF
        {"\xF8\x88\x80\x80\x80"sv, 0, 0},
        {"\xFF"sv, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        // Starts at a value no row expects, so the row for code point 0 passes only if the decoder
        // really wrote it.
        uint32_t codePoint = 0xFFFFFFFF;
        EXPECT_EQ(UTF8DecodeStrict(c.text, &codePoint), c.length);
        if (c.length != 0) {
            EXPECT_EQ(codePoint, c.codePoint);
        }
    }
    // The empty text is well formed although UTF8DecodeStrict returns 0 for it, so a 0 from the
    // decoder means an error only while text is left.
    EXPECT_TRUE(UTF8IsWellFormed(""sv));
    EXPECT_TRUE(UTF8IsWellFormed("caf\xC3\xA9 \xE2\x82\xAC"sv));
    // 0xE9 is é in Latin-1, but in UTF-8 it leads a 3-byte sequence, and nothing follows it here.
    EXPECT_FALSE(UTF8IsWellFormed("caf\xE9"sv));
    EXPECT_FALSE(UTF8IsWellFormed("ok\xE2\x82"sv));
}
