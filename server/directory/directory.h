// Directory access: the one way the server programs read and change the directory. A directory access
// object (DirHandle) owns a pool of back-end sessions over one or more prioritised directory servers,
// fails over to the next server when one stops answering, suspends the failed one for a while, and keeps
// permanent sessions open on the primary servers. Callers take a pooled connection (DirGetConnection), run
// front operations on it (directory_operations.h) and give it back (DirReleaseConnection).
//
// Every routine returns a 16-bit result code (0 = success, dir_result_codes.h) and passes results through
// out-parameters; nothing throws. A DirConnection or DirUserAuth belongs to one thread at a time; the
// handle itself may be shared by any number of threads.
#pragma once

#include <cstdint>

#include "server/base/fields.h"
#include "server/base/types.h"
#include "server/directory/dir_result_codes.h"

inline constexpr uint16_t DIR_BACKEND_DIRECT = 1;  // the directory's own SDK (libarxsdk)
inline constexpr uint16_t DIR_BACKEND_LDAP = 2;

// Session classes (bits).
inline constexpr uint8_t DIR_CLASS_PERMANENT = 1;  // opened by the pool itself
inline constexpr uint8_t DIR_CLASS_DEFAULT = 2;    // bound as the default identity
inline constexpr uint8_t DIR_CLASS_USER = 4;       // bound as a user

// Codes of the application callback.
inline constexpr uint16_t DIR_CB_POOL_STATS = 1;       // data: DirPoolStats; non-zero skips the sweep's follow-up
inline constexpr uint16_t DIR_CB_GET_CONNECTION = 2;   // data: DirRequest to fill (application-table mode)
inline constexpr uint16_t DIR_CB_FREE_CONNECTION = 3;  // data: DirRequest given back (application-table mode)
inline constexpr uint16_t DIR_CB_AUTH_LDAP = 4;        // data: the user's DN (plain LDAP bind)
inline constexpr uint16_t DIR_CB_AUTH_LDAPS = 5;       // data: the user's DN (LDAP over SSL)
inline constexpr uint16_t DIR_CB_AUTH_DIRECT = 6;      // data: the user's DN (direct back-end)
inline constexpr uint16_t DIR_CB_FIRST_CONNECT = 23;   // no data; non-zero aborts the creation
inline constexpr uint16_t DIR_CB_BACKUP_ONLY = 24;     // data: address text of the backup server reached
inline constexpr uint16_t DIR_CB_PRIMARY_DOWN = 25;    // data: address text of an unreachable primary
inline constexpr uint16_t DIR_CB_ALL_PRIMARIES = 26;   // data: address text of the first primary

// The application callback: (callback value, code, data) -> result (meaning by code, see above).
using DirAppCallback = uint32_t (*)(uintptr_t value, uint16_t code, void* data);

// The connection descriptor that the pool fills and the back-ends receive.
struct DirRequest {
    uint16_t backEndType;
    uint32_t connectionId;    // server number << 16 | slot number
    uint8_t sessionClass;     // DIR_CLASS_ bits; the caller sets the class it wants before acquiring
    void* library;            // the back-end's library record
    uint32_t serverFailed;    // set by a back-end call when the server itself failed
    void* session;            // the back-end session, or null
    FIELD* serverSettings;    // the chosen server's settings (borrowed)
    uint32_t isCopy;          // a copy of another connection's descriptor: never given back to the pool
};

// Figures handed to the application after every sweep (code 1).
struct DirPoolStats {
    uint16_t totalSlots;
    uint16_t defaultInUse;
    uint16_t userInUse;
    uint16_t idleDefault;
    uint16_t idleUser;
    uint16_t pendingWork;     // slots in the states close, re-bind or abandoned
    uint16_t inUseNoSession;  // slots in use that have no session yet
    uint16_t neverOpened;
    uint32_t idleUserCounters;
    uint32_t idleDefaultCounters;
};

struct DirHandle;

// A pooled connection as a caller holds it.
struct DirConnection {
    DirHandle* dir;
    DirRequest* request;  // owned
    uint32_t lastUse;     // time of the last successful operation (0 = never)
};

