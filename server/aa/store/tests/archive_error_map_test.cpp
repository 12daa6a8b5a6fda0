// Archive codes to protocol codes: ends of each range, the out-of-order entries, and unknown codes.
#include <gtest/gtest.h>

#include "server/aa/store/archive_error_map.h"

namespace {

TEST(ArchiveErrorMap, Table)
{
    struct Case { RESULT code; uint16_t protocol; };
    const Case cases[] = {
        {0, 0},           {0x1101, 0xD207}, {0x1102, 0xD201}, {0x1106, 0xD20B}, {0x1208, 0xD213},
        {0x1304, 0xD217}, {0x1305, 0xD23C}, {0x1306, 0xD23D}, {0x1401, 0xD218}, {0x1508, 0xD221},
        {0x1509, 0xD23E}, {0x150A, 0xD241}, {0x1603, 0xD224}, {0x1711, 0xD235}, {0x1713, 0xD237},
        {0x1714, 0xD240}, {0x1804, 0xD23B}, {0x1107, 0xD206}, {0x1209, 0xD206}, {0x1805, 0xD206},
        {0x8204, 0xD206}, {0xFFFF, 0xD206},
    };
    for (const auto& c : cases) EXPECT_EQ(ArcMapModuleError(c.code), c.protocol) << std::hex << c.code;
}

}  // namespace
