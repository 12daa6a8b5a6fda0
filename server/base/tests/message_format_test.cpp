// Message formatter: conversions, argument numbering, conditionals, word pairs, time arguments, buffer
// limits and malformed texts.
#include "server/base/message_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/base/language.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/tests/date_test_util.h"

namespace {

// Message numbers of the fixture's table; slot 0 holds the text under test.
enum : uint16_t {
    // The values index `table_`, so their order must match the list in `SetUp`. `kTableEnd` is the
    // index of the closing null pointer and serves as a number without a message.
    kUnderTest = 0,
    kEnabled,
    kDisabled,
    kTrue,
    kFalse,
    kOn,
    kOff,
    kYes,
    kNo,
    kActive,
    kInactive,
    kUp,
    kDown,
    kLogLevel,
    kTimePattern,
    kNamePattern,
    kDecember,
    kAm,
    kPm,
    kTableEnd,
};

// Gives each test a fresh language module over `table_`. The module reads the pointer array
// itself, which is why `Format` can swap slot 0 after creation and see the new text. Resizing
// `table_` after `SetUp` would move the array away from the module.
class MessageFormat : public ::testing::Test {
  protected:
    void SetUp() override
    {
        table_ = {"",
                  "Enabled",
                  "Disabled",
                  "True",
                  "False",
                  "On",
                  "Off",
                  "Yes",
                  "No",
                  "Active",
                  "Inactive",
                  "Up",
                  "Down",
                  "Verbose",
                  "%2-%1-5 %7:9:%&",
                  "%3 4, 8:9 0",
                  "Dec;short December",
                  "am",
                  "pm",
                  nullptr};
        // Catches a text or enum value added on one side only. It compares counts, so two swapped
        // texts would still pass here.
        ASSERT_EQ(table_.size(), kTableEnd + 1u);
        ASSERT_EQ(ZdpLangCreate("en", 0, 0, 0, 0, 0, &lang_, table_.data()), 0);
        // Message numbers in pairs, the word for non-zero first and the word for zero second. The
        // order of the pairs differs from the enum, so pass them by name.
        ASSERT_EQ(ZdpLangSetFormatOptions(lang_, kTrue, kFalse, kOn, kOff, kYes, kNo, kEnabled, kDisabled,
                                          kActive, kInactive, kUp, kDown),
                  0);
        // Month slots count from zero, so December is at offset 11. The formatted times with names
        // all fall in December, in the afternoon, so the other slots can stay 0.
        uint16_t names[KTRD_NAME_COUNT] = {};
        names[KTRD_NAME_SHORT_MONTH + 11] = kDecember;
        names[KTRD_NAME_AM] = kAm;
        names[KTRD_NAME_PM] = kPm;
        ASSERT_EQ(ZdpLangLoadNames(lang_, names), 0);
    }
    void TearDown() override { EXPECT_EQ(ZdpLangDestroy(&lang_), 0); }

    // Formats `text` with the arguments; rc_ and length_ receive the result and the reported length.
    template <class... A>
    std::string Format(const char* text, A... args)
    {
        // Stores the pointer, not a copy: `text` has to live until the call below returns.
        table_[kUnderTest] = text;
        char out[400];
        // The filler holds no zero byte, so the terminator found by `strlen` must come from the
        // formatter. Likewise 999 cannot be a length in a 400-byte buffer, so a length that was
        // not written fails the comparison.
        std::memset(out, 'x', sizeof out);
        length_ = 999;
        rc_ = ZdpLangFormatMessage(lang_, out, sizeof out, kUnderTest, &length_, args...);
        EXPECT_EQ(length_, std::strlen(out));
        return out;
    }

