// The LDAP back-end of directory access: loads the LDAP client SDK (libdirclient, its SSL companion
// libdirclientssl and the directory extension library libdirext) by full path at run time, resolves every
// entry point it calls by name, makes and binds sessions, maps LDAP result codes to the layer's 0xADxx
// codes and carries out reads, searches, changes, password checks and name conversions.
//
// Every routine returns a 16-bit code (0 = success, dir_result_codes.h). A session belongs to one thread
// at a time (the pool hands it to one caller); the back-end record is written only while loading, by
// ApplySetting (before sessions open) and by the first SSL session. Credentials are never logged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/fields.h"
#include "server/directory/directory.h"
#include "server/directory/ldap_sdk.h"

// Paths of the SDK libraries (relocated under $QP_ROOT).
inline constexpr const char* DIRLDAP_SDK_PATH = "/opt/varden/quillpost/lib/libdirclient.so.0";
inline constexpr const char* DIRLDAP_SSL_PATH = "/opt/varden/quillpost/lib/libdirclientssl.so.0";
inline constexpr const char* DIRLDAP_EXT_PATH = "/opt/varden/quillpost/lib/libdirext.so.0";
// Host used when a server's settings name none.
inline constexpr const char* DIRLDAP_DEFAULT_HOST = "localhost";
// Certificate file of an SSL session whose settings name none.
inline constexpr const char* DIRLDAP_DEFAULT_CERT_FILE = "qpkey.der";

// The entry points the back-end calls, resolved at load time.
struct DirLDAPApi {
    SdkSetOption set_option;
    SdkInit init;
    SdkGetOption get_option;
    SdkSimpleBindS simple_bind_s;
    SdkCompareS compare_s;
    SdkModifyExtS modify_ext_s;
    SdkSearchExtS search_ext_s;
    SdkFirstEntry first_entry;
    SdkNextEntry next_entry;
    SdkCountEntries count_entries;
    SdkGetDn get_dn;
    SdkUnbindS unbind_s;
    SdkMemfree memfree;
    SdkMsgfree msgfree;
    SdkFirstAttribute first_attribute;
    SdkNextAttribute next_attribute;
    SdkGetValues get_values;
    SdkBerFree ber_free;
    SdkValueFree value_free;
    SdkSetRebindProc set_rebind_proc;
    SdkGetValuesLen get_values_len;
    SdkValueFreeLen value_free_len;
    SdkCountValues count_values;
    SdkCountValuesLen count_values_len;
    SdkRenameS rename_s;
    SdkAddExtS add_ext_s;
    SdkDeleteExtS delete_ext_s;
    bool schema;  // the schema group is complete
    SdkSchemaFetch schema_fetch;
    SdkSchemaFree schema_free;
    SdkSchemaGetByName schema_get_by_name;
    SdkSchemaGetFieldValues schema_get_field_values;
    SdkSchemaDelete schema_delete;
    SdkSchemaModify schema_modify;
    SdkSchemaAdd schema_add;
    SdkSchemaSave schema_save;
    SdkSslClientInit ssl_client_init;
    SdkSslInit ssl_init;
    SdkSslClientDeinit ssl_client_deinit;
    SdkArxToLdap arx_to_ldap;
    SdkExtMemfree ext_memfree;
};

// One per directory access object (its address is the back-end handle).
struct DirLDAPBackEnd {
    void* sdkLibrary = nullptr;
    void* sslLibrary = nullptr;
    void* extLibrary = nullptr;
    bool sslInitialised = false;
    DirLDAPApi api{};
    uint32_t userAuth = 0;
};

// One per pooled connection (its address is the session handle).
struct DirLDAPSession {
    DirLDAPBackEnd* owner = nullptr;
    bool ssl = false;
    SdkLdap* ld = nullptr;
    bool reuseMark = false;
    // Schema work (ldap_schema.cpp): the schema cached for a batch, the server kind (0 unknown, 1 Active
    // Directory, 2 other), the subschema entry's DN and the batch flags (1 save after every change,
    // 2 detect the server kind first).
    SdkSchema* schema = nullptr;
    int serverKind = 0;
    char subschemaDn[256] = {};
    int batchFlags = 0;
};

// ---- Loading, settings and errors ------------------------------------------------------------------------

// Loads the libraries into a new record at *backEnd; 0 at once when it is already set. 0xAD0A null address;
// 0xAD01 no SDK library; 0x8A01 a required entry point missing. On failure *backEnd stays null.
RESULT DirLDAPLoad(void** backEnd);
// Ends the SSL client, unloads the libraries, frees the record and clears *backEnd.
RESULT DirLDAPUnload(void** backEnd);
// Applies F_UW_MAX_RETURNED_ENTRIES, F_B_USE_USER_AUTH, F_UW_SERVER_INIT_TIMEOUT, F_UW_IDLE_TIMEOUT (the
// longest wait of every call for its answer; 0 leaves it as it is), F_SZ_SCHEMA_USER or
// F_SZ_SCHEMA_PASSWORD; ignores others.
// F_SZ_SCHEMA_USER / F_SZ_SCHEMA_PASSWORD (text fields, FT_SZ) name the identity that writes schema
// changes (the SDK's process-wide schema identity); the password is kept in memory only.
RESULT DirLDAPApplySetting(void* backEnd, FIELD* field);
// The layer's code for an LDAP result code.
RESULT DirLDAPMapError(int ldapCode);
// Sets *flag to 1 for the codes that mean the server itself is gone (51, 52, 81, 91), else 0.
RESULT DirLDAPIsServerDown(int ldapCode, uint32_t* flag);

