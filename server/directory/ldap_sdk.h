// The LDAP client SDK as the LDAP back-end sees it: the interface's types (from its header) under the
// back-end's names, the numbers the back-end uses, and one function-pointer type per entry point. Nothing
// here is linked: the back-end resolves every entry point by name from the SDK libraries it loads at run
// time (ldap_load.cpp).
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "platform/dirclient/dirclient_sdk.h"

using SdkLdap = LDAP;
using SdkLdapMessage = LDAPMessage;
using SdkBerElement = BerElement;
using SdkLdapControl = LDAPControl;
using SdkLdapUrlDesc = LDAPURLDesc;
using SdkBerval = struct berval;
using SdkLdapMod = LDAPMod;

inline constexpr int SDK_MOD_ADD = 0;
inline constexpr int SDK_MOD_DELETE = 1;
inline constexpr int SDK_MOD_REPLACE = 2;
inline constexpr int SDK_MOD_BVALUES = 0x80;

inline constexpr int SDK_SCOPE_BASE = 0;
inline constexpr int SDK_SCOPE_ONELEVEL = 1;
inline constexpr int SDK_SCOPE_SUBTREE = 2;

inline constexpr int SDK_OPT_SIZELIMIT = 3;
inline constexpr int SDK_OPT_REFERRALS = 8;
inline constexpr int SDK_OPT_PROTOCOL_VERSION = 17;
inline constexpr int SDK_OPT_RESULT_CODE = 0x31;
inline constexpr int SDK_OPT_ERROR_STRING = 0x32;
inline constexpr int SDK_OPT_TIMEOUT = 0x5002;  // longest wait of a synchronous call for its result
inline constexpr int SDK_OPT_NETWORK_TIMEOUT = 0x5005;

inline constexpr int SDK_NO_LIMIT = 0;
inline constexpr int SDK_DEFAULT_SIZE_LIMIT = -1;  // take the process-wide size limit

// Referral rebind procedure: called with the session when a referral is followed; binds it and returns the
// bind's LDAP result code. The SDK does not tell which server the referral names.
using SdkRebindProc = LDAP_REBINDPROC_CALLBACK;

// Required SDK group: the types of the interface's own declarations.
using SdkSetOption = decltype(&ldap_set_option);
using SdkInit = decltype(&ldap_init);
using SdkGetOption = decltype(&ldap_get_option);
using SdkSimpleBindS = decltype(&ldap_simple_bind_s);
using SdkCompareS = decltype(&ldap_compare_s);
using SdkModifyExtS = decltype(&ldap_modify_ext_s);
using SdkSearchExtS = decltype(&ldap_search_ext_s);
using SdkFirstEntry = decltype(&ldap_first_entry);
using SdkNextEntry = decltype(&ldap_next_entry);
using SdkCountEntries = decltype(&ldap_count_entries);
using SdkGetDn = decltype(&ldap_get_dn);
using SdkUnbindS = decltype(&ldap_unbind_s);
using SdkMemfree = decltype(&ldap_memfree);
using SdkMsgfree = decltype(&ldap_msgfree);
using SdkFirstAttribute = decltype(&ldap_first_attribute);
using SdkNextAttribute = decltype(&ldap_next_attribute);
using SdkGetValues = decltype(&ldap_get_values);
using SdkBerFree = decltype(&ber_free);
using SdkValueFree = decltype(&ldap_value_free);
using SdkSetRebindProc = decltype(&ldap_set_rebind_proc);
using SdkGetValuesLen = decltype(&ldap_get_values_len);
using SdkValueFreeLen = decltype(&ldap_value_free_len);
using SdkCountValues = decltype(&ldap_count_values);
using SdkCountValuesLen = decltype(&ldap_count_values_len);
using SdkRenameS = decltype(&ldap_rename_s);
using SdkAddExtS = decltype(&ldap_add_ext_s);
using SdkDeleteExtS = decltype(&ldap_delete_ext_s);

// Schema group (used only by the schema operations).
using SdkSchema = LDAPSchema;
using SdkSchemaElement = LDAPSchemaElement;
using SdkSchemaField = LDAPSchemaField;
using SdkSchemaMod = LDAPSchemaMod;
using SdkSchemaFetch = decltype(&ldap_schema_fetch);
using SdkSchemaFree = decltype(&ldap_schema_free);
using SdkSchemaGetByName = decltype(&ldap_schema_get_by_name);
using SdkSchemaGetFieldValues = decltype(&ldap_schema_get_field_values);
using SdkSchemaDelete = decltype(&ldap_schema_delete);
using SdkSchemaModify = decltype(&ldap_schema_modify);
using SdkSchemaAdd = decltype(&ldap_schema_add);
using SdkSchemaSave = decltype(&ldap_schema_save);
inline constexpr int SDK_OPT_SCHEMA_BIND_DN = LDAP_OPT_SCHEMA_BIND_DN;
inline constexpr int SDK_OPT_SCHEMA_BIND_PASSWORD = LDAP_OPT_SCHEMA_BIND_PASSWORD;

// SSL group.
using SdkSslClientInit = decltype(&ldapssl_client_init);
using SdkSslInit = decltype(&ldapssl_init);
using SdkSslClientDeinit = decltype(&ldapssl_client_deinit);

// Extension group.
using SdkArxToLdap = int (*)(SdkLdap* ld, const uint16_t* name, char** dn);
using SdkExtMemfree = void (*)(void* p);
