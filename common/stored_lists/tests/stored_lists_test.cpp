// Stored list records: the three stored forms read into fields and written back, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/stored_lists/stored_lists.h"
#include "common/wire/client_result_codes.h"
#include "common/wire/shared_tags.h"
#include "server/base/field_allocator.h"
#include "server/base/tests/field_render.h"
#include "server/base/tests/field_test_util.h"

using field_test::AddNested;
using field_test::AddText;
using field_test::FieldArray;
using field_test::Render;

namespace {

// Checks that contact lists, client settings and custom statuses survive the way from their stored
// strings to field arrays and back. The list tests build a FieldArray with Entry or ListRequest,
// run a converter on it in place, and compare what is left. A converter blanks the field it has
// consumed, shown as "_" in a rendering, and appends its result behind the existing fields. The
// single-record parsers and formatters are also driven alone through tables of cases, which
// separates a fault in one record from one in list handling. Formatted strings arrive as char* and
// are handed to MemOwned for release.
class StoredLists : public field_test::CheckedFields {};

// A user's entry holding the attribute `name` with `values` (one value: single-valued).
FieldArray Entry(const char* name, const std::vector<std::string>& values)
{
    FieldArray entry;
    // One value becomes a plain text field and several become one FT_MULTI field, because the
    // converters have to read both shapes. The lone record ";;;;;;;" in the ordering test goes
    // through this branch.
    if (values.size() == 1) {
        AddText(entry.out(), name, values[0]);
        return entry;
    }
    FieldArray members;
    for (const std::string& value : values)
        AddText(members.out(), name, value);
    // The number of values is passed in 16 bits, so a list built here must stay below 65536
    // values. The longest one in these tests has 5000.
    AddNested(entry.out(), name, members, FT_MULTI, 0, static_cast<uint16_t>(values.size()));
    return entry;
}

// The texts of the multi-valued attribute `name` in `array`, sorted.
std::vector<std::string> StoredValues(FIELD* array, const char* name)
{
    std::vector<std::string> values;
    const FIELD* field = LocateField(name, array, nullptr);
    // A missing attribute gives an empty vector, so the caller's comparison fails with a readable
    // difference instead of a crash.
    if (field == nullptr) return values;
    EXPECT_EQ(field->type, FT_MULTI);
    // A member array has no separate length here: it ends at the first entry without a tag, and a
    // null array counts as empty.
    for (const FIELD* member = reinterpret_cast<const FIELD*>(field->value); member && member->tag; ++member)
        values.emplace_back(reinterpret_cast<const char*>(member->value));
    // Sorting removes the order on purpose, because contact records come back in folder-tree order
    // and not in stored order. The round-trip records 5, 7, 6, 8, 12, for instance, are rearranged
    // to 6, 5, 7, 8, 12.
    std::sort(values.begin(), values.end());
    return values;
}

using ToFields = RESULT (*)(FIELD**);

// One attribute with the two converters that undo each other. The values must already be in the
// form the writer produces: a contact record needs all seven semicolons, since a short "5;0;2;1"
// would come back as "5;0;2;1;;;;" and fail the comparison.
struct RoundTrip {
    const char* attribute;
    ToFields toFields;
    ToFields toAttribute;
    std::vector<std::string> values;
};

TEST_F(StoredLists, WellFormedValuesComeBackByteForByte)
{
    // The values cover what is easily lost on the way: a parent that is not in the list (99), a
    // type that is neither folder nor contact (0), colons inside a setting's value, and a status
    // name that needs quotes because it contains a semicolon next to one that has quotes but needs
    // none.
    const RoundTrip cases[] = {
        {ATTR_CONTACT_LIST, ContactListToFields, FieldsToContactList,
         {"5;0;2;1;;;Team;", "7;5;1;2;1;cn=bob,o=acme;Bob Stone;met at the fair", "6;0;1;2;;cn=eve;Ève;",
          "8;0;3;0;;;Odd;", "12;99;7;2;;cn=lost;Lost;"}},
        {ATTR_CLIENT_SETTINGS, ClientSettingsToFields, FieldsToClientSettings,
         {"font:Arial:12", "sound:on", "url:http://host:80/x"}},
        {ATTR_CUSTOM_STATUS_LIST, CustomStatusesToFields, FieldsToCustomStatuses,
         {"2;\"Out; back soon\";At lunch; call me", "3;Meeting;", "4;;gone \"fishing\"", "5;Say \"hi\";x"}},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.attribute);
        FieldArray entry = Entry(c.attribute, c.values);
        ASSERT_EQ(c.toFields(entry.out()), QP_OK);
        // This has to hold before the way back is tested. If the original attribute were still
        // there, the last comparison could find it and pass without anything having been written.
        ASSERT_EQ(LocateField(c.attribute, entry.get(), nullptr), nullptr) << "the attribute is consumed";
        ASSERT_EQ(c.toAttribute(entry.out()), QP_OK);
        std::vector<std::string> expected = c.values;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(StoredValues(entry.get(), c.attribute), expected);
    }
}

