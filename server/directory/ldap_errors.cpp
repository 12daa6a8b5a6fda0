// Translation of LDAP result codes into the directory layer's codes, and the rule that tells a failed
// server from a failed operation.
#include "server/directory/dir_result_codes.h"
#include "server/directory/ldap_backend.h"

// Several LDAP codes share one layer code, so the original cannot be recovered from the result. 5
// and 6 are the false and true answers of a compare, not errors, and map to 0; a caller that needs
// the answer must look at the LDAP code first.
RESULT DirLDAPMapError(int code)
{
    switch (code) {
    case 0: case 5: case 6:
        return 0;
    case 1: case 2: case 11: case 12: case 93:
        return DIRLDAP_ERR_OPERATION;
    case 3: case 4: case 94: case 96: case 97:
        return DIRLDAP_ERR_LIMIT;
    case 7: case 8: case 13: case 48: case 50:
        return DIRLDAP_ERR_ACCESS;
    case 9: case 95:
        return DIRLDAP_ERR_PARTIAL;
    case 10:
        return DIRLDAP_ERR_REFERRAL;
    case 14:
        return DIRLDAP_ERR_SASL;
    case 16:
        return DIRLDAP_ERR_NO_ATTRIBUTE;
    case 17:
        return DIRLDAP_ERR_UNDEFINED_TYPE;
    case 18: case 19:
        return DIRLDAP_ERR_CONSTRAINT;
    case 20:
        return DIRLDAP_ERR_EXISTS;
    case 21:
        return DIRLDAP_ERR_SYNTAX;
    case 32: case 33: case 34: case 35: case 36:
        return DIRLDAP_ERR_NAME;
    case 49:
        return DIRLDAP_ERR_CREDENTIALS;
    // Wider than DirLDAPIsServerDown: 54 (loop detected) and 85 (timeout) give this code too but
    // do not raise the flag.
    case 51: case 52: case 54: case 81: case 85: case 91:
        return DIRLDAP_ERR_SERVER_DOWN;
    case 53:
        return DIRLDAP_ERR_UNWILLING;
    case 64: case 65: case 66: case 67: case 68: case 69: case 70: case 71:
        return DIRLDAP_ERR_NAMING;
    case 82: case 83: case 84: case 86: case 87: case 88: case 89:
        return DIRLDAP_ERR_BAD_ARGUMENT;
    case 90:
        return DIRLDAP_ERR_NO_MEMORY;
    case 92:
        return DIRLDAP_ERR_NOT_SUPPORTED;
    default:
        return DIRLDAP_ERR_OTHER;
    }
}

// Writes the flag on each call, so a 1 left by an earlier failure is cleared by a later code such
// as 32. The flag and the mapped code can differ: 85 maps to DIRLDAP_ERR_SERVER_DOWN yet gives 0
// here.
RESULT DirLDAPIsServerDown(int code, uint32_t* flag)
{
    if (!flag) return DIRLDAP_ERR_BAD_ARGUMENT;
    *flag = (code == 51 || code == 52 || code == 81 || code == 91) ? 1 : 0;
    return 0;
}
