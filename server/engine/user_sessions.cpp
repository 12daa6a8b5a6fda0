// Login, logout and the session fields.
#include <algorithm>
#include <cstring>
#include <thread>

#include "common/wire/client_result_codes.h"
#include "server/base/dates.h"
#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"
#include "server/base/utf8.h"
#include "server/directory/dir_result_codes.h"
#include "server/engine/conferences.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/presence.h"
#include "server/engine/session_events.h"
#include "server/engine/user_login.h"
#include "server/engine/user_search.h"
#include "server/engine/user_sessions.h"

using engine_fields::FieldArray;

namespace {

uint32_t Now()
{
    uint32_t seconds = 0;
    KtrdateGetGMT(&seconds);
    return seconds;
}

// The characters are overwritten before clear(), which by itself only resets the length and leaves
// the old bytes in the buffer.
void Wipe(std::string& text)
{
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

// Cuts the text to size - 1 characters and always ends it with a null: "administrator" into a
// buffer of 8 gives "adminis". A null buffer or a size of 0 writes nothing.
void CopyOut(std::string_view text, char* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0) return;
    size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Owns what authentication hands out.
struct Authenticated {
    char* dn = nullptr;
    char* userIdValue = nullptr;
    FieldArray settings;
    ~Authenticated()
    {
        MemFree_t(&dn);
        MemFree_t(&userIdValue);
    }
    RESULT Run(QP_Engine* engine, const std::string& name, const std::string& password)
    {
        // Frees what an earlier attempt left, since QP_Login may call Run a second time with the
        // user ID after the DN failed.
        MemFree_t(&dn);
        MemFree_t(&userIdValue);
        settings.reset();
        return UserAuthenticate(&engine->directory, name.c_str(), password.c_str(), &dn, &userIdValue,
                                settings.out());
    }
};

// The failures a client must not be able to tell apart by the time they take.
bool IsCredentialFailure(RESULT rc)
{
    // Directory codes are compared after mapping, so different directory errors that map to the
    // same client code are treated alike. Missing credentials are compared unmapped, as QP_Login
    // sets that code itself.
    RESULT mapped = QP_MapResultCode(rc);
    return mapped == 0xD10C || mapped == 0xD10D || rc == QP_ERR_MISSING_CREDENTIALS;
}

void WaitForFloor(QP_Engine* engine, std::chrono::steady_clock::time_point started)
{
    // The floor counts from the start of the login, not from the failure. With a floor of 2 s, an
    // attempt that fails after 0.3 s waits another 1.7 s, and one that took 3 s does not wait. An
    // engine with its own wait function uses that instead of sleeping.
    auto until = started + engine->failedLoginFloor;
    if (engine->failedLoginWait)
        engine->failedLoginWait(until);
    else
        std::this_thread::sleep_until(until);
}

// Fills the session fields of a locked record after a successful authentication and binds the client.
RESULT FillSession(QP_Engine* engine, QP_UserRecord* user, FIELD* request, Authenticated& auth, MM_VOID connection,
                   const char* address)
{
    // The only step that can fail comes first, while the settings still belong to auth, so a
    // failure leaves the user record as it was.
    if (RESULT rc = AddField(auth.settings.out(), QP_A_UD_BUILD, 0, FM_PLAIN, 0, 2, FT_UD); rc != QP_OK) return rc;
    uint32_t now = Now();
    user->connected = true;
    user->loggedIn = true;
    user->loginTime = now;
    // Set once: the requests of an earlier login of this user read it without the record lock.
    if (user->engine != engine) user->engine = engine;
    // The old settings are freed before the pointer is replaced. release() hands the new array to
    // the record, so the destructor of auth no longer frees it.
    FreeFields(&user->settings);
    user->settings = auth.settings.release();
    // The settings have just been read, so their age for a later re-read counts from this login.
    user->lastRead = now;
    {
        // Readers of the user-ID value take only this lock and not the record lock, so holding the
        // record lock is not enough to change the text.
        qp::MutexLock memory(user->memoryLock);
        user->userIdValue = auth.userIdValue != nullptr ? auth.userIdValue : "";
    }
    user->status = 1;
    // From now on QP_SessionWriteLock accepts the record. A logout does not reset the flag.
    user->hasWriteLock = true;
    // This is the client's own build number from the request, kept apart from the QP_A_UD_BUILD
    // field added to the settings above. A client that sends none is recorded as 0.
    FIELD* build = engine_fields::FindPresent(request, QP_A_UD_BUILD);
    user->clientBuild = build != nullptr ? uint32_t(build->value) : 0;
    FIELD* agent = engine_fields::FindPresent(request, QP_A_SZ_USER_AGENT);
    user->userAgent = agent != nullptr ? std::string(engine_fields::TextOf(*agent)) : std::string();
    user->contactCount = 0;
    user->folderCount = 0;
    user->connection = connection;
    user->clientAddress = address != nullptr ? address : "";
    return QP_OK;
}

}  // namespace

// Both strings can hold the password in clear: buffer has the whole deciphered text, password the
// part cut from it or the plain field.
LoginCredentials::~LoginCredentials()
{
    Wipe(buffer);
    Wipe(password);
}

RESULT QP_ParseLoginCredentials(FIELD* request, int allowPlain, LoginCredentials* out)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    *out = {};
    // A QP_A_PARM1 field decides alone. If it cannot be deciphered or split, the error is returned
    // and the plain fields are not tried, even with allowPlain set.
    FIELD* parm = engine_fields::FindPresent(request, QP_A_PARM1);
    if (parm != nullptr) {
        std::string stored(engine_fields::TextOf(*parm));
        char* plain = nullptr;
        if (RESULT rc = DecodeDecryptAttribute(1, stored.c_str(), &plain); rc != QP_OK) return rc;
        out->buffer = plain;
        // The deciphered text has been copied into buffer, so this second copy is overwritten
        // before its memory is given back.
        std::fill(plain, plain + out->buffer.size(), '\0');
        MemFree_t(&plain);
        // Only the first two colons separate, so a password may contain more of them:
        // "u1:cn=u1:a:b" gives the user ID "u1", the DN "cn=u1" and the password "a:b". With a
        // single colon the password stays empty, which QP_Login refuses as missing credentials.
        size_t first = out->buffer.find(':');
        if (first == std::string::npos) return QP_ERR_BAD_CREDENTIAL_TEXT;
        out->userId = out->buffer.substr(0, first);
        size_t second = out->buffer.find(':', first + 1);
        if (second == std::string::npos) {
            out->dn = out->buffer.substr(first + 1);
        } else {
            out->dn = out->buffer.substr(first + 1, second - first - 1);
            out->password = out->buffer.substr(second + 1);
        }
        // Names travel as UTF-8 like every text of a request; anything else is refused, not looked up.
        if (!UTF8IsWellFormed(out->userId) || !UTF8IsWellFormed(out->dn)) return QP_ERR_BAD_PARAMETER;
        return QP_OK;
    }
    // Success with all fields empty; QP_Login turns that into QP_ERR_MISSING_CREDENTIALS.
    if (!allowPlain) return QP_OK;
    auto text = [&](const char* tag) {
        FIELD* field = engine_fields::FindPresent(request, tag);
        return field != nullptr ? std::string(engine_fields::TextOf(*field)) : std::string();
    };
    out->userId = text(QP_A_SZ_USERID);
    out->dn = text(QP_A_SZ_DN);
    out->password = text(QP_A_SZ_CREDENTIALS);
    return QP_OK;
}

