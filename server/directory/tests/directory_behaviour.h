// The behaviour table both directory back-ends are held to, run through the pool against the private
// directory server: user checks, password checks and changes, searches with limits and filters, an
// entry's creation, reading, changes, renaming and removal, schema definition and LDIF files. Each back-end's
// test supplies the codes in which the two differ.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "server/base/tests/temp_folder.h"
#include "server/directory/dir_backend.h"
#include "server/directory/ldap_ldif.h"
#include "server/directory/directory_schema.h"
#include "server/directory/tests/directory_test_env.h"

namespace dirtest {

// One user check: the result when users are logged in as themselves and when their password is checked
// on the pooled session.
struct AuthCase {
    const char* user;  // "nobody" names no entry
    const char* password;
    RESULT bindMode;
    RESULT checkMode;
};

// Opens a handle on the shared server (`userAuth` logs users in as themselves).
using OpenHandle = std::function<void(Dir& dir, bool userAuth)>;

inline void ExpectAuthentication(const OpenHandle& open, const qptest::SlapdServer& slapd, CallbackLog& log,
                                 uint16_t authCallback, const std::vector<AuthCase>& cases)
{
    for (bool userAuth : {true, false}) {
        SCOPED_TRACE(userAuth ? "bind mode" : "check mode");
        Dir dir;
        open(dir, userAuth);
        ASSERT_NE(dir.handle, nullptr);
        Connection conn;
        ASSERT_EQ(DirGetConnection(dir.handle, &conn.conn), 0);
        for (const AuthCase& c : cases) {
            SCOPED_TRACE(std::string(c.user) + "/" + c.password);
            log.calls.clear();
            const std::string dn = c.user == std::string("nobody") ? "cn=nobody,ou=users," + slapd.suffix()
                                                                   : slapd.user_dn(c.user);
            DirUserAuth* auth = nullptr;
            const RESULT rc = DirAuthenticateUser(conn.conn, dn.c_str(), c.password, &auth);
            EXPECT_EQ(rc, userAuth ? c.bindMode : c.checkMode);
            EXPECT_EQ(auth != nullptr, rc == 0 || rc == DIR_ERR_GRACE_LOGIN);
            if (rc == 0) {
                EXPECT_EQ(log.Count(authCallback), 1);
                Fields wanted;
                wanted.Want("uid");
                EXPECT_EQ(DirUserReadEntry(auth, wanted.out()), 0);
                EXPECT_EQ(Values(wanted.get(), "uid"), std::vector<std::string>{c.user});
            }
            DirUserAuthFree(&auth);
        }
        // The pooled connection still works after the failed attempts.
        EXPECT_EQ(DirCheckEntry(conn.conn, slapd.user_dn("bob").c_str()), 0);
    }
}

// Checks and changes dave's password and changes it back.
inline void ExpectPasswordChecksAndChanges(DirConnection* conn, const qptest::SlapdServer& slapd)
{
    const std::string dave = slapd.user_dn("dave");
    EXPECT_EQ(DirVerifyPassword(conn, dave.c_str(), "dave-pw"), 0);
    EXPECT_EQ(DirVerifyPassword(conn, dave.c_str(), "nope"), DIR_ERR_BAD_PASSWORD);
    EXPECT_EQ(DirChangePassword(conn, dave.c_str(), "nope", "new-pw"), DIR_ERR_BAD_PASSWORD);
    EXPECT_EQ(DirChangePassword(conn, dave.c_str(), "dave-pw", ""), DIR_ERR_MISSING_ARGUMENT);
    ASSERT_EQ(DirChangePassword(conn, dave.c_str(), "dave-pw", "new-pw"), 0);
    EXPECT_EQ(DirVerifyPassword(conn, dave.c_str(), "dave-pw"), DIR_ERR_BAD_PASSWORD);
    EXPECT_EQ(DirVerifyPassword(conn, dave.c_str(), "new-pw"), 0);
    ASSERT_EQ(DirChangePassword(conn, dave.c_str(), "new-pw", "dave-pw"), 0);
}

struct FilterCase {
    uint8_t method;
    const char* value;
    int expected;  // entries of class User under the suffix
};

// A search limited to 3 entries, every entry of the container ou=many (`many` of them, one level), and
// one uid term per filter case over the whole tree.
inline void ExpectSearches(DirConnection* conn, const qptest::SlapdServer& slapd, int many,
                           const std::vector<FilterCase>& cases)
{
    constexpr uint8_t kOneLevel = 2, kSubtree = 3;
    {
        Objects found;
        uint16_t count = 0;
        EXPECT_EQ(DirSearch(conn, "User", slapd.suffix().c_str(), kSubtree, nullptr, nullptr, 3, &found.list, &count), 0);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(CountObjects(found.list), 3);
    }
    {
        Objects found;
        uint16_t count = 0;
        Fields wanted;
        wanted.Want("cn");
        const std::string base = "ou=many," + slapd.suffix();
        ASSERT_EQ(DirSearch(conn, "User", base.c_str(), kOneLevel, nullptr, wanted.get(), 0, &found.list, &count), 0);
        EXPECT_EQ(count, many);
        ASSERT_NE(found.list, nullptr);
        EXPECT_STREQ(found.list[0].objectClass, "User");
        EXPECT_EQ(Values(found.list[0].fields, "cn").size(), 1u);
    }
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + " " + c.value);
        Fields filter;
        filter.Text("uid", c.value, 0, c.method);
        Objects found;
        uint16_t count = 0;
        ASSERT_EQ(DirSearch(conn, "User", slapd.suffix().c_str(), kSubtree, filter.get(), nullptr, 0, &found.list,
                            &count),
                  0);
        EXPECT_EQ(count, c.expected);
    }
}

