// The operations a directory back-end offers to the pool and to the front routines, as one table per
// back-end type. The pool and the front know nothing of a back-end's protocol: they call through the table
// of the handle's type. The LDAP back-end fills one (ldap_backend.cpp); the direct-access back-end has its
// place here (type 1) in arx_backend_table.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/fields.h"
#include "server/directory/directory.h"

// Room the caller gives every name buffer of these routines (server, tree, class and entry names).
inline constexpr size_t DIR_NAME_SIZE = 1024;

// Schema definitions and checks of a back-end (lists are null-ended, null: not given).
struct DirSchemaBackEnd {
    RESULT (*defineAttribute)(DirRequest* request, const char* name, uint32_t syntax, int singleValued,
                              int syncImmediate, const char* description, const char* oid);
    RESULT (*deleteAttribute)(DirRequest* request, const char* name);
    RESULT (*defineClass)(DirRequest* request, const char* className, int container, int effective,
                          const char* superClass, const char* const* containment, const char* naming,
                          const char* const* mandatory, const char* const* optional, const char* description,
                          const char* oid);
    RESULT (*addOptionalAttribute)(DirRequest* request, const char* attribute, const char* className);
    RESULT (*removeOptionalAttribute)(DirRequest* request, const char* attribute, const char* className);
    RESULT (*deleteClass)(DirRequest* request, const char* className);
    RESULT (*checkAttribute)(DirRequest* request, const char* name, uint32_t syntax, int singleValued,
                             int* defined, int* matches);
    RESULT (*checkClass)(DirRequest* request, const char* className, int container, int effective,
                         const char* superClass, const char* const* containment, const char* naming,
                         const char* const* mandatory, int* defined, int* matches);
    RESULT (*classHasAttribute)(DirRequest* request, const char* className, const char* attribute, int* present,
                                int* optional);
};

struct DirBackEnd {
    uint16_t type;
    RESULT unreachableCode;  // the back-end's "server unreachable" result

    // Library and settings.
    RESULT (*load)(void** library);
    RESULT (*unload)(void** library);
    RESULT (*applySetting)(void* library, FIELD* field);
    // Credentials for referral re-binds, and a server (by its settings) that may receive them.
    RESULT (*setRebindCredentials)(const char* dn, const char* password);
    RESULT (*allowRebindServer)(FIELD* serverSettings);

    // Sessions.
    RESULT (*openSession)(DirRequest* request, const char* user, const char* password, int poolFlag,
                          int* expired);
    RESULT (*reopenSession)(DirRequest* request);
    RESULT (*closeSession)(void** session);
    RESULT (*markSession)(void* session);
    int (*isSessionMarked)(void* session);
    RESULT (*getUserAuth)(DirRequest* request, uint32_t* flag);
    int (*isSSL)(DirRequest* request);
    int (*discardUserSession)(void** session);  // null when the back-end keeps user sessions

    // Operations (buffers hold DIR_NAME_SIZE bytes).
    RESULT (*getServerInfo)(DirRequest* request, char* serverName, char* treeName);
    RESULT (*read)(DirRequest* request, const char* dn, FIELD** fields);
    RESULT (*search)(DirRequest* request, const char* className, const char* base, uint8_t scope,
                     FIELD* filter, FIELD* attributes, uint16_t limit, FIELD_OBJECT** list, uint16_t* count);
    RESULT (*modify)(DirRequest* request, const char* dn, FIELD* changes);
    RESULT (*getEntryInfo)(DirRequest* request, const char* dn, char* className, char* name);
    RESULT (*verifyPassword)(DirRequest* request, const char* dn, const char* password, int* expired);
    RESULT (*changePassword)(DirRequest* request, const char* dn, const char* oldPassword,
                             const char* newPassword);
    RESULT (*setPassword)(DirRequest* request, const char* dn, const char* password);  // may be null
    int (*lastStatus)(DirRequest* request);
    RESULT (*rename)(DirRequest* request, const char* dn, const char* newName);
    RESULT (*create)(DirRequest* request, const char* className, const char* dn, FIELD* attributes,
                     FIELD_OBJECT** list);
    RESULT (*remove)(DirRequest* request, const char* dn);
    RESULT (*listContainableClasses)(DirRequest* request, const char* className, FIELD** result);
    RESULT (*canonicalName)(DirRequest* request, const char* name, int* isDn, char* buffer);
    // No-such-entry codes that the front turns into 0xA704.
    RESULT noEntryCodes[3];
    RESULT badPasswordCode;
    // Removes an entry with everything under it; null when the back-end cannot.
    RESULT (*removeSubtree)(DirRequest* request, const char* dn);
    const DirSchemaBackEnd* schema;
};

// The direct-access back-end's table (arx_backend_table.cpp).
const DirBackEnd* DirDirectBackEnd();
// The table of back-end `type`, or null when this build has none for it.
const DirBackEnd* DirBackEndFor(uint16_t type);

// The schema operations of the connection's back-end, or null when the connection is incomplete (*rc 0xA701)
// or its back-end has none (*rc 0).
const DirSchemaBackEnd* DirSchemaOperations(DirConnection* conn, RESULT* rc);
