// The front routines: argument checks, the back-end call of the connection's type, the common codes and
// the connection's idle clock.
#include <cstring>

#include "server/base/field_allocator.h"
#include "server/directory/dir_pool_internal.h"
#include "server/directory/directory_operations.h"
#include "server/directory/ldap_ldif.h"

namespace {

// A non-null result also proves that `conn`, its `dir` and its `request` are set, so callers may
// use them without further checks. They report null as DIR_ERR_MISSING_ARGUMENT.
const DirBackEnd* BackEndOf(DirConnection* conn)
{
    return conn && conn->dir && conn->request ? conn->dir->backEnd : nullptr;
}

// The same guarantee for a user's own session, whose `dn` the DirUser routines pass on as the
// entry name.
const DirBackEnd* BackEndOf(DirUserAuth* user)
{
    return user && user->dir && user->request ? user->dir->backEnd : nullptr;
}

// Passes `rc` through and restarts the idle clock only on success or a grace login; other failures
// leave the old time. The back-end call is evaluated as an argument, so the time is taken after it
// has finished.
RESULT Touch(uint32_t* lastUse, RESULT rc)
{
    if (rc == 0 || rc == DIR_ERR_GRACE_LOGIN) *lastUse = DirNow();
    return rc;
}

// Zero entries in the table are skipped, so a successful call is never mistaken for a missing
// entry.
bool IsNoEntry(const DirBackEnd* backEnd, RESULT rc)
{
    for (RESULT code : backEnd->noEntryCodes)
        if (code != 0 && code == rc) return true;
    return false;
}

// Turns the back-end's own wrong-password code into the common one and leaves the idle clock alone
// in that case. A correct but expired password comes back as DIR_ERR_GRACE_LOGIN, so callers must
// not treat every nonzero result as a rejection.
RESULT Verify(const DirBackEnd* backEnd, DirRequest* request, const char* dn, const char* password,
              uint32_t* lastUse)
{
    int expired = 0;
    RESULT rc = backEnd->verifyPassword(request, dn, password, &expired);
    if (rc == backEnd->badPasswordCode) return DIR_ERR_BAD_PASSWORD;
    if (rc == 0 && expired) rc = DIR_ERR_GRACE_LOGIN;
    return Touch(lastUse, rc);
}

// The old password is verified first, and nothing is changed unless that succeeds. A grace login
// passes too, since otherwise an expired password could not be replaced; after a successful change
// the result is 0, not the grace code.
RESULT Change(const DirBackEnd* backEnd, DirRequest* request, const char* dn, const char* oldPassword,
              const char* newPassword, uint32_t* lastUse)
{
    RESULT rc = Verify(backEnd, request, dn, oldPassword, lastUse);
    if (rc != 0 && rc != DIR_ERR_GRACE_LOGIN) return rc;
    rc = backEnd->changePassword(request, dn, oldPassword, newPassword);
    if (rc == backEnd->badPasswordCode) return DIR_ERR_BAD_PASSWORD;
    return Touch(lastUse, rc);
}

}  // namespace

// The two output pointers go to the back-end unchecked.
RESULT DirGetServerInfo(DirConnection* conn, char* serverName, char* treeName)
{
    const DirBackEnd* backEnd = BackEndOf(conn);
    if (!backEnd) return DIR_ERR_MISSING_ARGUMENT;
    return Touch(&conn->lastUse, backEnd->getServerInfo(conn->request, serverName, treeName));
}

// Reads into a copy of `attributes`, so the caller's array can serve for further entries. The
// result is added to `list` under the class name "*".
RESULT DirReadEntry(DirConnection* conn, const char* dn, FIELD* attributes, FIELD_OBJECT** list)
{
    const DirBackEnd* backEnd = BackEndOf(conn);
    if (!backEnd || !dn || !list) return DIR_ERR_MISSING_ARGUMENT;
    FIELD* fields = nullptr;
    RESULT rc = CopyFieldArray(&fields, attributes);  // the read fills the array it is given
    if (rc != 0) return rc;
    rc = backEnd->read(conn->request, dn, &fields);
    if (rc == 0) rc = F_AddObject(list, "*", dn, fields);
    // Reached by a failed read or a failed F_AddObject; in both cases the copy is still ours to
    // free. The idle clock is not restarted then.
    if (rc != 0) {
        FreeFields(&fields);
        return rc;
    }
    return Touch(&conn->lastUse, rc);
}

