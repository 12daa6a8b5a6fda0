// The direct-access back-end's table of operations.
#include "server/directory/arx_backend.h"
#include "server/directory/dir_backend.h"

namespace {

RESULT NoRebindCredentials(const char*, const char*) { return 0; }
RESULT NoRebindServer(FIELD*) { return 0; }
int NeverSsl(DirRequest*) { return 0; }
RESULT Remove(DirRequest* request, const char* dn) { return DirZRKDelete(request, dn, 0); }
RESULT RemoveSubtree(DirRequest* request, const char* dn) { return DirZRKDelete(request, dn, 1); }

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
};

}  // namespace

const DirBackEnd* DirDirectBackEnd() { return &kDirectBackEnd; }