RESULT QP_Login(QP_Engine* engine, FIELD* request, int allowPlain, MM_VOID connection, const char* address,
                QP_UserRecord** session, char* name, uint32_t nameSize, int* takenOver)
{
    if (engine == nullptr || request == nullptr || session == nullptr || name == nullptr || nameSize == 0 ||
        takenOver == nullptr)
        return QP_ERR_BAD_PARAMETER;
    *session = nullptr;
    name[0] = '\0';
    *takenOver = 0;
    // Taken before the credentials are parsed, so that the time spent on parsing and on both
    // authentication attempts counts towards the floor for failed logins.
    const auto started = std::chrono::steady_clock::now();
    if (engine->directory.dir == nullptr) return QP_ERR_NO_DIRECTORY;

    LoginCredentials credentials;
    RESULT rc = QP_ParseLoginCredentials(request, allowPlain, &credentials);
    if (rc == QP_OK && (credentials.userId.empty() || credentials.password.empty()))
        rc = QP_ERR_MISSING_CREDENTIALS;
    // The name first receives the user ID as typed, so after a failed authentication the caller
    // still knows who tried. A successful login overwrites it with the DN.
    if (rc == QP_OK) CopyOut(credentials.userId, name, nameSize);

    Authenticated auth;
    // The DN is tried first when the client sent one. Only the codes listed here lead to a second
    // attempt with the user ID; any other failure, such as a different directory error, is final.
    // An empty DN, as in "u1::secret", goes straight to the user ID.
    if (rc == QP_OK && !credentials.dn.empty()) {
        rc = auth.Run(engine, credentials.dn, credentials.password);
        if (rc == 0xAD0B || rc == 0xAD25 || rc == 0xAE04 || rc == QP_ERR_USER_NOT_FOUND)
            rc = auth.Run(engine, credentials.userId, credentials.password);
    } else if (rc == QP_OK) {
        rc = auth.Run(engine, credentials.userId, credentials.password);
    }
    RESULT warning = QP_OK;
    // A grace login counts as a success: the session is opened as usual and the code is kept
    // aside, to be returned at the end as a warning. A caller must therefore not take every
    // non-zero result for a failed login.
    if (rc == DIR_ERR_GRACE_LOGIN) {
        warning = rc;
        rc = QP_OK;
    }
    if (rc != QP_OK) {
        // Unknown users, wrong passwords and missing credentials all take at least the same time.
        if (IsCredentialFailure(rc)) WaitForFloor(engine, started);
        return rc;
    }

    QP_UserRecord* user = nullptr;
    int created = 0;
    // The record is looked up by the DN that authentication returned, not by what the client
    // typed, so a login by user ID and one by DN reach the same record.
    if (rc = QP_FindOrCreateUser(auth.dn, &user, &created); rc != QP_OK) return rc;
    // A new record comes back already locked by this thread. Locking it again would add a level to
    // the re-entrant lock that the single unlock at the end does not give back.
    if (!created) {
        if (const RESULT busy = QP_UserLock(user)) return busy;  // a busy session is left alone
    } else {
        user->lock.AssumeHeld();  // the creator's
        user->engine = engine;
    }
    // Take over an open session. The record is unlocked while its conferences are left, so another login
    // of the user may bind it meanwhile: that one is taken over in turn, and only the last binding stays.
    // A connection is unbound and told once; a session found unbound is already being taken over.
    for (bool first = true; user->connected && (first || user->connection != nullptr); first = false) {
        if (user->connection != nullptr) {
            // The callback and the event come before the connection is cleared, as they concern
            // the client that is still bound.
            QP_CallApp(engine, QP_CB_SESSION_TAKEN_OVER, user);
            QP_EventOtherLogin(user);
            user->connection = nullptr;
        }
        *takenOver = 1;
        // Leaving conferences takes conference locks, which come before the user record in the
        // lock order, so the record has to be free during that call.
        QP_UserUnlock(user);
        QP_LeaveAllConferences(user);
        if (const RESULT busy = QP_UserLock(user)) return busy;
    }
    rc = FillSession(engine, user, request, auth, connection, address);
    if (rc == QP_OK) CopyOut(user->dn, name, nameSize);
    if (rc != QP_OK) {
        QP_Logout(user);
        // A record made by this call is taken out of the table again, which also releases its
        // lock. An existing record stays in the table and is only unlocked.
        if (created) {
            QP_RetireNewUser(user);  // releases the creator's lock with the entry
            return rc;
        }
        QP_UserUnlock(user);
        return rc;
    }
    QP_UserUnlock(user);
    *session = user;
    return warning;
}

