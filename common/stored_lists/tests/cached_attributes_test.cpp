// Cached attribute arrays: modification sets applied, re-read values merged, values and DNs found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/stored_lists/stored_lists.h"
#include "common/wire/client_result_codes.h"
#include "common/wire/shared_tags.h"
#include "server/base/tests/field_render.h"
#include "server/base/tests/field_test_util.h"
#include "server/base/utf8.h"

using field_test::AddNested;
using field_test::AddText;
using field_test::FieldArray;
using field_test::Render;

namespace {

// Adds nothing to the shared fixture; it gives the tests here a suite name of their own.
class CachedAttributes : public field_test::CheckedFields {};

// An attribute of `values` ("a|b" is multi-valued) with `method`.
void AddAttribute(FIELD** array, const char* name, const std::string& values, uint8_t method = 0)
{
    std::vector<std::string> parts;
    // Runs at least once, so an empty string gives one empty part, which the remove case uses. For
    // "x|y|z" the parts start at 0, 2 and 4.
    for (size_t start = 0;;) {
        const size_t bar = values.find('|', start);
        parts.push_back(values.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    if (parts.size() == 1) {
        AddText(array, name, parts[0], method);
        return;
    }
    FieldArray members;
    for (const std::string& part : parts)
        AddText(members.out(), name, part);
    // The method goes on the outer field and the members are added without one; the size is the
    // number of values.
    AddNested(array, name, members, FT_MULTI, method, static_cast<uint16_t>(parts.size()));
}

TEST_F(CachedAttributes, ModificationSetsFollowTheDirectory)
{
    struct Modification {
        const char* name;
        const char* values;
        uint8_t method;
    };
    struct Case {
        const char* what;
        std::vector<Modification> set;
        // Expected text as Render writes it: name=value for a single value, name[...] for a
        // multi-valued field and _ for a placeholder. A method other than 0 shows as /m and its
        // number.
        const char* cache;
    };
    // The cache before each case: a=1, b=x|y|z, c=keep.
    const Case cases[] = {
        {"add to a single value", {{"a", "2", FM_ADD_VALUES}}, "a[a=1,a=2],b[b=x,b=y,b=z],c=keep"},
        {"add two values at once", {{"A", "2|3", FM_ADD_VALUES}}, "a[a=1,a=2,a=3],b[b=x,b=y,b=z],c=keep"},
        {"add to a multi-valued field", {{"b", "w", FM_ADD_VALUES}}, "a=1,b[b=x,b=y,b=z,b=w],c=keep"},
        {"add a new attribute", {{"d", "new", FM_ADD_VALUES}}, "a=1,b[b=x,b=y,b=z],c=keep,d=new"},
        {"delete values without regard to case", {{"b", "Y|nothing", FM_DELETE_VALUES}},
         "a=1,b[b=x,_,b=z],c=keep"},
        {"delete a single value", {{"a", "1", FM_DELETE_VALUES}}, "_,b[b=x,b=y,b=z],c=keep"},
        {"remove the attribute", {{"B", "", FM_REMOVE_ATTRIBUTE}}, "a=1,_,c=keep"},
        {"replace the values", {{"b", "only", FM_REPLACE_VALUES}}, "a=1,b=only,c=keep"},
        {"replace with several values", {{"a", "p|q", FM_REPLACE_VALUES}}, "a[a=p,a=q],b[b=x,b=y,b=z],c=keep"},
        {"replace a missing attribute", {{"e", "v", FM_REPLACE_VALUES}}, "a=1,b[b=x,b=y,b=z],c=keep,e=v"},
        {"other methods change nothing", {{"a", "9", FM_EQUAL}, {"a", "9", FM_IGNORE}},
         "a=1,b[b=x,b=y,b=z],c=keep"},
        {"a rename: delete the old value, add the new one",
         {{"c", "keep", FM_DELETE_VALUES}, {"c", "new", FM_ADD_VALUES}}, "a=1,b[b=x,b=y,b=z],_,c=new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new cache and set, so no case depends on what an earlier one changed.
        FieldArray cache;
        AddAttribute(cache.out(), "a", "1");
        AddAttribute(cache.out(), "b", "x|y|z");
        AddAttribute(cache.out(), "c", "keep");
        FieldArray set;
        // The set keeps the order of the case. In the rename, the delete blanks the only value of
        // c first, so the add finds no such attribute and appends a new field after the
        // placeholder.
        for (const Modification& m : c.set)
            AddAttribute(set.out(), m.name, m.values, m.method);
        ASSERT_EQ(ApplyModifications(cache.out(), set.get()), QP_OK);
        // Tags match without regard to case and added members take the cached spelling: adding to
        // "A" gives a[a=1,a=2,a=3]. Deleting "Y|nothing" blanks y in its place, and the value that
        // is not there is no error.
        EXPECT_EQ(Render(cache.get()), c.cache);
    }
}

TEST_F(CachedAttributes, AMultiValuedSetOfMethodZeroCarriesAMethodPerMember)
{
    FieldArray cache;
    AddAttribute(cache.out(), "vqpContactList", "one|two");
    FieldArray members;
    AddText(members.out(), "vqpContactList", "ONE", FM_DELETE_VALUES);
    AddText(members.out(), "vqpContactList", "three", FM_ADD_VALUES);
    AddText(members.out(), "vqpContactList", "four", FM_IGNORE);
    FieldArray set;
    // Added without a method, so the outer field has method 0 and each member's own method
    // decides.
    AddNested(set.out(), "vqpContactList", members, FT_MULTI);
    ASSERT_EQ(ApplyModifications(cache.out(), set.get()), QP_OK);
    EXPECT_EQ(Render(cache.get()), "vqpContactList[_,vqpContactList=two,vqpContactList=three]");
    // The size counts slots, not live values: two at the start plus the added one, with the
    // deleted value's placeholder still included.
    EXPECT_EQ(cache.get()[0].size, 3);
    // The added value moved out of the set; the others stayed.
    EXPECT_EQ(Render(set.get()),
              "vqpContactList[vqpContactList/m2=ONE,vqpContactList/m5=(null),vqpContactList/m1=four]");
    EXPECT_EQ(ApplyModifications(nullptr, set.get()), QP_ERR_BAD_PARAMETER);
}

TEST_F(CachedAttributes, MergedFieldsReplaceOrAppendAndMove)
{
    FieldArray destination;
    AddText(destination.out(), "a", "old");
    AddText(destination.out(), "b", "keep");
    FieldArray source;
    // The tag differs in case from the "a" already there: it must replace that field, which keeps
    // its own spelling but takes over method 6.
    AddText(source.out(), "A", "new", FM_REPLACE_VALUES);
    // A number with flags 4, to show that type and flags are carried over and not just text.
    ASSERT_EQ(AddField(source.out(), "n", 0, 0, 4, 42, FT_UD), QP_OK);
    AddText(source.out(), "c", "added");
    ASSERT_EQ(BlankField(&source.get()[2]), QP_OK);  // a placeholder in the source is not merged
    AddText(source.out(), "d", "appended");
    ASSERT_EQ(MergeFieldsInto(destination.out(), source.get()), QP_OK);
    EXPECT_EQ(Render(destination.get()), "a/m6=new,b=keep,n#42,d=appended");
    // The appended number is at index 2, after a and b.
    EXPECT_EQ(destination.get()[2].flags, 4);
    // The values have moved, so the source keeps its tags and methods over empty values, and both
    // arrays can be freed without freeing a value twice.
    EXPECT_EQ(Render(source.get()), "A/m6=(null),n#0,_,d=(null)");
    // Merging an array into itself must change nothing; moving each value onto its own field would
    // otherwise lose it.
    EXPECT_EQ(MergeFieldsInto(destination.out(), destination.get()), QP_OK);
    EXPECT_EQ(Render(destination.get()), "a/m6=new,b=keep,n#42,d=appended");
}

TEST_F(CachedAttributes, ValuesAreFoundWithoutRegardToCase)
{
    FieldArray cache;
    AddAttribute(cache.out(), "a", "One|Two");
    AddAttribute(cache.out(), "b", "Three");
    // A second field of the same name, after the multi-valued one: "four" is found only if the
    // search goes on past the first match of the tag.
    AddAttribute(cache.out(), "a", "Four");
    struct Case {
        const char* name;
        const char* value;
        const char* found;
    };
    // The last three must fail: "one" exists only under a, "Tw" is just the beginning of a value,
    // and there is no attribute c.
    const Case cases[] = {
        {"A", "two", "Two"}, {"b", "THREE", "Three"}, {"a", "four", "Four"},
        {"b", "one", nullptr}, {"a", "Tw", nullptr},  {"c", "x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const FIELD* field = FindAttributeValue(c.name, c.value, cache.get());
        if (c.found == nullptr) {
            EXPECT_EQ(field, nullptr);
        } else {
            ASSERT_NE(field, nullptr);
            // The result is the stored field, so its text has the stored spelling and not that of
            // the query.
            EXPECT_STREQ(reinterpret_cast<const char*>(field->value), c.found);
        }
    }
    EXPECT_EQ(FindAttributeValue(nullptr, "x", cache.get()), nullptr);
}

TEST_F(CachedAttributes, PrivacyListsAreSearchedInOrder)
{
    FieldArray settings;
    AddAttribute(settings.out(), ATTR_BLOCKING_ALLOW_LIST, "cn=ann,o=x|cn=bob,o=x");
    AddAttribute(settings.out(), ATTR_BLOCKING_ALLOW_EXT_LIST, "cn=carl,o=y");
    AddAttribute(settings.out(), ATTR_BLOCKING_DENY_LIST, "cn=dora,o=x", FM_IGNORE);
    AddAttribute(settings.out(), ATTR_BLOCKING_DENY_EXT_LIST, "cn=eve,o=z|cn=dora,o=x");
    struct Case {
        const char* dn;
        uint32_t allow;
        const char* list;
    };
    // An allow of 7 selects the allow lists just as 1 does, so eve, who is only in a deny list, is
    // not found. "cn=bo" shows that the beginning of a DN is no match.
    const Case cases[] = {
        {"CN=Bob,O=X", 1, ATTR_BLOCKING_ALLOW_LIST},
        {"cn=carl,o=y", 1, ATTR_BLOCKING_ALLOW_EXT_LIST},
        {"cn=carl,o=y", 0, nullptr},
        {"cn=dora,o=x", 0, ATTR_BLOCKING_DENY_EXT_LIST},  // the deny list itself is marked ignored
        {"cn=eve,o=z", 7, nullptr},
        {"cn=bo", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dn);
        const FIELD* found = PrivacyListFind(settings.get(), c.dn, c.allow);
        if (c.list == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            // Members carry the tag of their attribute, so the tag tells which of the two lists
            // gave the match.
            EXPECT_STREQ(found->tag, c.list);
            EXPECT_EQ(UTF8StrCmp(reinterpret_cast<const char*>(found->value), c.dn, 0), 0);
        }
    }
    // A missing settings array or DN gives no match.
    EXPECT_EQ(PrivacyListFind(nullptr, "cn=ann,o=x", 1), nullptr);
    EXPECT_EQ(PrivacyListFind(settings.get(), nullptr, 1), nullptr);
}

}  // namespace
