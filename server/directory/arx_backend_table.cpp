// The direct-access back-end's table of operations.
#include "server/directory/arx_backend.h"
#include "server/directory/dir_backend.h"

namespace {

// The three stubs below fill places in the back-end table where there is nothing to do here. Both
// rebind routines ignore their arguments and answer success, so a caller can run through the table
// without asking which back-end it has.
RESULT NoRebindCredentials(const char*, const char*) { return 0; }
RESULT NoRebindServer(FIELD*) { return 0; }
int NeverSsl(DirRequest*) { return 0; }
// Remove and RemoveSubtree share DirZRKDelete and differ in its last argument: with 0 an entry
// that has subordinates is refused, with 1 they are removed first.
RESULT Remove(DirRequest* request, const char* dn) { return DirZRKDelete(request, dn, 0); }
RESULT RemoveSubtree(DirRequest* request, const char* dn) { return DirZRKDelete(request, dn, 1); }

// The SDK's definitions carry no description.
RESULT DefineAttribute(DirRequest* request, const char* name, uint32_t syntax, int singleValued, int syncImmediate,
                       const char*, const char* oid)
{
    // The unnamed parameter is the description, dropped here so that the signature still fits the
    // table.
    return DirZRKDefineAttribute(request, name, syntax, singleValued, syncImmediate, oid);
}
RESULT DefineClass(DirRequest* request, const char* className, int container, int effective, const char* superClass,
                   const char* const* containment, const char* naming, const char* const* mandatory,
                   const char* const* optional, const char*, const char* oid)
{
    return DirZRKDefineClass(request, className, container, effective, superClass, containment, naming, mandatory,
                             optional, oid);
}

// Filled by position, so the order has to follow the members of DirSchemaBackEnd.
// DirZRKDeleteAttribute and DirZRKDeleteClass have the same signature; swapping them would still
// compile.
const DirSchemaBackEnd kDirectSchema = {
    DefineAttribute,
    DirZRKDeleteAttribute,
    DefineClass,
    DirZRKAddOptionalAttribute,
    DirZRKRemoveOptionalAttribute,
    DirZRKDeleteClass,
    DirZRKCheckAttribute,
    DirZRKCheckClass,
    DirZRKClassHasAttribute,
};

// Also filled by position. Remove and RemoveSubtree are interchangeable to the compiler, as are
// DirZRKSetPassword and DirZRKRename.
const DirBackEnd kDirectBackEnd = {
    DIR_BACKEND_DIRECT,
    DIRZRK_ERR_SERVER,
    DirZRKLoad,
    DirZRKUnload,
    DirZRKApplySetting,
    NoRebindCredentials,
    NoRebindServer,
    DirZRKOpenSession,
    DirZRKReopenSession,
    DirZRKCloseSession,
    DirZRKMarkSession,
    DirZRKIsSessionMarked,
    DirZRKGetUserAuth,
    NeverSsl,
    DirZRKDiscardUserSession,
    DirZRKGetServerInfo,
    DirZRKRead,
    DirZRKSearch,
    DirZRKModify,
    DirZRKGetEntryInfo,
    DirZRKVerifyPassword,
    DirZRKChangePassword,
    DirZRKSetPassword,
    DirZRKLastStatus,
    DirZRKRename,
    DirZRKCreate,
    Remove,
    DirZRKListContainableClasses,
    DirZRKCanonicalName,
    {DIRZRK_ERR_RESOLVE, 0, 0},
    DIRZRK_ERR_PASSWORD,
    RemoveSubtree,
    &kDirectSchema,
};

}  // namespace

// The table is constant with static lifetime, so the caller must not free it.
const DirBackEnd* DirDirectBackEnd() { return &kDirectBackEnd; }