    std::vector<const char*> table_;
    MM_VOID lang_ = nullptr;
    RESULT rc_ = 0;
    size_t length_ = 0;
};

// Shows where a conversion narrows or drops its argument. `%d` takes the low 16 bits, so 0x10005
// prints as 5, while `%D` prints 70000 whole. Width 14 pads with zeros, but width 15 makes the
// placeholder print nothing, still with result 0.
TEST_F(MessageFormat, NumberConversions)
{
    // Three numbers are passed for every row, and those the text does not name are ignored.
    struct Case {
        const char* text;
        unsigned a, b, c;
        const char* expected;
    };
    // Numbering: in "%d %d3 %d" the explicit 3 does not move the implicit count, so the last `%d`
    // takes argument 2 and the result is "1 3 2". In "%d1 [%d3]" argument 2 is not named, so
    // taking stops after 7 and `%d3` prints nothing. A conditional tests its own argument and may
    // print another: "%?d2[x=%d1]" with 5 and 1 gives "x=5". Message numbers without a text, such
    // as 9999, print as empty.
    const Case cases[] = {
        {"%r1", 0x8F01, 0, 0, "[0x8F01]"},
        {"%r1", 0x12345, 0, 0, "[0x12345]"},
        {"%r1", 0x12, 0, 0, "[0x0012]"},
        {"%X1", 31, 0, 0, "0000001F"},
        {"%10X1", 31, 0, 0, "000000001F"},
        {"%x1 %6x2", 0x1F, 0x12345, 0, "001F 002345"},
        {"%d1 %u2 %D3", 0x10005, 65535, 70000, "5 65535 70000"},
        {"%5d1|%-5D2|%14u3", 42, 7, 1, "00042|00007|00000000000001"},
        {"[%15d1][%15X2][%15x3]", 1, 2, 3, "[][][]"},
        {"[%3b1][%-3b2]", 1, 0, 0, "[  1][0  ]"},
        {"%b1%b2 %c3", 5, 0, 'A', "10 A"},
        {"[%c1]", 0, 0, 0, "[]"},
        {"[%W1%w2%g3]", 1, 2, 3, "[]"},
        {"[%-9r1]", 1, 0, 0, "[[0x0001] ]"},
        {"[%#4d1]", 1, 0, 0, "[0001]"},
        // Argument numbers: explicit, implicit, reordered, and a gap that stops the taking.
        {"%d2 %d1", 1, 2, 0, "2 1"},
        {"%d %d3 %d", 1, 2, 3, "1 3 2"},
        {"%d1 [%d3]", 7, 8, 9, "7 []"},
        // Literal percent signs.
        {"100%% %z 50%", 0, 0, 0, "100% z 50%"},
        {"a]b", 0, 0, 0, "a]b"},
        // Conditionals.
        {"%?b1[on]off", 1, 0, 0, "onoff"},
        {"%?b1[on]off", 0, 0, 0, "off"},
        {"(%?d2[x=%d1])", 5, 1, 0, "(x=5)"},
        {"(%?d2[x=%d1])", 5, 0, 0, "()"},
        // Word pairs and messages.
        {"Client Download: %Be1", 1, 0, 0, "Client Download: Enabled"},
        {"Client Download: %Be1", 0, 0, 0, "Client Download: Disabled"},
        {"%Bt1 %Bo2 %By3", 1, 0, 1, "True Off Yes"},
        {"%Ba1 %Bu2", 0, 1, 0, "Inactive Up"},
        {"Log Level: %e1", 0, 0, 0, "Log Level: "},
        {"Log Level: %e1", kLogLevel, 0, 0, "Log Level: Verbose"},
        {"Log Level: %e1", 9999, 0, 0, "Log Level: "},
        {"[%10Be1][%-9e2]", 1, kOn, 0, "[   Enabled][On       ]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Format(c.text, c.a, c.b, c.c), c.expected);
        EXPECT_EQ(rc_, 0);
    }
}

TEST_F(MessageFormat, TextConversions)
{
    // Longer than a text argument may be: the formatter keeps 140 of the 200 characters and still
    // reports success.
    const std::string longText(200, 'L');
    struct Case {
        const char* text;
        const char* a;
        const char* b;
        std::string expected;
    };
    // Width is a minimum, so "abcd" with width 2 stays whole. A null text prints as empty and
    // counts as false in a conditional.
    const Case cases[] = {
        {"MTP: %s: File %p2 already processed", "A", "x.dat", "MTP: A: File x.dat already processed"},
        {"%s2 then %s1", "a", "b", "b then a"},
        {"[%5s1][%-5s2]", "ab", "cd", "[   ab][cd   ]"},
        {"[%2s1]", "abcd", "", "[abcd]"},
        {"[%s1]", longText.c_str(), "", "[" + std::string(140, 'L') + "]"},
        {"[%s1][%s2]", nullptr, "b", "[][b]"},
        {"%?s1[has a]%?s2[has b]", nullptr, "b", "has b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Format(c.text, c.a, c.b), c.expected);
        EXPECT_EQ(rc_, 0);
    }
}

TEST_F(MessageFormat, HandleTextIsCopiedFromTheBlock)
{
    MM_VOID block = nullptr;
    // Six bytes hold "hello" and its terminator. The block is unlocked before formatting, so the
    // formatter receives a handle and not an address.
    auto* data = static_cast<char*>(KtrmmAllocLocked(6, &block));
    ASSERT_NE(data, nullptr);
    std::memcpy(data, "hello", 6);
    KtrmmUnlock(block);
    EXPECT_EQ(Format("<%hs1> <%5hp2>", block, block), "<hello> <hello>");
    // A block without a terminator is read only as far as its size.
    MM_VOID raw = nullptr;
    // Exactly three bytes and no terminator, so the end of the text has to come from the block's
    // size.
    auto* bytes = static_cast<char*>(KtrmmAllocLocked(3, &raw));
    std::memcpy(bytes, "abc", 3);
    KtrmmUnlock(raw);
    EXPECT_EQ(Format("<%hs1>", raw), "<abc>");
    // The typed null lets the template deduce `MM_VOID` instead of `std::nullptr_t`.
    EXPECT_EQ(Format("<%hs1>", MM_VOID{nullptr}), "<>");
    // Formatting leaves the blocks with the caller, who still has to free them.
    KtrmmFree(block);
    KtrmmFree(raw);
}

TEST_F(MessageFormat, TimeArguments)
{
    ZDP_TIME_ARG when{};
    ASSERT_EQ(ZdpLangSetTimeArg(&when, kTimePattern,
                                static_cast<uint32_t>(date_test::RefSecs(2026, 12, 15, 14, 3, 27))),
              0);
    // In the pattern "%2-%1-5 %7:9:%&" a digit stands for a field with or without "%": the bare 5
    // gives 26 and the bare 9 gives 03.
    EXPECT_EQ(Format("At %t1.", &when), "At 12-15-26 14:03:27.");
    // The pattern's names come from the module's calendar names.
    ZDP_TIME_ARG named = when;
    named.patternMessage = kNamePattern;
    EXPECT_EQ(Format("%t1", &named), "Dec 2026, 2:03 pm");
    EXPECT_EQ(Format("[%t1]", static_cast<ZDP_TIME_ARG*>(nullptr)), "[]");
    // Time 0 means now, and the current time is written back.
    ZDP_TIME_ARG now{};
    ASSERT_EQ(ZdpLangSetTimeArg(&now, kTimePattern, 0), 0);
    // Read ahead of the `Format` call, so a time written back by that call cannot be smaller; a
    // field left at 0 would fail.
    uint32_t before = 0;
    KtrdateGetGMT(&before);
    // "12-15-26 14:03:27" has 8 + 1 + 8 = 17 characters, and the size holds for any moment because
    // each field has two digits.
    EXPECT_EQ(Format("%t1", &now).size(), 17u);
    EXPECT_GE(now.seconds, before);
    EXPECT_EQ(ZdpLangSetTimeArg(nullptr, 1, 1), ZDPLANG_ERR_NULL_OUTPUT);
}

TEST_F(MessageFormat, OutputIsCutOneByteBeforeTheEnd)
{
    // The full result would have 18 characters. Ten bytes keep nine of them plus the terminator,
    // and the length reports the nine written, not the 18 wanted. Cutting for a small buffer is no
    // error.
    table_[kUnderTest] = "0123456789abcdef %d1";
    char out[10];
    size_t length = 0;
    EXPECT_EQ(ZdpLangFormatMessage(lang_, out, sizeof out, kUnderTest, &length, 5u), 0);
    EXPECT_STREQ(out, "012345678");
    EXPECT_EQ(length, 9u);
    char one[1];
    EXPECT_EQ(ZdpLangFormatMessage(lang_, one, sizeof one, kUnderTest, &length, 5u), 0);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(length, 0u);
}

// Errors in the text itself, unlike a small output buffer, give a result code and an empty output.
// `Format` passes just two numbers here, even to nine `%s`, so the text must be refused before any
// argument is used as a pointer.
TEST_F(MessageFormat, FailuresEmptyTheOutput)
{
    // One character more than the 399 accepted further down.
    const std::string tooLong(400, 'a');
    struct Case {
        std::string text;
        RESULT rc;
    };
    const Case cases[] = {
        {"%s%s%s%s%s%s%s%s%s", ZDPLANG_ERR_TOO_MANY_ARGS},
        {"%d1%d2%d3%d4%d5%d6%d7%d8 %b", ZDPLANG_ERR_TOO_MANY_ARGS},
        {"word %Bz1", ZDPLANG_ERR_BAD_PLACEHOLDER},
        {"%B", ZDPLANG_ERR_BAD_PLACEHOLDER},
        {"%?d1 no bracket", ZDPLANG_ERR_BAD_PLACEHOLDER},
        {"%5 wide", ZDPLANG_ERR_BAD_PLACEHOLDER},
        {"%h", ZDPLANG_ERR_BAD_PLACEHOLDER},
        {"%-", ZDPLANG_ERR_BAD_PLACEHOLDER},
        {tooLong, ZDPLANG_ERR_CUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Format(c.text.c_str(), 1u, 2u), "");
        EXPECT_EQ(rc_, c.rc);
        EXPECT_EQ(length_, 0u);
    }
    // Eight placeholders are allowed; 399 characters are too.
    EXPECT_EQ(Format("%d%d%d%d%d%d%d%d", 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u), "12345678");
    EXPECT_EQ(rc_, 0);
    const std::string longest(399, 'a');
    EXPECT_EQ(Format(longest.c_str()), longest);

    char out[16];
    size_t length = 7;
    // `kTableEnd` lands on the closing null pointer. The length starts at 7 to show that a failure
    // resets it.
    EXPECT_EQ(ZdpLangFormatMessage(lang_, out, sizeof out, kTableEnd, &length), ZDPLANG_ERR_NO_MESSAGE);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(ZdpLangFormatMessage(nullptr, out, sizeof out, 1, nullptr), ZDPLANG_ERR_NO_MODULE);
    EXPECT_EQ(ZdpLangFormatMessage(lang_, nullptr, sizeof out, 1, nullptr), ZDPLANG_ERR_NULL_OUTPUT);
    EXPECT_EQ(ZdpLangFormatMessage(lang_, out, 0, 1, nullptr), ZDPLANG_ERR_NULL_OUTPUT);
}

// Does without the fixture because each row needs a module with its own language code, which
// decides whether 0x82 starts a two-byte character.
TEST(MessageFormatDoubleByte, TrailBytesAreNeverPlaceholders)
{
    // In Japanese the bytes 0x82 0x25 form one character; in English 0x25 is "%".
    const char* table[] = {"\x82%d1 %d1", nullptr};
    struct Case {
        const char* code;
        const char* expected;
    };
    // For "ja" the first "%" belongs to the character before it, so "%d1" stays as text and just
    // the second one becomes 7. The "en" text is split in two literals because "\x827" would be
    // read as one hex escape.
    const Case cases[] = {{"ja", "\x82%d1 7"},
                          {"en",
                           "\x82"
                           "7 7"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        MM_VOID lang = nullptr;
        ASSERT_EQ(ZdpLangCreate(c.code, 0, 0, 0, 0, 0, &lang, table), 0);
        char out[32];
        EXPECT_EQ(ZdpLangFormatMessage(lang, out, sizeof out, 0, nullptr, 7u), 0);
        EXPECT_STREQ(out, c.expected);
        ZdpLangDestroy(&lang);
    }
}

}  // namespace
