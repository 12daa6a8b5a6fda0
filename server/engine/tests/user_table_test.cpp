// The user table and the record lock without a directory: look-up without regard to case and blanks, the
// re-entrant lock and a busy record, a retired new record, and events to sessions without a usable
// connection.
#include <gtest/gtest.h>

#include <thread>

#include "server/engine/engine_result_codes.h"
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

TEST_F(UserTable, RecordLockIsReentrantAndBusyForOthers)
{
    QP_UserRecord* user = nullptr;
    int isNew = 0;
    ASSERT_EQ(QP_FindOrCreateUser("cn=b,o=acme", &user, &isNew), 0);  // held once by the creator
    ASSERT_EQ(QP_UserLock(user), 0);                                  // again, without waiting
    RESULT other = 0;
    std::thread([&] { other = QP_UserLockWait(user, 20); }).join();
    EXPECT_EQ(other, QP_ERR_RECORD_BUSY);
    QP_UserUnlock(user);
    std::thread([&] { other = QP_UserLockWait(user, 20); }).join();
    EXPECT_EQ(other, QP_ERR_RECORD_BUSY);  // still held once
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