// ---- Referral re-binds ---------------------------------------------------------------------------------

// Stores the identity used when a session follows a referral (process-wide; the last writer wins).
RESULT DirLDAPSetRebindCredentials(const char* dn, const char* password);
// Adds a configured server (its F_SZ_SERVER_ADDRESS, F_UW_SERVER_PORT, F_B_SERVER_USES_SSL) to the servers
// that may receive those credentials; a referral to any other server is followed anonymously.
RESULT DirLDAPAllowRebindServer(FIELD* serverSettings);
// Forgets the credentials and the allowed servers (tests, shutdown).
void DirLDAPClearRebindCredentials();
// Whether a referral URL names an allowed server (exposed for tests).
bool DirLDAPRebindAllowed(const char* url);

// ---- Sessions ------------------------------------------------------------------------------------------

RESULT DirLDAPInitSession(void* backEnd, const char* bindDn, const char* password, uint16_t port,
                          const char* host, int ssl, const char* certFile, int referrals, void** session,
                          int* ldapResult, uint32_t* serverFailed, int* expired);
RESULT DirLDAPInitFromSettings(DirRequest* request, const char* user, const char* password, int* expired);
RESULT DirLDAPOpenSession(DirRequest* request, const char* user, const char* password, int poolFlag,
                          int* expired);
RESULT DirLDAPReopenSession(DirRequest* request);
RESULT DirLDAPCloseSession(void** session);
int DirLDAPIsSSL(DirRequest* request);
RESULT DirLDAPGetUserAuth(DirRequest* request, uint32_t* flag);
RESULT DirLDAPMarkSession(void* session);
int DirLDAPIsSessionMarked(void* session);
// Server and tree name from the root DSE into buffers of DIR_NAME_SIZE bytes (either may be null).
RESULT DirLDAPGetServerInfo(DirRequest* request, char* serverName, char* treeName);
int DirLDAPLastStatus(DirRequest* request);

// ---- Operations ----------------------------------------------------------------------------------------

RESULT DirLDAPRead(DirRequest* request, const char* dn, FIELD** fields);
RESULT DirLDAPGetEntryFields(DirLDAPBackEnd* backEnd, DirLDAPSession* session, SdkLdapMessage* entry,
                             FIELD** fields);
RESULT DirLDAPGetAttributeField(DirLDAPBackEnd* backEnd, DirLDAPSession* session, SdkLdapMessage* entry,
                                const char* attribute, uint8_t type, FIELD* field);
RESULT DirLDAPSearch(DirRequest* request, const char* className, const char* base, uint8_t scope,
                     FIELD* filter, FIELD* attributes, uint16_t limit, FIELD_OBJECT** list, uint16_t* count);
// Builds the filter text of `filter` (group kind 0 AND, 1 NOT, 2 OR) into *text (field-allocator block of
// 1024 bytes; freed with MemFree_t). Values are escaped; method-0 texts are copied as raw filter text.
// 0xAD0D longer than 1023 characters; 0xAD0E unknown operator.
RESULT DirLDAPBuildFilter(FIELD* filter, int kind, char** text);
// The next additional search base after *cursor into *base (a copy to free with MemFree_t; null when none
// is left) and its scope.
RESULT DirLDAPNextBase(FIELD* settings, uint16_t* cursor, char** base, int* scope);
RESULT DirLDAPModify(DirRequest* request, const char* dn, FIELD* changes);
RESULT DirLDAPCreate(DirRequest* request, const char* className, const char* dn, FIELD* attributes,
                     FIELD_OBJECT** list);
RESULT DirLDAPDelete(DirRequest* request, const char* dn);
RESULT DirLDAPRename(DirRequest* request, const char* dn, const char* newName);
RESULT DirLDAPEntryExists(DirRequest* request, const char* dn);
RESULT DirLDAPGetEntryInfo(DirRequest* request, const char* dn, char* className, char* name);
RESULT DirLDAPVerifyPassword(DirRequest* request, const char* dn, const char* password, int* expired);
RESULT DirLDAPChangePassword(DirRequest* request, const char* dn, const char* oldPassword,
                             const char* newPassword);
// `buffer` holds DIR_NAME_SIZE bytes.
RESULT DirLDAPCanonicalName(DirRequest* request, const char* name, int* isDn, char* buffer);
RESULT DirLDAPListContainableClasses(DirRequest* request, const char* className, FIELD** result);
const char* DirLDAPMapClassName(const char* className);

// Internal helpers shared by the back-end's files.
// Starts the process-wide SSL client for `backEnd` (with `certFile` when no other record has started it)
// and marks the record; false when it cannot be started. Release: true when the last user is gone.
bool DirLDAPSslClientAcquire(DirLDAPBackEnd* backEnd, const char* certFile);
bool DirLDAPSslClientRelease();
// The session of a request, or null (then *rc holds 0xAD0A or 0xAD01).
DirLDAPSession* DirLDAPSessionOf(DirRequest* request, RESULT* rc);
// Maps a failing SDK code and writes the request's server-failed flag from it.
RESULT DirLDAPFail(DirRequest* request, int ldapCode);
// The text of a setting field, or null when absent, not sent or empty.
const char* DirLDAPSettingText(FIELD* settings, const char* tag);
// The session's diagnostic text equals `text` (without regard to case).
bool DirLDAPErrorTextIs(DirLDAPSession* session, const char* text);
inline constexpr const char* DIRLDAP_TEXT_EXPIRED = "ARX error: password expired (-223)";
inline constexpr const char* DIRLDAP_TEXT_BAD_PASSWORD = "ARX error: bad password (-222)";
