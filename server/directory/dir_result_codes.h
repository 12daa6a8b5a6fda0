// Result codes of the directory access layer: 0xA7xx for the front routines and the connection pool,
// 0xADxx for the LDAP back-end. Codes of other layers (memory 0x81xx, library loading 0x8Axx, field
// arrays 0xABxx) pass through unchanged.
#pragma once

#include "server/base/types.h"

// Front and pool.
inline constexpr RESULT DIR_ERR_MISSING_ARGUMENT = 0xA701;   // a required argument is missing
inline constexpr RESULT DIR_ERR_DEFAULT_EXPIRED = 0xA702;    // the default user's password has expired
inline constexpr RESULT DIR_ERR_NOT_AVAILABLE = 0xA703;      // back-end type, operation or pool not available
inline constexpr RESULT DIR_ERR_NO_ENTRY = 0xA704;           // the entry does not exist
inline constexpr RESULT DIR_ERR_BAD_PASSWORD = 0xA705;       // wrong password, or the change was refused
inline constexpr RESULT DIR_ERR_RENAME = 0xA706;             // the rename failed
inline constexpr RESULT DIR_ERR_DELETE = 0xA707;             // the deletion failed
inline constexpr RESULT DIR_ERR_ADD_OPTIONAL = 0xA708;       // an optional attribute was not added to a class
inline constexpr RESULT DIR_ERR_NO_PARENT = 0xA709;          // no parent can be taken from the name
inline constexpr RESULT DIR_ERR_NAME_FORM = 0xA70B;          // the name is in none of the known forms
inline constexpr RESULT DIR_ERR_NO_SERVER_PASS = 0xA70C;     // no server in one selection pass (internal)
inline constexpr RESULT DIR_ERR_NO_SLOT = 0xA70D;            // the chosen server has no usable slot
inline constexpr RESULT DIR_ERR_GRACE_LOGIN = 0xA70E;        // password right but expired: the login counts
inline constexpr RESULT DIR_ERR_BACKSLASH_NAME = 0xA70F;     // a backslash name cannot be converted
inline constexpr RESULT DIR_ERR_NO_SERVER = 0xA710;          // no server in the maximum number of passes
inline constexpr RESULT DIR_ERR_BUFFER_SMALL = 0xA711;       // the out buffer of a conversion is too small
inline constexpr RESULT DIR_ERR_LDAP_ONLY = 0xA712;          // an LDAP-only routine on another back-end
inline constexpr RESULT DIR_ERR_CHECK_ATTRIBUTE = 0xA713;    // a schema check stopped at a missing attribute
inline constexpr RESULT DIR_ERR_CHECK_CLASS = 0xA714;        // a schema check stopped at a missing class
inline constexpr RESULT DIR_ERR_CHECK_DIFFERENT = 0xA715;    // a schema check stopped at a different definition