// Unlike DirReadEntry there is no copy: the back-end works directly on the caller's array, which
// stays with the caller.
RESULT DirUserReadEntry(DirUserAuth* user, FIELD** fields)
{
    const DirBackEnd* backEnd = BackEndOf(user);
    if (!backEnd || !fields) return DIR_ERR_MISSING_ARGUMENT;
    return Touch(&user->lastUse, backEnd->read(user->request, user->dn, fields));
}

// With `replace` set, the fields just read move into the object and the caller's pointer is
// cleared, so they have one owner. Without it the object is left alone and the caller keeps the
// array.
RESULT DirRefreshObject(DirConnection* conn, FIELD_OBJECT* object, int replace, FIELD** fields)
{
    const DirBackEnd* backEnd = BackEndOf(conn);
    if (!backEnd || !object || !object->objectName || !fields) return DIR_ERR_MISSING_ARGUMENT;
    RESULT rc = backEnd->read(conn->request, object->objectName, fields);
    // Leaving before the old fields are freed keeps the object usable after a failed read.
    if (rc != 0) return rc;
    if (replace) {
        FreeFields(&object->fields);
        object->fields = *fields;
        *fields = nullptr;
    }
    return Touch(&conn->lastUse, rc);
}

// A `scope` or `limit` of 0 asks for the server's setting. When that is absent too, 0 reaches the
// back-end. `base`, `filter` and `attributes` are passed on unchecked.
RESULT DirSearch(DirConnection* conn, const char* className, const char* base, uint8_t scope, FIELD* filter,
                 FIELD* attributes, uint16_t limit, FIELD_OBJECT** list, uint16_t* count)
{
    const DirBackEnd* backEnd = BackEndOf(conn);
    if (!backEnd || !className || !list) return DIR_ERR_MISSING_ARGUMENT;
    FIELD* settings = conn->request->serverSettings;
    if (scope == 0) scope = static_cast<uint8_t>(DirSettingNumber(settings, "F_UB_DEFAULT_SCOPE", 0));
    if (limit == 0) limit = static_cast<uint16_t>(DirSettingNumber(settings, "F_UW_MAX_RETURNED_ENTRIES", 0));
    uint16_t found = 0;
    const RESULT rc =
        backEnd->search(conn->request, className, base, scope, filter, attributes, limit, list, &found);
    // Written after a failed search as well; it is 0 unless the back-end stored a number.
    if (count) *count = found;
    return Touch(&conn->lastUse, rc);
}

// Only the object's name is used: the fields held in `object` are not updated with `changes`.
RESULT DirModifyEntry(DirConnection* conn, FIELD_OBJECT* object, FIELD* changes)
{
    const DirBackEnd* backEnd = BackEndOf(conn);
    if (!backEnd || !object || !object->objectName) return DIR_ERR_MISSING_ARGUMENT;
    return Touch(&conn->lastUse, backEnd->modify(conn->request, object->objectName, changes));
}

RESULT DirUserModifyEntry(DirUserAuth* user, FIELD* changes)
{
    const DirBackEnd* backEnd = BackEndOf(user);
    if (!backEnd) return DIR_ERR_MISSING_ARGUMENT;
    return Touch(&user->lastUse, backEnd->modify(user->request, user->dn, changes));
}

// Asks for the entry's data without taking any of it. Each of the back-end's no-entry codes
// becomes DIR_ERR_NO_ENTRY, which does not restart the idle clock.
RESULT DirCheckEntry(DirConnection* conn, const char* dn)
{
    const DirBackEnd* backEnd = BackEndOf(conn);
    if (!backEnd || !dn) return DIR_ERR_MISSING_ARGUMENT;
    RESULT rc = backEnd->getEntryInfo(conn->request, dn, nullptr, nullptr);
    if (IsNoEntry(backEnd, rc)) rc = DIR_ERR_NO_ENTRY;
    return Touch(&conn->lastUse, rc);
}

