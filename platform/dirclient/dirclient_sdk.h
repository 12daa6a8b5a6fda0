/* The LDAP client interface of the directory libraries libdirclient.so.0 and libdirclientssl.so.0, as
 * their callers see it: the LDAP C interface types, the option and result numbers the system uses, and
 * the entry points the directory back-end resolves by name at run time. Callers load the libraries by
 * path and never link them; these declarations give the types of the resolved addresses
 * (e.g. `decltype(&ldap_search_ext_s)`).
 *
 * Conventions of the interface:
 *  - Texts are NUL-terminated UTF-8; a DN or text handed out (ldap_get_dn, option 0x32) is freed with
 *    ldap_memfree, results with ldap_msgfree, value arrays with ldap_value_free / ldap_value_free_len,
 *    the attribute cursor with ber_free(cursor, 0).
 *  - Functions returning int return an LDAP result code (0 success) unless said otherwise.
 *  - A session handle is used by one thread at a time; process-wide options (null handle) are set before
 *    sessions are opened.
 * Not for use together with another LDAP client header in the same source file. */
#ifndef QP_PLATFORM_DIRCLIENT_SDK_H
#define QP_PLATFORM_DIRCLIENT_SDK_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ldap LDAP;                 /* session handle */
typedef struct ldapmsg LDAPMessage;       /* a result or one entry of it */
typedef struct berelement BerElement;     /* attribute cursor; also BER encoder/decoder */
typedef struct ldap_url_desc LDAPURLDesc; /* parsed URL; only freed by the system */

struct berval {
    unsigned long bv_len;
    char* bv_val;
};

typedef struct ldapmod {
    int mod_op; /* LDAP_MOD_ADD / DELETE / REPLACE, plus LDAP_MOD_BVALUES for byte values */
    char* mod_type;
    union {
        char** modv_strvals;
        struct berval** modv_bvals;
    } mod_vals;
} LDAPMod;
#define mod_values mod_vals.modv_strvals
#define mod_bvalues mod_vals.modv_bvals

typedef struct ldapcontrol {
    char* ldctl_oid;
    struct berval ldctl_value;
    char ldctl_iscritical;
} LDAPControl;

struct timeval;

/* Referral rebind procedure: called with the new session when a referral is followed; binds it and
 * returns the LDAP result code of that bind. */
typedef int (*LDAP_REBINDPROC_CALLBACK)(LDAP* ld);

/* Options (ldap_set_option / ldap_get_option). Value arguments are addresses: of an int for the size
 * limit, referrals (non-zero = follow), protocol version and result code; of a struct timeval for the
 * network time-out (connecting) and the operation time-out (the longest wait of a synchronous call for
 * its result, which then fails with LDAP_TIMEOUT); of a char* for the diagnostic text (a copy, freed with
 * ldap_memfree). */
#define LDAP_OPT_SIZELIMIT 0x03
#define LDAP_OPT_REFERRALS 0x08
#define LDAP_OPT_PROTOCOL_VERSION 0x11
#define LDAP_OPT_RESULT_CODE 0x31
#define LDAP_OPT_ERROR_NUMBER LDAP_OPT_RESULT_CODE
#define LDAP_OPT_DIAGNOSTIC_MESSAGE 0x32
#define LDAP_OPT_ERROR_STRING LDAP_OPT_DIAGNOSTIC_MESSAGE
#define LDAP_OPT_TIMEOUT 0x5002
#define LDAP_OPT_NETWORK_TIMEOUT 0x5005
#define LDAP_VERSION3 3

#define LDAP_PORT 389
#define LDAPS_PORT 636

#define LDAP_SCOPE_BASE 0
#define LDAP_SCOPE_ONELEVEL 1
#define LDAP_SCOPE_SUBTREE 2

#define LDAP_MOD_ADD 0x00
#define LDAP_MOD_DELETE 0x01
#define LDAP_MOD_REPLACE 0x02
#define LDAP_MOD_BVALUES 0x80

#define LDAP_NO_LIMIT 0

