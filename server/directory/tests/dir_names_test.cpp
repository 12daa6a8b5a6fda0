/*
 * Runs the name routines over tables of typed, dotted and backslash names, with no directory or
 * connection involved. Typed and dotted names put the entry first and a path puts it last, so
 * conversion to a path reverses the parts. The path, parent and dotted routines return a code and
 * fill the caller's buffer, while the comparable form is returned directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/directory/directory_operations.h"

namespace {

TEST(DirNames, NameToPath)
{
    struct Case {
        const char* name;
        const char* path;
    };
    // A trailing dot marks a rooted name and becomes a leading backslash; a leading dot is just
    // dropped.
    const Case cases[] = {
        {"cn=a,ou=b,o=c", "c\\b\\a"},
        {"a.b.c", "c\\b\\a"},
        {"a.b.c.", "\\c\\b\\a"},
        {".a.b", "b\\a"},
        {"c\\b\\a", "c\\b\\a"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[64] = {};
        ASSERT_EQ(DirNameToPath(out, c.name), 0);
        EXPECT_STREQ(out, c.path);
    }
}

TEST(DirNames, ParentName)
{
    struct Case {
        const char* name;
        RESULT rc;
        const char* parent;
        int underRoot;
    };
    // A typed name keeps its form, a dotted one yields a path. underRoot is 1 when a rooted parent
    // has a single part: a.b. is \b\a, so its parent is \b. A name with no separator is a form
    // error; one whose parent would be empty has no parent.
    const Case cases[] = {
        {"cn=a,ou=b,o=c", 0, "ou=b,o=c", 0},
        {"\\c\\b", 0, "\\c", 1},
        {"\\c\\b\\a", 0, "\\c\\b", 0},
        {"a.b.c", 0, "c\\b", 0},
        {"a.b.c.", 0, "\\c\\b", 0},
        {"a.b.", 0, "\\b", 1},
        {"plain", DIR_ERR_NAME_FORM, nullptr, 0},
        {"\\c", DIR_ERR_NO_PARENT, nullptr, 0},
        {"cn=a,", DIR_ERR_NO_PARENT, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char parent[64] = {};
        int underRoot = -1;
        ASSERT_EQ(DirGetParentName(c.name, parent, &underRoot), c.rc);
        if (c.rc != 0) continue;
        EXPECT_STREQ(parent, c.parent);
        EXPECT_EQ(underRoot, c.underRoot);
    }
}

TEST(DirNames, NameToDotted)
{
    char out[32];
    ASSERT_EQ(DirNameToDotted("cn=a,ou=b", sizeof out, out), 0);
    EXPECT_STREQ(out, ".a.b");
    ASSERT_EQ(DirNameToDotted("cn=alice,ou=users,o=quillpost", sizeof out, out), 0);
    EXPECT_STREQ(out, ".alice.users.quillpost");
    // ".a.b" needs 5 bytes: every smaller buffer is refused without writing past it.
    for (size_t size = 1; size < 5; ++size) {
        SCOPED_TRACE(size);
        char small[8];
        std::memset(small, 'x', sizeof small);
        EXPECT_EQ(DirNameToDotted("cn=a,ou=b", size, small), DIR_ERR_BUFFER_SMALL);
        // Bytes past the stated size must keep the fill; at size 4 those are small[4] to small[7].
        for (size_t i = size; i < sizeof small; ++i) EXPECT_EQ(small[i], 'x');
    }
    // Four characters and the terminating null fit exactly.
    ASSERT_EQ(DirNameToDotted("cn=a,ou=b", 5, out), 0);
    EXPECT_STREQ(out, ".a.b");
}

TEST(DirNames, ComparableName)
{
    struct Case {
        const char* name;
        const char* comparable;
    };
    // Blanks go around = and separating commas and at the ends; those inside a value stay, as does
    // letter case.
    const Case cases[] = {
        {"cn=alice, ou=users, o=quillpost", "cn=alice,ou=users,o=quillpost"},
        {"  cn = alice ,ou= users  ", "cn=alice,ou=users"},
        {"cn=John Smith,ou=a b", "cn=John Smith,ou=a b"},
        {"cn=a+uid=b , o=c", "cn=a+uid=b,o=c"},
        {"cn=a\\, b,o=c", "cn=a\\, b,o=c"},   // an escaped comma is part of the value
        {"cn=trail\\ ,o=c", "cn=trail\\ ,o=c"},  // so is an escaped blank
        {"CN=Alice,O=Q", "CN=Alice,O=Q"},
        {"alice", "alice"},
        {"a.b .c", "a.b .c"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DirComparableName(c.name), c.comparable);
    }
}

}  // namespace
