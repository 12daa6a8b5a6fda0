/*
 * Checks field arrays whose tags are texts, and the object lists built on them, through building,
 * lookup, copying, comparison, rendering and release. An array is a growable vector that ends at
 * an entry with a null tag and keeps its own handle in the first entry, so operations that grow or
 * shift it must preserve both. Adding a field hands its value to the array, except for references.
 * A refused call leaves the value with the caller. The shared fixture fails a test that leaks a
 * block or provokes an allocator report, which is how most ownership rules here are enforced
 * without a check of their own.
 */
#include "server/base/fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/base/field_allocator.h"
#include "server/base/memory_manager.h"
#include "server/base/tests/field_test_util.h"
#include "server/base/utf8.h"

using field_test::CheckedFields;

namespace {

// A new field-allocator copy of `text`, as a value word.
uintptr_t Text(const char* text)
{
    char* copy = nullptr;
    EXPECT_EQ(CopyValue(&copy, text, 0), QP_OK);
    return reinterpret_cast<uintptr_t>(copy);
}

// The pointer is borrowed from the field and is good only until that value is freed.
const char* TextOf(const FIELD* field)
{
    return reinterpret_cast<const char*>(field->value);
}

// Works from the size of the memory-manager block, so the result includes the slot of the
// terminator: a capacity of 10 holds nine fields.
size_t Capacity(FIELD* array)
{
    return KtrmmSize(array) / sizeof(FIELD);
}

// Turns a failure into "rc" and its number, so that tables can list an expected error beside
// expected texts. The text returned by the conversion belongs to the caller and is freed once it
// has been copied.
std::string Render(const FIELD& field, uint16_t radix = 10)
{
    char* text = nullptr;
    const RESULT rc = SingleValuetoStringRadix(&field, radix, &text);
    if (rc != QP_OK) return "rc " + std::to_string(rc);
    std::string result = text;
    MemFree_t(&text);
    return result;
}

using Fields = CheckedFields;

TEST_F(Fields, GrowthStepsAndTheCeiling)
{
    FIELD* array = nullptr;
    struct Step {
        // The total number of fields at this step, not how many to add.
        int fields;
        size_t capacity;
    };
    // The vector is created with 10 entries; the tenth field grows it to 19, then by 10, 20, 50 and 200.
    const Step steps[] = {{1, 10},      {9, 10},      {10, 19},    {19, 28},     {63, 64},
                          {64, 83},     {215, 216},   {216, 265},  {1048, 1049}, {1049, 1248},
                          {5824, 5825}, {5825, 5864}, {5863, 5864}};
    int added = 0;
    for (const auto& s : steps) {
        // The count carries on from one step to the next, so the step from 9 to 10 adds a single
        // field. Since the terminator needs a slot too, that tenth field no longer fits in 10
        // entries. Each growth gains one entry less than its step: 10 + 9 = 19, 64 + 19 = 83, 216
        // + 49 = 265 and 1049 + 199 = 1248. The last growth is cut short at 5864, which is the
        // limit of 5863 fields plus the terminator.
        for (; added < s.fields; ++added)
            ASSERT_EQ(AddField(&array, "QP_A_UD_N", 0, 0, 0, added, FT_UD), QP_OK);
        EXPECT_EQ(Capacity(array), s.capacity) << s.fields << " fields";
        EXPECT_EQ(array[0].arrayHandle, static_cast<MM_VOID>(array)) << "the handle lives in the first entry";
    }
    EXPECT_EQ(AddField(&array, "QP_A_UD_N", 0, 0, 0, 99999, FT_UD), FLD_ERR_TOO_MANY_FIELDS);
    EXPECT_EQ(CountFields(array), FIELD_MAX_FIELDS);
    // The refused field must not have replaced the last accepted one or the terminator behind it.
    EXPECT_EQ(array[5862].value, 5862u);
    EXPECT_EQ(array[5863].tag, nullptr);
    EXPECT_EQ(FreeFields(&array), QP_OK);
    EXPECT_EQ(array, nullptr);
}

TEST_F(Fields, TypeZeroIsResolvedCaseSensitively)
{
    struct Case {
        const char* tag;
        RESULT rc;
        uint8_t type;
    };
    const Case cases[] = {
        {"F_UW_POOL_RESET", QP_OK, FT_UW},
        {"QP_A_SZ_DN", FLD_ERR_UNKNOWN_TYPE, 0},
        {"f_uw_pool_reset", FLD_ERR_UNKNOWN_TYPE, 0},
        {"F_INVALID_ATTRIBUTE", FLD_ERR_UNKNOWN_TYPE, 0},
        {"F_BLANK", QP_OK, FT_UW},
        {"F_SZ_RDN", QP_OK, FT_DN},
        {"F_AA_SEARCH_ARRAY", QP_OK, FT_FA},
        {"F_UB_SERVER_WEIGHT", QP_OK, FT_UB},
        {"F_B_USE_USER_AUTH", QP_OK, FT_B},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        FIELD* array = nullptr;
        // FT_UNRESOLVED makes AddField take the type from the tag, and the tag must match in case:
        // F_UW_POOL_RESET is found and its lower-case form is refused. The lookup functions, by
        // contrast, ignore case. A tag outside the table needs an explicit type, as QP_A_SZ_DN
        // shows.
        EXPECT_EQ(AddField(&array, c.tag, 0, 0, 0, 0, FT_UNRESOLVED), c.rc);
        if (c.rc == QP_OK) {
            ASSERT_NE(array, nullptr);
            EXPECT_EQ(array[0].type, c.type);
        } else {
            EXPECT_EQ(array, nullptr) << "a refused field leaves the array as it was";
        }
        FreeFields(&array);
    }
    int entries = 0;
    // The table ends at a null tag, so the count of 40 leaves that closing entry out.
    for (const FIELD_TYPE_NAME* entry = TypesAndNames; entry->tag != nullptr; ++entry)
        ++entries;
    EXPECT_EQ(entries, 40);
    EXPECT_EQ(FieldType(nullptr), FT_UNRESOLVED);
}

TEST(FieldMethods, FormLettersMapToMethodCodes)
{
    const std::string letters = "23G1FEDCBA987654";
    // Paired with the letters by position, so both lists must keep the same length and order. A
    // digit is not its own code throughout: '2' gives 2, but '1' gives 5 and '4' gives 42.
    const uint8_t methods[] = {2, 3, 4, 5, 6, 10, 12, 14, 15, 16, 17, 19, 20, 40, 41, 42};
    for (size_t i = 0; i < letters.size(); ++i)
        EXPECT_EQ(FieldMethodFromLetter(letters[i]), methods[i]) << letters[i];
    // Characters without a mapping fall back to FM_PLAIN. Case matters here, since 'G' gives 4
    // while 'g' is not recognised.
    for (char other : {'0', 'H', 'g', 'a', '\0'})
        EXPECT_EQ(FieldMethodFromLetter(other), FM_PLAIN) << other;
}

TEST_F(Fields, CopyValueAlwaysEndsWithNul)
{
    char* copy = nullptr;
    ASSERT_EQ(CopyValue(&copy, "abcdef", 3), QP_OK);
    EXPECT_STREQ(copy, "abc") << "length bytes, then a NUL";
    MemFree_t(&copy);
    // Length 0 means the whole text up to its NUL, not an empty copy.
    ASSERT_EQ(CopyValue(&copy, "whole text", 0), QP_OK);
    EXPECT_STREQ(copy, "whole text");
    char* const kept = copy;
    // This returns QP_OK although nothing was copied, so success alone does not tell a caller that
    // the pointer is new.
    EXPECT_EQ(CopyValue(&copy, nullptr, 5), QP_OK);
    EXPECT_EQ(copy, kept) << "a null source leaves the pointer alone";
    MemFree_t(&copy);
}

TEST_F(Fields, CloneGivesAnEmptyVectorForTheCopy)
{
    FIELD* source = nullptr;
    ASSERT_EQ(AddField(&source, "QP_A_UD_A", 0, 0, 0, 1, FT_UD), QP_OK);
    ASSERT_EQ(AddField(&source, "QP_A_UD_B", 0, 0, 0, 2, FT_UD), QP_OK);
    FIELD* clone = nullptr;
    ASSERT_EQ(CloneFields(source, &clone), QP_OK);
    // The clone gets room for the two source fields and the terminator, 2 + 1 = 3, but none of the
    // fields themselves.
    EXPECT_EQ(Capacity(clone), 3u);
    EXPECT_EQ(clone[0].arrayHandle, static_cast<MM_VOID>(clone));
    EXPECT_EQ(CountFields(clone), 0);
    ASSERT_EQ(AddField(&clone, "QP_A_UD_C", 0, 0, 0, 3, FT_UD), QP_OK) << "a clone grows like any array";
    FreeFields(&clone);
    FreeFields(&source);

    // A non-null start value shows that CopyFieldArray itself writes the null. The old value is
    // overwritten and not freed, so an output that still owned an array would leak it.
    FIELD* copy = reinterpret_cast<FIELD*>(1);
    EXPECT_EQ(CopyFieldArray(&copy, nullptr), QP_OK);
    EXPECT_EQ(copy, nullptr) << "the copy of no array is no array";
}

TEST_F(Fields, BadCalls)
{
    FIELD* array = nullptr;
    EXPECT_EQ(AddField(nullptr, "QP_A_UD_N", 0, 0, 0, 1, FT_UD), FLD_ERR_BAD_CALL);
    EXPECT_EQ(AddField(&array, nullptr, 0, 0, 0, 1, FT_UD), FLD_ERR_BAD_CALL);
    EXPECT_EQ(AddToUnusedField(&array, nullptr, 0, 0, 0, 1, FT_UD), FLD_ERR_BAD_CALL);
    EXPECT_EQ(AppendCopyField(&array, nullptr), FLD_ERR_BAD_CALL);
    EXPECT_EQ(BlankField(nullptr), FLD_ERR_BAD_CALL);
    EXPECT_EQ(CopyFieldArray(nullptr, array), FLD_ERR_BAD_CALL);
    EXPECT_EQ(CloneFields(array, nullptr), FLD_ERR_BAD_CALL);
    EXPECT_EQ(CopyValue(nullptr, "x", 0), FLD_ERR_BAD_CALL);
    EXPECT_EQ(SingleValuetoString(nullptr, nullptr), FLD_ERR_BAD_CALL);
    // A null source array counts as one without the tag, so the answer is not-found and not
    // bad-call.
    EXPECT_EQ(CopySingleField("x", nullptr, &array), FLD_ERR_NOT_FOUND);
    // None of the refused calls above may have created an array as a side effect.
    EXPECT_EQ(array, nullptr);
    // Freeing nothing is harmless.
    EXPECT_EQ(FreeFields(nullptr), QP_OK);
    EXPECT_EQ(FreeFields(&array), QP_OK);
    EXPECT_EQ(FreeField(nullptr), QP_OK);
    EXPECT_EQ(RemoveField(nullptr), QP_OK);
    EXPECT_EQ(MemFreeFields(&array), QP_OK);
}

TEST_F(Fields, LocateAndCount)
{
    FIELD* array = nullptr;
    FIELD* values = nullptr;
    ASSERT_EQ(AddField(&values, "vqpMail", 0, 0, 0, Text("a@x"), FT_SZ), QP_OK);
    ASSERT_EQ(AddField(&array, "QP_A_SZ_DN", 0, 0, 0, Text("cn=a"), FT_DN), QP_OK);
    ASSERT_EQ(AddField(&array, "vqpMail", 0, 0, 0, reinterpret_cast<uintptr_t>(values), FT_MULTI), QP_OK);
    ASSERT_EQ(AddField(&array, "QP_A_UD_ZERO", 0, 0, 0, 0, FT_UD), QP_OK);
    ASSERT_EQ(AddField(&array, "QP_A_SZ_DN", 0, FM_IGNORE, 0, Text("cn=b"), FT_DN), QP_OK);

    // Starts at a value the lookup does not produce, so the 0 below proves that the flag is
    // written.
    int multi = -1;
    EXPECT_EQ(LocateField("qp_a_sz_dn", array, &multi), &array[0]);
    EXPECT_EQ(multi, 0);
    EXPECT_EQ(LocateField("VQPMAIL", array, &multi), &array[1]);
    // The flag tells the caller that the field's value is a list of values (FT_MULTI) and must be
    // walked as an array.
    EXPECT_EQ(multi, 1);
    // A tag has to match in full, a prefix is not enough. A miss also resets the flag, which was 1
    // from the lookup before.
    EXPECT_EQ(LocateField("vqpMai", array, &multi), nullptr);
    EXPECT_EQ(multi, 0);
    EXPECT_EQ(LocateField("vqpMail", array, nullptr), &array[1]);
    EXPECT_EQ(LocateField("vqpMail", nullptr, &multi), nullptr);
    EXPECT_EQ(LocateFieldExact(nullptr, array), nullptr);

    struct IsCase {
        const FIELD* field;
        const char* tag;
        int expected;
    };
    // The last case points one entry behind the terminator, slot 5 of the 10 the vector starts
    // with, so the read stays inside the block.
    const IsCase isCases[] = {{&array[0], "Qp_A_sz_Dn", 1},
                              {&array[0], "QP_A_SZ_D", 0},
                              {nullptr, "x", 0},
                              {&array[0], nullptr, 0},
                              {&array[4] + 1, "x", 0}};
    for (const auto& c : isCases)
        EXPECT_EQ(IsField(c.field, c.tag), c.expected) << (c.tag ? c.tag : "-");

    // Four fields are present. The second QP_A_SZ_DN has FM_IGNORE, which leaves 3 used, and the
    // zero number drops out of the valid ones, which leaves 2. Asking for the DN tag alone finds
    // two fields and counts only the first.
    EXPECT_EQ(CountFields(array), 4);
    EXPECT_EQ(CountUsedFields(array), 3) << "method 1 is counted out";
    EXPECT_EQ(CountValidFields(nullptr, array), 2) << "zero values and method 1 are counted out";
    EXPECT_EQ(CountValidFields("qp_a_sz_dn", array), 1);
    EXPECT_EQ(CountFields(nullptr), 0);
    FreeFields(&array);
}

// Tags are compared as UTF8StrCmp compares them, beyond ASCII too.
TEST_F(Fields, TagsCompareWithoutRegardToCase)
{
    FIELD* array = nullptr;
    // The tag is split in two because a hex escape takes as many hex digits as follow it: written
    // in one piece, the "e" would become part of \x9F.
    ASSERT_EQ(AddField(&array,
                       "Stra\xC3\x9F"
                       "e",
                       0, 0, 0, 1, FT_UD),
              QP_OK);
    ASSERT_EQ(AddField(&array, "\xC3\xA9t\xC3\xA9", 0, 0, 0, 2, FT_UD), QP_OK);
    // Covers a changed case in ASCII letters, a text cut in the middle of a character, a prefix,
    // and "ss" in place of the sharp s.
    const char* tags[] = {
        "STRA\xC3\x9F"
        "E",
        "\xC3\xA9T\xC3\xA9", "\xC3\xA9t\xC3", "Stra", "Strasse"};
    for (const char* tag : tags) {
        const FIELD* found = LocateFieldExact(tag, array);
        // The expected result is taken from UTF8StrCmp and not written down, so the lookup is held
        // to that function's idea of equality whatever it decides for these tags.
        EXPECT_EQ(found != nullptr,
                  UTF8StrCmp(tag, array[0].tag, 0) == 0 || UTF8StrCmp(tag, array[1].tag, 0) == 0)
            << tag;
    }
    FreeFields(&array);
}

TEST_F(Fields, CopyNormalisesTextSizes)
{
    // With its NUL this text needs 70001 bytes, more than the 65535 a 16-bit size can express.
    const std::string longText(70000, 'w');
    struct Case {
        const char* text;
        uint16_t size;
        uint16_t expected;
    };
    const Case cases[] = {
        {"hello", 0, 6},           // size 0: length + 1, the copy holds the NUL
        {"hello", 3, 6},           // too small: the whole text is still copied
        {"hello", 50, 6},          // larger than the text: never read beyond it
        {longText.c_str(), 0, 0},  // too long for a 16-bit size: 0, the whole text copied
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size));
        FIELD* array = nullptr;
        ASSERT_EQ(AddField(&array, "QP_A_SZ_TEXT", c.size, 0, 0, Text(c.text), FT_SZ), QP_OK);
        FIELD* copy = nullptr;
        ASSERT_EQ(CopyFieldArray(&copy, array), QP_OK);
        // Copying writes to the source as well: a field added with size 50 for "hello" has size 6
        // afterwards.
        EXPECT_EQ(array[0].size, c.expected) << "the source's size is normalised";
        EXPECT_EQ(copy[0].size, c.expected);
        EXPECT_NE(copy[0].value, array[0].value);
        EXPECT_STREQ(TextOf(&copy[0]), c.text);
        EXPECT_EQ(CompareFields(&copy[0], &array[0]), 1);
        FreeFields(&copy);
        FreeFields(&array);
    }
}

