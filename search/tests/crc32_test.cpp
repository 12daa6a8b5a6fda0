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

// Every length and alignment against a bit-at-a-time CRC, so the bytes folded in eight at a time and
// the tail give what one step per byte gives.
TEST(KsCrc32, EveryLengthAndAlignmentMatchesTheBitwiseCrc)
{
    const auto bitwise = [](const unsigned char* data, unsigned length, unsigned crc) {
        for (unsigned i = 0; i < length; ++i) {
            crc ^= data[i];
            for (int k = 0; k < 8; ++k)
                crc = (crc & 1u) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
        return crc;
    };
    std::vector<unsigned char> bytes(300);
    unsigned seed = 12345;
    for (unsigned char& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
    }
    for (const unsigned start : {0u, 631u, 0xFFFFFFFFu})
        for (unsigned offset = 0; offset < 8; ++offset)
            for (unsigned length = 0; length + offset <= 200; ++length)
                ASSERT_EQ(BufferToCRC(bytes.data() + offset, length, start),
                          bitwise(bytes.data() + offset, length, start))
                    << "start " << start << ", offset " << offset << ", length " << length;
}