#define LDAP_SUCCESS 0x00
#define LDAP_OPERATIONS_ERROR 0x01
#define LDAP_PROTOCOL_ERROR 0x02
#define LDAP_SIZELIMIT_EXCEEDED 0x04
#define LDAP_COMPARE_FALSE 0x05
#define LDAP_COMPARE_TRUE 0x06
#define LDAP_REFERRAL 0x0a
#define LDAP_NO_SUCH_ATTRIBUTE 0x10
#define LDAP_CONSTRAINT_VIOLATION 0x13
#define LDAP_TYPE_OR_VALUE_EXISTS 0x14
#define LDAP_NO_SUCH_OBJECT 0x20
#define LDAP_INVALID_CREDENTIALS 0x31
#define LDAP_UNWILLING_TO_PERFORM 0x35
#define LDAP_ALREADY_EXISTS 0x44
#define LDAP_SERVER_DOWN 0x51
#define LDAP_LOCAL_ERROR 0x52
#define LDAP_ENCODING_ERROR 0x53
#define LDAP_DECODING_ERROR 0x54
#define LDAP_TIMEOUT 0x55
#define LDAP_PARAM_ERROR 0x59
#define LDAP_NO_MEMORY 0x5a
#define LDAP_CONNECT_ERROR 0x5b
#define LDAP_NOT_SUPPORTED 0x5c

/* Result message types of ldap_result. */
#define LDAP_RES_SEARCH_ENTRY 0x64
#define LDAP_RES_SEARCH_RESULT 0x65

/* ---- libdirclient.so.0 ---- */

/* Sets an option on a session, or the process-wide default for sessions opened later when ld is null.
 * Returns 0, or -1 for an unknown option or bad value. */
int ldap_set_option(LDAP* ld, int option, const void* value);
/* Reads an option into *value (see the option list above). Returns 0 or -1. */
int ldap_get_option(LDAP* ld, int option, void* value);
/* A new unconnected plain session to host (a name or address; several separated by spaces, each may
 * carry ":port") and port (0 = 389). Null on failure. Closed with ldap_unbind_s. */
LDAP* ldap_init(const char* host, int port);
/* Simple bind; a null or empty password is an anonymous bind. */
int ldap_simple_bind_s(LDAP* ld, const char* who, const char* passwd);
/* Closes the session and frees the handle (also when the server is gone). */
int ldap_unbind_s(LDAP* ld);
/* Compares a text value: LDAP_COMPARE_TRUE, LDAP_COMPARE_FALSE or an error code. */
int ldap_compare_s(LDAP* ld, const char* dn, const char* attr, const char* value);
int ldap_modify_ext_s(LDAP* ld, const char* dn, LDAPMod** mods, LDAPControl** serverctrls,
                      LDAPControl** clientctrls);
int ldap_add_ext_s(LDAP* ld, const char* dn, LDAPMod** attrs, LDAPControl** serverctrls,
                   LDAPControl** clientctrls);
int ldap_delete_ext_s(LDAP* ld, const char* dn, LDAPControl** serverctrls, LDAPControl** clientctrls);
/* Renames (newparent may be null to keep the parent). */
int ldap_rename_s(LDAP* ld, const char* dn, const char* newrdn, const char* newparent, int deleteoldrdn,
                  LDAPControl** serverctrls, LDAPControl** clientctrls);
/* Synchronous search. timeout null = no time limit; sizelimit -1 = the session's default (process-wide
 * LDAP_OPT_SIZELIMIT), 0 = no limit. *res is set (also on most errors) and freed with ldap_msgfree. */
int ldap_search_ext_s(LDAP* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly,
                      LDAPControl** serverctrls, LDAPControl** clientctrls, struct timeval* timeout,
                      int sizelimit, LDAPMessage** res);
/* Asynchronous search: the message id goes to *msgidp; results are taken with ldap_result. */
int ldap_search_ext(LDAP* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly,
                    LDAPControl** serverctrls, LDAPControl** clientctrls, struct timeval* timeout,
                    int sizelimit, int* msgidp);
/* Waits for a result of msgid: returns its type, 0 on time-out, -1 on error. */
int ldap_result(LDAP* ld, int msgid, int all, struct timeval* timeout, LDAPMessage** result);
LDAPMessage* ldap_first_entry(LDAP* ld, LDAPMessage* chain);
LDAPMessage* ldap_next_entry(LDAP* ld, LDAPMessage* entry);
int ldap_count_entries(LDAP* ld, LDAPMessage* chain); /* -1 on error */
char* ldap_get_dn(LDAP* ld, LDAPMessage* entry);      /* freed with ldap_memfree */
char* ldap_first_attribute(LDAP* ld, LDAPMessage* entry, BerElement** ber);
char* ldap_next_attribute(LDAP* ld, LDAPMessage* entry, BerElement* ber);
void ber_free(BerElement* ber, int freebuf);
char** ldap_get_values(LDAP* ld, LDAPMessage* entry, const char* target);
struct berval** ldap_get_values_len(LDAP* ld, LDAPMessage* entry, const char* target);
int ldap_count_values(char** vals);
int ldap_count_values_len(struct berval** vals);
void ldap_value_free(char** vals);
void ldap_value_free_len(struct berval** vals);
void ldap_memfree(void* p);
int ldap_msgfree(LDAPMessage* lm);
/* Static text of a result code; never freed. */
char* ldap_err2string(int err);
int ldap_url_parse(const char* url, LDAPURLDesc** ludpp);
void ldap_free_urldesc(LDAPURLDesc* ludp);
/* A user-friendly form of a DN, freed with ldap_memfree. */
char* ldap_dn2ufn(const char* dn);
/* Registers the referral rebind procedure of a session (null removes it). Returns 0. */
int ldap_set_rebind_proc(LDAP* ld, LDAP_REBINDPROC_CALLBACK rebindproc);