TEST_F(Fields, CopyLeavesBlanksOutOnRequest)
{
    FIELD* array = nullptr;
    ASSERT_EQ(AddField(&array, "QP_A_UD_ONE", 0, 0, 0, 1, FT_UD), QP_OK);
    ASSERT_EQ(AddField(&array, "QP_A_SZ_TWO", 0, 0, 0, Text("two"), FT_SZ), QP_OK);
    ASSERT_EQ(AddField(&array, "QP_A_UD_THREE", 0, 0, 0, 3, FT_UD), QP_OK);
    ASSERT_EQ(BlankField(&array[1]), QP_OK);
    // Blanking gives up the tag and the text but keeps the slot, so the fields behind it stay at
    // their index.
    EXPECT_STREQ(array[1].tag, "F_BLANK");
    EXPECT_EQ(array[1].method, FM_IGNORE);
    EXPECT_EQ(array[1].type, FT_SZ);
    EXPECT_EQ(array[1].value, 0u);

    FIELD* without = nullptr;
    FIELD* with = nullptr;
    // The last argument decides about placeholders: 0 drops them and closes the gap, so the third
    // field moves to index 1, while 1 copies them in place.
    ASSERT_EQ(CopyFieldArrayBlanks(&without, array, 0), QP_OK);
    ASSERT_EQ(CopyFieldArrayBlanks(&with, array, 1), QP_OK);
    EXPECT_EQ(CountFields(without), 2);
    EXPECT_STREQ(without[1].tag, "QP_A_UD_THREE");
    EXPECT_EQ(CountFields(with), 3);
    EXPECT_STREQ(with[1].tag, "F_BLANK");
    EXPECT_EQ(with[1].method, FM_IGNORE);

    // The placeholder is reused by the next AddToUnusedField; with none left it appends.
    ASSERT_EQ(AddToUnusedField(&array, "QP_A_UD_NEW", 0, 4, 2, 7, FT_UD), QP_OK);
    EXPECT_EQ(CountFields(array), 3);
    EXPECT_STREQ(array[1].tag, "QP_A_UD_NEW");
    EXPECT_EQ(array[1].method, 4);
    EXPECT_EQ(array[1].flags, 2);
    // The refused field adds nothing, which is why the next call brings the count from 3 to just
    // 4.
    EXPECT_EQ(AddToUnusedField(&array, "QP_A_SZ_DN", 0, 0, 0, 0, FT_UNRESOLVED), FLD_ERR_UNKNOWN_TYPE);
    ASSERT_EQ(AddToUnusedField(&array, "QP_A_UD_MORE", 0, 0, 0, 8, FT_UD), QP_OK);
    EXPECT_EQ(CountFields(array), 4);

    FreeFields(&without);
    FreeFields(&with);
    FreeFields(&array);
}

