// The byte cursor: signed reads, the end marker, and the searches without backtracking.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/aa/store/buff_parser.h"

namespace {

// The parser reads the caller's bytes in place, as the PointerAt check below shows, so the text
// must outlive it. Pass a named string, not a temporary.
CBuffParser Over(const std::string& text)
{
    return CBuffParser(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

TEST(BuffParser, FindStringTable)
{
    // pos is the absolute offset of the match or -1, and cursor is where the parser stands
    // afterwards: behind a match, or back at the start position after a miss. In "<conv time=" the
    // match at 6 is 4 bytes long, so the cursor ends at 10.
    struct Case { std::string text; uint32_t from; const char* s; int32_t pos; uint32_t cursor; };
    const Case cases[] = {
        {"<conv time=", 0, "time", 6, 10},
        {"tim", 0, "time", -1, 0},
        {"xx tim", 2, "time", -1, 2},
        {"aaab", 0, "aab", -1, 0},  // no backtracking into a failed partial match
        {"aab", 0, "aab", 0, 3},
        {"a&b&c", 2, "&", 3, 4},
        {std::string("ti\xFFtime"), 0, "time", -1, 0},  // 0xFF reads as the end
        {"<conv", 0, "", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.s);
        auto p = Over(c.text);
        p.SetPos(c.from);
        EXPECT_EQ(p.FindString(c.s, static_cast<uint32_t>(std::strlen(c.s))), c.pos);
        EXPECT_EQ(p.GetPos(), c.cursor);
    }
}

TEST(BuffParser, FindCharAndWhitespace)
{
    // Offsets: the quotes are at 2 and 4, the blanks run from 5 to 8, the carriage return is at 9.
    // A successful FindChar leaves the cursor one behind the hit, a miss leaves it alone.
    std::string text = "a=\"x\" \t\n\f\rb";
    auto p = Over(text);
    p.SetPos(2);
    EXPECT_EQ(p.FindChar('"'), 2);  // the byte under the cursor counts
    EXPECT_EQ(p.GetPos(), 3u);
    EXPECT_EQ(p.FindChar('"'), 4);
    EXPECT_EQ(p.SkipWhitespace(), 9);  // stops on the carriage return
    EXPECT_EQ(p.FindChar('z'), -1);
    EXPECT_EQ(p.GetPos(), 9u);
}

TEST(BuffParser, SignedReadsAndBounds)
{
    // Bytes are read as signed: 0xE9 is 233 - 256 = -23, and 0xFF becomes -1, the same value that
    // marks the end. A caller cannot tell the two apart by the value alone.
    std::string text = "\xE9\xFFz";
    auto p = Over(text);
    EXPECT_EQ(p.Peek(1), -1);  // 0xFF
    EXPECT_EQ(p.Peek(2), 'z');
    // Peek counts from the cursor and does not move it. Offsets before the first byte or past the
    // last give -1.
    EXPECT_EQ(p.Peek(0), -1);
    EXPECT_EQ(p.Peek(-1), -1);
    EXPECT_EQ(p.Peek(3), -1);
    EXPECT_EQ(p.NextChar(), -23);
    EXPECT_EQ(p.Peek(-1), -23);
    EXPECT_EQ(p.NextChar(), -1);
    EXPECT_EQ(p.NextChar(), 'z');
    EXPECT_EQ(p.NextChar(), -1);
    EXPECT_EQ(p.GetPos(), 3u);
    // The size itself is already outside: valid positions for SetPos are 0 to 2 here.
    EXPECT_EQ(p.SetPos(3), 3);  // outside: unchanged
    EXPECT_EQ(p.SetPos(1), 1);
    EXPECT_EQ(p.ToEnd(), 2);
    EXPECT_EQ(p.PointerAt(2), reinterpret_cast<const uint8_t*>(text.data()) + 2);
    EXPECT_EQ(p.PointerAt(3), nullptr);
    EXPECT_EQ(p.Rewind(), 0);

    // A null buffer counts as empty whatever length comes with it, so no read touches the pointer.
    CBuffParser empty(nullptr, 5);
    EXPECT_EQ(empty.GetSize(), 0u);
    EXPECT_EQ(empty.ToEnd(), 0);
    EXPECT_EQ(empty.NextChar(), -1);
    EXPECT_EQ(empty.FindChar('a'), -1);
}

TEST(BuffParser, FindNoCaseTable)
{
    // An offset of -1 stands for a null result. A null argument, an empty search text and a text
    // longer than the string all give null.
    struct Case { const char* string; const char* text; int offset; };
    const Case cases[] = {
        {"/var/STORE/0001ABCD.MAF", ".maf", 19}, {"abc", "ABC", 0}, {"aaab", "aab", -1},
        {"abc", "", -1}, {nullptr, "a", -1}, {"abc", nullptr, -1}, {"ab", "abc", -1},
    };
    for (const auto& c : cases) {
        const char* at = FindNoCase(c.string, c.text);
        EXPECT_EQ(at ? static_cast<int>(at - c.string) : -1, c.offset) << (c.string ? c.string : "(null)");
    }
}

}  // namespace