/* ---- Schema (libdirclient.so.0) ----
 * The server's schema as a set of elements: attribute types (type 0) and object classes (type 1), each a
 * list of fields named by their description keywords ("OID", "NAME", "DESC", "SUP", "MUST", "MAY",
 * "SYNTAX", "SINGLE-VALUE", "STRUCTURAL", "X-..." extensions ...). A keyword without a value (such as
 * "SINGLE-VALUE") is a field whose one value is "1". Changes are made on the fetched copy and written to the
 * server by ldap_schema_save. Elements and lists handed out belong to the schema unless said otherwise. */
typedef struct ldapschema LDAPSchema;
typedef struct ldapschemaelement LDAPSchemaElement;
/* One field of a new element: keyword and null-terminated values (an empty list leaves the field out). */
typedef struct ldapschemafield {
    char* field;
    char** values;
} LDAPSchemaField;
/* One change of an existing element: op 0 adds values to the field, 1 deletes them (no values: the field). */
typedef struct ldapschemamod {
    int op;
    char* field;
    char** values;
} LDAPSchemaMod;
#define LDAP_SCHEMA_ATTRIBUTE_TYPE 0
#define LDAP_SCHEMA_OBJECT_CLASS 1
/* Process-wide options (null session) naming the identity that ldap_schema_save binds as on a separate
 * session to the same server; a text (char*), copied. Unset or empty: the save runs on the caller's session. */
#define LDAP_OPT_SCHEMA_BIND_DN 0x7f01
#define LDAP_OPT_SCHEMA_BIND_PASSWORD 0x7f02

/* Reads the server's schema (through the root DSE's subschema entry) into *schema (ldap_schema_free). */
int ldap_schema_fetch(LDAP* ld, LDAPSchema** schema, int flags);
void ldap_schema_free(LDAPSchema* schema);
/* The element of the type with the name (case-insensitive) into *element; LDAP_NO_SUCH_OBJECT when absent. */
int ldap_schema_get_by_name(LDAPSchema* schema, const char* name, int type, LDAPSchemaElement** element);
/* A new copy of the field's values into *values (ldap_value_free); LDAP_NO_SUCH_ATTRIBUTE when absent. */
int ldap_schema_get_field_values(LDAPSchemaElement* element, const char* field, char*** values);
/* Adds a new element (fields is null-terminated and must hold "NAME"); LDAP_ALREADY_EXISTS when the name
 * is taken, LDAP_PARAM_ERROR for a bad description. */
int ldap_schema_add(LDAPSchema* schema, int type, LDAPSchemaField** fields);
/* Changes an existing element; LDAP_NO_SUCH_OBJECT when absent. */
int ldap_schema_modify(LDAPSchema* schema, const char* name, int type, LDAPSchemaMod** mods);
/* Removes an element; LDAP_NO_SUCH_OBJECT when absent. */
int ldap_schema_delete(LDAPSchema* schema, int type, const char* name);
/* Writes the changes made since the fetch (or the last save) to the server, in order; the first failing
 * code is returned and the changes not yet written are kept. */
int ldap_schema_save(LDAP* ld, LDAPSchema* schema, int flags);

/* ---- libdirclientssl.so.0 ---- */

/* Process-wide SSL client set-up: certdbpath names the CA certificate file (PEM or DER) that server
 * certificates must chain to; certdbhandle is ignored. Returns 0, or -1 when the file cannot be read. */
int ldapssl_client_init(const char* certdbpath, void* certdbhandle);
/* Ends the SSL client set-up; sessions opened later need a new ldapssl_client_init. Returns 0. */
int ldapssl_client_deinit(void);
/* A new session to host and port (0 = 636 when secure, else 389); when secure is non-zero it runs over
 * TLS from the start and the server's certificate and name are verified against the CA of
 * ldapssl_client_init. Null on failure (also when secure and the SSL client is not set up). */
LDAP* ldapssl_init(const char* host, int port, int secure);

#ifdef __cplusplus
}
#endif

#endif /* QP_PLATFORM_DIRCLIENT_SDK_H */
