// Little-endian numbers, ASCII case-insensitive comparison and URL form encoding.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "server/base/ascii_case.h"
#include "server/base/little_endian.h"
#include "server/base/url_form.h"

namespace {

TEST(LittleEndian, PutAppendAndDecodeAgree)
{
    // Values with zero bytes are built with an explicit length of 4, because a std::string made
    // from a plain literal would stop at the first zero.
    const struct Case {
        uint32_t value;
        std::string bytes;  // as written, least significant byte first
    } cases[] = {
        {0, std::string("\0\0\0\0", 4)},
        {0x01020304, "\x04\x03\x02\x01"},
        {0xFFFFFFFF, "\xFF\xFF\xFF\xFF"},
        {0x80000001, std::string("\x01\0\0\x80", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string appended;
        AppendFixed32(&appended, c.value);
        EXPECT_EQ(appended, c.bytes);
        uint8_t put[4];
        PutFixed32(put, c.value);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(put), 4), c.bytes);
        EXPECT_EQ(DecodeFixed32(c.bytes.data()), c.value);

        // In little-endian order the low half comes first: 0x01020304 is cut to 0x0304 and written
        // as 04 03, the first two bytes of the full encoding.
        const auto low = static_cast<uint16_t>(c.value);
        std::string half;
        AppendFixed16(&half, low);
        EXPECT_EQ(half, c.bytes.substr(0, 2));
        EXPECT_EQ(DecodeFixed16(c.bytes.data()), low);
    }
}

TEST(AsciiCase, OnlyAsciiLettersFold)
{
    // `equal` and `starts` are separate because a prefix match does not need equal lengths: "HOST:
    // x" starts with "host:" without being equal to it, while "ab" is too short to start with
    // "abc".
    const struct Case {
        const char* a;
        const char* b;
        bool equal;
        bool starts;  // a starts with b
    } cases[] = {
        {"Content-Type", "content-type", true, true},
        {"HOST: x", "host:", false, true},
        {"abc", "abd", false, false},
        {"ab", "abc", false, false},
        {"[", "{", false, false},                // 0x5B and 0x7B differ by 0x20 but are no letters
        {"\xC3\x89", "\xC3\xA9", false, false},  // non-ASCII letters are compared as they are
        {"", "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal);
        EXPECT_EQ(StartsWithNoCase(c.a, c.b), c.starts);
    }
}

TEST(UrlForm, EncodesAndDecodesEveryByte)
{
    std::string all;
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    const std::string encoded = UrlFormEncode(all);
    // Other punctuation such as "-", "." and "_" must therefore come out escaped.
    for (char c : encoded)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '%' || c == '+') << int(c);
    // The input holds a space, "+" and "%", so this fails if the encoder gives any two of them the
    // same form.
    EXPECT_EQ(UrlFormDecode(encoded), all);
    // Hexadecimal digits of either case are accepted, 0x4A being "J", and an incomplete escape at
    // the end is kept as written.
    EXPECT_EQ(UrlFormDecode("%4a%4A%4"), "JJ%4");
}

}  // namespace
