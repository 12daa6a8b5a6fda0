// The front routines of directory access: every read, search, change, password operation, entry creation
// and deletion and name conversion runs as one call here, on a pooled connection (DirConnection) or on a
// user binding (DirUserAuth). Each checks its arguments (0xA701 when a required one is missing), calls the
// back-end of the connection's handle, turns the back-ends' no-such-entry and wrong-password codes into
// 0xA704 and 0xA705, and on success records the time as the connection's last use. Other back-end codes
// pass through unchanged.
//
// Name buffers given to these routines hold DIR_NAME_SIZE bytes (dir_backend.h). Entries come back as
// object lists (FIELD_OBJECT: class "*" unless known, name, field array) that the caller frees with
// FreeObjects. A connection belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/base/fields.h"
#include "server/directory/dir_backend.h"
#include "server/directory/directory.h"

// The name of the server the connection runs on and the directory tree's name (either may be null).
RESULT DirGetServerInfo(DirConnection* conn, char* serverName, char* treeName);
// Appends one object ("*", dn, the entry's attributes) to *list. `attributes` names the attributes wanted
// (values ignored; null for all) and is not changed.
RESULT DirReadEntry(DirConnection* conn, const char* dn, FIELD* attributes, FIELD_OBJECT** list);
// Reads the user's own entry into *fields (in: the attributes wanted, or empty for all).
RESULT DirUserReadEntry(DirUserAuth* user, FIELD** fields);
// Reads the entry named by `object` into *fields; with `replace` the result replaces the object's array
// and *fields is emptied.
RESULT DirRefreshObject(DirConnection* conn, FIELD_OBJECT* object, int replace, FIELD** fields);
// Entries of `className` under `base` (null: the default base) that match `filter`. Scope 0 and limit 0
// take the server's F_UB_DEFAULT_SCOPE and F_UW_MAX_RETURNED_ENTRIES. Filter terms built from a field's
// value are escaped; a method-0 text term is raw filter text and belongs to the system's own callers only.
RESULT DirSearch(DirConnection* conn, const char* className, const char* base, uint8_t scope, FIELD* filter,
                 FIELD* attributes, uint16_t limit, FIELD_OBJECT** list, uint16_t* count);
RESULT DirModifyEntry(DirConnection* conn, FIELD_OBJECT* object, FIELD* changes);
RESULT DirUserModifyEntry(DirUserAuth* user, FIELD* changes);
// 0 when the entry exists, 0xA704 when it does not.
RESULT DirCheckEntry(DirConnection* conn, const char* dn);
RESULT DirGetEntryInfo(DirConnection* conn, const char* dn, char* className, char* name);
// 0; 0xA705 wrong password; 0xA70E right but expired (grace login).
RESULT DirVerifyPassword(DirConnection* conn, const char* dn, const char* password);
RESULT DirUserVerifyPassword(DirUserAuth* user, const char* password);
// Verifies the old password (an expired one counts), then changes it; a refused change is 0xA705.
RESULT DirChangePassword(DirConnection* conn, const char* dn, const char* oldPassword, const char* newPassword);
RESULT DirUserChangePassword(DirUserAuth* user, const char* oldPassword, const char* newPassword);
// Not available over LDAP (0xA703).
RESULT DirSetPassword(DirConnection* conn, const char* dn, const char* password);
RESULT DirUserSetPassword(DirUserAuth* user, const char* password);
// The back-end's own status of the session's last call (for diagnostics).
int DirLastStatus(DirRequest* request);
// Any failure is 0xA706.
RESULT DirRenameEntry(DirConnection* conn, FIELD_OBJECT* object, const char* newName);
// Creates the entry; *list (optional) receives the created object.
RESULT DirCreateEntry(DirConnection* conn, const char* className, const char* dn, FIELD* attributes,
                      FIELD_OBJECT** list);
// Any failure is 0xA707; the LDAP back-end refuses a subtree delete with 0xAD2C.
RESULT DirDeleteEntry(DirConnection* conn, int subtree, FIELD_OBJECT* object);
RESULT DirListContainableClasses(DirConnection* conn, FIELD_OBJECT* object, FIELD** result);
// Converts a dotted or backslash typeless name into the back-end's form (*isDn 0, `text` set); a name that
// needs no conversion leaves *isDn at 1 and `text` empty.
RESULT DirCanonicalizeName(DirConnection* conn, const char* name, int* isDn, char* text);
RESULT DirGetUserAuth(DirConnection* conn, uint32_t* flag);
RESULT DirGetMaxReturnedEntries(DirConnection* conn, uint16_t* limit);
// Applies the LDIF file at `path` on the connection's session (the rules of DirLDAPApplyLdif, ldap_ldif.h);
// the handle's application callback hears of each failed record (codes 19 and 20). LDAP only: 0xA703 on
// any other back-end.
RESULT DirApplyLdif(DirConnection* conn, const char* path, int continueFlag);

// Pure name conversions (no connection). `parent` and `text` have room for the whole name plus its NUL.
// 0xA709 no parent; 0xA70B the name is in none of the forms.
RESULT DirGetParentName(const char* name, char* parent, int* underRoot);
RESULT DirNameToPath(char* text, const char* name);
// 0xA711 when `size` bytes are too few.
RESULT DirNameToDotted(const char* name, size_t size, char* text);
// A comma-form name with the blanks a directory ignores removed: around the "," "+" and "=" that separate
// its parts and at either end ("cn=a, ou=b" gives "cn=a,ou=b"). Escaped characters ("\ ", "\,") stay as
// they are; letter case is kept (names compare without regard to it). Other forms come back unchanged.
std::string DirComparableName(std::string_view name);
