/*
 * Takes one result code from each of twelve families and checks that shifting it right by eight
 * bits leaves the family number, as 0x8605 gives 0x86.
 */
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
        {KTRMM_ERR_MEMORY, 0x81},          {KTRIO_ERR_GENERAL, 0x82}, {VHB_ERR_SEM_NOT_OBTAINED, 0x86},
        {VHB_ERR_THREAD_NOT_THREAD, 0x87}, {VHB_ERR_LIBRARY, 0x8A},   {SVRIPC_ERR_FULL, 0x8F},
        {ZDPLANG_ERR_NO_MODULE, 0x93},     {ZDPLOG_ERR_RING, 0x94},   {ZDPPARSE_ERR_SYNTAX, 0x95},
        {BLOWFISH_ERR_BAD_PARM, 0xA1},     {KTRSTR_ERR_WIDTH, 0xAA},  {FLD_ERR_NO_MEMORY, 0xAB},
    };
    // The shift is not masked, so bits above the low sixteen would fail too.
    for (const auto& c : cases)
        EXPECT_EQ(c.code >> 8, c.family) << std::hex << c.code;
}