TEST_F(Fields, RemoveKeepsTheVectorUsable)
{
    FIELD* array = nullptr;
    ASSERT_EQ(AddField(&array, "QP_A_SZ_A", 0, 0, 0, Text("a"), FT_SZ), QP_OK);
    ASSERT_EQ(AddField(&array, "QP_A_SZ_B", 0, 0, 0, Text("b"), FT_SZ), QP_OK);
    ASSERT_EQ(AddField(&array, "QP_A_SZ_C", 0, 0, 0, Text("c"), FT_SZ), QP_OK);
    ASSERT_EQ(RemoveField(&array[0]), QP_OK);
    EXPECT_EQ(CountFields(array), 2);
    EXPECT_STREQ(TextOf(&array[0]), "b");
    EXPECT_STREQ(TextOf(&array[1]), "c");
    // The entry that held the handle is the one that was removed, so the handle has to be carried
    // over to the field that takes its place.
    EXPECT_EQ(array[0].arrayHandle, static_cast<MM_VOID>(array));
    // Takes the array from 2 to 32 fields, past its first 10 entries, so the vector must still be
    // able to grow after a removal.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(AddField(&array, "QP_A_UD_N", 0, 0, 0, i, FT_UD), QP_OK);
    EXPECT_EQ(CountFields(array), 32);
    ASSERT_EQ(RemoveField(&array[31]), QP_OK);
    EXPECT_EQ(CountFields(array), 31);
    // With 31 fields left, index 31 is the terminator. Removing it succeeds and changes nothing,
    // so the array keeps its end mark.
    EXPECT_EQ(RemoveField(&array[31]), QP_OK) << "the terminator is not removed";
    EXPECT_EQ(CountFields(array), 31);
    FreeFields(&array);
}

