// User records, the user table and sessions. Every user the engine deals with has one record in the
// process-wide user table, found by DN without regard to case; the record's address is its user handle
// and, once logged in, its session handle. A record is locked with a re-entrant lock that a taker waits
// for at most ten times 500 ms. A session binds a client connection of the TCP agent framework; events to
// it go to the program's writer for that connection (QP_SetEventWriter).
//
// Lock order: conference list, conference, user table, user record (one at a time), session write lock.
// Results are 16-bit codes, 0 = success.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/base/fields.h"
#include "server/base/thread_annotations.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"

// The record lock: re-entrant for its owner thread, with bounded waits for others.
class QP_CAPABILITY("record lock") RecordLock {
  public:
    // False when the lock could not be had within `timeout` (negative: wait without limit).
    bool Acquire(std::chrono::milliseconds timeout) QP_TRY_ACQUIRE(true);
    void Release() QP_RELEASE();
    // Tells the lock checker that the calling thread holds the lock where the code knows it does (a record
    // its creator still holds from QP_FindOrCreateUser); checks nothing at run time.
    void AssumeHeld() const QP_ASSERT_CAPABILITY(this) {}

  private:
    qp::Mutex mutex_;
    qp::CondVar freed_;
    std::thread::id owner_ QP_GUARDED_BY(mutex_);
    uint32_t depth_ QP_GUARDED_BY(mutex_) = 0;
};

struct QP_UserRecord;
struct QP_Conference;
struct QP_SearchRecord;

// One entry of a counted watch list: another user's record and how many reasons there are to keep it.
struct QP_WatchEntry {
    QP_UserRecord* user = nullptr;
    uint32_t count = 0;
};

// One conference of a user: the conference (one reference held) and QP_CONF_INVITED while only invited.
struct QP_UserConference {
    QP_Conference* conference = nullptr;
    uint8_t method = 0;
};

struct QP_UserRecord {
    QP_Engine* engine = nullptr;
    RecordLock lock;                  // the record lock
    qp::Mutex memoryLock;             // guards the texts read without the record lock (user-ID value)
    bool retired = false;             // taken out of the table: every lock attempt fails with 0xD137

    std::string dn;  // set at creation, never changed
    std::string userIdValue QP_GUARDED_BY(memoryLock);
    FIELD* settings = nullptr;
    std::string clientAddress;
    std::string userAgent;
    uint16_t status = 1;
    uint32_t contactCount = 0;
    uint32_t folderCount = 0;
    uint32_t clientBuild = 0;
    uint32_t loginTime = 0;
    uint32_t lastRead = 0;
    std::atomic<bool> connected{false};  // read by event writers of other handlers
    bool loggedIn = false;
    // The TCP agent framework's SV_SOCKET block: written under the record lock, read without it by the
    // reply writer (QP_SessionBound).
    std::atomic<MM_VOID> connection{nullptr};

    qp::Mutex writeLock;                // the session write lock, usable once hasWriteLock is set
    std::atomic<bool> hasWriteLock{false};  // set at the first login, never cleared

    // Presence (kept in memory only) and the counted watch lists; guarded by the record lock.
    std::string statusText QP_GUARDED_BY(lock);
    std::string autoReplyText QP_GUARDED_BY(lock);
    std::vector<QP_WatchEntry> subscriptions QP_GUARDED_BY(lock);  // users whose status this user receives
    std::vector<QP_WatchEntry> watchers QP_GUARDED_BY(lock);       // users that receive this user's status
    // The pooled directory connection of the operation running on this record (nested operations on the
    // same record reuse it); taken and given back within one operation.
    DirConnection* directoryConnection = nullptr;

    // Conferences and the user search; guarded by the record lock.
    std::vector<QP_UserConference> conferenceList QP_GUARDED_BY(lock);
    std::shared_ptr<QP_SearchRecord> search QP_GUARDED_BY(lock);  // the session's user search, or none
    engine_fields::FieldArray scopeCache QP_GUARDED_BY(lock);     // the user's scope profile, read on the first search

    ~QP_UserRecord() { FreeFields(&settings); }
};

// ---- User table ----------------------------------------------------------------------------------------

// Creates the empty table. 0, or 0xD101 when it exists already.
RESULT QP_UserTableInit();
// Destroys every record and the table (no request may run any more). Returns 0.
RESULT QP_UserTableTerm();
// The record of `dn` into *user. 0xD101 null argument or no table; 0xD138 no record.
RESULT QP_FindUserByDN(const char* dn, QP_UserRecord** user);
// The record of `dn`: an existing one (*created 0, not locked) or a new one inserted and locked by the
// calling thread (*created 1). 0xD101 null argument or no table; KTRMM_ERR_MEMORY no memory.
RESULT QP_FindOrCreateUser(const char* dn, QP_UserRecord** user, int* created);
// Takes a record that its creator still holds locked out of the table again (a failed first login). The
// record stays allocated until the table ends, so a thread that found it meanwhile fails its lock with
// 0xD137 instead of touching freed memory. The caller's lock is released.
RESULT QP_RetireNewUser(QP_UserRecord* user) QP_RELEASE(user->lock);

