// BufferToCRC against the standard CRC-32 check values (started at 0xFFFFFFFF, inverted after).
#include "search/io/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

unsigned StandardCrc(const char* text, unsigned length)
{
    return ~BufferToCRC(reinterpret_cast<const unsigned char*>(text), length, 0xFFFFFFFFu);
}

}  // namespace

TEST(KsCrc32, KnownVectors)
{
    struct Case {
        const char* text;
        unsigned crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StandardCrc(c.text, static_cast<unsigned>(std::strlen(c.text))), c.crc);
    }
}

TEST(KsCrc32, RunsInPiecesAndUsesASixteenBitLength)
{
    const auto* digits = reinterpret_cast<const unsigned char*>("123456789");
    EXPECT_EQ(~BufferToCRC(digits + 4, 5, BufferToCRC(digits, 4, 0xFFFFFFFFu)), 0xCBF43926u);
    // No inversion inside: a start value of 0 over zero bytes stays 0.
    const std::vector<unsigned char> zeros(70000, 0);
    EXPECT_EQ(BufferToCRC(zeros.data(), 16, 0), 0u);
    EXPECT_EQ(BufferToCRC(zeros.data(), 65536, 631), 631u);  // processes no byte
    EXPECT_EQ(BufferToCRC(digits, 65536 + 9, 0xFFFFFFFFu), ~0xCBF43926u);
}