namespace {

// Ends the session's fields (record locked by the caller); true when it was logged in.
bool EndSession(QP_UserRecord* session)
{
    // Read before it is cleared. The callers release conferences, presence and the search only
    // when this was true, so of two logouts of the same session only the first does that work.
    const bool wasLoggedIn = session->loggedIn;
    session->loggedIn = false;
    session->connected = false;
    session->loginTime = 0;
    session->connection = nullptr;
    session->clientAddress.clear();
    return wasLoggedIn;
}

// What a logout releases beyond the record: run without the record's lock, since leaving conferences
// locks conferences and tells other users (lock order: conference before user record).
void ReleaseSession(QP_UserRecord* session)
{
    QP_LeaveAllConferences(session);
    QP_SetOffline(session);
    // The user record outlives the session in the user table, so the search has to be dropped here
    // or the next login would find it.
    QP_FreeSearch(session);
}

}  // namespace

RESULT QP_Logout(QP_UserRecord* session)
{
    if (session == nullptr) return QP_OK;
    bool wasLoggedIn = false;
    {
        // Waits without limit, so a logout is not refused because the record is busy. The block
        // ends the lock before ReleaseSession runs.
        UserLockGuard lock(session, -1);
        if (lock.result() != QP_OK) return lock.result();
        wasLoggedIn = EndSession(session);
    }
    if (wasLoggedIn) ReleaseSession(session);
    return QP_OK;
}

