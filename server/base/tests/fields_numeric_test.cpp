/*
 * Checks field arrays whose tags are numbers: adding, finding, counting, blanking, removing, deep
 * copying and freeing them. Tag 0 ends such an array, so it is refused as a field's tag. Values
 * are handed over as plain words. The array owns texts and nested arrays, which go with it in
 * N_FreeFields, while references are only stored. The fixture fails a test that leaves a block
 * behind, so each test must free its arrays and whatever it kept out of them.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/base/field_allocator.h"
#include "server/base/fields.h"
#include "server/base/tests/field_test_util.h"

namespace {

using NumericFields = field_test::CheckedFields;

// The copy belongs to the caller until a field takes the returned word as its value.
uintptr_t Text(const char* text)
{
    char* copy = nullptr;
    EXPECT_EQ(CopyValue(&copy, text, 0), QP_OK);
    return reinterpret_cast<uintptr_t>(copy);
}

TEST_F(NumericFields, AddRefusesTypeZeroAndTheTerminatorTag)
{
    N_FIELD* array = nullptr;
    EXPECT_EQ(N_AddField(&array, 1, 0, 0, 0, 5, FT_UNRESOLVED), FLD_ERR_UNKNOWN_TYPE);
    EXPECT_EQ(N_AddField(&array, 0, 0, 0, 0, 5, FT_UD), FLD_ERR_BAD_CALL);
    EXPECT_EQ(N_AddField(nullptr, 1, 0, 0, 0, 5, FT_UD), FLD_ERR_BAD_CALL);
    EXPECT_EQ(array, nullptr);
    // Fills the array to its limit with each value equal to its tag, so the last field can be
    // checked by looking up its own number. FT_REF values are not freed, which lets plain numbers
    // stand in for pointers.
    for (uint16_t tag = 1; tag <= FIELD_MAX_FIELDS; ++tag)
        ASSERT_EQ(N_AddField(&array, tag, 0, 0, 0, tag, FT_REF), QP_OK);
    EXPECT_EQ(N_AddField(&array, 1, 0, 0, 0, 5, FT_REF), FLD_ERR_TOO_MANY_FIELDS);
    EXPECT_EQ(N_CountFields(array), FIELD_MAX_FIELDS);
    EXPECT_EQ(N_LocateField(FIELD_MAX_FIELDS, array, nullptr)->value, FIELD_MAX_FIELDS);
    N_FreeFields(&array);
    EXPECT_EQ(array, nullptr);
}

TEST_F(NumericFields, LocateCountAndBlank)
{
    // The engine's conference list: tag 3, references to conferences, method 5 while only invited.
    N_FIELD* array = nullptr;
    ASSERT_EQ(N_AddField(&array, 3, 0, FM_ADD_VALUES, 0, 0x1000, FT_REF), QP_OK);
    ASSERT_EQ(N_AddField(&array, 3, 0, FM_PLAIN, 0, 0x2000, FT_REF), QP_OK);
    ASSERT_EQ(N_AddField(&array, 4, 0, FM_IGNORE, 0, 0x3000, FT_REF), QP_OK);
    ASSERT_EQ(N_AddField(&array, 5, 0, FM_PLAIN, 0, 0, FT_UD), QP_OK);

    int multi = -1;
    // Two fields carry tag 3, and the lookup returns the first.
    EXPECT_EQ(N_LocateField(3, array, &multi), &array[0]);
    EXPECT_EQ(multi, 0);
    EXPECT_EQ(N_LocateField(9, array, &multi), nullptr);
    EXPECT_EQ(N_IsField(&array[1], 3), 1);
    EXPECT_EQ(N_IsField(&array[1], 4), 0);
    EXPECT_EQ(N_CountFields(array), 4);
    // Of the four fields, the FM_IGNORE one is not counted as used, which leaves 3. The valid
    // count also drops the zero value of tag 5, which leaves 2.
    EXPECT_EQ(N_CountUsedFields(array), 3);
    EXPECT_EQ(N_CountValidFields(0, array), 2);
    EXPECT_EQ(N_CountValidFields(3, array), 2);

    ASSERT_EQ(N_BlankField(&array[0]), QP_OK);
    EXPECT_EQ(array[0].tag, N_FIELD_BLANK_TAG);
    EXPECT_EQ(array[0].method, FM_IGNORE);
    N_FIELD* without = nullptr;
    ASSERT_EQ(N_CopyFieldArrayBlanks(&without, array, 0), QP_OK);
    // The placeholder still counts as a field in the source, so four fields less one blank give 3.
    EXPECT_EQ(N_CountFields(without), 3);
    EXPECT_EQ(without[0].value, 0x2000u);
    N_FreeFields(&without);

    // The placeholder in slot 0 is filled again, so the count stays 4 instead of growing to 5.
    ASSERT_EQ(N_AddToUnusedField(&array, 6, 0, 0, 0, 0x4000, FT_REF), QP_OK);
    EXPECT_EQ(array[0].tag, 6);
    EXPECT_EQ(N_CountFields(array), 4);
    ASSERT_EQ(N_RemoveField(&array[0]), QP_OK);
    EXPECT_EQ(N_CountFields(array), 3);
    EXPECT_EQ(array[0].value, 0x2000u);
    // Removal moves the later fields down, and the vector's handle must end up in the new first
    // entry.
    EXPECT_EQ(array[0].arrayHandle, static_cast<MM_VOID>(array));
    N_FreeFields(&array);
}

TEST_F(NumericFields, DeepCopyCompareAndFree)
{
    FIELD* named = nullptr;
    ASSERT_EQ(AddField(&named, "QP_A_SZ_DN", 0, 0, 0, Text("cn=a"), FT_DN), QP_OK);
    N_FIELD* nested = nullptr;
    ASSERT_EQ(N_AddField(&nested, 2, 0, 0, 0, Text("two"), FT_SZ), QP_OK);
    N_FIELD* array = nullptr;
    ASSERT_EQ(N_AddField(&array, 1, 0, 0, 0, reinterpret_cast<uintptr_t>(named), FT_FA), QP_OK);
    ASSERT_EQ(N_AddField(&array, 2, 0, 0, 0, reinterpret_cast<uintptr_t>(nested), FT_NFA), QP_OK);
    ASSERT_EQ(N_AddField(&array, 3, 0, 0, 0, Text("Three"), FT_SZ), QP_OK);

    N_FIELD* copy = nullptr;
    ASSERT_EQ(N_CopyFieldArray(&copy, array), QP_OK);
    ASSERT_EQ(N_CountFields(copy), 3);
    EXPECT_NE(copy[0].value, array[0].value);
    EXPECT_STREQ(reinterpret_cast<const char*>(reinterpret_cast<FIELD*>(copy[0].value)[0].value), "cn=a");
    EXPECT_NE(copy[1].value, array[1].value);
    // "Three" was added with size 0, and the copy gets 5 letters plus the NUL.
    EXPECT_EQ(copy[2].size, 6) << "a text's size is normalised in the copy";
    EXPECT_EQ(N_CompareFields(&copy[2], &array[2]), 1);
    EXPECT_EQ(N_CompareFields(&copy[0], &array[0]), 0) << "nested arrays compare by pointer";

    N_FIELD* appended = nullptr;
    ASSERT_EQ(N_AppendCopyField(&appended, &array[1]), QP_OK);
    // The text inside the nested array is copied as well, so the three frees below release
    // separate blocks.
    EXPECT_NE(appended[0].value, array[1].value);
    EXPECT_EQ(N_AppendCopyField(&appended, nullptr), FLD_ERR_BAD_CALL);

    N_FreeFields(&appended);
    N_FreeFields(&array);
    N_FreeFields(&copy);
}

TEST_F(NumericFields, MemFreeFieldsKeepsTheValues)
{
    const uintptr_t text = Text("kept");
    N_FIELD* array = nullptr;
    ASSERT_EQ(N_AddField(&array, 1, 0, 0, 0, text, FT_SZ), QP_OK);
    ASSERT_EQ(N_MemFreeFields(&array), QP_OK);
    EXPECT_EQ(array, nullptr);
    void* block = reinterpret_cast<void*>(text);
    // The text is still a live block after its array is gone, so the test has to free it itself.
    EXPECT_EQ(MemTestVerifyMemory(block, __FILE__, __LINE__), 1);
    MemFree_t(&block);
}

}  // namespace
