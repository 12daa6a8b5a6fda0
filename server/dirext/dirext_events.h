/* libdirext.so.0: the directory server's event monitoring. A monitor request is sent asynchronously; the
 * caller reads the responses with the SDK's ldap_result: first the monitor response (the refused event
 * types), then one intermediate response per event, decoded into typed records freed with ldap_event_free.
 * Every function also stores its result code as the session's result code (LDAP_OPT_RESULT_CODE). */
#ifndef QP_SERVER_DIREXT_EVENTS_H
#define QP_SERVER_DIREXT_EVENTS_H

#include <stddef.h>
#include <stdint.h>

#include "platform/dirclient/dirclient_sdk.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct { int eventType; int eventStatus; } EVT_EventSpecifier;
typedef struct { int eventType; int eventStatus; char* filter; } EVT_FilteredEventSpecifier;

typedef struct { uint32_t seconds; uint32_t replicaNumber; uint32_t event; } EVT_TimeStamp;
typedef struct {
    char* perpetratorDN; char* entryDN; char* className;
    uint32_t verb; uint32_t flags; EVT_TimeStamp creationTime; char* newDN;
} EVT_EntryInfo;                                                       /* tag 0x61 */
typedef struct {
    uint32_t verb; char* perpetratorDN; char* entryDN; char* attributeName; char* syntaxOID; char* className;
    EVT_TimeStamp timeStamp; uint32_t size; unsigned char* value;
} EVT_ValueInfo;                                                       /* tag 0x62 */
typedef struct {
    uint32_t dstime; uint32_t milliseconds; uint32_t curProcess; uint32_t verb; char* perpetratorDN;
    uint32_t intValues[4]; char* strValues[4];
} EVT_EventData;                                                       /* tag 0x63 */
typedef struct { char* entryDN; uint32_t type; uint32_t emuObjFlags; uint32_t security; char* name; } EVT_BinderyObjectInfo; /* 0x65 */
typedef struct { int type; int length; unsigned char* address; } EVT_ReferralAddress;
typedef struct {
    char* entryDN; uint32_t retryCount; char* valueDN; int referralCount; EVT_ReferralAddress* referrals;
} EVT_SEVInfo;                                                         /* tag 0x66 */
typedef struct { char* connectionDN; uint32_t flags; char* sourceModule; char name[32]; char description[128]; } EVT_ModuleState; /* 0x67 */
typedef struct { uint32_t type; uint32_t length; unsigned char data[1]; } EVT_NetAddress; /* 0x68: data holds length bytes and a 0 */
typedef struct { char* connectionDN; uint32_t oldFlags; uint32_t newFlags; char* sourceModule; } EVT_ChangeConnState; /* 0x69 */
typedef struct {
    uint32_t flags; int proto; int addrFamily; int addrSize; unsigned char* addr; char* pstkname; char* sourceModule;
} EVT_ChangeServerAddr;                                                /* tag 0x6C */
typedef struct {
    int type; char* name;
    union { int integer; int boolean; char* utf8Str; struct { int size; unsigned char* data; } binary; } value;
} EVT_ChangeConfigParm;                                                /* tag 0x6D */
typedef struct {
    uint32_t logTime; char* moduleName; char* messageLevel; char* messageEvent; char* messageCode; char* messageDesc;
    char* statusDoc;
} EVT_StatusLogInfo;                                                   /* tag 0x6F */
typedef struct { int type; int length; unsigned char* data; } DB_netAddress;
typedef struct { int size; unsigned char* data; } DB_binary;
typedef struct { int count; EVT_TimeStamp* timeStamps; } DB_timeStampVector;
typedef struct {
    int type; /* 1 integer, 2 text, 3 binary, 4 integer, 5 network address, 6 time stamp, 7 time-stamp vector */
    union {
        int integer; char* utf8Str; EVT_TimeStamp timeStamp; DB_netAddress netAddress; DB_binary binary;
        DB_timeStampVector timeStampVector;
    } value;
} DB_Parameter;
typedef struct {
    uint32_t dsTime; uint32_t milliseconds; char* perpetratorDN; char* formatString; int verb; int paramCount;
    DB_Parameter* parameters;
} EVT_DebugInfo;                                                       /* tag 0x70 */

/* Sends the monitor request for eventCount events; *msgID receives its message ID. 89 without events. */
int ldap_monitor_events(LDAP* ld, int eventCount, EVT_EventSpecifier* events, int* msgID);
int ldap_monitor_events_filtered(LDAP* ld, int eventCount, EVT_FilteredEventSpecifier* events, int* msgID);
/* Reads the monitor response: the result code and message, and the refused events (a malloc'd array freed
 * with dirext_memfree). 84 when the response OID is not the monitor response's. */
int ldap_parse_monitor_events_response(LDAP* ld, LDAPMessage* eventMessage, int* resultCode, char** errorMsg,
                                       int* badEventCount, EVT_EventSpecifier** badEvents, int freeIt);
/* Reads one event: its type and result, and (when eventData is given) its record, or none for a kind
 * without one. 84 when the OID is not the event response's or the data cannot be read. */
int ldap_parse_ds_event(LDAP* ld, LDAPMessage* eventMessage, int* eventType, int* eventResult, void** eventData,
                        int freeIt);
/* Frees an event record with everything it owns; null does nothing. */
void ldap_event_free(void* eventData);

#ifdef __cplusplus
}
#endif

#endif /* QP_SERVER_DIREXT_EVENTS_H */