RESULT DirGetEntryInfo(DirConnection* conn, const char* dn, char* className, char* name)
{
    const DirBackEnd* backEnd = BackEndOf(conn);
    if (!backEnd || !dn) return DIR_ERR_MISSING_ARGUMENT;
    RESULT rc = backEnd->getEntryInfo(conn->request, dn, className, name);
    // DIRLDAP_ERR_NAME is kept even if the back-end lists it as a no-entry code, so the caller can
    // tell it from a missing entry. DirCheckEntry folds it in with the others.
    if (IsNoEntry(backEnd, rc) && rc != DIRLDAP_ERR_NAME) rc = DIR_ERR_NO_ENTRY;
    return Touch(&conn->lastUse, rc);
}

// Both 0 and DIR_ERR_GRACE_LOGIN mean that the password matched; see Verify.
RESULT DirVerifyPassword(DirConnection* conn, const char* dn, const char* password)
{
    const DirBackEnd* backEnd = BackEndOf(conn);
    if (!backEnd || !dn || !password) return DIR_ERR_MISSING_ARGUMENT;
    return Verify(backEnd, conn->request, dn, password, &conn->lastUse);
}

RESULT DirUserVerifyPassword(DirUserAuth* user, const char* password)
{
    const DirBackEnd* backEnd = BackEndOf(user);
    if (!backEnd || !password) return DIR_ERR_MISSING_ARGUMENT;
    return Verify(backEnd, user->request, user->dn, password, &user->lastUse);
}

// The new password must not be empty. The old one is only tested for null, so an empty text goes
// on to be verified.
RESULT DirChangePassword(DirConnection* conn, const char* dn, const char* oldPassword, const char* newPassword)
{
    const DirBackEnd* backEnd = BackEndOf(conn);
    if (!backEnd || !dn || !oldPassword || !newPassword || !*newPassword) return DIR_ERR_MISSING_ARGUMENT;
    return Change(backEnd, conn->request, dn, oldPassword, newPassword, &conn->lastUse);
}

RESULT DirUserChangePassword(DirUserAuth* user, const char* oldPassword, const char* newPassword)
{
    const DirBackEnd* backEnd = BackEndOf(user);
    if (!backEnd || !oldPassword || !newPassword || !*newPassword) return DIR_ERR_MISSING_ARGUMENT;
    return Change(backEnd, user->request, user->dn, oldPassword, newPassword, &user->lastUse);
}

// Sets the password without asking for the old one. The routine is optional in the back-end table,
// hence the separate DIR_ERR_NOT_AVAILABLE.
RESULT DirSetPassword(DirConnection* conn, const char* dn, const char* password)
{
    const DirBackEnd* backEnd = BackEndOf(conn);
    if (!backEnd || !dn || !password) return DIR_ERR_MISSING_ARGUMENT;
    if (!backEnd->setPassword) return DIR_ERR_NOT_AVAILABLE;
    RESULT rc = backEnd->setPassword(conn->request, dn, password);
    // Every back-end failure is reported as DIR_ERR_BAD_PASSWORD, whatever its cause, and so
    // leaves the idle clock unchanged.
    return Touch(&conn->lastUse, rc != 0 ? DIR_ERR_BAD_PASSWORD : rc);
}

// Same rules as DirSetPassword, applied to the user's own entry over the user's session.
RESULT DirUserSetPassword(DirUserAuth* user, const char* password)
{
    const DirBackEnd* backEnd = BackEndOf(user);
    if (!backEnd || !password) return DIR_ERR_MISSING_ARGUMENT;
    if (!backEnd->setPassword) return DIR_ERR_NOT_AVAILABLE;
    RESULT rc = backEnd->setPassword(user->request, user->dn, password);
    return Touch(&user->lastUse, rc != 0 ? DIR_ERR_BAD_PASSWORD : rc);
}

// Finds the back-end by the type stored in the request, so no connection is needed. A null request
// or an unknown type also gives 0.
int DirLastStatus(DirRequest* request)
{
    const DirBackEnd* backEnd = request ? DirBackEndFor(request->backEndType) : nullptr;
    return backEnd ? backEnd->lastStatus(request) : 0;
}

