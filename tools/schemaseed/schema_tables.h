// The system's directory schema tables and the other constant lists of the schema tool (schema_tables.cpp).
// Every table ends with an all-zero record (records as the directory's schema routines take them); lists
// end with a null text.
#pragma once

#include "server/directory/directory_schema.h"

extern const DirSchemaAttrRecord pQPAttrs[];
extern const DirSchemaClassRecord pQPClasses[];
extern const DirSchemaClassRecord pQPOtherClasses[];
extern const DirSchemaAttrRecord pQPSpecialAttr[];  // the second attribute table: empty
extern const char* const ppszModuleSettings[];  // the file module's default settings
extern const char* const ppszInfoDisplay[];     // a policy's default information display list
