// Accessors of user records without a directory: the session pages of the web console, names and details
// as other users see them, the archive flag, session fields, and the contact and folder limits counted
// from the cached contact list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/stored_lists/stored_lists.h"
#include "common/wire/client_result_codes.h"
#include "server/base/field_allocator.h"
#include "server/base/tests/field_render.h"
#include "server/engine/tests/user_table_fixture.h"
#include "server/engine/user_accessors.h"

namespace {

using field_test::AddText;
using field_test::FieldArray;

// Puts records straight into the user table, so the accessors run on settings the test chose, with
// no login. The tests keep using the returned pointers after User() has released the record's
// lock.
class UserAccessors : public engine_test::UserTableFixture {
  protected:
    // A record of `dn` with `settings` (taken over) and a login time (0: not logged in).
    static QP_UserRecord* User(const char* dn, FieldArray settings = {}, uint32_t loginTime = 0)
    {
        QP_UserRecord* user = nullptr;
        int created = 0;
        // The record comes back locked, so settings and login time are filled in before
        // QP_UserUnlock lets it go. EXPECT is used because gtest's ASSERT macros need a function
        // that returns void.
        EXPECT_EQ(QP_FindOrCreateUser(dn, &user, &created), 0);
        // Each DN must be new to the table; a second User() call with the same DN in one test
        // fails here.
        EXPECT_EQ(created, 1);
        user->settings = settings.release();
        user->loginTime = loginTime;
        QP_UserUnlock(user);
        return user;
    }

