// The user's stored data: decoding the login reply's list attributes, merging a change into them, and
// the contact and folder limits read from them.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/data/stored_data.h"
#include "engine/session/user_record.h"
#include "server/base/field_owner.h"

using qpfields::FieldArray;

namespace {

// An attribute `name` holding `values` (one value: single-valued), appended to *array.
void AddAttribute(FIELD** array, const char* name, const std::vector<std::string>& values, uint8_t method = FM_PLAIN)
{
    // One value is stored as a plain text field and several as a nested FT_MULTI field, so a list
    // of one gives the code under test a different field shape from a list of two.
    if (values.size() == 1) {
        // A failed ASSERT leaves only this helper; the calling test still runs on with the array
        // as it is.
        ASSERT_EQ(qpfields::AddTextField(array, name, values[0], FT_SZ, method), 0u);
        return;
    }
    FieldArray members;
    for (const std::string& value : values)
        ASSERT_EQ(qpfields::AddTextField(members.out(), name, value, FT_SZ), 0u);
    // `method` goes on the outer field, not on the members, and the field's size carries the
    // number of values: three values give a size of 3.
    ASSERT_EQ(qpfields::AddNestedField(array, name, members, FT_MULTI, static_cast<uint16_t>(values.size()),
                                            method),
              0u);
}

// Follows a field's value pointer to its nested array, or returns null when the tag is absent. The
// type is not checked, so the tag must name a field that holds an array. The memory belongs to
// `data`, which is why the tests look the members up again after an encode.
FIELD* Members(FIELD* data, const char* tag)
{
    FIELD* field = qpfields::FindField(data, tag);
    return field != nullptr ? reinterpret_cast<FIELD*>(field->value) : nullptr;
}

// "tag=OBJECT_ID" of every record of the decoded contact list, in order.
std::vector<std::string> ListOrder(FIELD* data)
{
    std::vector<std::string> order;
    // A null tag ends the array, and an absent list gives an empty order because `item` starts as
    // null.
    for (FIELD* item = Members(data, "QP_A_FA_CONTACT_LIST"); item != nullptr && item->tag != nullptr; ++item) {
        // A record marked FM_IGNORE still takes up a place in the array but is not part of the
        // list.
        if (item->method == FM_IGNORE) continue;
        const FIELD* id = qpfields::FindField(reinterpret_cast<FIELD*>(item->value), "QP_A_SZ_OBJECT_ID");
        order.push_back(std::string(item->tag) + "=" + std::string(id ? qpfields::TextOf(*id) : ""));
    }
    return order;
}

// An absent field gives a marker text, so a test can tell it from a field that is there but empty.
std::string TextAt(FIELD* array, const char* tag)
{
    const FIELD* field = qpfields::FindField(array, tag);
    return field != nullptr ? std::string(qpfields::TextOf(*field)) : "<none>";
}

TEST(StoredData, ContactListsDecodeAsAFolderTree)
{
    struct Case {
        std::vector<std::string> values;
        std::vector<std::string> order;
    };
    // The parts used here are ID, parent, sequence number and type, where type 1 is a folder and 2
    // a contact. A folder is followed at once by its contacts, whatever the stored order: contact
    // 6 is stored before its parent 5 but decodes after it. In the third case contact 10 names
    // record 4 as its parent, and since 4 is not a folder, 10 goes to the end with 9, whose parent
    // 42 does not exist.
    const Case cases[] = {
        {{"6;5;0;2;;cn=b;Bob;", "5;0;1;1;0;;Work;"}, {"QP_A_FA_FOLDER=5", "QP_A_FA_CONTACT=6"}},
        // Root items by sequence number, equal numbers in stored order.
        {{"3;0;3;1;;;C;", "1;0;1;1;;;A;", "7;1;4;2;;cn=x;X;", "8;1;4;2;;cn=y;Y;"},
         {"QP_A_FA_FOLDER=1", "QP_A_FA_CONTACT=7", "QP_A_FA_CONTACT=8", "QP_A_FA_FOLDER=3"}},
        // An orphan comes last; type 3 is unknown and never opened as a folder.
        {{"9;42;0;2;;cn=o;Orphan;", "4;0;2;3;;;Odd;", "10;4;0;2;;cn=c;Child;", "2;0;1;2;;cn=a;A;"},
         {"QP_A_FA_CONTACT=2", "QP_A_FA_UNKNOWN=4", "QP_A_FA_CONTACT=9", "QP_A_FA_CONTACT=10"}},
        // Seven bare separators give no record.
        {{";;;;;;;", "1;0;0;2;;cn=a;A;"}, {"QP_A_FA_CONTACT=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.front());
        FieldArray data;
        AddAttribute(data.out(), "vqpContactList", c.values);
        ASSERT_EQ(QPDecodeContactList(data.out()), 0u);
        EXPECT_EQ(ListOrder(data.get()), c.order);
    }
}

TEST(StoredData, TextAfterTheEighthPartIsDropped)
{
    FieldArray data;
    // Ten parts go in. The eighth, "note", is the comment; "extra" and "more" are lost in
    // decoding, so the encoded value ends at "note".
    AddAttribute(data.out(), "vqpContactList", {"1;0;0;2;9;cn=a;Ann;note;extra;more"});
    ASSERT_EQ(QPDecodeContactList(data.out()), 0u);
    FIELD* record = reinterpret_cast<FIELD*>(Members(data.get(), "QP_A_FA_CONTACT_LIST")->value);
    EXPECT_EQ(TextAt(record, "QP_A_SZ_COMMENT"), "note");
    ASSERT_EQ(QPEncodeContactList(data.out()), 0u);
    // The attribute went in as a plain text field, but encoding gives it back as an array even for
    // one record, so the text is read from its first member.
    FIELD* values = Members(data.get(), "vqpContactList");
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(std::string(qpfields::TextOf(values[0])), "1;0;0;2;9;cn=a;Ann;note");
}

TEST(StoredData, SettingsSplitAtTheFirstColonAndSkipMalformedOnes)
{
    FieldArray data;
    // The first value splits into the name "color" and the text "#ff:00". The others lack a name,
    // a text or a colon, in that order.
    AddAttribute(data.out(), "vqpClientSettings", {"color:#ff:00", ":x", "y:", "plain"});
    ASSERT_EQ(QPDecodeClientSettings(data.out()), 0u);
    FIELD* settings = Members(data.get(), "QP_A_FA_CLIENT_SETTINGS");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(TextAt(settings, "color"), "#ff:00");
    // The end of the array right after the first setting shows that the three malformed values
    // left nothing behind.
    EXPECT_EQ(settings[1].tag, nullptr);
}

TEST(StoredData, QuotedStatusTitlesComeBackUnchanged)
{
    FieldArray data;
    // The first title holds a semicolon and so needs its quotes to stay one part. The second value
    // needs none, because the message is the last part and keeps its own semicolon.
    AddAttribute(data.out(), "vqpCustomStatusList", {"2;\"Out; back soon\";Gone", "3;Lunch;back at 2; maybe"});
    ASSERT_EQ(QPDecodeCustomStatuses(data.out()), 0u);
    FIELD* statuses = Members(data.get(), "QP_A_FA_CUSTOM_STATUSES");
    ASSERT_NE(statuses, nullptr);
    FIELD* first = reinterpret_cast<FIELD*>(statuses[0].value);
    EXPECT_EQ(TextAt(first, "QP_A_SZ_DISPLAY_NAME"), "Out; back soon");
    EXPECT_EQ(TextAt(first, "QP_A_SZ_MESSAGE_BODY"), "Gone");
    EXPECT_EQ(TextAt(reinterpret_cast<FIELD*>(statuses[1].value), "QP_A_SZ_MESSAGE_BODY"), "back at 2; maybe");
    ASSERT_EQ(QPEncodeCustomStatuses(data.out()), 0u);
    FIELD* values = Members(data.get(), "vqpCustomStatusList");
    ASSERT_NE(values, nullptr);
    // The quotes were dropped in decoding, so the encoder has to put them back for the title with
    // a semicolon and leave "Lunch" bare.
    EXPECT_EQ(std::string(qpfields::TextOf(values[0])), "2;\"Out; back soon\";Gone");
    EXPECT_EQ(std::string(qpfields::TextOf(values[1])), "3;Lunch;back at 2; maybe");
}

TEST(StoredData, AddingToASingleValueMakesTwoValues)
{
    FieldArray target;
    AddAttribute(target.out(), "vqpBlockingDenyList", {"cn=a"});
    FieldArray changes;
    // FM_ADD_VALUES makes the merge keep "cn=a" and add to it; the plain text field then has to
    // become an FT_MULTI field of size 2.
    AddAttribute(changes.out(), "vqpBlockingDenyList", {"cn=b"}, FM_ADD_VALUES);
    ASSERT_EQ(QPApplyFieldChanges(target.out(), changes.get()), 0u);
    const FIELD* list = qpfields::FindField(target.get(), "vqpBlockingDenyList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->type, FT_MULTI);
    EXPECT_EQ(list->size, 2);
    // The DN matches in any letter case. The last argument selects where to look: the denied entry
    // is found with 0 and not with 1.
    EXPECT_NE(QPFindBlockingEntry(target.get(), "CN=B", 0), nullptr);
    EXPECT_EQ(QPFindBlockingEntry(target.get(), "cn=b", 1), nullptr);
}

TEST(StoredData, AMergeReplacesARecordAndOrdersTheListAgain)
{
    qpenv::UserRecord user;
    AddAttribute(&user.userData, "vqpContactList", {"5;0;0;1;;;Work;", "6;5;1;2;;cn=b;Bob;", "7;0;1;2;;cn=c;Cy;"});
    // The merge below addresses the decoded list, so the stored attribute is decoded first.
    ASSERT_EQ(QPDecodeContactList(&user.userData), 0u);
    uint32_t contacts = 0;
    ASSERT_EQ(QPCachedContactCount(user, &contacts), 0u);
    // Three records are stored, but folder 5 is not counted as a contact.
    EXPECT_EQ(contacts, 2u);

    // Contact 7 moves into folder 5, ahead of Bob: its old record removed, the new one added.
    FieldArray records;
    // The removal repeats contact 7's old place, parent 0 and sequence 1; the addition gives its
    // new one, parent 5 and sequence 0. Both carry the same ID, and the method on the record tells
    // them apart.
    for (const auto& [method, id, parent, sequence] :
         {std::tuple{FM_DELETE_VALUES, "7", "0", "1"}, std::tuple{FM_ADD_VALUES, "7", "5", "0"}}) {
        FieldArray record;
        for (const auto& [tag, text] : {std::pair{"QP_A_SZ_OBJECT_ID", id}, {"QP_A_SZ_PARENT_ID", parent},
                                        {"QP_A_SZ_SEQUENCE_NUMBER", sequence}, {"QP_A_SZ_TYPE", "2"},
                                        {"QP_A_SZ_DN", "cn=c"}, {"QP_A_SZ_DISPLAY_NAME", "Cy"}})
            ASSERT_EQ(qpfields::AddTextField(record.out(), tag, text, FT_SZ), 0u);
        ASSERT_EQ(qpfields::AddNestedField(records.out(), "QP_A_FA_CONTACT", record, FT_FA, 1, method), 0u);
    }
    FieldArray changes;
    ASSERT_EQ(qpfields::AddNestedField(changes.out(), "QP_A_FA_CONTACT_LIST", records), 0u);
    ASSERT_EQ(QPUserMergeData(user, changes.get()), 0u);
    // The added record is last in the change but comes before contact 6, because its sequence 0
    // sorts ahead of Bob's 1.
    EXPECT_EQ(ListOrder(user.userData),
              (std::vector<std::string>{"QP_A_FA_FOLDER=5", "QP_A_FA_CONTACT=7", "QP_A_FA_CONTACT=6"}));
    ASSERT_EQ(QPCachedContactCount(user, &contacts), 0u);
    // A count of 3 here would mean that the old record of contact 7 was still counted.
    EXPECT_EQ(contacts, 2u);
}

TEST(StoredData, LimitsReadFromTheStoredData)
{
    struct Case {
        const char* tag;
        const char* value;  // null: absent
        uint32_t (*limit)(FIELD*);
        uint32_t expected;
    };
    // An absent value gives the default, 100 contacts or 50 folders. A larger value is cut to the
    // ceiling, 1000 or 100, and "-1" gives the contact ceiling, not the default.
    const Case cases[] = {
        {"vqpMaxContacts", nullptr, QPContactLimitOf, 100}, {"vqpMaxContacts", "5000", QPContactLimitOf, 1000},
        {"vqpMaxContacts", "-1", QPContactLimitOf, 1000},   {"vqpMaxContacts", "7", QPContactLimitOf, 7},
        {"vqpMaxFolders", nullptr, QPFolderLimitOf, 50},    {"vqpMaxFolders", "20", QPFolderLimitOf, 20},
        {"vqpMaxFolders", "500", QPFolderLimitOf, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + "=" + (c.value ? c.value : "absent"));
        FieldArray data;
        if (c.value != nullptr) AddAttribute(data.out(), c.tag, {c.value});
        EXPECT_EQ(c.limit(data.get()), c.expected);
    }
}

TEST(StoredData, TheFiftyFirstFolderPassesTheDefaultLimit)
{
    qpenv::UserRecord user;
    std::vector<std::string> folders;
    // The loop builds top-level folders with rising sequence numbers, the first being
    // "1;0;1;1;;;F1;".
    for (int i = 1; i <= 50; ++i)
        folders.push_back(std::to_string(i) + ";0;" + std::to_string(i) + ";1;;;F" + std::to_string(i) + ";");
    AddAttribute(&user.userData, "vqpContactList", folders);
    ASSERT_EQ(QPDecodeContactList(&user.userData), 0u);
    // The check asks whether one more folder fits. No limit is stored, so the default of 50
    // applies and is already used up.
    EXPECT_EQ(QPCheckFolderLimit(user), 0xD12Cu);
    // The second argument is the number of contacts to add. None are stored, so 100 just reaches
    // the default limit and 101 passes it.
    EXPECT_EQ(QPCheckContactLimit(user, 100), 0u);
    EXPECT_EQ(QPCheckContactLimit(user, 101), 0xD129u);
}

}  // namespace
