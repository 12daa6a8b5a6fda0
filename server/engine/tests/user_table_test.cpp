// The user table and the record lock without a directory: look-up without regard to case and blanks, the
// re-entrant lock and a busy record, a retired new record, and events to sessions without a usable
// connection.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>

#include "common/wire/client_result_codes.h"
#include "server/base/result_codes.h"
#include "server/engine/session_events.h"
#include "server/engine/tests/user_table_fixture.h"
#include "server/engine/user_sessions.h"

namespace {

using UserTable = engine_test::UserTableFixture;

TEST_F(UserTable, FindsRecordsByDnWithoutRegardToCase)
{
    QP_UserRecord* created = nullptr;
    int isNew = 0;
    ASSERT_EQ(QP_FindOrCreateUser("cn=Anna,o=Acme", &created, &isNew), 0);
    EXPECT_EQ(isNew, 1);
    QP_UserUnlock(created);
    QP_UserRecord* found = nullptr;
    EXPECT_EQ(QP_FindUserByDN("CN=ANNA,O=ACME", &found), 0);
    EXPECT_EQ(found, created);
    EXPECT_EQ(QP_FindOrCreateUser("cn=anna,o=acme", &found, &isNew), 0);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(found, created);
    // Blanks a directory ignores make no other user either.
    EXPECT_EQ(QP_FindOrCreateUser(" cn = anna , o=acme", &found, &isNew), 0);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(found, created);
    EXPECT_EQ(QP_FindUserByDN("cn=anna, o=acme", &found), 0);
    EXPECT_EQ(found, created);
    EXPECT_EQ(QP_FindUserByDN("cn=other,o=acme", &found), QP_ERR_NO_USER_RECORD);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(QP_FindUserByDN(nullptr, &found), QP_ERR_BAD_PARAMETER);
}

// Look-ups by DNs that differ only in case or ignorable blanks find the one record, for non-ASCII letters
// too (folded as the character type locale folds them); a character outside the 16-bit range matches only
// itself, and a letter without its accent is another user.
TEST_F(UserTable, FindsRecordsByDnFoldedLikeTheComparison)
{
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    struct Restore {
        std::string locale;
        ~Restore() { std::setlocale(LC_CTYPE, locale.c_str()); }
    } restore{saved};

    const char* stored[] = {"cn=Anna,o=Acme", "cn=\xC3\x89mile,o=Acme", "cn=Zo\xC3\xAB\xF0\x9F\x98\x80,o=Acme"};
    QP_UserRecord* records[3] = {};
    for (int i = 0; i < 3; ++i) {
        int isNew = 0;
        ASSERT_EQ(QP_FindOrCreateUser(stored[i], &records[i], &isNew), 0);
        ASSERT_EQ(isNew, 1);
        QP_UserUnlock(records[i]);
    }
    struct Case {
        const char* dn;
        int record;  // index into records, -1 for none
    };
    const Case cases[] = {
        {"CN=ANNA,O=ACME", 0},
        {" cn = aNNa , o = acme ", 0},
        {"cn=\xC3\xA9MILE,o=acme", 1},                // é for É
        {"CN=\xC3\x89MILE,O=ACME", 1},
        {"cn=emile,o=acme", -1},                       // no accent: another user
        {"CN=ZO\xC3\x8B\xF0\x9F\x98\x80,O=ACME", 2},   // Ë for ë, the same emoji
        {"cn=zo\xC3\xAB\xF0\x9F\x98\x81,o=acme", -1},  // another emoji
        {"cn=annb,o=acme", -1},
        {"cn=anna,o=acme,c=de", -1},
        {"cn=anna", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dn);
        QP_UserRecord* found = nullptr;
        const RESULT rc = QP_FindUserByDN(c.dn, &found);
        if (c.record < 0) {
            EXPECT_EQ(rc, QP_ERR_NO_USER_RECORD);
            EXPECT_EQ(found, nullptr);
            continue;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(found, records[c.record]);
        int isNew = 1;
        EXPECT_EQ(QP_FindOrCreateUser(c.dn, &found, &isNew), 0);
        EXPECT_EQ(isNew, 0);
        EXPECT_EQ(found, records[c.record]);
    }
}

TEST_F(UserTable, RecordLockIsReentrantAndBusyForOthers)
{
    QP_UserRecord* user = nullptr;
    int isNew = 0;
    ASSERT_EQ(QP_FindOrCreateUser("cn=b,o=acme", &user, &isNew), 0);  // held once by the creator
    ASSERT_EQ(QP_UserLock(user), 0);                                  // again, without waiting
    RESULT other = 0;
    std::thread([&] { other = QP_UserLockWait(user, 20); }).join();
    EXPECT_EQ(other, VHB_ERR_SEM_NOT_OBTAINED);
    QP_UserUnlock(user);
    std::thread([&] { other = QP_UserLockWait(user, 20); }).join();
    EXPECT_EQ(other, VHB_ERR_SEM_NOT_OBTAINED);  // still held once
    QP_UserUnlock(user);
    std::thread([&] {
        other = QP_UserLockWait(user, 20);
        if (other == 0) QP_UserUnlock(user);
    }).join();
    EXPECT_EQ(other, 0);
}

// A first login that fails takes its new record out of the table; a thread that found it meanwhile gets
// 0xD137 instead of a freed record, and the DN can be created afresh.
TEST_F(UserTable, RetiredNewRecordLeavesNoEntry)
{
    QP_UserRecord* user = nullptr;
    int isNew = 0;
    ASSERT_EQ(QP_FindOrCreateUser("cn=c,o=acme", &user, &isNew), 0);
    RESULT waiting = 0;
    std::thread waiter([&] { waiting = QP_UserLockWait(user, -1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(QP_RetireNewUser(user), 0);
    waiter.join();
    EXPECT_EQ(waiting, QP_ERR_NO_RECORD_LOCK);
    QP_UserRecord* found = nullptr;
    EXPECT_EQ(QP_FindUserByDN("cn=c,o=acme", &found), QP_ERR_NO_USER_RECORD);
    ASSERT_EQ(QP_FindOrCreateUser("cn=c,o=acme", &found, &isNew), 0);
    EXPECT_EQ(isNew, 1);
    EXPECT_NE(found, user);
    QP_UserUnlock(found);
}

TEST_F(UserTable, SessionsWithoutAUsableConnection)
{
    QP_UserRecord* user = nullptr;
    int isNew = 0;
    ASSERT_EQ(QP_FindOrCreateUser("cn=d,o=acme", &user, &isNew), 0);
    EXPECT_EQ(QP_SessionWriteLock(user), QP_ERR_NO_RECORD_LOCK);  // never logged in
    EXPECT_EQ(QP_EventOtherLogin(user), 0x8911);                   // not connected: nothing written
    user->connected = true;
    user->hasWriteLock = true;
    EXPECT_EQ(QP_EventStatusChange(user, "cn=e,o=acme", 2, nullptr), 0);  // connected, no connection
    EXPECT_EQ(QP_EventStatusChange(user, nullptr, 2, nullptr), QP_ERR_BAD_PARAMETER);
    EXPECT_EQ(QP_Logout(user), 0);
    EXPECT_FALSE(user->connected);
    QP_UserUnlock(user);
}

}  // namespace
