/* libdirext.so.0: the decoders behind ldap_parse_ds_event, exported for callers that read event values
 * themselves. They read BER from a bounded cursor: every tag and length is checked against the bytes left,
 * so a truncated, over-long or indefinite-length element gives 84 (LDAP_DECODING_ERROR) and nothing half
 * made. A decoder moves the cursor past what it read only when it succeeds. Texts and byte blocks they hand
 * out are malloc'd with a terminating 0 (none for an empty value) and freed with dirext_memfree; records
 * are freed with ldap_event_free. Codes: 0, 84, 89 for a missing argument, 90 when memory runs out. */
#ifndef QP_SERVER_DIREXT_EVENT_DATA_H
#define QP_SERVER_DIREXT_EVENT_DATA_H

#include <stddef.h>

#include "platform/dirclient/dirclient_sdk.h"
#include "server/dirext/dirext_events.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The bytes not read yet. */
typedef struct EVT_BerReader {
    const unsigned char* data;
    size_t size;
} EVT_BerReader;

/* A zeroed record of `size` bytes carrying its event-data tag for ldap_event_free; null when memory runs
 * out. */
void* allocEventData(size_t size, int tag);
/* One element of `expectedTag` (0: OCTET STRING) as a byte block and its length. */
int parseOctetString(EVT_BerReader* ber, unsigned char** bytes, int* size, int expectedTag);
/* One element of `expectedTag` (0: OCTET STRING) as a text. */
int parseLDAPString(EVT_BerReader* ber, char** text, int expectedTag);
/* SEQUENCE { INTEGER count, SEQUENCE OF SEQUENCE { INTEGER type, OCTET STRING address } }: exactly `count`
 * referrals (none: *list null), freed with freeReferralList. */
int parseReferralList(EVT_BerReader* ber, int* count, EVT_ReferralAddress** list);
void freeReferralList(int count, EVT_ReferralAddress* replicas);

/* One event-data element (tag included) into a new record in *eventData (null on failure). The result is
 * also stored as the session's result code when `ld` is given. The skulk event reads nothing and makes no
 * record. */
int parseEntryEventData(LDAP* ld, EVT_BerReader* ber, void** eventData);         /* 0x61 */
int parseValueEventData(LDAP* ld, EVT_BerReader* ber, void** eventData);         /* 0x62 */
int parseGeneralEventData(LDAP* ld, EVT_BerReader* ber, void** eventData);       /* 0x63 */
int parseSkulkEventData(LDAP* ld, EVT_BerReader* ber, void** eventData);         /* 0x64 */
int parseBinderyEventData(LDAP* ld, EVT_BerReader* ber, void** eventData);       /* 0x65 */
int parseSEVEventData(LDAP* ld, EVT_BerReader* ber, void** eventData);           /* 0x66 */
int parseModuleStateEventData(LDAP* ld, EVT_BerReader* ber, void** eventData);   /* 0x67 */
int parseNetAddrEventData(LDAP* ld, EVT_BerReader* ber, void** eventData);       /* 0x68 */
int parseConnectionStateData(LDAP* ld, EVT_BerReader* ber, void** eventData);    /* 0x69 */
int parseChangeServerAddressData(LDAP* ld, EVT_BerReader* ber, void** eventData); /* 0x6C */
int parseChangeConfigParamData(LDAP* ld, EVT_BerReader* ber, void** eventData);  /* 0x6D */
int parseStatusLogEventData(LDAP* ld, EVT_BerReader* ber, void** eventData);     /* 0x6F */
int parseDebugEventData(LDAP* ld, EVT_BerReader* ber, void** eventData);         /* 0x70 */

#ifdef __cplusplus
}
#endif

#endif /* QP_SERVER_DIREXT_EVENT_DATA_H */
