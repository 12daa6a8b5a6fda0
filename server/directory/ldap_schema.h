// Schema work of the LDAP back-end: the kind of LDAP server, batches over one fetched schema, defining
// and deleting attribute types and object classes with the system's extension fields, optional
// attributes of a class, and checks of what the server has against what the system needs. All schema
// access goes through the SDK's schema group (0xAD01 when it is missing). Every routine returns a 16-bit
// code (0 = success); a null request gives 0xAD0A, a request without a session 0xAD01.
#pragma once

#include <cstdint>

#include "server/directory/directory.h"

// Syntax numbers of the directory layer.
enum DirSyntax : uint32_t {
    SYN_UNKNOWN, SYN_DIST_NAME, SYN_CE_STRING, SYN_CI_STRING, SYN_PR_STRING, SYN_NU_STRING, SYN_CI_LIST,
    SYN_BOOLEAN, SYN_INTEGER, SYN_OCTET_STRING, SYN_TEL_NUMBER, SYN_FAX_NUMBER, SYN_NET_ADDRESS,
    SYN_OCTET_LIST, SYN_EMAIL_ADDRESS, SYN_PATH, SYN_REPLICA_POINTER, SYN_OBJECT_ACL, SYN_PO_ADDRESS,
    SYN_TIMESTAMP, SYN_CLASS_NAME, SYN_STREAM, SYN_COUNTER, SYN_BACK_LINK, SYN_TIME, SYN_TYPED_NAME, SYN_HOLD,
    SYN_INTERVAL, SYNTAX_COUNT
};

// Server kinds.
inline constexpr int DIRLDAP_SERVER_UNKNOWN = 0;
inline constexpr int DIRLDAP_SERVER_AD = 1;
inline constexpr int DIRLDAP_SERVER_OTHER = 2;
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
// The syntax text of a syntax number on a server of the kind, or null.
const char* DirLDAPSyntaxOid(int kind, uint32_t syntax);
// The syntax number of a server's syntax text, or 0.
uint32_t DirLDAPSyntaxFromOid(int kind, const char* oid);
