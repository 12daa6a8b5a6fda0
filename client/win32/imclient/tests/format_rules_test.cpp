// The formatting toolbar's rules: colour commands, size entries, the "»" menu's choice and states
// (natively and under Wine).
#include "client/win32/imclient/format_rules.h"

#include <gtest/gtest.h>

namespace qpcl {
namespace {

TEST(ClientFormatRules, ColoursAndTheirCommands)
{
    struct Case { uint32_t color; unsigned command; };
    const Case cases[] = {
        {0x000080, 32815}, {0x808080, 32821}, {0xC0C0C0, 32822}, {0x0000FF, 32823},
        {0xFFFFFF, 32829}, {0x000000, 32814}, {0x123456, 32814}, {0x01000080, 32814},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.color);
        EXPECT_EQ(ColorCommandOf(c.color), c.command);
        if (c.command != kColorCommandAuto) {
            EXPECT_EQ(ColorOfCommand(c.command), c.color);
        }
    }
    EXPECT_EQ(ColorOfCommand(kColorCommandAuto), 0u);
    // The menu lists the fifteen colours, then the automatic one.
    EXPECT_EQ(ColorMenuCommand(0), 32815u);
    EXPECT_EQ(ColorMenuCommand(14), 32829u);
    EXPECT_EQ(ColorMenuCommand(15), 32814u);
}

TEST(ClientFormatRules, SizeEntriesOfComposeSizes)
{
    struct Case { long twentieths; const wchar_t* text; };
    const Case cases[] = {{220, L"11"}, {240, L"12"}, {259, L"12"}, {160, L"8"}, {720, L"36"},
                          {199980, L"9999"}, {200000, L""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.twentieths);
        EXPECT_EQ(FontSizeEntryText(c.twentieths), c.text);
    }
    EXPECT_STREQ(FontSizeEntry(0), L"8");
    EXPECT_STREQ(FontSizeEntry(6), L"36");
}

TEST(ClientFormatRules, OverflowChoiceAndStates)
{
    // A rebar 200 wide with a 13-wide "»": buttons ending past 187 are listed.
    EXPECT_FALSE(IsButtonCutOff(187, 200, 13));
    EXPECT_TRUE(IsButtonCutOff(188, 200, 13));
    struct Case { bool checked, enabled; unsigned state; };
    const Case cases[] = {{true, true, 0x8}, {true, false, 0xB}, {false, false, 0x3}, {false, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.checked << c.enabled);
        EXPECT_EQ(OverflowItemState(c.checked, c.enabled), c.state);
    }
}

}  // namespace
}  // namespace qpcl