// An authenticated user (DirAuthenticateUser); freed with DirUserAuthFree.
struct DirUserAuth {
    DirHandle* dir;
    char* dn;             // own copy (field allocator)
    DirRequest* request;  // bound as the user, or a copy of the pooled connection's descriptor
    uint32_t lastUse;
    FIELD* fields;        // attached by the caller; freed with the record
    char* text;           // attached by the caller (field allocator); freed with the record
};

// Starts the memory manager and the field allocator; stops the first again when the second fails.
RESULT DirLibraryInit();
// Stops the field allocator, then the memory manager.
RESULT DirLibraryExit();

// Makes a directory access object of back-end `type` from `settings` (F_ fields; server-level fields carry
// their server number in the flags byte), opens the first connections with the default identity and, with
// `startMonitor`, starts the PoolMonitor thread. On success *out holds the handle (free it with DirDestroy);
// on failure *out stays null. 0xA701 no out pointer or missing default credentials; 0xA703 another type;
// KTRMM_ERR_MEMORY no memory; the back-end's load or server-unreachable code; the result of callback code 23.
RESULT DirCreate(uint16_t type, const char* defaultUser, const char* defaultPassword, FIELD* settings,
                 int startMonitor, DirAppCallback callback, uintptr_t callbackValue, DirHandle** out);
// Replaces the application callback. 0xA701 for a null handle.
RESULT DirSetCallback(DirHandle* dir, DirAppCallback callback, uintptr_t callbackValue);
// Calls the application callback; 0 when the handle or its callback is absent.
uint32_t DirCallApp(DirHandle* dir, uint16_t code, void* data);
// Stops the monitor, closes every session, unloads the back-end unless shared, frees the object and clears
// *dir. A null pointer or handle is accepted. No connection of the handle may still be held.
RESULT DirDestroy(DirHandle** dir);

// A default-identity pooled connection into *out; give it back with DirReleaseConnection.
// 0xA701 missing argument; 0xA703 no pool or server; 0xA70D no slot; 0xA710 no server; back-end codes.
RESULT DirGetConnection(DirHandle* dir, DirConnection** out);
// Gives the session back to the pool and frees the connection; clears *conn. A null pointer is accepted.
RESULT DirReleaseConnection(DirConnection** conn);
// Checks the user's password (by binding a session as the user, or by a check on the pooled connection,
// as the back-end is set). 0, or 0xA70E (expired, grace login granted): *out then holds the record, freed
// with DirUserAuthFree. Any other result leaves *out null.
RESULT DirAuthenticateUser(DirConnection* conn, const char* userDn, const char* password, DirUserAuth** out);
// Releases the record's session (unless it is a copy), frees the record with its attachments, clears *auth.
RESULT DirUserAuthFree(DirUserAuth** auth);

// Appends one setting (method 0, type looked up by tag). 0xAB06 when `array` is null.
RESULT F_AddField(FIELD** array, const char* tag, uint16_t size, uint8_t flags, uintptr_t value);

// The pool's own selection and release (used by the routines above and by tests of the pool).
// `now` 0 means the current time. DirPoolRelease with `lockHeld` set expects the caller to hold the lock.
RESULT DirPoolAcquire(DirHandle* dir, uint32_t now, DirRequest* request);
RESULT DirPoolRelease(DirHandle* dir, uint32_t now, DirRequest* request, int lockHeld);
// One sweep of the pool as the monitor runs it (exposed for tests and for handles without a monitor).
RESULT DirPoolSweep(DirHandle* dir, uint32_t now);

// The back-end library the pool of `dir` loaded itself into *library (null when it shares another's or
// loaded none). The pool keeps using it but no longer unloads it: the caller unloads it with
// DirUnloadLibrary after the pool is destroyed, or hands it to new pools as F_UD_LIB_COPY.
RESULT DirTakeLibrary(DirHandle* dir, void** library);
// Unloads a back-end library of `type` taken with DirTakeLibrary and clears *library; nothing when null.
RESULT DirUnloadLibrary(uint16_t type, void** library);
