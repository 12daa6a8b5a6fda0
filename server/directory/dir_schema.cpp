// The front routines of schema definition (see directory_schema.h): argument checks, the schema operation
// of the connection's back-end, and the connection's idle clock.
#include "server/directory/directory_schema.h"

#include "server/directory/dir_pool_internal.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/ldap_schema.h"

namespace {

// Moves the connection's idle clock only on success and hands the result through; a failed call
// leaves lastUse as it was.
RESULT Touch(DirConnection* conn, RESULT rc)
{
    if (rc == 0) conn->lastUse = DirNow();
    return rc;
}

// Runs `call` with the back-end's schema operations when the arguments are there.
template <typename Call>
RESULT Run(DirConnection* conn, bool argumentsGiven, Call&& call)
{
    // A bad connection is reported before missing arguments, and both before the back-end is
    // looked at.
    RESULT rc = 0;
    const DirSchemaBackEnd* schema = DirSchemaOperations(conn, &rc);
    if (rc != 0) return rc;
    if (!argumentsGiven) return DIR_ERR_MISSING_ARGUMENT;
    // A back-end without schema operations counts as success with nothing done: `call` does not
    // run, and out parameters keep the caller's values.
    if (!schema) return 0;
    return Touch(conn, call(*schema, conn->request));
}

// LDAP-only batch routines: 0xA712 on the direct back-end; the LDAP back-end's "not available" is 0xA703.
template <typename Call>
RESULT LdapOnly(DirConnection* conn, Call&& call)
{
    // These routines do not go through DirSchemaOperations, so the connection is checked here
    // before its type is read.
    if (!conn || !conn->dir || !conn->request) return DIR_ERR_MISSING_ARGUMENT;
    if (conn->dir->type == DIR_BACKEND_DIRECT) return DIR_ERR_LDAP_ONLY;
    if (conn->dir->type != DIR_BACKEND_LDAP) return DIR_ERR_NOT_AVAILABLE;
    const RESULT rc = call(conn->request);
    // Only this one code is translated; others, such as DIRLDAP_ERR_SERVER_DOWN, reach the caller
    // unchanged.
    return Touch(conn, rc == DIRLDAP_ERR_NOT_AVAILABLE ? DIR_ERR_NOT_AVAILABLE : rc);
}

}  // namespace

// Null alone does not mean failure: with *rc at 0 the connection is usable but its back-end has no
// schema operations. Callers must test *rc first; `rc` itself must not be null.
const DirSchemaBackEnd* DirSchemaOperations(DirConnection* conn, RESULT* rc)
{
    *rc = DIR_ERR_MISSING_ARGUMENT;
    if (!conn || !conn->dir || !conn->request) return nullptr;
    *rc = 0;
    return conn->dir->backEnd ? conn->dir->backEnd->schema : nullptr;
}

// The last, unnamed parameter is accepted and ignored; the table routines pass a record's guid
// there.
RESULT DirSchemaDefineAttribute(DirConnection* conn, const char* name, uint32_t syntax, int singleValued,
                                int syncImmediate, const char* description, const char* oid, const char*)
{
    // Run calls the lambda before it returns, so capturing the parameters by reference holds.
    return Run(conn, name != nullptr, [&](const DirSchemaBackEnd& schema, DirRequest* request) {
        return schema.defineAttribute(request, name, syntax, singleValued, syncImmediate, description, oid);
    });
}

RESULT DirSchemaRemoveAttribute(DirConnection* conn, const char* name)
{
    return Run(conn, name != nullptr, [&](const DirSchemaBackEnd& schema, DirRequest* request) {
        return schema.deleteAttribute(request, name);
    });
}

RESULT DirSchemaDefineClass(DirConnection* conn, const char* className, int container, int effective,
                            const char* superClass, const char* const* containment, const char* naming,
                            const char* const* mandatory, const char* const* optional, const char* description,
                            const char* oid, const char*)
{
    // Only the class name is required here; the superclass, the lists and the other texts go to
    // the back-end as given, null included.
    return Run(conn, className != nullptr, [&](const DirSchemaBackEnd& schema, DirRequest* request) {
        return schema.defineClass(request, className, container, effective, superClass, containment, naming,
                                  mandatory, optional, description, oid);
    });
}

RESULT DirSchemaAddClassAttribute(DirConnection* conn, const char* attribute, const char* className)
{
    // The attribute comes before the class here, while DirSchemaClassHasAttribute takes the class
    // first. Both are plain strings, so the compiler will not notice a swap.
    return Run(conn, attribute && className, [&](const DirSchemaBackEnd& schema, DirRequest* request) {
        return schema.addOptionalAttribute(request, attribute, className);
    });
}

RESULT DirSchemaRemoveClassAttribute(DirConnection* conn, const char* attribute, const char* className)
{
    return Run(conn, attribute && className, [&](const DirSchemaBackEnd& schema, DirRequest* request) {
        return schema.removeOptionalAttribute(request, attribute, className);
    });
}

RESULT DirSchemaRemoveClass(DirConnection* conn, const char* className)
{
    return Run(conn, className != nullptr, [&](const DirSchemaBackEnd& schema, DirRequest* request) {
        return schema.deleteClass(request, className);
    });
}

RESULT DirSchemaCheckAttribute(DirConnection* conn, const char* name, uint32_t syntax, int singleValued, int* exists,
                               int* matches)
{
    // A null `matches` asks only whether the attribute exists, as DirSchemaExtend does; `exists`
    // is required.
    return Run(conn, name && exists, [&](const DirSchemaBackEnd& schema, DirRequest* request) {
        return schema.checkAttribute(request, name, syntax, singleValued, exists, matches);
    });
}

RESULT DirSchemaCheckClass(DirConnection* conn, const char* className, int container, int effective,
                           const char* superClass, const char* const* containment, const char* naming,
                           const char* const* mandatory, int* exists, int* matches)
{
    // The superclass is needed only for a comparison. A name with null `superClass` and null
    // `matches` passes, as in the existence test of the table routines; with `matches` given it is
    // DIR_ERR_MISSING_ARGUMENT.
    return Run(conn, className && exists && (!matches || superClass),
               [&](const DirSchemaBackEnd& schema, DirRequest* request) {
                   return schema.checkClass(request, className, container, effective, superClass, containment,
                                            naming, mandatory, exists, matches);
               });
}

RESULT DirSchemaClassHasAttribute(DirConnection* conn, const char* className, const char* attribute, int* present,
                                  int* optional)
{
    // `optional` may be null when the caller only needs to know whether the class has the
    // attribute.
    return Run(conn, className && attribute && present, [&](const DirSchemaBackEnd& schema, DirRequest* request) {
        return schema.classHasAttribute(request, className, attribute, present, optional);
    });
}

// There are no arguments beyond the connection, so the back-end routine itself serves as the call.
RESULT DirSchemaSave(DirConnection* conn) { return LdapOnly(conn, DirLDAPSchemaSave); }

// Like any successful step, ending the batch also refreshes the connection's idle clock.
RESULT DirSchemaEnd(DirConnection* conn) { return LdapOnly(conn, DirLDAPSchemaEnd); }
