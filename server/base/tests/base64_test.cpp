/*
 * Checks the Base64 encoder, its size calculation and the decoder against fixed vectors,
 * exhaustive round trips and malformed text. The caller owns the buffers: a test asks
 * BS64EncodeSize for the text length, adds one byte for the NUL, encodes, and gives the decoder
 * three bytes for each group of four characters. Marker bytes placed in the buffers beforehand
 * show what a call wrote and what it left alone.
 */
#include "server/base/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors)
{
    struct Case {
        const char* data;
        const char* text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF\xBF", "+/+/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto length = static_cast<uint32_t>(std::strlen(c.data));
        // The "#" filling makes the later string comparison fail unless the encoder writes its own
        // NUL; the returned count leaves that NUL out.
        std::string text(BS64EncodeSize(length) + 1, '#');
        EXPECT_EQ(BS64Encode(c.data, length, text.data()), std::strlen(c.text));
        EXPECT_STREQ(text.c_str(), c.text);

        const auto textLength = static_cast<uint32_t>(std::strlen(c.text));
        std::vector<char> out(textLength / 4 * 3, '#');
        // The two length calls differ on padded text: for "Zg==" BS64Decode returns 3, while
        // BS64DecodedLength gives the true length 1.
        EXPECT_EQ(BS64Decode(c.text, textLength, out.data()), textLength / 4 * 3);  // padding counted
        EXPECT_EQ(BS64DecodedLength(c.text, textLength), length);
        EXPECT_EQ(std::string(out.data(), length), c.data);
        for (size_t i = length; i < out.size(); ++i)
            EXPECT_EQ(out[i], '\0');  // padding decodes as zeros
    }
}

TEST(Base64, EncodeSize)
{
    struct Case {
        uint32_t count;
        uint32_t size;
    };
    // 0xBFFFFFFD bytes make 0x3FFFFFFF groups, or 0xFFFFFFFC characters. One byte more needs
    // another group, and the size would reach 2^32, which no longer fits in 32 bits.
    const Case cases[] = {
        {0, 0}, {1, 4}, {3, 4}, {4, 8}, {0xBFFFFFFD, 0xFFFFFFFC}, {0xBFFFFFFE, BS64_MALFORMED}};
    for (const auto& c : cases)
        EXPECT_EQ(BS64EncodeSize(c.count), c.size) << c.count;
}

TEST(Base64, RoundTripsEveryByteValueAndLength)
{
    std::vector<uint8_t> data(256);
    for (int i = 0; i < 256; ++i)
        data[i] = static_cast<uint8_t>(255 - i);
    // At length 0 `out` is empty and its data() may be null, yet decoding must succeed; a null
    // buffer is an error only when there is text to decode.
    for (uint32_t length = 0; length <= 256; ++length) {
        SCOPED_TRACE(length);
        std::string text(BS64EncodeSize(length) + 1, '\0');
        const uint32_t textLength = BS64Encode(data.data(), length, text.data());
        std::vector<uint8_t> out(textLength / 4 * 3);
        ASSERT_NE(BS64Decode(text.data(), textLength, out.data()), BS64_MALFORMED);
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + length, out.begin()));
    }
}

// Refused text writes nothing; the decoders read only the given length (exact-size buffers under the
// address sanitizer).
TEST(Base64, RefusesMalformedText)
{
    const char* const texts[] = {
        "Zg=",  "Zm9vY", "Zm9v Zg==", "Zm9v\nZg==", "Zm9v!g==",       "Z===",
        "====", "=Zm9",  "Zg==Zm9v",  "Zm=v",       "Zm9v\xC3\xA9g=",
    };
    for (const char* source : texts) {
        SCOPED_TRACE(source);
        const std::vector<char> text(source, source + std::strlen(source));  // no terminator
        std::vector<uint8_t> out(text.size() + 3, 0xEE);
        const auto length = static_cast<uint32_t>(text.size());
        EXPECT_EQ(BS64Decode(text.data(), length, out.data()), BS64_MALFORMED);
        EXPECT_EQ(BS64DecodedLength(text.data(), length), BS64_MALFORMED);
        EXPECT_EQ(out, std::vector<uint8_t>(text.size() + 3, 0xEE));
    }
    uint8_t out[3];
    EXPECT_EQ(BS64Decode(nullptr, 4, out), BS64_MALFORMED);
    EXPECT_EQ(BS64Decode("Zm9v", 4, nullptr), BS64_MALFORMED);
}

}  // namespace