TEST_F(Fields, SingleValueAsText)
{
    // The NUL in the middle tells a copy made by size from one that stops at the end of a string.
    const uint8_t bytes[] = {'a', 0, 'b'};
    struct Case {
        uint8_t type;
        uintptr_t value;
        uint16_t size;
        uint16_t radix;
        const char* text;
    };
    // The expected text follows from the type first. FT_SD reads the low 32 bits, so -5 comes out
    // the same from a sign-extended and a zero-extended word. FT_SB takes 0xFFFF out of 0x1FFFF
    // and gives -1. Radix 17 writes hexadecimal with a leading "0x", and radix 3 is refused. Types
    // without a text form, such as nested arrays and references, give an empty text and not an
    // error.
    const Case cases[] = {
        {FT_B, 0, 0, 10, "FALSE"},
        {FT_B, 5, 0, 10, "TRUE"},
        {FT_UD, 4294967295u, 0, 10, "4294967295"},
        {FT_SD, static_cast<uintptr_t>(intptr_t{-5}), 0, 10, "-5"},  // sign-extended
        {FT_SD, static_cast<uint32_t>(-5), 0, 10, "-5"},             // zero-extended
        {FT_SB, 0x1FFFF, 0, 10, "-1"},                               // the low 16 bits
        {FT_UB, 300, 0, 10, "300"},
        {FT_UW, 65535, 0, 16, "FFFF"},
        {FT_UD, 255, 0, 17, "0xFF"},
        {FT_UD, 7, 0, 3, "rc 43521"},  // the number writer's 0xAA01
        {FT_FA, 0, 0, 10, ""},
        {FT_REF, 12345, 0, 10, ""},
        {FT_UNRESOLVED, 12345, 0, 10, ""},
        {FT_SZ, 0, 0, 10, ""},
        {FT_BYTES, 0, 10, 10, ""},  // no bytes behind the size
        {FT_BYTES, reinterpret_cast<uintptr_t>(bytes), 0, 10, ""},
        {200, 1, 0, 10, ""},  // an unknown type
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.value));
        // The field lives on the stack with a literal as its tag. That works because the
        // conversion only reads it, and just the returned text is freed.
        FIELD field{};
        field.tag = const_cast<char*>("QP_A_X");
        field.type = c.type;
        field.value = c.value;
        field.size = c.size;
        EXPECT_EQ(Render(field, c.radix), c.text);
    }

    FIELD field{};
    field.type = FT_BYTES;
    field.value = reinterpret_cast<uintptr_t>(bytes);
    field.size = 3;
    char* text = nullptr;
    ASSERT_EQ(SingleValuetoString(&field, &text), QP_OK);
    // Compared as four bytes, because a string comparison would stop at the NUL after "a" and miss
    // the rest.
    EXPECT_EQ(std::memcmp(text, "a\0b\0", 4), 0) << "a copy of the bytes plus a NUL";
    MemFree_t(&text);

    field.type = FT_SZ;
    field.value = reinterpret_cast<uintptr_t>("plain text");
    EXPECT_EQ(Render(field), "plain text");

    // A memory handle is written at full width.
    field.type = FT_MEMORY;
    // The mask drops the upper bits where a pointer has 32 bits, leaving 0x12345678 there. The
    // expected text is built from the stored value and so fits both widths.
    field.value = static_cast<uintptr_t>(0x7F12345678ull & UINTPTR_MAX);
    EXPECT_EQ(Render(field), std::to_string(field.value));
}