TEST_F(StoredLists, ContactRecordsParse)
{
    struct Case {
        const char* record;
        const char* item;
    };
    // The fourth part picks the item's tag: 1 gives a folder, 2 a contact, anything else an
    // unknown item. Only its low 8 bits count, so 257 (0x101) is read as 1 and gives a folder,
    // while the text "257" is kept for writing back. An empty part adds no field, and a record
    // whose parts are all empty adds no item, yet still succeeds.
    const Case cases[] = {
        {"5;0;2;1;;;Team;",
         "FA_FOLDER{SZ_OBJECT_ID=5,SZ_PARENT_ID=0,SZ_SEQUENCE_NUMBER=2,SZ_TYPE=1,SZ_DISPLAY_NAME=Team}"},
        {"7;5;1;2;3;cn=b;Bob;hi",
         "FA_CONTACT{SZ_OBJECT_ID=7,SZ_PARENT_ID=5,SZ_SEQUENCE_NUMBER=1,SZ_TYPE=2,SZ_STATUS=3,SZ_DN=cn=b,"
         "SZ_DISPLAY_NAME=Bob,SZ_COMMENT=hi}"},
        {"1;2;3;4;5;6;7;8;9;10", "FA_UNKNOWN{SZ_OBJECT_ID=1,SZ_PARENT_ID=2,SZ_SEQUENCE_NUMBER=3,SZ_TYPE=4,"
                                 "SZ_STATUS=5,SZ_DN=6,SZ_DISPLAY_NAME=7,SZ_COMMENT=8}"},  // cut at eight
        {"1;0;0;257", "FA_FOLDER{SZ_OBJECT_ID=1,SZ_PARENT_ID=0,SZ_SEQUENCE_NUMBER=0,SZ_TYPE=257}"},  // 8 bits
        {"1;0;0;x2", "FA_UNKNOWN{SZ_OBJECT_ID=1,SZ_PARENT_ID=0,SZ_SEQUENCE_NUMBER=0,SZ_TYPE=x2}"},
        {"1;0;0;0", "FA_UNKNOWN{SZ_OBJECT_ID=1,SZ_PARENT_ID=0,SZ_SEQUENCE_NUMBER=0,SZ_TYPE=0}"},
        {"4;0", "FA_UNKNOWN{SZ_OBJECT_ID=4,SZ_PARENT_ID=0}"},  // no type part
        {";;;2;;;Ann", "FA_CONTACT{SZ_TYPE=2,SZ_DISPLAY_NAME=Ann}"},
        {";;;;;;;", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        FieldArray out;
        ASSERT_EQ(ParseContactRecord(c.record, out.out()), QP_OK);
        EXPECT_EQ(Render(out.get()), c.item);
        // Records without any value leave the array empty, so there is no first item whose size
        // could be checked.
        if (!out.empty()) {
            EXPECT_EQ(out.get()[0].size, 1);
        }
    }
    EXPECT_EQ(ParseContactRecord(nullptr, nullptr), QP_ERR_BAD_PARAMETER);
}

// The object IDs of the list's items in order.
std::string ItemOrder(FIELD* array)
{
    std::string order;
    const FIELD* list = LocateField(QP_A_FA_CONTACT_LIST, array, nullptr);
    // "(none)" keeps a missing list field apart from a list without items, which would give an
    // empty string.
    if (list == nullptr) return "(none)";
    for (const FIELD* item = reinterpret_cast<const FIELD*>(list->value); item && item->tag; ++item) {
        const FIELD* id = LocateField(QP_A_SZ_OBJECT_ID, reinterpret_cast<FIELD*>(item->value), nullptr);
        if (!order.empty()) order += ' ';
        // An item without an object ID still takes a place in the result, as "?", so it cannot
        // disappear unnoticed.
        order += id != nullptr ? reinterpret_cast<const char*>(id->value) : "?";
        // Items read from storage carry method 0. Other methods mark changes in a request, as the
        // items of ListRequest do.
        EXPECT_EQ(item->method, 0);
    }
    return order;
}

TEST_F(StoredLists, ContactItemsAreOrderedAsAFolderTree)
{
    struct Case {
        const char* name;
        std::vector<std::string> records;
        const char* order;
    };
    // Records read object ID; parent; sequence number; type. In the first case the top level
    // (parent 0) is sorted by number, giving 6 (1) then 5 (2); folder 5 is followed at once by its
    // item 7; 9 names the absent parent 4 and goes last. With two folders numbered 5, the first
    // takes item 7 and the second stays empty: "5 7 5". The number 4000000000 does not fit a
    // signed 32-bit integer; read as a negative one it would sort first.
    const Case cases[] = {
        {"folders first with their items, unknown parents last",
         {"5;0;2;1", "7;5;1;2", "6;0;1;2", "9;4;0;2"}, "6 5 7 9"},
        {"equal sequence numbers keep stored order", {"1;0;3;2", "2;0;3;2", "3;0;1;2", "4;0;3;2"}, "3 1 2 4"},
        {"a gap in the numbers is stepped over", {"1;0;10;2", "2;0;0;2", "3;0;4000000000;2"}, "2 1 3"},
        {"items without sequence number or parent go last in stored order",
         {"1;0;;2", "2;0;1;2", "3;;1;2", "4;x;1;2"}, "2 1 3 4"},
        {"folders nest", {"1;0;1;1", "2;1;1;1", "3;2;1;2", "4;0;2;2", "5;1;2;2"}, "1 2 3 5 4"},
        {"a loop of folders never reached from the top stays in stored order", {"5;6;1;1", "6;5;1;1"}, "5 6"},
        {"a folder that names itself as parent", {"5;5;1;1", "6;5;2;2", "1;0;1;1"}, "1 5 6"},
        {"two folders with one object ID", {"5;0;1;1", "5;0;2;1", "7;5;1;2"}, "5 7 5"},
        {"no value gives an item", {";;;;;;;"}, "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldArray entry = Entry(ATTR_CONTACT_LIST, c.records);
        ASSERT_EQ(ContactListToFields(entry.out()), QP_OK);
        EXPECT_EQ(ItemOrder(entry.get()), c.order);
    }
}

TEST_F(StoredLists, ADeepFolderChainIsOrderedWithoutRecursion)
{
    std::vector<std::string> records;
    constexpr int kDepth = 5000;
    // Each folder lies in the one numbered one lower, as in "3;2;0;1", so the tree is as deep as
    // the list is long. Storing it backwards makes the stored order the exact reverse of the
    // expected one, so a list left unsorted cannot pass.
    for (int i = kDepth; i >= 1; --i)  // stored deepest first
        records.push_back(std::to_string(i) + ";" + std::to_string(i - 1) + ";0;1");
    FieldArray entry = Entry(ATTR_CONTACT_LIST, records);
    ASSERT_EQ(ContactListToFields(entry.out()), QP_OK);
    std::string expected;
    for (int i = 1; i <= kDepth; ++i)
        expected += (i > 1 ? " " : "") + std::to_string(i);
    EXPECT_EQ(ItemOrder(entry.get()), expected);
}

TEST_F(StoredLists, OrderingAFolderMovesOnlyItsItems)
{
    FieldArray items;
    // The parser appends, so the three calls build one array holding 7, 1 and 8 in that order.
    for (const char* record : {"7;5;2;2", "1;0;1;2", "8;5;1;2"})
        ASSERT_EQ(ParseContactRecord(record, items.out()), QP_OK);
    FieldArray out;
    // Takes the items whose parent is 5 and sorts them by sequence number, so 8 (number 1) comes
    // out before 7 (number 2).
    ASSERT_EQ(OrderContactRecords(items.get(), 5, out.out()), QP_OK);
    EXPECT_EQ(Render(out.get()), "FA_CONTACT{SZ_OBJECT_ID=8,SZ_PARENT_ID=5,SZ_SEQUENCE_NUMBER=1,SZ_TYPE=2},"
                                 "FA_CONTACT{SZ_OBJECT_ID=7,SZ_PARENT_ID=5,SZ_SEQUENCE_NUMBER=2,SZ_TYPE=2}");
    // The items are moved and not copied: their old slots stay behind blank, and the item with
    // another parent keeps its position.
    EXPECT_EQ(Render(items.get()), "_,FA_CONTACT{SZ_OBJECT_ID=1,SZ_PARENT_ID=0,SZ_SEQUENCE_NUMBER=1,SZ_TYPE=2},_");
}

TEST_F(StoredLists, ContactRecordsAreWritten)
{
    struct Case {
        const char* tag;
        std::vector<std::pair<const char*, const char*>> fields;
        RESULT rc;
        const char* record;
    };
    // A type field in the item wins over the item's tag; without one, the folder tag gives 1, the
    // contact tag 2 and any other tag 0. Field tags inside the item match without regard to case,
    // unlike the item's own tag. This format has no quoting, so a semicolon inside a value would
    // shift the parts after it, and the record is refused.
    const Case cases[] = {
        {QP_A_FA_FOLDER, {{QP_A_SZ_OBJECT_ID, "5"}, {QP_A_SZ_DISPLAY_NAME, "Team"}}, QP_OK, "5;;;1;;;Team;"},
        {QP_A_FA_CONTACT, {{QP_A_SZ_DN, "cn=a"}}, QP_OK, ";;;2;;cn=a;;"},
        {QP_A_FA_UNKNOWN, {}, QP_OK, ";;;0;;;;"},
        {"qp_a_fa_folder", {}, QP_OK, ";;;0;;;;"},  // the tag decides the type only when it matches exactly
        {QP_A_FA_CONTACT, {{QP_A_SZ_TYPE, "7"}}, QP_OK, ";;;7;;;;"},
        {QP_A_FA_CONTACT, {{"qp_a_sz_comment", "lower-case tag"}}, QP_OK, ";;;2;;;;lower-case tag"},
        {QP_A_FA_CONTACT, {{QP_A_SZ_COMMENT, "a;b"}}, QP_ERR_BAD_CHARACTER, nullptr},
        {QP_A_FA_CONTACT, {{QP_A_SZ_DN, "cn=a;b"}}, QP_ERR_BAD_CHARACTER, nullptr},
        {QP_A_FA_FOLDER, {{QP_A_SZ_DISPLAY_NAME, "Fun;Games"}}, QP_ERR_BAD_CHARACTER, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        FieldArray item;
        for (const auto& [tag, text] : c.fields)
            AddText(item.out(), tag, text);
        char* text = nullptr;
        ASSERT_EQ(FormatContactRecord(c.tag, item.get(), &text), c.rc);
        // Ownership is taken before the comparison, so the string is released whatever the
        // comparison finds.
        MemOwned<char> owned(text);
        if (c.record != nullptr) {
            EXPECT_STREQ(text, c.record);
        }
    }
}

// A list field `listTag` of two items marked for deletion (2) and addition (5), one ignored member.
FieldArray ListRequest(const char* listTag, const char* memberTag, bool arrays, const char* second)
{
    FieldArray request;
    FieldArray list;
    // The member with method 1 is the ignored one. It must leave no trace in the result, whose
    // size is therefore 2 and not 3.
    for (const auto& [method, value] : {std::pair<uint8_t, const char*>{2, "old"}, {5, second}, {1, "skipped"}}) {
        // Contacts and statuses are arrays of fields, while a client setting is a single text
        // field whose tag is the setting's name.
        if (arrays) {
            FieldArray item;
            AddText(item.out(), QP_A_SZ_DISPLAY_NAME, value);
            AddNested(list.out(), memberTag, item, FT_FA, method, 1);
        } else {
            AddText(list.out(), memberTag, value, method);
        }
    }
    // The list gets method 6, size 0 and flags 3, so the test can see that method and flags are
    // carried over to the attribute while the size is counted anew.
    AddNested(request.out(), listTag, list, FT_FA, 6, 0, 3);
    return request;
}

TEST_F(StoredLists, ListsBecomeModificationsWithTheirMethods)
{
    struct Case {
        const char* listTag;
        const char* memberTag;
        bool arrays;
        ToFields toAttribute;
        const char* second;
        RESULT rc;
        const char* result;
    };
    // In the settings row, the members "old" (2) and "Arial" (5) under the tag "font" become
    // "font:old" and "font:Arial" with their own methods, inside one attribute that keeps the
    // list's method 6. A setting named "a:b" is refused because "a:b:x" would be read back as "a"
    // with the value "b:x", and an empty name because ":x" is read back as nothing.
    const Case cases[] = {
        {QP_A_FA_CONTACT_LIST, QP_A_FA_CONTACT, true, FieldsToContactList, "new", QP_OK,
         "_,vqpContactList/m6[vqpContactList/m2=;;;2;;;old;,vqpContactList/m5=;;;2;;;new;]"},
        {QP_A_FA_CUSTOM_STATUSES, QP_A_FA_STATUS, true, FieldsToCustomStatuses, "new", QP_OK,
         "_,vqpCustomStatusList/m6[vqpCustomStatusList/m2=;old;,vqpCustomStatusList/m5=;new;]"},
        {QP_A_FA_CLIENT_SETTINGS, "font", false, FieldsToClientSettings, "Arial", QP_OK,
         "_,vqpClientSettings/m6[vqpClientSettings/m2=font:old,vqpClientSettings/m5=font:Arial]"},
        // A refused member leaves the request as it was.
        {QP_A_FA_CONTACT_LIST, QP_A_FA_CONTACT, true, FieldsToContactList, "a;b", QP_ERR_BAD_CHARACTER, nullptr},
        {QP_A_FA_CUSTOM_STATUSES, QP_A_FA_STATUS, true, FieldsToCustomStatuses, "\"quoted\"", QP_ERR_BAD_CHARACTER,
         nullptr},
        {QP_A_FA_CUSTOM_STATUSES, QP_A_FA_STATUS, true, FieldsToCustomStatuses, "a;\"b", QP_ERR_BAD_CHARACTER, nullptr},
        {QP_A_FA_CLIENT_SETTINGS, "a:b", false, FieldsToClientSettings, "x", QP_ERR_BAD_CHARACTER, nullptr},
        {QP_A_FA_CLIENT_SETTINGS, "", false, FieldsToClientSettings, "x", QP_ERR_BAD_CHARACTER, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.listTag) + " " + c.second);
        FieldArray request = ListRequest(c.listTag, c.memberTag, c.arrays, c.second);
        // Rendered before the call because the converter works in place. Where the second value or
        // the tag is refused, nothing of the first member may show up in the request either.
        const std::string before = Render(request.get());
        ASSERT_EQ(c.toAttribute(request.out()), c.rc);
        EXPECT_EQ(Render(request.get()), c.result != nullptr ? c.result : before);
        if (c.rc == QP_OK) {
            // Slot 0 is the blanked list field, so the new attribute stands at index 1.
            const FIELD* attribute = &request.get()[1];
            EXPECT_EQ(attribute->size, 2);
            EXPECT_EQ(attribute->flags, 3);
        }
    }
}

TEST_F(StoredLists, ListFieldsOfTheWrongShapeAreRefused)
{
    struct Case {
        const char* name;
        uint8_t type;
        RESULT rc;
    };
    const Case cases[] = {
        {"multi-valued list", FT_MULTI, QP_ERR_LIST_MULTIVALUED},
        {"list that is a text", FT_SZ, QP_ERR_BAD_PARAMETER},
    };
    for (const ToFields toAttribute : {FieldsToContactList, FieldsToClientSettings, FieldsToCustomStatuses}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            FieldArray request;
            // All three list tags go into each request, so every converter meets its own list
            // field in the wrong shape.
            for (const char* tag : {QP_A_FA_CONTACT_LIST, QP_A_FA_CLIENT_SETTINGS, QP_A_FA_CUSTOM_STATUSES}) {
                if (c.type == FT_SZ) {
                    AddText(request.out(), tag, "not a list");
                } else {
                    FieldArray members;
                    AddText(members.out(), tag, "x");
                    AddNested(request.out(), tag, members, FT_MULTI);
                }
            }
            const std::string before = Render(request.get());
            EXPECT_EQ(toAttribute(request.out()), c.rc);
            EXPECT_EQ(Render(request.get()), before);
        }
        // A request without the list field is no error and stays untouched; only a null array
        // pointer is refused.
        FieldArray none;
        AddText(none.out(), "other", "x");
        EXPECT_EQ(toAttribute(none.out()), QP_OK);
        EXPECT_EQ(Render(none.get()), "other=x");
        EXPECT_EQ(toAttribute(nullptr), QP_ERR_BAD_PARAMETER);
    }
}

TEST_F(StoredLists, EveryAttributeFieldIsConsumed)
{
    // Two fields of the attribute (one multi-valued with an ignored and a non-text member) and another one.
    FieldArray entry;
    FieldArray members;
    AddText(members.out(), ATTR_CLIENT_SETTINGS, "a:1");
    AddText(members.out(), ATTR_CLIENT_SETTINGS, "b:2", FM_IGNORE);
    // A number among the text members cannot be a setting. It is passed over without making the
    // conversion fail.
    ASSERT_EQ(AddField(members.out(), ATTR_CLIENT_SETTINGS, 0, 0, 0, 77, FT_UD), QP_OK);
    AddNested(entry.out(), ATTR_CLIENT_SETTINGS, members, FT_MULTI);
    AddText(entry.out(), "CN", "ann");
    // The tag differs from the attribute's name in case only and must still be found.
    AddText(entry.out(), "vqpclientsettings", "c:3");
    ASSERT_EQ(ClientSettingsToFields(entry.out()), QP_OK);
    // Both attribute fields are blanked and their settings merged into one list at the end. "b" is
    // missing because its member was marked FM_IGNORE, and 77 because it is not text.
    EXPECT_EQ(Render(entry.get()), "_,CN=ann,_,FA_CLIENT_SETTINGS{a=1,c=3}");
}

TEST_F(StoredLists, ClientSettingsParse)
{
    struct Case {
        const char* setting;
        const char* field;
    };
    // The first colon separates name and value and later ones belong to the value, so "x::" gives
    // "x" with the value ":". If either side is empty no field is added, but the call still
    // succeeds.
    const Case cases[] = {
        {"font:Arial:12", "font=Arial:12"}, {"a:b", "a=b"},  {":Arial", ""},
        {"font:", ""},                      {"font", ""},    {"", ""},
        {"x::", "x=:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        FieldArray out;
        ASSERT_EQ(ParseClientSetting(c.setting, out.out()), QP_OK);
        EXPECT_EQ(Render(out.get()), c.field);
    }
}

TEST_F(StoredLists, ClientSettingValuesOfOtherTypesAreWrittenAsText)
{
    FieldArray fields;
    // The value is a number and not a string, so the formatter has to go by the field's type: 12
    // becomes "12" and a true boolean becomes "TRUE".
    ASSERT_EQ(AddField(fields.out(), "size", 0, 0, 0, 12, FT_UD), QP_OK);
    ASSERT_EQ(AddField(fields.out(), "bold", 0, 0, 0, 1, FT_B), QP_OK);
    for (const auto& [index, expected] : {std::pair{0, "size:12"}, {1, "bold:TRUE"}}) {
        char* text = nullptr;
        ASSERT_EQ(FormatClientSetting(&fields.get()[index], &text), QP_OK);
        MemOwned<char> owned(text);
        EXPECT_STREQ(text, expected);
    }
}

TEST_F(StoredLists, CustomStatusesParse)
{
    struct Case {
        const char* status;
        const char* fields;
    };
    // A name that opens with a quote runs to the next quote, semicolons included, or to the end of
    // the text if none follows. One semicolon after the closing quote is skipped if it is there,
    // so "2;\"a\"b;c" gives the name "a" and the message "b;c". The message is all the rest and
    // may contain semicolons itself. Empty parts add no field.
    const Case cases[] = {
        {"2;\"Out; back soon\";At lunch; call me",
         "FA_STATUS{SZ_TYPE=2,SZ_DISPLAY_NAME=Out; back soon,SZ_MESSAGE_BODY=At lunch; call me}"},
        {"3;Busy;In a meeting", "FA_STATUS{SZ_TYPE=3,SZ_DISPLAY_NAME=Busy,SZ_MESSAGE_BODY=In a meeting}"},
        {"4", "FA_STATUS{SZ_TYPE=4}"},
        {"4;Away", "FA_STATUS{SZ_TYPE=4,SZ_DISPLAY_NAME=Away}"},
        {";;only text", "FA_STATUS{SZ_MESSAGE_BODY=only text}"},
        {"2;\"unclosed; name", "FA_STATUS{SZ_TYPE=2,SZ_DISPLAY_NAME=unclosed; name}"},
        {"2;\"a\"b;c", "FA_STATUS{SZ_TYPE=2,SZ_DISPLAY_NAME=a,SZ_MESSAGE_BODY=b;c}"},
        {"2;\"\";m", "FA_STATUS{SZ_TYPE=2,SZ_MESSAGE_BODY=m}"},
        {";;", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        FieldArray out;
        ASSERT_EQ(ParseCustomStatus(c.status, out.out()), QP_OK);
        EXPECT_EQ(Render(out.get()), c.fields);
    }
}

TEST_F(StoredLists, CustomStatusesAreWritten)
{
    struct Case {
        const char* type;
        const char* name;
        const char* message;
        RESULT rc;
        const char* text;
    };
    // Quotes are put around a name only when it contains a semicolon, so "Say \"hi\"" is written
    // bare. A name that starts with a quote is refused because reading would strip it, and so is
    // one with both a semicolon and a quote: "a;\"b\"" in quotes would be read back as the name
    // "a;". The type is never quoted, so "2;3" is refused as well.
    const Case cases[] = {
        {"2", "Out; back soon", "At lunch; call me", QP_OK, "2;\"Out; back soon\";At lunch; call me"},
        {"2", nullptr, nullptr, QP_OK, "2;;"},
        {nullptr, "Say \"hi\"", "x", QP_OK, ";Say \"hi\";x"},
        {"2;3", "n", "m", QP_ERR_BAD_CHARACTER, nullptr},
        {"2", "\"Boss\"", "m", QP_ERR_BAD_CHARACTER, nullptr},
        {"2", "a;\"b\"", "m", QP_ERR_BAD_CHARACTER, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(none)");
        FieldArray status;
        // A null part is left out and not added as empty text, so the formatter also meets items
        // that lack the field; it still writes both semicolons, as in "2;;".
        if (c.type) AddText(status.out(), QP_A_SZ_TYPE, c.type);
        if (c.name) AddText(status.out(), QP_A_SZ_DISPLAY_NAME, c.name);
        if (c.message) AddText(status.out(), QP_A_SZ_MESSAGE_BODY, c.message);
        char* text = nullptr;
        ASSERT_EQ(FormatCustomStatus(status.get(), &text), c.rc);
        MemOwned<char> owned(text);
        if (c.text != nullptr) {
            EXPECT_STREQ(text, c.text);
        }
    }
}

TEST_F(StoredLists, ContactsAndFoldersAreCounted)
{
    // One folder (1), three contacts (2, 3, 4) and one item of type 0, which must be counted as
    // neither. Items inside a folder count like those at the top.
    FieldArray entry = Entry(ATTR_CONTACT_LIST, {"1;0;1;1", "2;1;1;2", "3;1;2;2", "4;0;2;2", "5;0;3;0"});
    ASSERT_EQ(ContactListToFields(entry.out()), QP_OK);
    // Starting at 99 shows whether the count was really written.
    uint32_t contacts = 99, folders = 99;
    EXPECT_EQ(CountContactItems(entry.get(), &contacts), QP_OK);
    EXPECT_EQ(CountFolderItems(entry.get(), &folders), QP_OK);
    EXPECT_EQ(contacts, 3u);
    EXPECT_EQ(folders, 1u);

    FieldArray noList;
    AddText(noList.out(), "CN", "x");
    // Without a list the call succeeds and must overwrite the 3 left from before with 0. A null
    // array is treated the same way, while a null output pointer is an error.
    EXPECT_EQ(CountContactItems(noList.get(), &contacts), QP_OK);
    EXPECT_EQ(contacts, 0u);
    EXPECT_EQ(CountFolderItems(nullptr, &folders), QP_OK);
    EXPECT_EQ(folders, 0u);
    EXPECT_EQ(CountContactItems(entry.get(), nullptr), QP_ERR_BAD_PARAMETER);
}

}  // namespace
