// The directory model's in-memory parts: attribute tables, scope-context parsing and walking, and the
// public view of a user that other users get.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "server/base/field_allocator.h"
#include "server/base/tests/field_render.h"
#include "server/base/tests/field_test_util.h"
#include "server/directory/dir_result_codes.h"
#include "server/engine/attribute_tables.h"
#include "server/engine/engine_tags.h"
#include "server/engine/scope_contexts.h"
#include "server/engine/user_policy.h"

using field_test::AddNested;
using field_test::AddText;
using field_test::FieldArray;

namespace {

class UserDirectoryUnit : public field_test::CheckedFields {};

// Builds the two shapes a list attribute can have: one value becomes a plain text field, several
// become a single FT_MULTI field whose members repeat the tag. {"cn=x", "CN=R,O=CORP"} gives one
// field with two members and a count of 2. Code under test has to cope with both.
void AddValues(FIELD** array, const char* tag, const std::vector<std::string>& values)
{
    if (values.size() == 1) {
        AddText(array, tag, values[0]);
        return;
    }
    FieldArray members;
    for (const std::string& value : values) AddText(members.out(), tag, value);
    AddNested(array, tag, members, FT_MULTI, 0, static_cast<uint16_t>(values.size()));
}

// Every base and scope the walk yields.
std::vector<std::pair<std::string, int>> Walk(FIELD* array)
{
    std::vector<std::pair<std::string, int>> out;
    uint16_t position = 0;
    // The walk ends when a call returns 0 with a null base. The limit of 100 makes a walk that
    // never ends show up as a wrong result instead of a hanging test.
    for (int guard = 0; guard < 100; ++guard) {
        // Each base handed out belongs to the caller, so it is copied and then freed. position
        // carries the walk from one call to the next and has to start at 0.
        char* base = nullptr;
        uint8_t scope = 0;
        EXPECT_EQ(NextScopeContext(array, &position, &base, &scope), 0);
        if (base == nullptr) break;
        out.emplace_back(base, scope);
        MemFree_t(&base);
    }
    return out;
}

TEST_F(UserDirectoryUnit, AttributeTables)
{
    struct Case {
        uint16_t table;
        uint16_t count;
        const char* first;
        const char* last;
    };
    // Size, first and last tag pin down each table, so adding an attribute to a table means
    // changing its row here. A null last is for the table with a single entry, where first says it
    // all.
    const Case cases[] = {
        {TABLE_AGENT, 27, "vqpVersion", "vqpMaxUsers"},     {TABLE_SCOPE, 1, "vqpScopeContextList", nullptr},
        {TABLE_LDAP_PROFILE, 11, "vqpLDAPBaseDN", "vqpLDAPReferral"},
        {TABLE_USER, 32, "CN", "vqpMaxFolders"},             {TABLE_POLICY, 25, "vqpScopeProfileDN", "vqpMaxFolders"},
        {TABLE_SERVER, 16, "vqpLDAPProfileDN", "vqpSNMPCommunity"},
        {TABLE_CONTAINER, 20, "vqpVersion", "vqpClientDownloadList"},
        {TABLE_MESSAGING_AGENT, 30, "vqpVersion", "vqpClientDownload"},
        {TABLE_ARCHIVE_AGENT, 32, "vqpVersion", "vqpQueuePath"},
        {TABLE_OTHER_USER, 19, "CN", "vqpDefaultHost"},      {TABLE_HOST, 2, "vqpHostName", "vqpScopeProfileDN"},
        {TABLE_MODULE, 4, "vqpModuleName", "vqpModuleSettings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        FieldArray list;
        ASSERT_EQ(BuildAttributeList(list.out(), c.table), 0);
        ASSERT_EQ(CountFields(list.get()), c.count);
        EXPECT_STREQ(list.get()[0].tag, c.first);
        if (c.last) {
            EXPECT_STREQ(list.get()[c.count - 1].tag, c.last);
        }
        // The list is a request: it carries tags only, and the values stay 0 until something is
        // read.
        EXPECT_EQ(list.get()[0].value, 0u);
    }
    for (uint16_t bad : {0, 13}) {
        // Starts as a non-null dummy that must not be followed or freed, so the null check below
        // proves that a refused table number clears the output.
        FIELD* list = reinterpret_cast<FIELD*>(1);
        EXPECT_EQ(BuildAttributeList(&list, bad), DIR_ERR_MISSING_ARGUMENT);
        EXPECT_EQ(list, nullptr);
    }
    // The class name is compared with regard to case: in capitals the messaging agent is not
    // recognised and gets the 27 attributes of the general agent table, just like vqpAgent.
    const std::pair<const char*, uint16_t> classes[] = {
        {"vqpMessagingAgent", 30}, {"vqpArchiveAgent", 32}, {"VQPMESSAGINGAGENT", 27}, {"vqpAgent", 27}};
    for (const auto& [name, count] : classes) {
        FieldArray list;
        ASSERT_EQ(BuildAgentAttributeList(name, list.out()), 0);
        EXPECT_EQ(CountFields(list.get()), count) << name;
    }
}

TEST_F(UserDirectoryUnit, RenamesTagsAtAnyDepth)
{
    FieldArray array, nested;
    // Lower case and one level down, so the rename has to ignore case and go into nested arrays to
    // reach it.
    AddText(nested.out(), "surname", "x");
    AddNested(array.out(), "QP_A_FA_USER", nested);
    AddText(array.out(), "Surname", "y");
    ASSERT_EQ(RenameFieldTag(array.get(), "Surname", "sn"), 0);
    EXPECT_STREQ(array.get()[1].tag, "sn");
    EXPECT_STREQ(reinterpret_cast<FIELD*>(array.get()[0].value)[0].tag, "sn");
}

TEST_F(UserDirectoryUnit, ParsesAndWalksScopeContexts)
{
    struct Case {
        const char* name;
        std::vector<std::string> values;
        std::vector<std::pair<std::string, int>> walk;
    };
    // A plain base is walked with scope 2 and a "*," prefix gives scope 3. So "3:*,o=corp" becomes
    // o=corp with scope 3, and ou=a and ou=b below it disappear although their numbers are lower.
    // Of two bases that differ only in case, the first spelling stays.
    const Case cases[] = {
        {"ordered by number", {"2:ou=b,o=corp", "1:ou=a,o=corp"}, {{"ou=a,o=corp", 2}, {"ou=b,o=corp", 2}}},
        {"a subtree covers the bases under it",
         {"2:ou=b,o=corp", "1:ou=a,o=corp", "3:*,o=corp"},
         {{"o=corp", 3}}},
        {"duplicates in other letter case", {"1:ou=a", "1:OU=A"}, {{"ou=a", 2}}},
        {"equal numbers keep the stored order", {"5:ou=z", "5:ou=y"}, {{"ou=z", 2}, {"ou=y", 2}}},
        {"values without a colon are skipped", {"ou=x", "1:ou=a"}, {{"ou=a", 2}}},
        {"a star without a comma is passed over", {"1:*", "2:ou=a"}, {{"ou=a", 2}}},
        {"a single value", {"7:ou=only"}, {{"ou=only", 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldArray array;
        AddValues(array.out(), ATTR_SCOPE_CONTEXT_LIST, c.values);
        EXPECT_EQ(Walk(array.get()), c.walk);  // parses on first use
        // Parsing replaces the raw list by the parsed one in the same array, so both halves are
        // checked: the new field is there and the old one is gone.
        EXPECT_NE(LocateField(QP_A_FA_SCOPES, array.get(), nullptr), nullptr);
        EXPECT_EQ(LocateField(ATTR_SCOPE_CONTEXT_LIST, array.get(), nullptr), nullptr);
    }
    // Nothing to parse: the array is left as it is and the walk is empty.
    FieldArray none;
    AddValues(none.out(), ATTR_SCOPE_CONTEXT_LIST, {"no colon"});
    // Finding no usable value is not an error: the call returns 0 and the raw list stays, unlike
    // in the cases above.
    ASSERT_EQ(ParseScopeContextList(none.get()), 0);
    EXPECT_NE(LocateField(ATTR_SCOPE_CONTEXT_LIST, none.get(), nullptr), nullptr);
    EXPECT_TRUE(Walk(none.get()).empty());
    uint16_t position = 0;
    uint8_t scope = 0;
    EXPECT_EQ(NextScopeContext(none.get(), &position, nullptr, &scope), QP_ERR_BAD_PARAMETER);
}

TEST_F(UserDirectoryUnit, PublicViewHidesPrivateSettings)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::vector<std::string>>> privacy;
        const char* requester;
        bool blocked;
    };
    // A deny list blocks whatever vqpBlocking says, while an allow list matters only when
    // vqpBlocking is 1. In the last case the requester is on both lists with vqpBlocking 0 and is
    // still blocked. DNs are compared without regard to case, as "CN=R,O=CORP" shows.
    const Case cases[] = {
        {"nobody listed", {}, "cn=r,o=corp", false},
        {"on the deny list", {{"vqpBlockingDenyList", {"cn=x", "CN=R,O=CORP"}}}, "cn=r,o=corp", true},
        {"on the administrator deny list", {{"vqpBlockingAdminDenyExtList", {"cn=r,o=corp"}}}, "cn=r,o=corp", true},
        {"blocking everybody, not allowed", {{"vqpBlocking", {"1"}}, {"vqpBlockingAllowList", {"cn=x"}}},
         "cn=r,o=corp", true},
        {"blocking everybody, allowed", {{"vqpBlocking", {"1"}}, {"vqpBlockingAllowExtList", {"cn=r,o=corp"}}},
         "cn=r,o=corp", false},
        {"blocking everybody, allowed by the administrator",
         {{"vqpBlocking", {"1"}}, {"vqpBlockingAdminAllowList", {"cn=r,o=corp"}}}, "cn=r,o=corp", false},
        {"allow lists count only when blocking everybody",
         {{"vqpBlocking", {"0"}}, {"vqpBlockingDenyList", {"cn=r,o=corp"}}, {"vqpBlockingAllowList", {"cn=r,o=corp"}}},
         "cn=r,o=corp", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldArray settings;
        AddText(settings.out(), "CN", "jo");
        AddText(settings.out(), "vqpServices", "1");
        AddText(settings.out(), QP_A_SZ_STATUS, "2");
        AddText(settings.out(), "vqpLastLogin", "1700000000");
        // Marked FM_IGNORE, so it must be left out of the view, as must the services and the last
        // login above.
        AddText(settings.out(), "Surname", "hidden", FM_IGNORE);
        for (const auto& [tag, values] : c.privacy) AddValues(settings.out(), tag.c_str(), values);
        FieldArray view;
        ASSERT_EQ(UserPublicView(c.requester, settings.get(), view.out()), 0);
        std::vector<std::string> tags;
        // Field arrays end with a field whose tag is null, and an empty array may be a null
        // pointer, so both are tested.
        for (FIELD* field = view.get(); field && field->tag; ++field) tags.emplace_back(field->tag);
        std::vector<std::string> expected = {"CN", QP_A_SZ_STATUS};
        // A blocked requester sees a single vqpBlocking field at the end and none of the lists
        // that led to it. The vectors are compared in order, so the position counts too.
        if (c.blocked) expected.emplace_back("vqpBlocking");
        EXPECT_EQ(tags, expected);
    }
    FIELD* view = nullptr;
    EXPECT_EQ(UserPublicView(nullptr, nullptr, &view), QP_ERR_BAD_PARAMETER);
}

}  // namespace