// What the back-ends answer differently in an entry's life.
struct EntryCodes {
    RESULT createExisting;     // creating an entry that exists
    const char* createdClassTag;  // the class as the created object's fields carry it
    const char* createdClass;
};

// Creates cn=eve under ou=users, reads and changes it, renames it to cn=eve2 and removes it.
inline void ExpectEntryLifecycle(DirConnection* conn, const qptest::SlapdServer& slapd, const EntryCodes& codes)
{
    const std::string dn = "cn=eve,ou=users," + slapd.suffix();
    const std::string renamed = "cn=eve2,ou=users," + slapd.suffix();

    Fields attributes;
    attributes.Text("cn", "eve").Text("sn", "Example").Text("mail", "eve@example.test");
    Objects created;
    ASSERT_EQ(DirCreateEntry(conn, "User", dn.c_str(), attributes.get(), &created.list), 0);
    ASSERT_EQ(CountObjects(created.list), 1);
    EXPECT_EQ(Values(created.list[0].fields, codes.createdClassTag), std::vector<std::string>{codes.createdClass});
    EXPECT_EQ(DirCreateEntry(conn, "User", dn.c_str(), attributes.get(), nullptr), codes.createExisting);

    Fields changes;
    changes.Text("mail", "eve@changed.test", 0, FM_REPLACE_VALUES)
        .Multi("telephoneNumber", {"1", "2"}, FM_ADD_VALUES)
        .Text("description", "gone", 0, FM_REMOVE_ATTRIBUTE)
        .Text("title", "skipped", 0, FM_IGNORE);
    Objects object;
    ASSERT_EQ(F_AddObject(&object.list, "*", dn.c_str(), nullptr), 0);
    ASSERT_EQ(DirModifyEntry(conn, object.list, changes.get()), 0);

    Objects read;
    Fields wanted;
    wanted.Want("mail").Want("telephoneNumber").Want("title");
    ASSERT_EQ(DirReadEntry(conn, dn.c_str(), wanted.get(), &read.list), 0);
    FIELD* fields = read.list[0].fields;
    EXPECT_EQ(Values(fields, "mail"), std::vector<std::string>{"eve@changed.test"});
    ASSERT_NE(LocateFieldExact("telephoneNumber", fields), nullptr);
    EXPECT_EQ(LocateFieldExact("telephoneNumber", fields)->type, FT_MULTI);
    EXPECT_EQ(Values(fields, "telephoneNumber"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(LocateFieldExact("title", fields)->method, FM_IGNORE);  // the entry has none

    Fields removeOne;
    removeOne.Text("telephoneNumber", "1", 0, FM_DELETE_VALUES);
    ASSERT_EQ(DirModifyEntry(conn, object.list, removeOne.get()), 0);
    Objects reread;
    ASSERT_EQ(DirReadEntry(conn, dn.c_str(), nullptr, &reread.list), 0);
    EXPECT_EQ(Values(reread.list[0].fields, "telephoneNumber"), std::vector<std::string>{"2"});

    // A replacement by a multi-valued field leaves exactly its values.
    Fields replaceMany;
    replaceMany.Multi("telephoneNumber", {"3", "4"}, FM_REPLACE_VALUES);
    ASSERT_EQ(DirModifyEntry(conn, object.list, replaceMany.get()), 0);
    Objects replaced;
    ASSERT_EQ(DirReadEntry(conn, dn.c_str(), nullptr, &replaced.list), 0);
    EXPECT_EQ(Values(replaced.list[0].fields, "telephoneNumber"), (std::vector<std::string>{"3", "4"}));

    ASSERT_EQ(DirRenameEntry(conn, object.list, "cn=eve2"), 0);
    EXPECT_EQ(DirCheckEntry(conn, dn.c_str()), DIR_ERR_NO_ENTRY);
    EXPECT_EQ(DirCheckEntry(conn, renamed.c_str()), 0);
    char className[DIR_NAME_SIZE];
    char name[DIR_NAME_SIZE];
    ASSERT_EQ(DirGetEntryInfo(conn, renamed.c_str(), className, name), 0);
    EXPECT_STREQ(name, renamed.c_str());
    EXPECT_EQ(DirRenameEntry(conn, object.list, "cn=eve3"), DIR_ERR_RENAME);

    Objects renamedObject;
    ASSERT_EQ(F_AddObject(&renamedObject.list, "*", renamed.c_str(), nullptr), 0);
    ASSERT_EQ(DirDeleteEntry(conn, 0, renamedObject.list), 0);
    EXPECT_EQ(DirCheckEntry(conn, renamed.c_str()), DIR_ERR_NO_ENTRY);
    EXPECT_EQ(DirDeleteEntry(conn, 0, renamedObject.list), DIR_ERR_DELETE);
}

// What the back-ends answer differently in schema definition.
struct SchemaCodes {
    RESULT attributeExisting;  // defining an attribute that exists
    RESULT classExisting;      // defining a class that exists
    RESULT optionalPresent;    // adding an optional attribute the class already takes
    RESULT optionalNoClass;    // adding an optional attribute to a class that does not exist
    RESULT removeMissing;      // removing an attribute definition that does not exist
};

// Defines two attribute types and a class, checks them, adds an optional attribute to the class, creates
// and reads an entry of the class, and removes it all again. The connection's identity may change the schema.
inline void ExpectSchemaDefinition(DirConnection* conn, const qptest::SlapdServer& slapd, const SchemaCodes& codes)
{
    constexpr const char* kText = "qpBehaviourText";
    constexpr const char* kRef = "qpBehaviourRef";
    constexpr const char* kClass = "qpBehaviourClass";
    const char* const containment[] = {"Organizational Unit", nullptr};
    const char* const mandatory[] = {"cn", nullptr};
    const char* const optional[] = {kText, nullptr};
    auto checkAttribute = [&](const char* name, uint32_t syntax, int single) {
        int exists = -1, matches = -1;
        EXPECT_EQ(DirSchemaCheckAttribute(conn, name, syntax, single, &exists, &matches), 0);
        return std::make_pair(exists, matches);
    };
    auto hasAttribute = [&](const char* attribute) {
        int present = -1, isOptional = -1;
        EXPECT_EQ(DirSchemaClassHasAttribute(conn, kClass, attribute, &present, &isOptional), 0);
        return std::make_pair(present, isOptional);
    };

    EXPECT_EQ(checkAttribute(kText, 3, 1), std::make_pair(0, 0));
    ASSERT_EQ(DirSchemaDefineAttribute(conn, kText, 3, 1, 0, "a behaviour text", nullptr, nullptr), 0);
    ASSERT_EQ(DirSchemaDefineAttribute(conn, kRef, 1, 0, 1, nullptr, "1.3.6.1.4.1.32473.1.17.21", nullptr), 0);
    EXPECT_EQ(DirSchemaDefineAttribute(conn, kText, 3, 1, 0, nullptr, nullptr, nullptr), codes.attributeExisting);
    EXPECT_EQ(DirSchemaDefineAttribute(conn, nullptr, 3, 1, 0, nullptr, nullptr, nullptr), DIR_ERR_MISSING_ARGUMENT);
    struct AttributeCase {
        const char* name;
        uint32_t syntax;
        int single;
        std::pair<int, int> result;
    };
    for (const AttributeCase& c : std::vector<AttributeCase>{{kText, 3, 1, {1, 1}},
                                                             {kText, 3, 0, {1, 0}},
                                                             {kText, 1, 1, {1, 0}},
                                                             {"QPBEHAVIOURREF", 1, 0, {1, 1}}}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.syntax) + " " + std::to_string(c.single));
        EXPECT_EQ(checkAttribute(c.name, c.syntax, c.single), c.result);
    }

    ASSERT_EQ(DirSchemaDefineClass(conn, kClass, 0, 1, "top", containment, "cn", mandatory, optional,
                                   "a behaviour class", nullptr, nullptr),
              0);
    EXPECT_EQ(DirSchemaDefineClass(conn, kClass, 0, 1, "top", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr),
              codes.classExisting);
    const char* const two[] = {"cn", "sn", nullptr};
    struct ClassCase {
        int container, effective;
        const char* const* containment;
        const char* naming;
        const char* const* mandatory;
        int matches;
    };
    for (const ClassCase& c : std::vector<ClassCase>{{0, 1, containment, "cn", mandatory, 1},
                                                     {0, 1, nullptr, nullptr, nullptr, 1},
                                                     {1, 1, nullptr, nullptr, nullptr, 0},
                                                     {0, 0, nullptr, nullptr, nullptr, 0},
                                                     {0, 1, nullptr, "ou", nullptr, 0},
                                                     {0, 1, nullptr, nullptr, two, 0}}) {
        SCOPED_TRACE(c.container * 10 + c.effective);
        int exists = -1, matches = -1;
        EXPECT_EQ(DirSchemaCheckClass(conn, kClass, c.container, c.effective, "top", c.containment, c.naming,
                                      c.mandatory, &exists, &matches),
                  0);
        EXPECT_EQ(exists, 1);
        EXPECT_EQ(matches, c.matches);
    }
    int exists = -1;
    EXPECT_EQ(DirSchemaCheckClass(conn, "qpNoClass", 0, 1, nullptr, nullptr, nullptr, nullptr, &exists, nullptr), 0);
    EXPECT_EQ(exists, 0);

    // A MAY added to the existing class, read back with the rest of its lists.
    EXPECT_EQ(hasAttribute(kText), std::make_pair(1, 1));
    EXPECT_EQ(hasAttribute("CN"), std::make_pair(1, 0));
    EXPECT_EQ(hasAttribute(kRef), std::make_pair(0, 0));
    ASSERT_EQ(DirSchemaAddClassAttribute(conn, kRef, kClass), 0);
    EXPECT_EQ(hasAttribute(kRef), std::make_pair(1, 1));
    EXPECT_EQ(hasAttribute(kText), std::make_pair(1, 1));
    EXPECT_EQ(DirSchemaAddClassAttribute(conn, kRef, kClass), codes.optionalPresent);
    EXPECT_EQ(DirSchemaAddClassAttribute(conn, "cn", kClass), codes.optionalPresent);
    EXPECT_EQ(DirSchemaAddClassAttribute(conn, kRef, "qpNoClass"), codes.optionalNoClass);

    // The server takes entries of the new class at once.
    const std::string dn = "cn=schema-entry,ou=users," + slapd.suffix();
    Fields attributes;
    attributes.Text("cn", "schema-entry").Text(kText, "some text").Text(kRef, slapd.user_dn("alice"));
    ASSERT_EQ(DirCreateEntry(conn, kClass, dn.c_str(), attributes.get(), nullptr), 0);
    Objects read;
    Fields wanted;
    wanted.Want(kText).Want(kRef);
    ASSERT_EQ(DirReadEntry(conn, dn.c_str(), wanted.get(), &read.list), 0);
    EXPECT_EQ(Values(read.list[0].fields, kText), std::vector<std::string>{"some text"});
    EXPECT_EQ(Values(read.list[0].fields, kRef), std::vector<std::string>{slapd.user_dn("alice")});
    Objects entry;
    ASSERT_EQ(F_AddObject(&entry.list, "*", dn.c_str(), nullptr), 0);
    ASSERT_EQ(DirDeleteEntry(conn, 0, entry.list), 0);

    // Taken apart again.
    ASSERT_EQ(DirSchemaRemoveClassAttribute(conn, kRef, kClass), 0);
    EXPECT_EQ(hasAttribute(kRef), std::make_pair(0, 0));
    ASSERT_EQ(DirSchemaRemoveClass(conn, kClass), 0);
    EXPECT_EQ(DirSchemaCheckClass(conn, kClass, 0, 1, nullptr, nullptr, nullptr, nullptr, &exists, nullptr), 0);
    EXPECT_EQ(exists, 0);
    ASSERT_EQ(DirSchemaRemoveAttribute(conn, kText), 0);
    ASSERT_EQ(DirSchemaRemoveAttribute(conn, kRef), 0);
    EXPECT_EQ(checkAttribute(kText, 3, 1), std::make_pair(0, 0));
    EXPECT_EQ(DirSchemaRemoveAttribute(conn, kText), codes.removeMissing);
}