TEST_F(Fields, CompareByType)
{
    uint8_t bytesA[] = {1, 2, 3};
    uint8_t bytesB[] = {1, 2, 3};
    uint8_t bytesC[] = {1, 2, 4};
    // A single zeroed entry is just a terminator, so both arrays are empty and equal in content.
    // They differ only in address, which is what the comparison of nested arrays looks at.
    FIELD nestedA[1] = {};
    FIELD nestedB[1] = {};
    struct Case {
        const char* tagA;
        uint8_t typeA;
        uintptr_t a;
        uint16_t sizeA;
        const char* tagB;
        uint8_t typeB;
        uintptr_t b;
        uint16_t sizeB;
        int equal;
    };
    const auto p = [](const void* address) { return reinterpret_cast<uintptr_t>(address); };
    // Tag and type must agree before the values count, so the same text as FT_SZ and FT_DN
    // differs. Texts ignore case, and byte values need the same size and content. Signed numbers
    // compare by their 32 bits, which makes -1 equal to 0xFFFFFFFF. Booleans compare as numbers: 1
    // and 2 are unequal although any non-zero value renders as TRUE.
    const Case cases[] = {
        {"QP_A_SZ_X", FT_SZ, p("Hello"), 0, "qp_a_sz_x", FT_SZ, p("hELLO"), 0, 1},
        {"QP_A_SZ_X", FT_SZ, p("Hello"), 0, "QP_A_SZ_Y", FT_SZ, p("Hello"), 0, 0},
        {"QP_A_SZ_X", FT_SZ, p("Hello"), 0, "QP_A_SZ_X", FT_DN, p("Hello"), 0, 0},
        {"QP_A_SZ_X", FT_DN, p("cn=a"), 0, "QP_A_SZ_X", FT_DN, 0, 0, 0},
        {"B", FT_BYTES, p(bytesA), 3, "B", FT_BYTES, p(bytesB), 3, 1},
        {"B", FT_BYTES, p(bytesA), 3, "B", FT_BYTES, p(bytesC), 3, 0},
        {"B", FT_BYTES, p(bytesA), 3, "B", FT_BYTES, p(bytesB), 2, 0},
        {"N", FT_SD, static_cast<uintptr_t>(intptr_t{-1}), 0, "N", FT_SD, 0xFFFFFFFFu, 0, 1},
        {"N", FT_UD, 5, 0, "N", FT_UD, 6, 0, 0},
        {"N", FT_B, 1, 0, "N", FT_B, 2, 0, 0},
        {"A", FT_FA, p(nestedA), 0, "A", FT_FA, p(nestedB), 0, 0},
        {"A", FT_FA, p(nestedA), 0, "A", FT_FA, p(nestedA), 0, 1},
        {"U", FT_UNRESOLVED, 1, 0, "U", FT_UNRESOLVED, 2, 0, 0},
    };
    for (const auto& c : cases) {
        // The initialisers are positional: tag, size, two zeros, value, type and handle. They
        // depend on the order of the members in FIELD.
        FIELD a{const_cast<char*>(c.tagA), c.sizeA, 0, 0, c.a, c.typeA, nullptr};
        FIELD b{const_cast<char*>(c.tagB), c.sizeB, 0, 0, c.b, c.typeB, nullptr};
        EXPECT_EQ(CompareFields(&a, &b), c.equal) << c.tagA << "/" << int(c.typeA) << " vs " << c.tagB;
    }
    // Two null fields do not count as equal.
    EXPECT_EQ(CompareFields(nullptr, nullptr), 0);
}

