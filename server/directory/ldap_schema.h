// Schema work of the LDAP back-end: the kind of LDAP server, batches over one fetched schema, defining
// and deleting attribute types and object classes with the system's extension fields, optional
// attributes of a class, and checks of what the server has against what the system needs. All schema
// access goes through the SDK's schema group (0xAD01 when it is missing). Every routine returns a 16-bit
// code (0 = success); a null request gives 0xAD0A, a request without a session 0xAD01.
#pragma once

#include <cstdint>

#include "server/directory/directory.h"
#include "server/directory/schema_syntax.h"

// Batch flags.
inline constexpr int DIRLDAP_BATCH_SAVE_EACH = 1;
inline constexpr int DIRLDAP_BATCH_DETECT = 2;

// Reads the root DSE: the subschema entry's DN and the server kind.
RESULT DirLDAPDetectServer(DirRequest* request);
// The session's server kind (0 first), detected when still unknown.
RESULT DirLDAPGetServerKind(DirRequest* request, int* kind);
RESULT DirLDAPSchemaBegin(DirRequest* request, int flags);
RESULT DirLDAPSchemaSave(DirRequest* request);
RESULT DirLDAPSchemaEnd(DirRequest* request);
RESULT DirLDAPDefineAttribute(DirRequest* request, const char* name, uint32_t syntax, int singleValued,
                              int syncImmediate, const char* description, const char* oid);
RESULT DirLDAPDeleteAttribute(DirRequest* request, const char* name);
// Lists are null-terminated arrays of texts (null: not given).
RESULT DirLDAPDefineClass(DirRequest* request, const char* className, int container, int effective,
                          const char* superClass, const char* const* containment, const char* naming,
                          const char* const* mandatory, const char* const* optional, const char* description,
                          const char* oid);
RESULT DirLDAPDeleteClass(DirRequest* request, const char* className);
RESULT DirLDAPAddOptionalAttribute(DirRequest* request, const char* attribute, const char* className);
RESULT DirLDAPRemoveOptionalAttribute(DirRequest* request, const char* attribute, const char* className);
RESULT DirLDAPCheckAttribute(DirRequest* request, const char* name, uint32_t syntax, int singleValued,
                             int* defined, int* matches);
RESULT DirLDAPCheckClass(DirRequest* request, const char* className, int container, int effective,
                         const char* superClass, const char* const* containment, const char* naming,
                         const char* const* mandatory, int* defined, int* matches);
RESULT DirLDAPClassHasAttribute(DirRequest* request, const char* className, const char* attribute, int* present,
                                int* optional);