// An LDIF file through the front routine: a record that fails (ou=users exists) is reported to the handle's
// callback and, with the continue flag, the next record is still applied. `applies` false: the back-end
// answers `rc` and the directory stays as it was.
inline void ExpectLdifApply(DirConnection* conn, const qptest::SlapdServer& slapd, CallbackLog& log, bool applies,
                            RESULT rc)
{
    TempFolder folder;
    const std::string path = folder.path() + "/front.ldif";
    const std::string added = "ou=ldif-front," + slapd.suffix();
    std::ofstream(path) << "version: 1\n\n"
                        << "dn: ou=users," << slapd.suffix() << "\nobjectClass: organizationalUnit\nou: users\n\n"
                        << "dn: " << added << "\nobjectClass: organizationalUnit\nou: ldif-front\n"
                        << "description: from the front routine\n";
    log.calls.clear();
    EXPECT_EQ(DirApplyLdif(conn, path.c_str(), 1), rc);
    EXPECT_EQ(log.Count(DIR_CB_LDIF_ADD_FAILED), applies ? 1 : 0);
    EXPECT_EQ(DirCheckEntry(conn, added.c_str()), applies ? 0 : DIR_ERR_NO_ENTRY);
    EXPECT_EQ(DirApplyLdif(conn, nullptr, 1), DIR_ERR_MISSING_ARGUMENT);
    EXPECT_EQ(DirApplyLdif(nullptr, path.c_str(), 1), DIR_ERR_MISSING_ARGUMENT);
    if (!applies) return;
    Objects read;
    Fields wanted;
    wanted.Want("description");
    ASSERT_EQ(DirReadEntry(conn, added.c_str(), wanted.get(), &read.list), 0);
    EXPECT_EQ(Values(read.list[0].fields, "description"), std::vector<std::string>{"from the front routine"});
    Objects entry;
    ASSERT_EQ(F_AddObject(&entry.list, "*", added.c_str(), nullptr), 0);
    ASSERT_EQ(DirDeleteEntry(conn, 0, entry.list), 0);
    // Without the continue flag the first failure ends the apply.
    log.calls.clear();
    EXPECT_EQ(DirApplyLdif(conn, path.c_str(), 0), rc);
    EXPECT_EQ(log.Count(DIR_CB_LDIF_ADD_FAILED), 1);
    EXPECT_EQ(DirCheckEntry(conn, added.c_str()), DIR_ERR_NO_ENTRY);
}

}  // namespace dirtest
