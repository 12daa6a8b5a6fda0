// GUID and its text form.
#include "server/base/guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

// Parts 4 and 5 are already 16 bits wide here, so a wider value would be cut by the call itself,
// before GuidSetParts sees it.
Guid Make(uint32_t p1, uint32_t p2, uint32_t p3, uint16_t p4, uint16_t p5)
{
    Guid g{};
    GuidSetParts(&g, p1, p2, p3, p4, p5);
    return g;
}

std::string Text(const Guid& g)
{
    // ToString writes exactly GUID_TEXT_LENGTH characters and no terminator. The extra byte is set
    // to 0 below, because the conversion to std::string on return needs a terminated text.
    char text[GUID_TEXT_LENGTH + 1];
    g.ToString(text);
    text[GUID_TEXT_LENGTH] = 0;
    return text;
}

bool SameParts(const Guid& a, const Guid& b)
{
    // Compares through the accessors, so the result does not rest on GuidEqual, which has checks
    // of its own.
    return a.GetPart1() == b.GetPart1() && a.GetPart2() == b.GetPart2() && a.GetPart3() == b.GetPart3() &&
           a.GetPart4() == b.GetPart4() && a.GetPart5() == b.GetPart5();
}

}  // namespace

TEST(Guid, TextWritesEachPartInMemoryOrder)
{
    struct Case {
        Guid guid;
        const char* text;
    };
    // Each part is printed byte by byte from its lowest byte up: 0x7F000001 lies in memory as 01
    // 00 00 7F and gives "0100007F", and the 16-bit 0x0C38 gives "380C".
    const Case cases[] = {
        {Make(0x00000001, 0x0000000A, 0x7F000001, 0x0C38, 0), "[01000000-0A000000-0100007F-380C-0000]"},
        {Make(0x12345678, 0x9ABCDEF0, 0x0F1E2D3C, 0xABCD, 0x1234), "[78563412-F0DEBC9A-3C2D1E0F-CDAB-3412]"},
        {Make(0, 0, 0, 0, 0), "[00000000-00000000-00000000-0000-0000]"},
        {Make(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFFFF), "[FFFFFFFF-FFFFFFFF-FFFFFFFF-FFFF-FFFF]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char text[48];
        // The text takes positions 0 to 37. With the whole buffer set to 'Z' first, a terminator
        // or any other byte written at position 38 would show.
        std::memset(text, 'Z', sizeof text);
        c.guid.ToString(text);
        EXPECT_EQ(std::string(text, GUID_TEXT_LENGTH), c.text);
        EXPECT_EQ(text[GUID_TEXT_LENGTH], 'Z');  // no terminator written
    }
}

TEST(Guid, PartsAreHeldLittleEndianInSixteenBytes)
{
    // Copies the object itself, so the check also covers the layout: parts 1 to 3 take bytes 0 to
    // 11, part 4 bytes 12 and 13, part 5 bytes 14 and 15, with no padding between them.
    const Guid g = Make(0x12345678, 0x9ABCDEF0, 0x0F1E2D3C, 0xABCD, 0x1234);
    uint8_t bytes[16];
    std::memcpy(bytes, &g, sizeof bytes);
    const uint8_t expected[16] = {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A,
                                  0x3C, 0x2D, 0x1E, 0x0F, 0xCD, 0xAB, 0x34, 0x12};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
}

TEST(Guid, ParsingReadsTheTextBack)
{
    struct Case {
        const char* text;
        Guid guid;
    };
    const Case cases[] = {
        {"[01000000-0A000000-0100007F-380C-0000]", Make(1, 0xA, 0x7F000001, 0x0C38, 0)},
        {"[01000000-0a000000-0100007f-380c-0000]", Make(1, 0xA, 0x7F000001, 0x0C38, 0)},  // lower case
        {"[78563412-f0DEbc9A-3C2D1E0F-cdAB-3412]", Make(0x12345678, 0x9ABCDEF0, 0x0F1E2D3C, 0xABCD, 0x1234)},
        // The characters at positions 0, 9, 18, 27, 32 and 37 are not looked at.
        {"X01000000x0A000000:0100007F 380C_0000?", Make(1, 0xA, 0x7F000001, 0x0C38, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No expected GUID has a 9 in any part, so a part that parsing failed to write would show
        // in the comparison.
        Guid g = Make(9, 9, 9, 9, 9);
        EXPECT_EQ(GuidFromString(c.text, &g), 1);
        EXPECT_TRUE(SameParts(g, c.guid)) << Text(g);
    }
}

TEST(Guid, FormattingAndParsingRoundTrip)
{
    // The fixed seed gives the same numbers on each run. The order in which the arguments of Make
    // are evaluated is left to the compiler, so a number may land in another part, but the round
    // trip must hold for any values.
    std::mt19937 random(1105);
    for (int i = 0; i < 500; ++i) {
        const Guid g = Make(random(), random(), random(), static_cast<uint16_t>(random()),
                            static_cast<uint16_t>(random()));
        const std::string text = Text(g);
        SCOPED_TRACE(text);
        Guid back{};
        ASSERT_EQ(GuidFromString(text.c_str(), &back), 1);
        // Both directions are checked: parsing gives back the same GUID, and formatting that GUID
        // gives back the same text.
        EXPECT_EQ(GuidEqual(&g, &back), 1);
        EXPECT_EQ(Text(back), text);
    }
}

// A digit position holding something else gives 0 and leaves the GUID as it was; a text that ends early
// is not read past its terminator (the texts sit in heap blocks of exactly their size).
TEST(Guid, ParsingRefusesNonHexadecimalCharacters)
{
    const std::string good = "[01000000-0A000000-0100007F-380C-0000]";
    struct Case {
        std::string text;
    };
    std::vector<Case> cases;
    // The first and last digit of each group, and position 2 inside the first. The groups lie at 1
    // to 8, 10 to 17, 19 to 26, 28 to 31 and 33 to 36.
    for (int position : {1, 2, 8, 10, 17, 19, 26, 28, 31, 33, 36}) {
        for (char bad : {'G', 'g', ' ', '-', 'x'}) {
            std::string t = good;
            t[static_cast<size_t>(position)] = bad;
            cases.push_back({t});
        }
    }
    // Lengths 0 to 36. Length 37 is left out because it drops only the closing bracket, a position
    // the parser does not look at, so that text would be accepted.
    for (size_t length = 0; length < good.size() - 1; ++length)
        cases.push_back({good.substr(0, length)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A std::string may have spare room behind its terminator, which could hide a read past
        // the end from a memory checker.
        auto text = std::make_unique<char[]>(c.text.size() + 1);
        std::memcpy(text.get(), c.text.c_str(), c.text.size() + 1);
        Guid g = Make(5, 6, 7, 8, 9);
        EXPECT_EQ(GuidFromString(text.get(), &g), 0);
        EXPECT_TRUE(SameParts(g, Make(5, 6, 7, 8, 9)));
    }
}

TEST(Guid, ConferenceMatchIgnoresPartFive)
{
    struct Case {
        Guid a;
        Guid b;
        int match;
        int equal;
    };
    // ConfGuidMatch compares parts 1 to 4 and GuidEqual all five, so the rows that differ only in
    // part 5 match without being equal.
    const Case cases[] = {
        {Make(1, 2, 3, 4, 5), Make(1, 2, 3, 4, 5), 1, 1},
        {Make(1, 2, 3, 4, 5), Make(1, 2, 3, 4, 6), 1, 0},
        {Make(1, 2, 3, 4, 0), Make(1, 2, 3, 4, 0xFFFF), 1, 0},
        {Make(1, 2, 3, 4, 5), Make(1, 2, 3, 5, 5), 0, 0},
        {Make(1, 2, 3, 4, 5), Make(1, 2, 4, 4, 5), 0, 0},
        {Make(1, 2, 3, 4, 5), Make(2, 2, 3, 4, 5), 0, 0},
        {Make(0x100, 2, 3, 4, 5), Make(0x1, 2, 3, 4, 5), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Text(c.a) + " " + Text(c.b));
        EXPECT_EQ(ConfGuidMatch(&c.a, &c.b), c.match);
        // Asked in both orders, since neither comparison may depend on which GUID comes first.
        EXPECT_EQ(ConfGuidMatch(&c.b, &c.a), c.match);
        EXPECT_EQ(GuidEqual(&c.a, &c.b), c.equal);
        EXPECT_EQ(GuidEqual(&c.b, &c.a), c.equal);
    }
}

TEST(Guid, AccessorsGetAndSetParts)
{
    Guid g{};
    g.SetPart1(0x11111111);
    g.SetPart2(0x22222222);
    g.SetPart3(0x33333333);
    g.SetPart4(0x12345);  // parts 4 and 5 take the low 16 bits
    g.SetPart5(0xABCDE);
    EXPECT_EQ(g.GetPart1(), 0x11111111u);
    EXPECT_EQ(g.GetPart2(), 0x22222222u);
    EXPECT_EQ(g.GetPart3(), 0x33333333u);
    EXPECT_EQ(g.GetPart4(), 0x2345);
    EXPECT_EQ(g.GetPart5(), 0xBCDE);

    uint32_t p1 = 0, p2 = 0, p3 = 0;
    uint16_t p4 = 0, p5 = 0;
    g.GetParts(&p1, &p2, &p3, &p4, &p5);
    EXPECT_EQ(p1, 0x11111111u);
    EXPECT_EQ(p2, 0x22222222u);
    EXPECT_EQ(p3, 0x33333333u);
    EXPECT_EQ(p4, 0x2345);
    EXPECT_EQ(p5, 0xBCDE);
    // There is no check after this call: it passes by returning, as a write through a null pointer
    // would normally end the test program.
    g.GetParts(nullptr, &p2, nullptr, nullptr, &p5);  // null out-values are skipped

    // Called directly rather than through Make, so that the wide values reach GuidSetParts and are
    // cut there: 0x10004 becomes 4 and 0x20005 becomes 5.
    GuidSetParts(&g, 1, 2, 3, 0x10004, 0x20005);
    EXPECT_TRUE(SameParts(g, Make(1, 2, 3, 4, 5)));
}

TEST(Guid, FormatPartWritesOnlyItsPositions)
{
    struct Case {
        int part;
        uint32_t value;
        int at;
        const char* digits;
    };
    // The third value is the position of the part's first digit in the whole text. The functions
    // are given the start of the text, not the place of the part.
    const Case cases[] = {
        {1, 0x12345678, 1, "78563412"}, {2, 0x0000000A, 10, "0A000000"}, {3, 0x7F000001, 19, "0100007F"},
        {4, 0x0C38, 28, "380C"},        {5, 0xBEEF, 33, "EFBE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        char text[40];
        std::memset(text, '.', sizeof text);
        switch (c.part) {
            case 1:
                GuidFormatPart1(text, c.value);
                break;
            case 2:
                GuidFormatPart2(text, c.value);
                break;
            case 3:
                GuidFormatPart3(text, c.value);
                break;
            case 4:
                GuidFormatPart4(text, static_cast<uint16_t>(c.value));
                break;
            case 5:
                GuidFormatPart5(text, static_cast<uint16_t>(c.value));
                break;
        }
        // All 40 characters are compared, so a separator, a terminator or a neighbouring digit
        // written by mistake would replace a dot and fail the test.
        std::string expected(40, '.');
        expected.replace(static_cast<size_t>(c.at), std::strlen(c.digits), c.digits);
        EXPECT_EQ(std::string(text, 40), expected);
    }
}
