/*
 * Checks how a field array becomes an LDAP filter text and how the additional search bases are
 * read from the settings. Each filter test fills a Fields object, passes it to Build and compares
 * the text or the result code. Ownership runs one way: Fields owns its copied values and nested
 * groups, and Build frees the text it receives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/base/field_allocator.h"
#include "server/base/field_owner.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/ldap_backend.h"

namespace {

// Builds field arrays that free themselves.
struct Fields : qpfields::FieldArray {
    // The text is copied because the array frees its values when it goes; the length counts the
    // closing zero.
    Fields& Text(const char* tag, uint8_t method, const char* text, uint8_t type = FT_SZ)
    {
        char* copy = nullptr;
        EXPECT_EQ(CopyValue(&copy, text, 0), 0);
        EXPECT_EQ(AddField(out(), tag, static_cast<uint16_t>(std::strlen(text) + 1), method, 0,
                           reinterpret_cast<uintptr_t>(copy), type), 0);
        return *this;
    }
    Fields& Number(const char* tag, uint8_t method, uint32_t value)
    {
        EXPECT_EQ(AddField(out(), tag, 0, method, 0, value, FT_UD), 0);
        return *this;
    }
    // Takes the nested array over: it is released from its old owner after being linked in, so
    // only the outer array frees it, and the nested object is empty afterwards.
    Fields& Group(uint8_t method, Fields& nested)
    {
        EXPECT_EQ(AddField(out(), "group", 0, method, 0, reinterpret_cast<uintptr_t>(nested.get()), FT_FA), 0);
        (void)nested.release();
        return *this;
    }
};

// Returns an empty text when the call produced none, so the refusal tests look at the code in rc
// and not at the text.
std::string Build(FIELD* filter, int kind, RESULT* rc)
{
    char* text = nullptr;
    *rc = DirLDAPBuildFilter(filter, kind, &text);
    std::string out = text ? text : "";
    MemFree_t(&text);
    return out;
}

TEST(LdapFilter, OperatorsRenderAndValuesAreEscaped)
{
    struct Case {
        uint8_t method;
        const char* value;
        const char* expected;
    };
    // Kind 0 wraps even a single condition in "(&...)". An escaped character becomes a backslash
    // and its two hex digits, so "x\y(" with FM_BEGINS_WITH gives x\5cy\28 followed by the one
    // star that the operator adds itself. FM_PRESENT and FM_ABSENT do not use the value.
    const Case cases[] = {
        {FM_EQUAL, "alice", "(&(cn=alice))"},
        {FM_GREATER_OR_EQUAL, "b", "(&(cn>=b))"},
        {FM_LESS_OR_EQUAL, "b", "(&(cn<=b))"},
        {FM_NOT_EQUAL, "b", "(&(!(cn=b)))"},
        {FM_PRESENT, "ignored", "(&(cn=*))"},
        {FM_ABSENT, "ignored", "(&(!(cn=*)))"},
        {FM_CONTAINS, "li", "(&(cn=*li*))"},
        {FM_BEGINS_WITH, "al", "(&(cn=al*))"},
        {FM_ENDS_WITH, "ce", "(&(cn=*ce))"},
        // Reserved characters of a value never change the filter's shape.
        {FM_EQUAL, "a*b", "(&(cn=a\\2ab))"},
        {FM_EQUAL, "*)(uid=*", "(&(cn=\\2a\\29\\28uid=\\2a))"},
        {FM_BEGINS_WITH, "x\\y(", "(&(cn=x\\5cy\\28*))"},
        {FM_PLAIN, "(uid=raw*)", "(&(uid=raw*))"},  // raw text of the system's own callers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Fields filter;
        filter.Text("cn", c.method, c.value);
        // Starts as a failure, so a call that never sets the code cannot pass.
        RESULT rc = 1;
        EXPECT_EQ(Build(filter.get(), 0, &rc), c.expected);
        EXPECT_EQ(rc, 0);
    }
}

TEST(LdapFilter, GroupsNumbersAndSkippedFields)
{
    Fields inner;
    inner.Text("uid", FM_EQUAL, "a").Text("uid", FM_EQUAL, "b");
    Fields negated;
    // A negation holds one condition in LDAP, so only the first field is rendered and "never" must
    // not show up in the result.
    negated.Text("mail", FM_PRESENT, "").Text("cn", FM_EQUAL, "never");
    Fields filter;
    filter.Group(FM_OR, inner).Group(FM_NOT, negated).Number("age", FM_GREATER_OR_EQUAL, 42);
    filter.Text("F_SZ_RDN", FM_EQUAL, "skipped", FT_DN);
    filter.Text("ignored", FM_IGNORE, "x");
    RESULT rc = 1;
    EXPECT_EQ(Build(filter.get(), 0, &rc), "(&(|(uid=a)(uid=b))(!(mail=*))(age>=42))");
    EXPECT_EQ(rc, 0);
    // The kind picks the outer operator, here an OR, and a null filter still gives the empty group
    // instead of an error.
    EXPECT_EQ(Build(nullptr, 2, &rc), "(|)");
}

TEST(LdapFilter, Refusals)
{
    Fields badGroup;
    Fields nested;
    nested.Text("uid", FM_EQUAL, "a");
    // A nested array needs a grouping method such as FM_OR or FM_NOT; a comparison has no meaning
    // for it.
    badGroup.Group(FM_EQUAL, nested);
    RESULT rc = 0;
    Build(badGroup.get(), 0, &rc);
    EXPECT_EQ(rc, DIRLDAP_ERR_FILTER_OP);

    Fields badMethod;
    badMethod.Text("uid", 99, "a");
    Build(badMethod.get(), 0, &rc);
    EXPECT_EQ(rc, DIRLDAP_ERR_FILTER_OP);

    // "(&" + "(cn=" + value + ")" + ")" : exactly 1023 characters fit, 1024 do not.
    for (size_t total : {1023u, 1024u}) {
        SCOPED_TRACE(total);
        Fields longFilter;
        // The fixed text takes 8 characters, 6 for "(&(cn=" and 2 for "))", so the value is 1015
        // characters long for a total of 1023.
        longFilter.Text("cn", FM_EQUAL, std::string(total - 8, 'v').c_str());
        const std::string text = Build(longFilter.get(), 0, &rc);
        if (total == 1023) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(text.size(), 1023u);
        } else {
            EXPECT_EQ(rc, DIRLDAP_ERR_FILTER_LONG);
        }
    }
}

TEST(LdapFilter, AdditionalBasesInOrderOfTheirNumbers)
{
    Fields settings;
    // The number before the colon gives the order, not the position in the array. A leading "*,"
    // is removed and asks for the whole subtree. The second entry numbered 1 is passed over, as
    // are those with no colon, no valid number, or a star without its comma.
    settings.Text("F_SZ_ADDITIONAL_BASE", 0, "3:ou=c")
        .Text("F_SZ_ADDITIONAL_BASE", 0, "1:*,ou=a")
        .Text("F_SZ_ADDITIONAL_BASE", 0, "1:ou=b")
        .Text("F_SZ_ADDITIONAL_BASE", 0, "nocolon")
        .Text("F_SZ_ADDITIONAL_BASE", 0, "x:ou=bad")
        .Text("F_SZ_ADDITIONAL_BASE", 0, "5:*nocomma");
    struct Step {
        const char* base;
        int scope;
    };
    const Step steps[] = {{"ou=a", SDK_SCOPE_SUBTREE}, {"ou=c", SDK_SCOPE_ONELEVEL}, {nullptr, 0}};
    // Keeps the place between calls and must start at 0; the caller hands it back unchanged each
    // time.
    uint16_t cursor = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.base ? step.base : "(end)");
        char* base = nullptr;
        int scope = -1;
        // The end of the list is no error: the call still returns 0 and reports it by a null base.
        ASSERT_EQ(DirLDAPNextBase(settings.get(), &cursor, &base, &scope), 0);
        if (!step.base) {
            EXPECT_EQ(base, nullptr);
            continue;
        }
        ASSERT_NE(base, nullptr);
        EXPECT_STREQ(base, step.base);
        EXPECT_EQ(scope, step.scope);
        // Each base returned belongs to the caller, who frees it before asking for the next.
        MemFree_t(&base);
    }
}

}  // namespace
