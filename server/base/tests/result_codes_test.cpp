#include "server/base/result_codes.h"

#include <gtest/gtest.h>

// The high byte of every code names its component; callers dispatch on it.
TEST(ResultCodes, HighByteNamesTheComponent)
{
    struct Case {
        RESULT code;
        unsigned family;
    };
    const Case cases[] = {
        {KTRMM_ERR_MEMORY, 0x81}, {VHB_ERR_SEM_NOT_OBTAINED, 0x86}, {VHB_ERR_THREAD_NOT_THREAD, 0x87},
        {VHB_ERR_LIBRARY, 0x8A},  {KTRSTR_ERR_WIDTH, 0xAA},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.code >> 8, c.family) << std::hex << c.code;
}