    // A multi-valued attribute of text values.
    static void AddValues(FieldArray& settings, const char* tag, const std::vector<std::string>& values)
    {
        FieldArray members;
        for (const std::string& value : values) AddText(members.out(), tag, value);
        // The outer field carries the same tag as its members and also their count, which the cast
        // limits to 16 bits.
        field_test::AddNested(settings.out(), tag, members, FT_MULTI, static_cast<uint16_t>(values.size()));
    }
};

// With room for two handles, the first call skips b and returns a and c; the second skips d and
// returns e. The position counts table records, not sessions, so it ends at 5 although only three
// were listed.
TEST_F(UserAccessors, ListsLoggedInSessionsPageByPage)
{
    // Table order is DN order: a, b, c, d, e; b and d are not logged in.
    QP_UserRecord* a = User("cn=a,o=x", {}, 10);
    User("cn=b,o=x");
    QP_UserRecord* c = User("cn=c,o=x", {}, 11);
    User("cn=d,o=x");
    QP_UserRecord* e = User("cn=e,o=x", {}, 12);

    std::vector<QP_UserRecord*> seen;
    std::vector<int> mores;
    uint32_t position = 0;
    // The bound of five pages ends the test even if the call keeps reporting more.
    for (int page = 0; page < 5; ++page) {
        QP_UserRecord* handles[2] = {};
        // The count goes in as the room in the array and comes back as the number filled, so it is
        // set again for each page.
        uint32_t count = 2;
        int more = -1;
        ASSERT_EQ(QP_ListSessions(handles, &count, &position, &more), 0);
        seen.insert(seen.end(), handles, handles + count);
        mores.push_back(more);
        if (!more) break;
    }
    EXPECT_EQ(seen, (std::vector<QP_UserRecord*>{a, c, e}));
    EXPECT_EQ(mores, (std::vector<int>{1, 0}));  // a page fills with sessions only: [a, c], then [e]
    EXPECT_EQ(position, 5u);

    QP_UserRecord* handles[2] = {};
    uint32_t count = 2;
    int more = -1;
    // A position beyond the five records is no error: the page is empty and the position goes back
    // to 0.
    position = 9;
    ASSERT_EQ(QP_ListSessions(handles, &count, &position, &more), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(more, 0);
    // No room, and even a null array, still count as success.
    count = 0;
    EXPECT_EQ(QP_ListSessions(handles, &count, &position, &more), 0);
    EXPECT_EQ(QP_ListSessions(nullptr, &count, &position, &more), 0);
}

TEST_F(UserAccessors, NamesDetailsAndArchiveFlag)
{
    FieldArray settings;
    AddValues(settings, "Full Name", {"Anna Berg", "A. Berg"});
    // An empty value and a missing one differ: the empty given name returns QP_ERR_EMPTY_NAME,
    // while the surname, which anna lacks, returns 0 with an empty buffer.
    AddText(settings.out(), "Given Name", "");
    AddText(settings.out(), "vqpArchive", "1");
    QP_UserRecord* anna = User("cn=anna,o=x", std::move(settings));
    FieldArray other;
    AddText(other.out(), "Surname", "Lund");
    // "01" equals 1 as a number, yet must not count as archived.
    AddText(other.out(), "vqpArchive", "01");
    QP_UserRecord* lund = User("cn=lund,o=x", std::move(other));

    char buffer[32];
    EXPECT_EQ(QP_GetUserFullName(anna, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Anna Berg");
    // Five bytes hold four characters and the terminator, so "Anna Berg" becomes "Anna";
    // shortening is not reported as an error.
    EXPECT_EQ(QP_GetUserFullName(anna, buffer, 5), 0);
    EXPECT_STREQ(buffer, "Anna");
    EXPECT_EQ(QP_GetUserGivenName(anna, buffer, sizeof buffer), QP_ERR_EMPTY_NAME);
    EXPECT_EQ(QP_GetUserSurname(anna, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(QP_GetUserSurname(nullptr, buffer, sizeof buffer), QP_ERR_BAD_PARAMETER);

    uint32_t archived = 9;
    EXPECT_EQ(QP_IsArchived(anna, &archived), 0);
    EXPECT_EQ(archived, 1u);
    EXPECT_EQ(QP_IsArchived(lund, &archived), 0);
    EXPECT_EQ(archived, 0u);

    // The details of both users through a list of handles, a placeholder and an empty entry skipped.
    N_FIELD* list = nullptr;
    ASSERT_EQ(N_AddField(&list, 1, 0, 0, 0, reinterpret_cast<uintptr_t>(anna), FT_UD), 0);
    ASSERT_EQ(N_AddField(&list, 2, 0, 0, 0, 0, FT_UD), 0);
    ASSERT_EQ(N_AddField(&list, 3, 0, 0, 0, reinterpret_cast<uintptr_t>(lund), FT_UD), 0);
    FieldArray dns, details;
    EXPECT_EQ(QP_ListUserDNs(list, dns.out()), 0);
    EXPECT_EQ(QP_ListUserDetails(list, details.out()), 0);
    // The list is freed before the results are rendered, so they must not point into it. Freeing
    // it must also leave the records alone, as lund is used again below.
    N_FreeFields(&list);
    EXPECT_EQ(field_test::Render(dns.get()), "SZ_DN~cn=anna,o=x,SZ_DN~cn=lund,o=x");
    // Only the first Full Name appears, the empty Given Name is kept, and a missing name gets no
    // field. The names follow a fixed order: Given Name comes first although the settings held
    // Full Name first.
    EXPECT_EQ(field_test::Render(details.get()),
              "FA_USER_DETAILS{SZ_DN~cn=anna,o=x,Given Name=,Full Name=Anna Berg},"
              "FA_USER_DETAILS{SZ_DN~cn=lund,o=x,Surname=Lund}");

    char* dn = nullptr;
    // The copy belongs to the caller, who frees it with MemFree_t.
    ASSERT_EQ(QP_CopySessionDN(lund, &dn), 0);
    EXPECT_STREQ(dn, "cn=lund,o=x");
    MemFree_t(&dn);
}

// The display name falls back to the DN until a user id is set, and isDn tells the caller which of
// the two it got.
TEST_F(UserAccessors, SessionFields)
{
    QP_UserRecord* user = User("cn=s,o=x");
    char buffer[16];
    int isDn = -1;
    EXPECT_EQ(QP_GetSessionDisplayName(user, buffer, sizeof buffer, &isDn), 0);
    EXPECT_STREQ(buffer, "cn=s,o=x");
    EXPECT_EQ(isDn, 1);
    {
        // The user id is written under the record's memory lock; the block releases it before the
        // accessors are called.
        qp::MutexLock memory(user->memoryLock);
        user->userIdValue = "sam";
    }
    user->userAgent = "a-very-long-user-agent";
    EXPECT_EQ(QP_GetSessionDisplayName(user, buffer, sizeof buffer, &isDn), 0);
    EXPECT_STREQ(buffer, "sam");
    EXPECT_EQ(isDn, 0);
    EXPECT_EQ(QP_GetSessionUserAgent(user, buffer, sizeof buffer), 0);
    // The 16-byte buffer takes 15 characters and the terminator.
    EXPECT_STREQ(buffer, "a-very-long-use");
    ASSERT_EQ(QP_SetSessionAddress(user, "10.1.2.3"), 0);
    EXPECT_EQ(QP_GetSessionAddress(user, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "10.1.2.3");
    // The 7 must be overwritten: a session without client data succeeds with an empty text and
    // date 0.
    uint32_t date = 7;
    EXPECT_EQ(QP_GetSessionClient(user, buffer, sizeof buffer, &date), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(date, 0u);
    // A dummy non-null pointer, never dereferenced, shows that the call really stores null for a
    // record with no engine.
    QP_Engine* engine = reinterpret_cast<QP_Engine*>(1);
    EXPECT_EQ(QP_GetSessionEngine(user, &engine), 0);
    EXPECT_EQ(engine, nullptr);
}

// An addition passes while the present count plus the new ones stays within the limit: 3 + 97 =
// 100 fits the default, 100 + 1 does not, and 3 + 2 exceeds an own limit of 4. The folder check
// takes no amount and asks about one more, so 49 passes and 50 is refused.
TEST_F(UserAccessors, LimitsCountTheCachedContactList)
{
    struct Case {
        const char* name;
        std::string maxContacts, maxFolders;
        int contacts, folders;
        uint32_t adding;
        RESULT contactResult, folderResult;
    };
    const Case cases[] = {
        {"defaults, room for both", "", "", 3, 49, 1, 0, 0},
        {"default folder limit reached", "", "", 3, 50, 97, 0, QP_ERR_FOLDER_LIMIT},
        {"default contact limit reached", "", "", 100, 1, 1, QP_ERR_CONTACT_LIMIT, 0},
        {"own limits", "4", "2", 3, 2, 1, 0, QP_ERR_FOLDER_LIMIT},
        {"own limit passed by two", "4", "2", 3, 1, 2, QP_ERR_CONTACT_LIMIT, 0},
        {"limit 0 refuses every addition", "0", "0", 0, 0, 1, QP_ERR_CONTACT_LIMIT, QP_ERR_FOLDER_LIMIT},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> records;
        // The fourth part tells the kinds apart, 1 for a folder and 2 for a contact. Contact
        // numbers start at 1000 to keep clear of the folder numbers.
        for (int i = 0; i < c.folders; ++i) records.push_back(std::to_string(i + 1) + ";0;" + std::to_string(i) + ";1;;;F;");
        for (int i = 0; i < c.contacts; ++i)
            records.push_back(std::to_string(1000 + i) + ";0;" + std::to_string(i) + ";2;;cn=u" + std::to_string(i) +
                              ",o=x;U;");
        FieldArray settings;
        // With no records the attribute is left out, so the conversion must also succeed without a
        // contact list.
        if (!records.empty()) AddValues(settings, "vqpContactList", records);
        ASSERT_EQ(ContactListToFields(settings.out()), 0);
        // An empty text means no attribute, which selects the default limit; "0" is stored and is
        // a real limit.
        if (!c.maxContacts.empty()) AddText(settings.out(), "vqpMaxContacts", c.maxContacts);
        if (!c.maxFolders.empty()) AddText(settings.out(), "vqpMaxFolders", c.maxFolders);
        // The running number gives each case its own record, as User() expects to create one.
        const std::string dn = "cn=limits" + std::to_string(n++) + ",o=x";
        QP_UserRecord* user = User(dn.c_str(), std::move(settings));
        EXPECT_EQ(QP_CheckContactLimit(user, c.adding), c.contactResult);
        EXPECT_EQ(QP_CheckFolderLimit(user), c.folderResult);
        // User() sets neither count, so they are compared only after the limit checks have run.
        EXPECT_EQ(user->contactCount, static_cast<uint32_t>(c.contacts));
        EXPECT_EQ(user->folderCount, static_cast<uint32_t>(c.folders));
    }

    FieldArray locked;
    AddValues(locked, "vqpLockedAttrList", {"vqpContactList", ""});
    QP_UserRecord* user = User("cn=locked,o=x", std::move(locked));
    uint32_t flag = 9;
    // The name matches in another letter case, and the empty second value in the list does no
    // harm.
    EXPECT_EQ(QP_IsAttributeLocked(user, "VQPCONTACTLIST", &flag), 0);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(QP_IsAttributeLocked(user, "vqpClientSettings", &flag), 0);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(QP_IsAttributeLocked(user, nullptr, &flag), QP_ERR_BAD_PARAMETER);
}

}  // namespace