// LDAP back-end.
inline constexpr RESULT DIRLDAP_ERR_NOT_AVAILABLE = 0xAD01;  // back-end, session, library or call missing
inline constexpr RESULT DIRLDAP_ERR_SERVER_KIND = 0xAD02;    // not supported by this server kind
inline constexpr RESULT DIRLDAP_ERR_NO_HANDLE = 0xAD03;      // the SDK gave no session handle
inline constexpr RESULT DIRLDAP_ERR_NO_ENTRY = 0xAD04;       // no entry found
inline constexpr RESULT DIRLDAP_ERR_OTHER = 0xAD05;          // LDAP error without a specific mapping
inline constexpr RESULT DIRLDAP_ERR_NO_DEFAULTS = 0xAD08;    // default user or password not configured
inline constexpr RESULT DIRLDAP_ERR_EXPIRED = 0xAD09;        // password expired
inline constexpr RESULT DIRLDAP_ERR_BAD_ARGUMENT = 0xAD0A;   // bad argument
inline constexpr RESULT DIRLDAP_ERR_CREDENTIALS = 0xAD0B;    // invalid credentials
inline constexpr RESULT DIRLDAP_ERR_NO_SESSION = 0xAD0C;     // no session after opening
inline constexpr RESULT DIRLDAP_ERR_FILTER_LONG = 0xAD0D;    // search filter longer than 1023 characters
inline constexpr RESULT DIRLDAP_ERR_FILTER_OP = 0xAD0E;      // unknown filter operator
inline constexpr RESULT DIRLDAP_ERR_MANY = 0xAD0F;           // more than one entry where one was expected
inline constexpr RESULT DIRLDAP_ERR_NO_CERT = 0xAD10;        // SSL certificate file not found
inline constexpr RESULT DIRLDAP_ERR_SSL_INIT = 0xAD11;       // SSL client initialisation failed
inline constexpr RESULT DIRLDAP_ERR_SMALL_BUFFER = 0xAD12;   // an LDIF line buffer too small to work with
inline constexpr RESULT DIRLDAP_ERR_LINE_REFUSED = 0xAD13;   // an LDIF line that cannot be parsed, or a DN too long
inline constexpr RESULT DIRLDAP_ERR_NO_ATTRIBUTE = 0xAD20;
inline constexpr RESULT DIRLDAP_ERR_UNDEFINED_TYPE = 0xAD21;
inline constexpr RESULT DIRLDAP_ERR_SYNTAX = 0xAD22;
inline constexpr RESULT DIRLDAP_ERR_EXISTS = 0xAD23;
inline constexpr RESULT DIRLDAP_ERR_CONSTRAINT = 0xAD24;
inline constexpr RESULT DIRLDAP_ERR_NAME = 0xAD25;
inline constexpr RESULT DIRLDAP_ERR_PARTIAL = 0xAD26;
inline constexpr RESULT DIRLDAP_ERR_OPERATION = 0xAD27;
inline constexpr RESULT DIRLDAP_ERR_LIMIT = 0xAD28;
inline constexpr RESULT DIRLDAP_ERR_ACCESS = 0xAD29;
inline constexpr RESULT DIRLDAP_ERR_REFERRAL = 0xAD2A;
inline constexpr RESULT DIRLDAP_ERR_NAMING = 0xAD2B;
inline constexpr RESULT DIRLDAP_ERR_NOT_SUPPORTED = 0xAD2C;
inline constexpr RESULT DIRLDAP_ERR_SERVER_DOWN = 0xAD2D;    // the server is unreachable
inline constexpr RESULT DIRLDAP_ERR_NO_MEMORY = 0xAD2E;
inline constexpr RESULT DIRLDAP_ERR_UNWILLING = 0xAD2F;
inline constexpr RESULT DIRLDAP_ERR_SASL = 0xAD30;

// Direct-access back-end.
inline constexpr RESULT DIRZRK_ERR_NO_LIBRARY = 0xAE01;      // SDK not loaded, no library, or no SDK syntax
inline constexpr RESULT DIRZRK_ERR_ARGUMENT = 0xAE02;        // missing argument
inline constexpr RESULT DIRZRK_ERR_RESOLVE = 0xAE03;         // a name did not resolve
inline constexpr RESULT DIRZRK_ERR_LOGIN = 0xAE04;           // login or authentication failed
inline constexpr RESULT DIRZRK_ERR_SERVER = 0xAE06;          // the configured server was not found
inline constexpr RESULT DIRZRK_ERR_CONTEXT = 0xAE07;         // making or duplicating a context failed
inline constexpr RESULT DIRZRK_ERR_CONTEXT_SET = 0xAE08;     // setting locale, flags or base failed
inline constexpr RESULT DIRZRK_ERR_NO_ADDRESS = 0xAE09;      // no usable address for the server
inline constexpr RESULT DIRZRK_ERR_NO_CONNECTION = 0xAE0A;   // no connection to the server
inline constexpr RESULT DIRZRK_ERR_CHANGE = 0xAE0B;          // a change was refused
inline constexpr RESULT DIRZRK_ERR_FILTER = 0xAE0C;          // a filter without usable terms
inline constexpr RESULT DIRZRK_ERR_CREATE = 0xAE0D;          // a creation was refused
inline constexpr RESULT DIRZRK_ERR_NO_CONTEXT = 0xAE0F;      // the session has no context
inline constexpr RESULT DIRZRK_ERR_READ = 0xAE10;            // a read or search failed
inline constexpr RESULT DIRZRK_ERR_PASSWORD = 0xAE11;        // a password operation was refused
inline constexpr RESULT DIRZRK_ERR_CREATE_NAME = 0xAE12;     // an entry name without "=" for a creation
inline constexpr RESULT DIRZRK_ERR_BY_NAME = 0xAE14;         // connecting by name to the server failed
inline constexpr RESULT DIRZRK_ERR_ADDRESS_LIST = 0xAE15;    // the server did not give its addresses
inline constexpr RESULT DIRZRK_ERR_ITERATOR = 0xAE16;        // setting up the search iterator failed
