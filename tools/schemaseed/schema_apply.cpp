#include "tools/schemaseed/schema_apply.h"

#include "server/base/field_allocator.h"
#include "server/directory/directory_operations.h"
#include "server/directory/directory_schema.h"
#include "tools/schemaseed/schema_tables.h"

namespace {

constexpr RESULT kMissingArgument = 0xD101;

}  // namespace

RESULT CheckSchema(DirConnection* conn, int* needed)
{
    if (!conn || !needed) return kMissingArgument;
    return DirSchemaCheck(conn, pQPAttrs, pQPSpecialAttr, pQPClasses, pQPOtherClasses, 1, 1, needed);
}

RESULT ExtendSchema(DirConnection* conn)
{
    if (!conn) return kMissingArgument;
    return DirSchemaExtend(conn, pQPAttrs, pQPSpecialAttr, pQPClasses, pQPOtherClasses, 1);
}

RESULT DefineSchemaClasses(DirConnection* conn)
{
    if (!conn) return kMissingArgument;
    return DirSchemaDefineClasses(conn, pQPAttrs, pQPClasses, 1);
}

RESULT DeleteObject(DirConnection* conn, const char* dn)
{
    if (!conn || !dn || !*dn) return kMissingArgument;
    FIELD_OBJECT* object = nullptr;
    struct ListGuard {
        FIELD_OBJECT** list;
        ~ListGuard() { FreeObjects(list); }
    } guard{&object};
    if (RESULT rc = F_AddObject(&object, "*", dn, nullptr); rc != 0) return rc;
    return DirDeleteEntry(conn, 0, object);
}
