// User look-up and login against the directory: a login name (distinguished name, user-ID value,
// "name@host" or plain name) resolved through the scope contexts to one user entry, the user's password
// checked by the directory, the effective settings read and the last-login time stamped.
//
// Results are 16-bit codes, 0 = success; directory (0xA7xx, 0xACxx-0xAExx) and field-array codes pass
// through. Texts handed out are field-allocator blocks (MemFree_t), arrays are freed with FreeFields.
// Passwords are handed to the directory only: nothing here logs or keeps them.
#pragma once

#include <cstdint>

#include "server/base/fields.h"
#include "server/directory/directory.h"

// Callback code: a scope context's base does not exist (data: the base text).
inline constexpr uint16_t QP_CB_MISSING_SCOPE_BASE = 21;

// What a login needs of the engine: its directory access object and the system's directory model as the
// agent read it at start-up. The engine record owns these and keeps them unchanged while logins run.
struct QpEngineDirectory {
    DirHandle* dir = nullptr;
    FIELD* loginContexts = nullptr;    // holds QP_A_FA_SCOPES (or vqpScopeContextList)
    FIELD* hostEntries = nullptr;      // QP_A_FA_HOST_FIELDS members
    FIELD* defaultPolicy = nullptr;    // PolicyFields of the system's default policy
    FIELD* archiveRights = nullptr;    // holds vqpArchiveACL
    char* archiveAddress = nullptr;    // the archive agent's address, or null
    uint16_t archivePort = 0;          // the archive agent's client/server port
    char* userIdAttribute = nullptr;   // attribute users log in with, or null
};

// Resolves `loginName` to one user entry. *nameIsDn is set (and *dn left null) when the name is itself
// the DN of an existing entry; else *dn receives the entry's DN. With `wanted` and `attributes`, the
// wanted attributes the entry holds are handed out (not for a DN login). *hostFlag (optional) is 1 while
// the form of the name is unsettled (so still 1 after 0xB106). 0xB101 missing argument; 0xB103 no entry;
// 0xB106 unknown host. A scope base missing from the directory is reported through the access object's
// callback (code 21) and skipped.
RESULT UserResolveName(DirConnection* conn, FIELD* scopes, FIELD* hosts, FIELD* wanted, const char* loginName,
                       const char* userIdAttribute, uint32_t* nameIsDn, uint32_t* hostFlag, char** dn,
                       FIELD** attributes);
// Logs a user in: resolves the name, has the directory check the password, reads the effective settings,
// stamps vqpLastLogin and grants archive rights. 0, or 0xA70E (password expired, login granted) with every
// output set; 0xB104 the user may not use the system.
RESULT UserAuthenticate(QpEngineDirectory* engine, const char* loginName, const char* password, char** dn,
                        char** userIdValue, FIELD** settings);
// The archive login's check: authenticates `name` (a DN or a user id) with `password` through the engine's
// directory access, the same steps as a login, and hands out the DN, the user-id value and the user's fields,
// among them QP_A_SZ_ARCHIVE_RIGHTS_GRANTED "1" when the user is on the system's archive list. 0, or
// 0xA70E (password expired: every output set); 0xD10A when the engine has no directory access.
RESULT UserGetArchiveInfo(struct QP_Engine* engine, const char* name, const char* password, char** dn,
                          char** userId, FIELD** fields);
// Reads the user's entry with the user's rights, computes the effective settings and attaches them (and
// the user-ID value) to `auth`. Without `conn` one is taken from `dir` for the call. 0xB104 disabled.
RESULT UserReadSettings(DirHandle* dir, DirConnection* conn, FIELD* defaultPolicy, const char* userIdAttribute,
                        DirUserAuth* auth);
// Writes the current time (seconds since 1970, decimal) into the user's vqpLastLogin. The outcome of the
// directory write is not reported: a failed stamp must not fail a login.
RESULT UserSetLastLogin(DirConnection* conn, const char* userDn);
