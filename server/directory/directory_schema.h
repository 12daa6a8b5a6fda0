// The front routines of schema definition: one attribute type or class defined, removed or changed, and
// checks of what the directory has, on a pooled connection of either back-end. Each checks its arguments
// (0xA701 when a required one is missing), calls the schema operation of the connection's back-end and on
// success records the time as the connection's last use; the back-ends' codes pass through unchanged. A
// handle of a type that has no schema operations answers 0. Lists are null-ended arrays of names (null:
// not given).
//
// The identity that may change the schema: over LDAP the pool settings F_SZ_SCHEMA_USER and
// F_SZ_SCHEMA_PASSWORD (else the connection's own), on the direct-access back-end the identity its
// sessions are logged in as; the directory's access rules decide.
#pragma once

#include <cstdint>

#include "server/directory/directory.h"

// Syntax 1 distinguished name or 3 case-insensitive text (the direct-access back-end takes no other). The
// description (LDAP only) and object identifier may be null; the schema GUID is taken by neither back-end.
RESULT DirSchemaDefineAttribute(DirConnection* conn, const char* name, uint32_t syntax, int singleValued,
                                int syncImmediate, const char* description, const char* oid, const char* guid);
RESULT DirSchemaRemoveAttribute(DirConnection* conn, const char* name);
RESULT DirSchemaDefineClass(DirConnection* conn, const char* className, int container, int effective,
                            const char* superClass, const char* const* containment, const char* naming,
                            const char* const* mandatory, const char* const* optional, const char* description,
                            const char* oid, const char* guid);
// Adds the attribute to the class's optional attributes, or removes it from them.
RESULT DirSchemaAddClassAttribute(DirConnection* conn, const char* attribute, const char* className);
RESULT DirSchemaRemoveClassAttribute(DirConnection* conn, const char* attribute, const char* className);
RESULT DirSchemaRemoveClass(DirConnection* conn, const char* className);
// *exists 0 when there is no such definition; *matches (optional) when it has the syntax and the
// single-valued flag asked for.
RESULT DirSchemaCheckAttribute(DirConnection* conn, const char* name, uint32_t syntax, int singleValued,
                               int* exists, int* matches);
// *matches (optional; needs the superclass) when flags, superclass, naming attribute (when given) and the
// containment classes (when given) agree and the mandatory attributes are the same set.
RESULT DirSchemaCheckClass(DirConnection* conn, const char* className, int container, int effective,
                           const char* superClass, const char* const* containment, const char* naming,
                           const char* const* mandatory, int* exists, int* matches);
// *present when the class takes the attribute, *optional (optional) when only as an optional one.
RESULT DirSchemaClassHasAttribute(DirConnection* conn, const char* className, const char* attribute, int* present,
                                  int* optional);
// LDAP only (0xA712 on the direct-access back-end): writes back, or drops, the schema a batch cached.
RESULT DirSchemaSave(DirConnection* conn);
RESULT DirSchemaEnd(DirConnection* conn);
