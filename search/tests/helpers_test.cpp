// The engine's memory, decimal, UTF-16 string and character-set helpers.
#include "search/base/char_sets.h"
#include "search/base/decimal.h"
#include "search/base/memory.h"
#include "search/base/wide_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A UTF-16 copy of an ASCII text, terminated.
std::u16string U(const char* text)
{
    // Each byte is widened on its own, so the result is right for ASCII only: a UTF-8 sequence of
    // two bytes would become two units and not one character.
    return std::u16string(text, text + std::strlen(text));
}
// Hands out the string's own buffer, not a copy. The pointer holds only while `s` lives and is not
// resized, so callers keep the string in a named variable.
unsigned short* W(std::u16string& s)
{
    return reinterpret_cast<unsigned short*>(s.data());
}

}  // namespace

TEST(KsMemory, AllocReallocAndCalloc)
{
    void* handle = nullptr;
    auto* p = static_cast<char*>(dmeMemAlloc(&handle, 8));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(handle, p);
    std::memcpy(p, "abcdefgh", 8);
    // The third argument is the new size and the fourth the old one. Only the smaller of the two
    // may be compared afterwards: 4 bytes here, and again 4 after growing to 16.
    auto* q = static_cast<char*>(dmeMemReAlloc(&handle, p, 4, 8));  // shrinks: keeps the first 4
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(handle, q);
    EXPECT_EQ(std::memcmp(q, "abcd", 4), 0);
    q = static_cast<char*>(dmeMemReAlloc(&handle, q, 16, 4));  // grows: copies the 4 it had
    EXPECT_EQ(std::memcmp(q, "abcd", 4), 0);
    dmeMemDealloc(handle, q);

    // The handle starts out holding its own address, a value that no allocation could return, so a
    // write through it would show.
    void* untouched = &handle;
    auto* zeros = static_cast<unsigned char*>(dme_xHugeCalloc(&untouched, 32));
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(untouched, &handle);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(zeros[i], 0);
    dme_xHugeFree(zeros);
}

TEST(KsDecimal, BoundedDigitsOnly)
{
    struct Case {
        const char* text;
        int length;
        int result;
        unsigned value;  // when result is 1
    };
    // Reading stops at the first non-digit, at the length or at the terminator, whichever comes
    // first: "123" with length 2 gives 12, and "" with length 5 ends at once. Without a leading
    // digit the result is 0, so signs and blanks are refused. 4294967296 is 2^32, which leaves 0
    // in 32 bits.
    const Case cases[] = {
        {"12a", 3, 1, 12},
        {"a12", 3, 0, 0},
        {"123", 2, 1, 12},
        {"", 5, 0, 0},
        {"-5", 2, 0, 0},
        {" 5", 2, 0, 0},
        {"7", 0, 0, 0},
        {"4294967296", 10, 1, 0},  // wraps
        {"4294967295", 10, 1, 4294967295u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto* text = reinterpret_cast<unsigned char*>(const_cast<char*>(c.text));
        // The starting values are ones that no row expects as a number, so a parser that writes
        // its output despite failing is caught.
        int asInt = -7;
        ULONG asLong = 99;
        ULONG wide = 99;
        std::u16string utf16 = U(c.text);
        EXPECT_EQ(dmeatoi(text, &asInt, c.length), c.result);
        EXPECT_EQ(dmeatol(text, &asLong, static_cast<unsigned>(c.length)), c.result);
        EXPECT_EQ(ks_wtol(W(utf16), &wide, c.length), c.result);
        if (c.result == 1) {
            // 4294967295 is stored in the int as -1; the cast back to unsigned makes it comparable
            // with the table.
            EXPECT_EQ(static_cast<unsigned>(asInt), c.value);
            EXPECT_EQ(asLong, c.value);
            EXPECT_EQ(wide, c.value);
        } else {
            EXPECT_EQ(asInt, -7);  // untouched
            EXPECT_EQ(asLong, 99u);
            EXPECT_EQ(wide, 99u);
        }
    }
}

TEST(KsWideString, CompareCopyAndFold)
{
    std::u16string abc = U("ABC"), abd = U("abd"), ab = U("ab"), empty = U("");
    EXPECT_EQ(ks_wcsnicmp(W(abc), W(abd), 2), 0);
    EXPECT_LT(ks_wcsnicmp(W(abc), W(abd), 3), 0);
    EXPECT_EQ(ks_wcsnicmp(W(abc), W(abd), 0), 0);
    EXPECT_LT(ks_wcscmp(W(abc), W(abd)), 0);  // 'A' below 'a'
    EXPECT_EQ(ks_wcscmp(W(ab), W(ab)), 0);
    EXPECT_GT(ks_wcscmp(W(abd), W(ab)), 0);  // longer after its prefix
    EXPECT_EQ(ks_wcsncmp(W(abd), W(ab), 2), 0);
    // The strings differ in their first unit, so equality shows that a negative count compares
    // nothing.
    EXPECT_EQ(ks_wcsncmp(W(abc), W(abd), -1), 0);
    // Taken as a signed 16-bit value 0xFFFF would be -1 and sort below 'A'.
    std::u16string high = u"\xFFFF";
    EXPECT_GT(ks_wcscmp(W(high), W(abc)), 0);  // units compare unsigned

    EXPECT_EQ(ks_wcslen(W(abc)), 3u);
    EXPECT_EQ(ks_wcslen(nullptr), 0u);

    // The filler is not zero, so the string read back below ends after "abd" only if the copy
    // wrote the terminator itself.
    unsigned short buffer[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(ks_wcscpy(buffer, W(abd)), buffer);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"abd");
    ks_wcscpy(buffer, nullptr);
    EXPECT_EQ(buffer[0], 0);

    std::u16string mixed = U("aZ9-q");
    unsigned short out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    // Five units fit into eight, so a terminator follows them; the comparison needs it to find the
    // end.
    ks_wtoupper(W(mixed), out, 8);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"AZ9-Q");
    ks_wtolower(W(mixed), out, 8);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"az9-q");
    unsigned short cut[3] = {7, 7, 7};
    ks_wtoupper(W(mixed), cut, 2);  // all n units used: no terminator
    EXPECT_EQ(cut[0], 'A');
    EXPECT_EQ(cut[1], 'Z');
    EXPECT_EQ(cut[2], 7);
}

TEST(KsCharSets, WordCharacterRanges)
{
    struct Case {
        int set;
        int code;
        int word;
    };
    // Rows are {set, code, expected}. Several sit on both sides of a range's edge: in set 1, code
    // 22 is out and 23 in, 233 is in and 234 out.
    const Case cases[] = {
        {1, 22, 0},   {1, 23, 1},   {1, 233, 1},  {1, 234, 0}, {2, 50, 0},  {8, 69, 1},
        {8, 70, 0},   {9, 26, 1},   {10, 199, 1}, {11, 4, 0},  {11, 62, 1}, {12, 0, 0},
        {13, 254, 1}, {14, 255, 0}, {15, 1, 0},   {0, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsWordChar(c.set, c.code), c.word) << c.set << "/" << c.code;
    int code = 42;
    EXPECT_EQ(ConvertExtCharTo60(1, &code), 0);
    EXPECT_EQ(code, 42);
}