// A deep copy shares nothing with its source; freeing either frees everything it owns, nested arrays too
// (the fixture fails the test on any leaked block).
TEST_F(Fields, DeepCopyAndFreeOfNestedArrays)
{
    FIELD* inner = nullptr;
    ASSERT_EQ(AddField(&inner, "QP_A_SZ_INNER", 0, 0, 0, Text("inner"), FT_SZ), QP_OK);
    FIELD* values = nullptr;
    ASSERT_EQ(AddField(&values, "vqpMail", 0, 0, 0, Text("a@x"), FT_SZ), QP_OK);
    ASSERT_EQ(AddField(&values, "vqpMail", 0, 0, 0, Text("b@x"), FT_SZ), QP_OK);
    ASSERT_EQ(AddField(&inner, "vqpMail", 0, 0, 0, reinterpret_cast<uintptr_t>(values), FT_MULTI), QP_OK);
    N_FIELD* numeric = nullptr;
    FIELD* underNumeric = nullptr;
    ASSERT_EQ(AddField(&underNumeric, "QP_A_SZ_DEEP", 0, 0, 0, Text("deep"), FT_SZ), QP_OK);
    ASSERT_EQ(N_AddField(&numeric, 7, 0, 0, 0, reinterpret_cast<uintptr_t>(underNumeric), FT_FA), QP_OK);
    // This block comes from the memory manager and the bytes below come from the field allocator.
    // FT_MEMORY and FT_BYTES tell the array which of the two has to copy and release the value, so
    // the type must match the origin.
    MM_VOID memory = KtrmmAlloc(16, true);
    ASSERT_NE(memory, nullptr);
    std::memcpy(memory, "memory block", 13);
    uint8_t* bytes = nullptr;
    ASSERT_EQ(MemAlloc_t(4, &bytes), QP_OK);
    std::memcpy(bytes, "\x01\x02\x03\x04", 4);
    // Not the address of a block, so copying or freeing it as one would fail. The value is wider
    // than 32 bits where pointers allow it, which exposes a copy that truncates.
    const uintptr_t reference = static_cast<uintptr_t>(0x123456789ABCull & UINTPTR_MAX);

    FIELD* array = nullptr;
    // From here on the outer array owns the nested arrays and blocks built above, and they must
    // not be freed on their own.
    ASSERT_EQ(AddField(&array, "QP_A_FA_INNER", 0, 0, 3, reinterpret_cast<uintptr_t>(inner), FT_FA), QP_OK);
    ASSERT_EQ(AddField(&array, "QP_A_NFA", 0, 0, 0, reinterpret_cast<uintptr_t>(numeric), FT_NFA), QP_OK);
    ASSERT_EQ(AddField(&array, "QP_A_H_MEM", 0, 0, 0, reinterpret_cast<uintptr_t>(memory), FT_MEMORY), QP_OK);
    // The size is needed here, since it is the only record of how many bytes to copy.
    ASSERT_EQ(AddField(&array, "QP_A_BYTES", 4, 0, 0, reinterpret_cast<uintptr_t>(bytes), FT_BYTES), QP_OK);
    ASSERT_EQ(AddField(&array, "QP_A_H_REF", 0, 0, 0, reference, FT_REF), QP_OK);
    ASSERT_EQ(AddField(&array, "F_UW_POOL_RESET", 0, FM_REPLACE_VALUES, 1, 30, FT_UNRESOLVED), QP_OK);

    FIELD* copy = nullptr;
    ASSERT_EQ(CopyFieldArray(&copy, array), QP_OK);
    ASSERT_EQ(CountFields(copy), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(array[i].tag);
        EXPECT_STREQ(copy[i].tag, array[i].tag);
        // The tag is a copy of its own too, so freeing the source cannot leave the copy with a
        // dangling name.
        EXPECT_NE(copy[i].tag, array[i].tag);
        EXPECT_EQ(copy[i].type, array[i].type);
        EXPECT_EQ(copy[i].method, array[i].method);
        EXPECT_EQ(copy[i].flags, array[i].flags);
    }
    const FIELD* copiedInner = reinterpret_cast<FIELD*>(copy[0].value);
    EXPECT_NE(copiedInner, inner);
    EXPECT_STREQ(TextOf(&copiedInner[0]), "inner");
    int multi = 0;
    // The flag has to survive the copy as well: the list of values inside the nested array is
    // still found as FT_MULTI.
    const FIELD* copiedValues = LocateField("VQPMAIL", const_cast<FIELD*>(copiedInner), &multi);
    ASSERT_NE(copiedValues, nullptr);
    EXPECT_EQ(multi, 1);
    const FIELD* valueList = reinterpret_cast<FIELD*>(copiedValues->value);
    EXPECT_NE(valueList, values);
    EXPECT_STREQ(TextOf(&valueList[1]), "b@x");
    const N_FIELD* copiedNumeric = reinterpret_cast<N_FIELD*>(copy[1].value);
    EXPECT_NE(copiedNumeric, numeric);
    EXPECT_STREQ(TextOf(reinterpret_cast<FIELD*>(copiedNumeric[0].value)), "deep");
    EXPECT_NE(copy[2].value, array[2].value);
    EXPECT_STREQ(reinterpret_cast<const char*>(copy[2].value), "memory block");
    // The whole block of 16 bytes is duplicated, not just the 13 bytes of the text in it.
    EXPECT_EQ(KtrmmSize(reinterpret_cast<MM_VOID>(copy[2].value)), 16u);
    EXPECT_NE(copy[3].value, array[3].value);
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(copy[3].value), bytes, 4), 0);
    EXPECT_EQ(copy[4].value, reference) << "references keep their full width";
    // The type was resolved when the field was added, so the copy carries FT_UW and not
    // FT_UNRESOLVED.
    EXPECT_EQ(copy[5].type, FT_UW);
    EXPECT_EQ(copy[5].value, 30u);

    // The source goes first on purpose: the read of valueList below would touch freed memory if
    // the copy shared the nested list.
    FreeFields(&array);
    EXPECT_EQ(array, nullptr);
    EXPECT_STREQ(TextOf(&valueList[0]), "a@x") << "the copy outlives its source";
    FreeFields(&copy);
}

