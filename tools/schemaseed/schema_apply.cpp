/*
 * Hands the system's schema tables to the directory layer's check, extend and define routines, and
 * removes single entries through the same connection. The caller opens and closes that connection.
 * Extension first narrows the table of existing classes to those the server has; the check takes
 * that table whole, and defining the classes leaves it out.
 */
#include "tools/schemaseed/schema_apply.h"

#include <cstdio>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "server/base/field_allocator.h"
#include "server/directory/directory_operations.h"
#include "server/directory/directory_schema.h"
#include "tools/schemaseed/schema_tables.h"

namespace {

// The existing classes the directory has, ended by a null record. A class it lacks (a server without
// "RVP Server", say) is said once and left out, rather than failing for each of its attributes.
std::vector<DirSchemaClassRecord> ExistingClassesOf(DirConnection* conn)
{
    std::vector<DirSchemaClassRecord> present;
    for (const DirSchemaClassRecord* c = pQPOtherClasses; c->name; ++c) {
        int exists = 0;
        const RESULT rc = DirSchemaCheckClass(conn, c->name, 0, 0, nullptr, nullptr, nullptr, nullptr, &exists, nullptr);
        // A class is dropped only when the check succeeds and finds it absent; if the check itself
        // fails, the class stays in the list.
        if (rc == 0 && !exists) {
            std::printf("The directory server has no class %s; the attributes meant for it are left out.\n", c->name);
            continue;
        }
        present.push_back(*c);
    }
    // The loop above stops before the table's null record, so the copy needs its own end mark.
    present.push_back(DirSchemaClassRecord{});
    return present;
}

}  // namespace

RESULT CheckSchema(DirConnection* conn, int* needed)
{
    if (!conn || !needed) return QP_ERR_BAD_PARAMETER;
    return DirSchemaCheck(conn, pQPAttrs, pQPSpecialAttr, pQPClasses, pQPOtherClasses, 1, 1, needed);
}

RESULT ExtendSchema(DirConnection* conn)
{
    if (!conn) return QP_ERR_BAD_PARAMETER;
    const std::vector<DirSchemaClassRecord> existing = ExistingClassesOf(conn);
    return DirSchemaExtend(conn, pQPAttrs, pQPSpecialAttr, pQPClasses, existing.data(), 1);
}

RESULT DefineSchemaClasses(DirConnection* conn)
{
    if (!conn) return QP_ERR_BAD_PARAMETER;
    return DirSchemaDefineClasses(conn, pQPAttrs, pQPClasses, 1);
}

RESULT DeleteObject(DirConnection* conn, const char* dn)
{
    if (!conn || !dn || !*dn) return QP_ERR_BAD_PARAMETER;
    // The guard holds the address of this pointer, so it frees what F_AddObject stored on either
    // return.
    FIELD_OBJECT* object = nullptr;
    struct ListGuard {
        FIELD_OBJECT** list;
        ~ListGuard() { FreeObjects(list); }
    } guard{&object};
    if (RESULT rc = F_AddObject(&object, "*", dn, nullptr); rc != 0) return rc;
    return DirDeleteEntry(conn, 0, object);
}