RESULT QP_ForceLogout(QP_UserRecord* session)
{
    if (session == nullptr) return QP_ERR_BAD_PARAMETER;
    bool wasLoggedIn = false;
    {
        UserLockGuard lock(session, -1);
        if (lock.result() != QP_OK) return lock.result();
        // Nothing is done for a session with no connection, or for a record that never had a login
        // and so has no usable write lock.
        if (session->connection == nullptr || !session->hasWriteLock) return QP_OK;
        // Taken after the record lock, as the lock order asks. A writer that holds it finishes
        // before the application is told to drop the connection.
        qp::MutexLock write(session->writeLock);
        // Must run before EndSession, which clears the connection passed here.
        QP_CallApp(session->engine, QP_CB_SESSION_FORCED_OFF, session->connection);
        wasLoggedIn = EndSession(session);
    }
    if (wasLoggedIn) ReleaseSession(session);
    return QP_OK;
}

RESULT QP_LogoutConnection(QP_UserRecord* session, MM_VOID connection)
{
    if (session == nullptr || connection == nullptr) return QP_ERR_BAD_PARAMETER;
    bool wasLoggedIn = false;
    {
        UserLockGuard lock(session, -1);
        if (lock.result() != QP_OK) return lock.result();
        // A session that has already ended holds a null connection and fails this test too,
        // because a null argument was refused above. A late or repeated close therefore changes
        // nothing and still returns success.
        if (session->connection != connection) return QP_OK;  // a newer connection holds the session
        wasLoggedIn = EndSession(session);
    }
    if (wasLoggedIn) ReleaseSession(session);
    return QP_OK;
}

RESULT QP_SetSessionConnection(QP_UserRecord* session, MM_VOID connection)
{
    // A null session needs no check of its own: the lock call answers it with 0xD101, and the
    // guard passes that on.
    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    session->connection = connection;
    return QP_OK;
}

RESULT QP_GetSessionConnection(QP_UserRecord* session, MM_VOID* connection)
{
    if (connection == nullptr) return QP_ERR_BAD_PARAMETER;
    *connection = nullptr;
    // The output was cleared before this, so a caller that gets a lock error reads null and not a
    // leftover value.
    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    *connection = session->connection;
    return QP_OK;
}

bool QP_SessionBound(const QP_UserRecord* session)
{
    return session != nullptr && session->connection.load() != nullptr;
}

RESULT QP_SetSessionAddress(QP_UserRecord* session, const char* address)
{
    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    session->clientAddress = address != nullptr ? address : "";
    return QP_OK;
}

RESULT QP_GetSessionDN(QP_UserRecord* session, char* buffer, uint32_t size)
{
    if (session == nullptr || buffer == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    CopyOut(session->dn, buffer, size);  // set at creation, never changed
    return QP_OK;
}

// A logout resets the time, so success with 0 seconds means that the user is not logged in.
RESULT QP_GetSessionLoginTime(QP_UserRecord* session, uint32_t* seconds)
{
    if (seconds == nullptr) return QP_ERR_BAD_PARAMETER;
    *seconds = 0;
    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    *seconds = session->loginTime;
    return QP_OK;
}

RESULT QP_GetSessionSettings(QP_UserRecord* session, FIELD** settings)
{
    if (settings == nullptr) return QP_ERR_BAD_PARAMETER;
    *settings = nullptr;
    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    // A record without settings gives success with a null array, so callers have to check the
    // pointer as well as the result.
    if (session->dn.empty() || session->settings == nullptr) return QP_OK;
    // The caller gets its own copy, because the record's array is freed and replaced at the next
    // login.
    return CopyFieldArrayBlanks(settings, session->settings, 1);
}

// The lock's own implementation: the refusals take nothing.
RESULT QP_SessionWriteLock(QP_UserRecord* session) QP_NO_THREAD_SAFETY_ANALYSIS
{
    if (session == nullptr) return QP_ERR_BAD_PARAMETER;
    // Only a result of 0 means that the lock is held; after a refusal the caller must not unlock.
    if (!session->hasWriteLock) return QP_ERR_NO_RECORD_LOCK;
    session->writeLock.lock();
    return QP_OK;
}

RESULT QP_SessionWriteUnlock(QP_UserRecord* session) QP_NO_THREAD_SAFETY_ANALYSIS
{
    if (session == nullptr) return QP_ERR_BAD_PARAMETER;
    // The flag is never cleared, so a thread that locked before a logout still gets past this
    // check and can unlock after it.
    if (!session->hasWriteLock) return QP_ERR_NO_RECORD_LOCK;
    session->writeLock.unlock();
    return QP_OK;
}

RESULT QP_GetEngineAddress(QP_Engine* engine, uint32_t* address, uint16_t* port)
{
    if (engine == nullptr || address == nullptr || port == nullptr) return QP_ERR_BAD_PARAMETER;
    // Address and port are read under one lock, so the caller gets a pair that belongs together.
    std::lock_guard guard(engine->lock);
    *address = engine->serverAddress;
    *port = engine->serverPort;
    return QP_OK;
}