RESULT DirRenameEntry(DirConnection* conn, FIELD_OBJECT* object, const char* newName)
{
    const DirBackEnd* backEnd = BackEndOf(conn);
    if (!backEnd || !object || !object->objectName || !newName) return DIR_ERR_MISSING_ARGUMENT;
    const RESULT rc = backEnd->rename(conn->request, object->objectName, newName);
    // Set directly rather than through Touch, so a failed rename restarts the idle clock too. The
    // object keeps its old `objectName`.
    conn->lastUse = DirNow();
    return rc != 0 ? DIR_ERR_RENAME : 0;
}

// `attributes` and `list` may be null as far as this check goes; the back-end receives them as
// they are.
RESULT DirCreateEntry(DirConnection* conn, const char* className, const char* dn, FIELD* attributes,
                      FIELD_OBJECT** list)
{
    const DirBackEnd* backEnd = BackEndOf(conn);
    if (!backEnd || !className || !dn) return DIR_ERR_MISSING_ARGUMENT;
    return Touch(&conn->lastUse, backEnd->create(conn->request, className, dn, attributes, list));
}

RESULT DirDeleteEntry(DirConnection* conn, int subtree, FIELD_OBJECT* object)
{
    const DirBackEnd* backEnd = BackEndOf(conn);
    if (!backEnd || !object || !object->objectName) return DIR_ERR_MISSING_ARGUMENT;
    // Subtree removal is optional in a back-end. The test comes before any call, so a refused
    // request has removed nothing.
    if (subtree && !backEnd->removeSubtree) return DIRLDAP_ERR_NOT_SUPPORTED;
    const RESULT rc = subtree ? backEnd->removeSubtree(conn->request, object->objectName)
                              : backEnd->remove(conn->request, object->objectName);
    // The back-end's code is replaced by DIR_ERR_DELETE. The object itself is neither freed nor
    // taken off its list here.
    return Touch(&conn->lastUse, rc != 0 ? DIR_ERR_DELETE : 0);
}

RESULT DirListContainableClasses(DirConnection* conn, FIELD_OBJECT* object, FIELD** result)
{
    const DirBackEnd* backEnd = BackEndOf(conn);
    if (!backEnd || !object || !object->objectName || !result) return DIR_ERR_MISSING_ARGUMENT;
    return Touch(&conn->lastUse, backEnd->listContainableClasses(conn->request, object->objectName, result));
}

RESULT DirCanonicalizeName(DirConnection* conn, const char* name, int* isDn, char* text)
{
    const DirBackEnd* backEnd = BackEndOf(conn);
    if (!backEnd || !name || !isDn || !text) return DIR_ERR_MISSING_ARGUMENT;
    return Touch(&conn->lastUse, backEnd->canonicalName(conn->request, name, isDn, text));
}

RESULT DirGetUserAuth(DirConnection* conn, uint32_t* flag)
{
    const DirBackEnd* backEnd = BackEndOf(conn);
    if (!backEnd || !flag) return DIR_ERR_MISSING_ARGUMENT;
    return Touch(&conn->lastUse, backEnd->getUserAuth(conn->request, flag));
}

// Reads the same setting that DirSearch falls back to, without a back-end call or a new idle time.
// 0 means that the setting is absent or zero.
RESULT DirGetMaxReturnedEntries(DirConnection* conn, uint16_t* limit)
{
    if (!conn || !conn->request || !limit) return DIR_ERR_MISSING_ARGUMENT;
    *limit = static_cast<uint16_t>(DirSettingNumber(conn->request->serverSettings, "F_UW_MAX_RETURNED_ENTRIES", 0));
    return 0;
}

RESULT DirApplyLdif(DirConnection* conn, const char* path, int continueFlag)
{
    if (!BackEndOf(conn) || !path) return DIR_ERR_MISSING_ARGUMENT;
    // The LDIF routine is called directly, not through the back-end table, so the type has to be
    // checked here.
    if (conn->dir->type != DIR_BACKEND_LDAP) return DIR_ERR_NOT_AVAILABLE;
    const RESULT rc =
        DirLDAPApplyLdif(conn->request, conn->dir->callback, conn->dir->callbackValue, path, continueFlag);
    return Touch(&conn->lastUse, rc);
}
