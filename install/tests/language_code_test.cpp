// The installer's language codes.
#include "install/extractor/language_code.h"

#include <gtest/gtest.h>

namespace {

// Packs a Windows language identifier: the primary language in the low 10 bits, the sublanguage
// above them. Language(9, 1) is 1 << 10 | 9 = 0x0409.
uint16_t Language(uint16_t primary, uint16_t sub) { return uint16_t(sub << 10 | primary); }

TEST(ExtractorLanguageCode, FollowsTheTable)
{
    struct Case {
        uint16_t user, system;
        const char* code;
    };
    // The system language matters for Chinese: the same user language gives ZHTW on a Chinese
    // system but EN on an English one. Portugal expects an empty code, not the EN that Greek falls
    // back to. The last case sets all 16 bits, a language outside the table.
    const Case cases[] = {
        {Language(9, 1), Language(9, 1), "EN"},
        {Language(7, 1), Language(9, 1), "DE"},
        {Language(13, 1), Language(9, 1), "IW"},
        {Language(30, 1), Language(9, 1), "TH"},
        {Language(22, 1), Language(9, 1), "PT"},    // Brazil
        {Language(22, 2), Language(9, 1), ""},      // Portugal: no library of its own
        {Language(4, 2), Language(4, 2), "ZHCN"},
        {Language(4, 1), Language(4, 1), "ZHTW"},
        {Language(4, 1), Language(9, 1), "EN"},     // Chinese (Taiwan) on an English system
        {Language(4, 2), Language(9, 2), "EN"},
        {Language(8, 1), Language(9, 1), "EN"},     // Greek has no library
        {Language(0x3FF, 0x3F), Language(9, 1), "EN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.user << " on " << c.system);
        EXPECT_STREQ(GetLanguageCode(c.user, c.system), c.code);
    }
}

}  // namespace
