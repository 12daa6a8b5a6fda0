/*
 * Checks the engine's text helpers against small tables: conversion between UTF-16 and UTF-8,
 * comparison without case, and the text form of a conference identity. Wide text is converted to
 * bytes and those bytes back again, with the size functions checked against both results.
 * Conversions return a length without the terminator, while the size functions count it.
 */
#include "engine/text/qp_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Hex(const std::string& bytes)
{
    std::string out;
    // Two digits, a space and the terminator fill the four bytes exactly.
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

TEST(EngineText, WideToUtf8AndBack)
{
    struct Case {
        std::vector<uint16_t> wide;
        const char* utf8Hex;
        std::vector<uint16_t> back;  // the UTF-16 form read back from the bytes
    };
    const Case cases[] = {
        {{0xD83D, 0xDE00}, "F0 9F 98 80 ", {0xD83D, 0xDE00}},   // U+1F600
        {{0xDE00, 0xD83D}, "F0 9F 98 80 ", {0xD83D, 0xDE00}},   // reversed pair, paired
        {{0xD800}, "ED A0 80 ", {0xD800}},                       // lone surrogate: three bytes
        {{0x41, 0xE9, 0x20AC}, "41 C3 A9 E2 82 AC ", {0x41, 0xE9, 0x20AC}},
        {{}, "", {}},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> wide = c.wide;
        wide.push_back(0);
        SCOPED_TRACE(c.utf8Hex);
        char out[32] = {};
        const size_t n = QPExportUnicodeToUTF8(wide.data(), out);
        EXPECT_EQ(Hex(std::string(out, n)), c.utf8Hex);
        EXPECT_EQ(QPUtf8SizeOfWide(wide.data()), n + 1);
        uint16_t back[16] = {};
        const size_t units = QPExportUTF8ToUnicode(out, back);
        EXPECT_EQ(std::vector<uint16_t>(back, back + units), c.back);
        EXPECT_EQ(QPWideSizeOfUtf8(out), units + 1);
        EXPECT_EQ(QPWideLength(back), units);
    }
    // Starting from 'x' shows that a null input still writes an empty string.
    char out[4] = {'x'};
    EXPECT_EQ(QPExportUnicodeToUTF8(nullptr, out), 0u);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(QPUtf8SizeOfWide(nullptr), 1u);
}

TEST(EngineText, BadLeadBytesBecomeQuestionMarks)
{
    struct Case {
        const char* utf8;
        std::vector<uint16_t> wide;
    };
    // A bad lead byte and the continuation bytes after it become a single question mark, and
    // reading goes on at the next letter.
    const Case cases[] = {
        {"\xFD\x80\x80" "A", {'?', 'A'}},
        {"\xF5\x80\x80\x80" "B", {'?', 'B'}},
        {"\xF8\x80\x80\x80\x80" "C", {'?', 'C'}},
        {"\xFC\x80\x80\x80\x80\x80" "D", {'?', 'D'}},
    };
    for (const Case& c : cases) {
        uint16_t out[16] = {};
        const size_t n = QPExportUTF8ToUnicode(c.utf8, out);
        EXPECT_EQ(std::vector<uint16_t>(out, out + n), c.wide) << Hex(c.utf8);
    }
}

TEST(EngineText, CompareWithoutCaseAndWithALimit)
{
    struct Case {
        const char* a;
        const char* b;
        uint32_t limit;
        int result;
    };
    // The sign is the reverse of strcmp: "abX" before "ABY" gives 1. Null sorts like the smaller
    // text, and a limit of 0 means no limit. The limit 0x10002 must not be cut to 16 bits, since a
    // limit of 2 would stop before the X and give 0.
    const Case cases[] = {
        {"abc", "ABC", 0, 0},  {"abX", "ABY", 2, 0},  {"abX", "ABY", 3, 1},     {"b", "A", 0, -1},
        {"ab", "abc", 0, 1},   {nullptr, nullptr, 0, 0}, {nullptr, "a", 0, 1}, {"a", nullptr, 0, -1},
        {"abX", "ABY", 0x10002, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QPUtf8Compare(c.a, c.b, c.limit), c.result)
            << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null") << " / " << c.limit;
}

TEST(EngineText, ConferenceIdentityText)
{
    Guid g{};
    auto* bytes = reinterpret_cast<unsigned char*>(&g);
    // Bytes 0 to 15 in memory order make any swapped byte visible in the text.
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    char text[QP_GUID_TEXT_SIZE];
    QPConferenceGuidText(g, text);
    EXPECT_STREQ(text, "[00010203-04050607-08090A0B-0C0D-0E0F]");

    Guid back{};
    ASSERT_EQ(GuidFromString(text, &back), 1);
    EXPECT_EQ(GuidEqual(&g, &back), 1);
    // Text that is not hexadecimal fails and leaves the identity as it was.
    Guid kept = g;
    // The bad digit G ends the first group.
    EXPECT_EQ(GuidFromString("[0001020G-04050607-08090A0B-0C0D-0E0F]", &kept), 0);
    EXPECT_EQ(GuidEqual(&g, &kept), 1);
}

}  // namespace
