// The LDAP client SDK as the LDAP back-end sees it: the binary interface of the classic LDAP C calls
// (session handles, results, modification records, byte values) and one function-pointer type per entry
// point. Nothing here is linked: the back-end resolves every entry point by name from the SDK libraries it
// loads at run time (ldap_load.cpp).
#pragma once

#include <sys/time.h>

#include <cstdint>

struct SdkLdap;         // an SDK session handle
struct SdkLdapMessage;  // a result or an entry of a result
struct SdkBerElement;   // attribute-walk state
struct SdkLdapControl;  // a control (always passed as null here)
struct SdkLdapUrlDesc;

// A byte value.
struct SdkBerval {
    unsigned long bv_len;
    char* bv_val;
};

// A modification record.
struct SdkLdapMod {
    int mod_op;  // SDK_MOD_ADD, _DELETE or _REPLACE, plus SDK_MOD_BVALUES for byte values
    char* mod_type;
    union {
        char** modv_strvals;
        SdkBerval** modv_bvals;
    } mod_vals;
};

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
inline constexpr int SDK_OPT_NETWORK_TIMEOUT = 0x5005;

inline constexpr int SDK_NO_LIMIT = 0;
inline constexpr int SDK_DEFAULT_SIZE_LIMIT = -1;  // take the process-wide size limit

// Referral rebind procedure: called with the session when a referral is followed; binds it and returns the
// bind's LDAP result code. The SDK does not tell which server the referral names.
using SdkRebindProc = int (*)(SdkLdap* ld);

// Required SDK group.
using SdkSetOption = int (*)(SdkLdap* ld, int option, const void* value);
using SdkInit = SdkLdap* (*)(const char* host, int port);
using SdkGetOption = int (*)(SdkLdap* ld, int option, void* value);
using SdkSimpleBindS = int (*)(SdkLdap* ld, const char* dn, const char* password);
using SdkCompareS = int (*)(SdkLdap* ld, const char* dn, const char* attribute, const char* value);
using SdkModifyExtS = int (*)(SdkLdap* ld, const char* dn, SdkLdapMod** mods, SdkLdapControl** server,
                              SdkLdapControl** client);
using SdkSearchExtS = int (*)(SdkLdap* ld, const char* base, int scope, const char* filter, char** attrs,
                              int attrsonly, SdkLdapControl** server, SdkLdapControl** client,
                              struct timeval* timeout, int sizelimit, SdkLdapMessage** result);
using SdkFirstEntry = SdkLdapMessage* (*)(SdkLdap* ld, SdkLdapMessage* result);
using SdkNextEntry = SdkLdapMessage* (*)(SdkLdap* ld, SdkLdapMessage* entry);
using SdkCountEntries = int (*)(SdkLdap* ld, SdkLdapMessage* result);
using SdkGetDn = char* (*)(SdkLdap* ld, SdkLdapMessage* entry);
using SdkUnbindS = int (*)(SdkLdap* ld);
using SdkMemfree = void (*)(void* p);
using SdkMsgfree = int (*)(SdkLdapMessage* result);
using SdkErr2string = char* (*)(int code);
using SdkFirstAttribute = char* (*)(SdkLdap* ld, SdkLdapMessage* entry, SdkBerElement** ber);
using SdkNextAttribute = char* (*)(SdkLdap* ld, SdkLdapMessage* entry, SdkBerElement* ber);
using SdkGetValues = char** (*)(SdkLdap* ld, SdkLdapMessage* entry, const char* attribute);
using SdkBerFree = void (*)(SdkBerElement* ber, int freebuf);
using SdkValueFree = int (*)(char** values);
using SdkUrlParse = int (*)(const char* url, SdkLdapUrlDesc** desc);
using SdkFreeUrldesc = void (*)(SdkLdapUrlDesc* desc);
using SdkSetRebindProc = int (*)(SdkLdap* ld, SdkRebindProc proc);
using SdkGetValuesLen = SdkBerval** (*)(SdkLdap* ld, SdkLdapMessage* entry, const char* attribute);
using SdkValueFreeLen = void (*)(SdkBerval** values);
using SdkCountValues = int (*)(char** values);
using SdkCountValuesLen = int (*)(SdkBerval** values);
using SdkRenameS = int (*)(SdkLdap* ld, const char* dn, const char* newrdn, const char* newparent,
                           int deleteoldrdn, SdkLdapControl** server, SdkLdapControl** client);
using SdkAddExtS = int (*)(SdkLdap* ld, const char* dn, SdkLdapMod** attrs, SdkLdapControl** server,
                           SdkLdapControl** client);
using SdkDeleteExtS = int (*)(SdkLdap* ld, const char* dn, SdkLdapControl** server, SdkLdapControl** client);
using SdkDn2ufn = char* (*)(const char* dn);
using SdkResult = int (*)(SdkLdap* ld, int msgid, int all, struct timeval* timeout, SdkLdapMessage** result);
using SdkSearchExt = int (*)(SdkLdap* ld, const char* base, int scope, const char* filter, char** attrs,
                             int attrsonly, SdkLdapControl** server, SdkLdapControl** client,
                             struct timeval* timeout, int sizelimit, int* msgid);

// Schema group (used only by the schema operations; resolved and otherwise untouched here).
using SdkSchemaCall = void (*)();

// SSL group.
using SdkSslClientInit = int (*)(const char* certFile, void* certHandle);
using SdkSslInit = SdkLdap* (*)(const char* host, int port, int secure);
using SdkSslClientDeinit = int (*)();

// Extension group.
using SdkArxToLdap = int (*)(SdkLdap* ld, const uint16_t* name, char** dn);
using SdkExtMemfree = void (*)(void* p);
