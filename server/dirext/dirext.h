/* libdirext.so.0: client functions for the directory server's extended operations. The directory
 * back-end loads it by path and resolves ldap_arx_to_ldap and dirext_memfree by name; these
 * declarations give the types of the resolved addresses. Every function may be called from any thread;
 * a session is used by one thread at a time. */
#ifndef QP_SERVER_DIREXT_H
#define QP_SERVER_DIREXT_H

#include <stddef.h>
#include <stdint.h>

#include "platform/dirclient/dirclient_sdk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Converts a dotted typeless directory name (16-bit units in host order, ended by a 0 unit) into an
 * LDAP DN with one synchronous extended operation on the session `ld` (opened and bound with
 * libdirclient). Returns 0 and a new NUL-terminated DN in *ldapName, freed with dirext_memfree; or the
 * operation's LDAP result code; 92 when the response has no OID or another one, 1 when it has no value,
 * 83 when the request cannot be encoded or the value is not one OCTET STRING, 90 when memory runs out,
 * 89 for a null argument. On failure *ldapName is left as it was. */
int ldap_arx_to_ldap(LDAP* ld, const uint16_t* dn, char** ldapName);
/* Frees a block returned by this library; null is ignored. */
void dirext_memfree(void* mem);
/* The number of 16-bit units before the 0 unit (0 for null). */
size_t x_unilen(const uint16_t* s);
/* The 16-bit unit with its two bytes swapped. */
uint16_t getint16(uint16_t num);

#ifdef __cplusplus
}
#endif

#endif /* QP_SERVER_DIREXT_H */