TEST_F(Fields, FreeingLeavesReferencesAlone)
{
    char* session = nullptr;
    ASSERT_EQ(MemAlloc_t(32, &session), QP_OK);
    FIELD* array = nullptr;
    // FT_REF stores the address without taking ownership. With an owning type, FreeFields would
    // release the session block and the free at the end would be a second one.
    ASSERT_EQ(AddField(&array, "QP_A_H_SESSION", 0, 0, 0, reinterpret_cast<uintptr_t>(session), FT_REF),
              QP_OK);
    FreeFields(&array);
    EXPECT_EQ(MemTestVerifyMemory(session, __FILE__, __LINE__), 1) << "the referenced block is still live";
    MemFree_t(&session);
}

TEST_F(Fields, MemFreeFieldsKeepsTheValues)
{
    const uintptr_t text = Text("handed over");
    FIELD* array = nullptr;
    ASSERT_EQ(AddField(&array, "QP_A_SZ_X", 0, 0, 0, text, FT_SZ), QP_OK);
    // Releases the vector but not the values in it, so the caller needs its own pointer to each
    // value beforehand, as text is here.
    ASSERT_EQ(MemFreeFields(&array), QP_OK);
    EXPECT_EQ(array, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "handed over");
    void* block = reinterpret_cast<void*>(text);
    MemFree_t(&block);
}

TEST_F(Fields, FieldAndValueFreeing)
{
    FIELD* array = nullptr;
    ASSERT_EQ(AddField(&array, "QP_A_SZ_X", 6, 0, 0, Text("hello"), FT_SZ), QP_OK);
    ASSERT_EQ(AddField(&array, "QP_A_SZ_Y", 6, 0, 0, Text("world"), FT_SZ), QP_OK);
    // Clears the value and its size and keeps the tag, so the field stays in the array and can be
    // given a new value.
    ASSERT_EQ(FreeFieldValue(&array[0]), QP_OK);
    EXPECT_EQ(array[0].value, 0u);
    EXPECT_EQ(array[0].size, 0);
    EXPECT_STREQ(array[0].tag, "QP_A_SZ_X");
    ASSERT_EQ(FreeField(&array[1]), QP_OK);
    // A null tag is also the end mark. The array now ends at index 1, and fields behind a field
    // freed this way would no longer be reached; here it is the last one.
    EXPECT_EQ(array[1].tag, nullptr);
    EXPECT_EQ(array[1].value, 0u);
    EXPECT_EQ(array[1].size, 6) << "FreeField keeps the size";
    FreeFields(&array);

    // A number turned into a placeholder does not leave its number as the placeholder's text.
    ASSERT_EQ(AddField(&array, "QP_A_UD_N", 0, 0, 0, 0x5000, FT_UD), QP_OK);
    ASSERT_EQ(BlankField(&array[0]), QP_OK);
    // A placeholder has a text type, so a leftover 0x5000 would be taken for a text's address when
    // the array is freed.
    EXPECT_EQ(array[0].value, 0u);
    EXPECT_EQ(array[0].type, FT_SZ);
    FreeFields(&array);
}

TEST_F(Fields, CopySingleFieldReplacesOrAppends)
{
    FIELD* source = nullptr;
    ASSERT_EQ(AddField(&source, "QP_A_SZ_NAME", 0, FM_EQUAL, 4, Text("Ann"), FT_SZ), QP_OK);
    ASSERT_EQ(AddField(&source, "QP_A_UD_AGE", 0, 0, 0, 42, FT_UD), QP_OK);
    FIELD* destination = nullptr;
    // The same field as in the source, but in another case and with another type, so that the
    // later copy has to match it without regard to case and replace both value and type.
    ASSERT_EQ(AddField(&destination, "qp_a_ud_age", 0, 0, 0, Text("forty"), FT_SZ), QP_OK);

    ASSERT_EQ(CopySingleField("QP_A_SZ_NAME", source, &destination), QP_OK);
    ASSERT_EQ(CountFields(destination), 2);
    EXPECT_STREQ(destination[1].tag, "QP_A_SZ_NAME");
    EXPECT_STREQ(TextOf(&destination[1]), "Ann");
    EXPECT_NE(destination[1].value, source[0].value);
    // The size becomes 3 letters plus the NUL. Method and flags are not carried over: FM_EQUAL and
    // 4 in the source arrive as FM_PLAIN and 0.
    EXPECT_EQ(destination[1].size, 4);
    EXPECT_EQ(destination[1].method, FM_PLAIN);
    EXPECT_EQ(destination[1].flags, 0);

    // The existing field takes the new value and its type; its old text is freed (the fixture checks).
    ASSERT_EQ(CopySingleField("QP_A_UD_AGE", source, &destination), QP_OK);
    // The count stays at 2 because the field was replaced in place at index 0 and not appended.
    EXPECT_EQ(CountFields(destination), 2);
    EXPECT_EQ(destination[0].type, FT_UD);
    EXPECT_EQ(destination[0].value, 42u);

    EXPECT_EQ(CopySingleField("QP_A_MISSING", source, &destination), FLD_ERR_NOT_FOUND);
    EXPECT_EQ(CopySingleField("QP_A_UD_AGE", source, nullptr), FLD_ERR_BAD_CALL);
    FreeFields(&source);
    FreeFields(&destination);
}

