// The directory layer's syntax numbers (shared by both back-ends and the direct-access SDK) and the syntax
// texts an LDAP server of each kind uses for them: the text written into a new attribute definition, and
// the number a server's syntax text reads back as. Pure tables, no directory access.
#pragma once

#include <cstdint>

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

// The syntax text of a syntax number on a server of the kind, or null.
const char* DirLDAPSyntaxOid(int kind, uint32_t syntax);
// The syntax number of a server's syntax text, or 0.
uint32_t DirLDAPSyntaxFromOid(int kind, const char* oid);
