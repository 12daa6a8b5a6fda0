// The display length of message texts: emoticon codes count as their table entries less one (natively
// and under Wine).
#include "client/win32/imclient/display_length.h"

#include <gtest/gtest.h>

namespace qpcl {
namespace {

TEST(ClientDisplayLength, CodesReduceTheLength)
{
    struct Case { const wchar_t* text; int length; };
    const Case cases[] = {
        {nullptr, 0},
        {L"", 0},
        {L"no codes here", 13},
        {L"a :) b", 4},         // " :)" less one: 2
        {L"a:)b", 2},           // the blank before the code is not needed
        {L"a :-) b", 4},        // " :-)" less one: 3
        {L"x :'( y", 4},
        {L"O:)", 0},            // the angel, not a smile after an O
        {L":O:)", 2},           // ":O" found at the O; the ":)" after it is never tried
        {L"see http://x", 12},  // "://" is no code
        {L"so :/", 3},          // " :/" with its blank is one
        {L";) and O", 6},       // a wink before a lone capital O is still found
        {L":) :( ;)", 2},
        {L"a:ob", 4},           // matching is case-sensitive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.text ? c.text : L"(null)"));
        EXPECT_EQ(DisplayLengthOf(c.text), c.length);
    }
}

}  // namespace
}  // namespace qpcl
