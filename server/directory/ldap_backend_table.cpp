// The LDAP back-end's table of operations, and the choice of a back-end by type.
#include "server/directory/dir_backend.h"
#include "server/directory/ldap_backend.h"
#include "server/directory/ldap_schema.h"

namespace {

// What the table's caller keeps as its library is the address of the DirLDAPBackEnd record, so the
// same slot has to come back to LdapUnload.
RESULT LdapLoad(void** library) { return DirLDAPLoad(library); }
RESULT LdapUnload(void** library) { return DirLDAPUnload(library); }

// Filled by position: the entries must stand in the order of DirSchemaBackEnd's members, and two
// neighbours with the same signature can be swapped without a compile error.
const DirSchemaBackEnd kLdapSchema = {
    DirLDAPDefineAttribute,
    DirLDAPDeleteAttribute,
    DirLDAPDefineClass,
    DirLDAPAddOptionalAttribute,
    DirLDAPRemoveOptionalAttribute,
    DirLDAPDeleteClass,
    DirLDAPCheckAttribute,
    DirLDAPCheckClass,
    DirLDAPClassHasAttribute,
};

// Also filled by position. The null entries hold the places of operations that have no function
// here; taking one out would shift the entries after it.
const DirBackEnd kLdapBackEnd = {
    DIR_BACKEND_LDAP,
    DIRLDAP_ERR_SERVER_DOWN,
    LdapLoad,
    LdapUnload,
    DirLDAPApplySetting,
    DirLDAPSetRebindCredentials,
    DirLDAPAllowRebindServer,
    DirLDAPOpenSession,
    DirLDAPReopenSession,
    DirLDAPCloseSession,
    DirLDAPMarkSession,
    DirLDAPIsSessionMarked,
    DirLDAPGetUserAuth,
    DirLDAPIsSSL,
    nullptr,
    DirLDAPGetServerInfo,
    DirLDAPRead,
    DirLDAPSearch,
    DirLDAPModify,
    DirLDAPGetEntryInfo,
    DirLDAPVerifyPassword,
    DirLDAPChangePassword,
    nullptr,
    DirLDAPLastStatus,
    DirLDAPRename,
    DirLDAPCreate,
    DirLDAPDelete,
    DirLDAPListContainableClasses,
    DirLDAPCanonicalName,
    {DIRLDAP_ERR_NO_ENTRY, DIRLDAP_ERR_MANY, DIRLDAP_ERR_NAME},
    DIRLDAP_ERR_CREDENTIALS,
    nullptr,
    &kLdapSchema,
};

}  // namespace

// Gives null for an unknown type, so test the result before use.
const DirBackEnd* DirBackEndFor(uint16_t type)
{
    if (type == DIR_BACKEND_DIRECT) return DirDirectBackEnd();
    return type == DIR_BACKEND_LDAP ? &kLdapBackEnd : nullptr;
}