TEST_F(Fields, AppendCopyFieldCopiesDeeply)
{
    FIELD* source = nullptr;
    ASSERT_EQ(AddField(&source, "QP_A_SZ_DN", 0, FM_ADD_VALUES, 1, Text("cn=x"), FT_DN), QP_OK);
    FIELD* target = nullptr;
    ASSERT_EQ(AppendCopyField(&target, &source[0]), QP_OK);
    EXPECT_EQ(CompareFields(&target[0], &source[0]), 1);
    EXPECT_NE(target[0].value, source[0].value);
    // Unlike CopySingleField, this copy keeps the method and flags of its source. The size of 5 is
    // "cn=x" plus its NUL.
    EXPECT_EQ(target[0].method, FM_ADD_VALUES);
    EXPECT_EQ(target[0].flags, 1);
    EXPECT_EQ(target[0].size, 5);
    FreeFields(&source);
    FreeFields(&target);
}

// A deep copy that fails part-way leaves nothing behind and the caller's pointer null.
TEST_F(Fields, FailedCopyLeavesNothing)
{
    MM_VOID damaged = KtrmmAlloc(8, true);
    ASSERT_NE(damaged, nullptr);
    FIELD* inner = nullptr;
    ASSERT_EQ(AddField(&inner, "QP_A_SZ_A", 0, 0, 0, Text("copied first"), FT_SZ), QP_OK);
    FIELD* array = nullptr;
    // The order matters: the nested array is copied first, so the failure at the memory block
    // comes when there is already something to undo.
    ASSERT_EQ(AddField(&array, "QP_A_FA_A", 0, 0, 0, reinterpret_cast<uintptr_t>(inner), FT_FA), QP_OK);
    ASSERT_EQ(AddField(&array, "QP_A_H_MEM", 0, 0, 0, reinterpret_cast<uintptr_t>(damaged), FT_MEMORY),
              QP_OK);
    // Index 8 is the first byte behind the 8 requested ones, where the test model keeps its
    // trailer.
    static_cast<char*>(damaged)[8] = '!';  // the memory manager now refuses to duplicate it

    // A non-null start value shows that the failed call sets the pointer to null.
    FIELD* copy = reinterpret_cast<FIELD*>(1);
    // The damaged block makes the memory manager write a report, which is captured and dropped
    // here because it is expected.
    testing::internal::CaptureStderr();
    EXPECT_EQ(CopyFieldArray(&copy, array), KTRMM_ERR_MEMORY);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(copy, nullptr);

    // The trailer must be whole again before the block is freed, or the fixture would see the
    // damage reported and fail the test.
    static_cast<char*>(damaged)[8] = 'T';  // the trailer's first byte again
    FreeFields(&array);
}

TEST_F(Fields, ObjectLists)
{
    FIELD_OBJECT* list = nullptr;
    for (int i = 0; i < 12; ++i) {
        FIELD* entry = nullptr;
        ASSERT_EQ(AddField(&entry, "cn", 0, 0, 0, Text(("user" + std::to_string(i)).c_str()), FT_SZ), QP_OK);
        // The list takes over the entry's fields but copies the name: the string passed here is a
        // temporary that is gone after the statement, and list[11] still reads "cn=user11" below.
        ASSERT_EQ(F_AddObject(&list, i % 2 ? "*" : "vqpUser", ("cn=user" + std::to_string(i)).c_str(), entry),
                  QP_OK);
    }
    EXPECT_EQ(CountObjects(list), 12);
    EXPECT_STREQ(list[11].objectClass, "*");
    EXPECT_STREQ(list[11].objectName, "cn=user11");
    EXPECT_STREQ(TextOf(&list[11].fields[0]), "user11");
    // As with field arrays, the handle of the list sits in its first entry and must still be right
    // after the list has grown.
    EXPECT_EQ(list[0].listHandle, static_cast<MM_VOID>(list));
    // The class is required, while the name and the fields may be null, as the call after next
    // shows.
    EXPECT_EQ(F_AddObject(&list, nullptr, "cn=x", nullptr), FLD_ERR_BAD_CALL);
    EXPECT_EQ(F_AddObject(nullptr, "*", "cn=x", nullptr), FLD_ERR_BAD_CALL);
    ASSERT_EQ(F_AddObject(&list, "*", nullptr, nullptr), QP_OK) << "an entry may lack a name and fields";
    EXPECT_EQ(CountObjects(list), 13);
    EXPECT_EQ(CountObjects(nullptr), 0);
    // Frees the entries' field arrays along with the list, which is why the loop above keeps no
    // pointer to them.
    EXPECT_EQ(FreeObjects(&list), QP_OK);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(FreeObjects(&list), QP_OK);
}

TEST_F(Fields, ObjectListCeiling)
{
    FIELD_OBJECT* list = nullptr;
    // Object lists share the limit of field arrays, so this loop fills the list completely.
    for (int i = 0; i < FIELD_MAX_FIELDS; ++i)
        ASSERT_EQ(F_AddObject(&list, "*", "cn=x", nullptr), QP_OK);
    FIELD* fields = nullptr;
    ASSERT_EQ(AddField(&fields, "cn", 0, 0, 0, 1, FT_UD), QP_OK);
    // A full list has an error code of its own, different from the one for a full field array, and
    // the count must not change.
    EXPECT_EQ(F_AddObject(&list, "*", "cn=y", fields), FLD_ERR_TOO_MANY_RECORDS);
    EXPECT_EQ(CountObjects(list), FIELD_MAX_FIELDS);
    FreeFields(&fields);  // a refused entry leaves the array with the caller
    FreeObjects(&list);
}

}  // namespace