// ---- Record lock ---------------------------------------------------------------------------------------

// Ten waits of 500 ms at most; re-entrant. 0xD101 null; 0xD137 retired record; 0x8605 busy.
RESULT QP_UserLock(QP_UserRecord* user) QP_TRY_ACQUIRE(0, user->lock);
// One wait of `timeoutMs` (-1: without limit).
RESULT QP_UserLockWait(QP_UserRecord* user, int32_t timeoutMs) QP_TRY_ACQUIRE(0, user->lock);
RESULT QP_UserUnlock(QP_UserRecord* user) QP_RELEASE(user->lock);

// Holds a record lock for a scope.
class QP_SCOPED_CAPABILITY UserLockGuard {
  public:
    explicit UserLockGuard(QP_UserRecord* user, int32_t timeoutMs = 0) QP_ACQUIRE(user->lock)
        : user_(user), rc_(timeoutMs == 0 ? QP_UserLock(user) : QP_UserLockWait(user, timeoutMs))
    {
    }
    ~UserLockGuard() QP_RELEASE() { unlock(); }
    UserLockGuard(const UserLockGuard&) = delete;
    UserLockGuard& operator=(const UserLockGuard&) = delete;
    RESULT result() const { return rc_; }
    void unlock() QP_RELEASE()
    {
        if (rc_ == 0 && user_ != nullptr) QP_UserUnlock(user_);
        user_ = nullptr;
    }

  private:
    QP_UserRecord* user_;
    RESULT rc_;
};

// Reads the user's directory entry (other-user attribute table, default policy applied) into *settings.
// Without `conn` one is taken from the engine's directory access object. 0xD101 missing arguments.
RESULT QP_ReadUserEntry(DirConnection* conn, QP_Engine* engine, const char* dn, FIELD** settings);
// Finds or creates the record of `userDn` with its settings read, re-reading the entry of a record that has
// no connected session when it was read more than 43200 seconds ago. 0xD101 missing arguments; 0xD124 the
// entry does not exist (the record keeps status 6 and is not read again within 43200 seconds).
RESULT QP_GetUserRecord(DirConnection* conn, QP_Engine* engine, const char* requesterDn, const char* userDn,
                        QP_UserRecord** user);

// ---- Login and sessions --------------------------------------------------------------------------------

// The credentials of a login request: QP_A_PARM1 ("user:dn:password" enciphered with key 1), else with
// `allowPlain` the plain fields. `buffer` owns the deciphered text when there is one; the views point into
// it or into the request. All empty when no form applies (0). 0xD12F deciphered text without ":".
struct LoginCredentials {
    std::string buffer;
    std::string userId;
    std::string dn;
    std::string password;
    ~LoginCredentials();
};
RESULT QP_ParseLoginCredentials(FIELD* request, int allowPlain, LoginCredentials* out);

// Logs a user in and opens (or takes over) the session; see user_sessions.cpp for the steps. The session
// is bound to `connection` and records `address` (null: none) in the same locked step that opens it, so a
// concurrent login of the same user always finds it bound and takes it over with event 114 to it. The name
// buffer receives the DN (cut to its size). 0, or 0xA70E (password expired, session open); 0xD101,
// 0xD10A no directory; 0xD12F; 0xD146; the directory's and the record lock's codes.
RESULT QP_Login(QP_Engine* engine, FIELD* request, int allowPlain, MM_VOID connection, const char* address,
                QP_UserRecord** session, char* name, uint32_t nameSize, int* takenOver);
// Ends a session (nothing for a null one, nothing more for one already logged out).
RESULT QP_Logout(QP_UserRecord* session);
// Forces a session off: under the record and session write lock, callback 1002 with the connection, then
// logout. The message road does not call it: a failed event write is the event writer's to handle.
RESULT QP_ForceLogout(QP_UserRecord* session);
// Logs the session out only when `connection` is the one bound to it. 0xD101 missing argument.
RESULT QP_LogoutConnection(QP_UserRecord* session, MM_VOID connection);
RESULT QP_SetSessionConnection(QP_UserRecord* session, MM_VOID connection);
RESULT QP_GetSessionConnection(QP_UserRecord* session, MM_VOID* connection);
// Whether the session is bound to a connection now, read without the record lock (a reply writer asks at
// every reply; a take-over may unbind it right after). False for a null session.
bool QP_SessionBound(const QP_UserRecord* session);
RESULT QP_SetSessionAddress(QP_UserRecord* session, const char* address);
RESULT QP_GetSessionDN(QP_UserRecord* session, char* buffer, uint32_t size);
RESULT QP_GetSessionLoginTime(QP_UserRecord* session, uint32_t* seconds);
RESULT QP_GetSessionSettings(QP_UserRecord* session, FIELD** settings);
// The session write lock (waits without limit). 0xD101 null; 0xD137 never logged in.
RESULT QP_SessionWriteLock(QP_UserRecord* session) QP_TRY_ACQUIRE(0, session->writeLock);
RESULT QP_SessionWriteUnlock(QP_UserRecord* session) QP_RELEASE(session->writeLock);
RESULT QP_GetEngineAddress(QP_Engine* engine, uint32_t* address, uint16_t* port);
