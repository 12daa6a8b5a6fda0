#include "tools/schemaseed/schema_apply.h"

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
