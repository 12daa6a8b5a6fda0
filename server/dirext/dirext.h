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

/* ---- Administrative extended operations ----
 * Each takes an open session first, sends one synchronous request (OID 2.16.840.1.187253.1.27.100.N) and
 * returns an LDAP result code: the server's, 92 when the response OID is missing or not the member's, 89
 * for a missing required argument (every text argument unless said otherwise), 83 when a request cannot
 * be encoded or a returned value cannot be read, 1 when a value is expected and none came, 90 when memory
 * runs out. Outputs are set only on success; texts handed out are freed with dirext_memfree, the replica
 * list with ldap_value_free. */
typedef enum {
    LDAP_RT_MASTER = 0,
    LDAP_RT_SECONDARY = 1,
    LDAP_RT_READONLY = 2,
    LDAP_RT_SUBREF = 3,
    LDAP_RT_SPARSE_WRITE = 4,
    LDAP_RT_SPARSE_READ = 5,
    LDAP_RT_COUNT = 6
} LDAP_REPLICA_TYPE;

typedef struct {
    int rootID;
    int state;
    int modificationTime;
    int purgeTime;
    int localReplicaID;
    char namingContextDN[771];
    LDAP_REPLICA_TYPE replicaType;
    int flags;
} LDAPReplicaInfo;

int ldap_split_partition(LDAP* ld, const char* dn, int flags);
int ldap_create_naming_context(LDAP* ld, const char* dn, int flags);
int ldap_merge_partitions(LDAP* ld, const char* dn, int flags);
int ldap_merge_naming_contexts(LDAP* ld, const char* dn, int flags);
int ldap_add_replica(LDAP* ld, const char* dn, const char* serverDN, LDAP_REPLICA_TYPE replicaType, int flags);
int ldap_refresh_server(LDAP* ld);
int ldap_remove_replica(LDAP* ld, const char* dn, const char* serverDN, int flags);
int ldap_partition_entry_count(LDAP* ld, const char* dn, unsigned long* count);
int ldap_naming_context_entry_count(LDAP* ld, const char* dn, unsigned long* count);
int ldap_change_replica_type(LDAP* ld, const char* dn, const char* serverName, LDAP_REPLICA_TYPE replicaType,
                             int flags);
int ldap_get_replica_info(LDAP* ld, const char* dn, const char* serverDN, LDAPReplicaInfo* replicaInfo);
int ldap_list_replicas(LDAP* ld, const char* serverDN, char*** replicaList);
/* fromServerDN may be null (sent as "unusedParam"). */
int ldap_receive_all_updates(LDAP* ld, const char* partitionRoot, const char* toServerDN, const char* fromServerDN);
/* origServerDN may be null (sent as an empty text). */
int ldap_send_all_updates(LDAP* ld, const char* partitionRoot, const char* origServerDN);
int ldap_request_partition_sync(LDAP* ld, const char* serverName, const char* partitionRoot, int delay);
int ldap_request_naming_context_sync(LDAP* ld, const char* serverName, const char* partitionRoot, int delay);
int ldap_request_schema_sync(LDAP* ld, const char* partitionDN, int delay);
int ldap_abort_partition_operation(LDAP* ld, const char* dn, int flags);
int ldap_abort_naming_context_operation(LDAP* ld, const char* dn, int flags);
int ldap_get_bind_dn(LDAP* ld, char** identity);
int ldap_get_context_identity_name(LDAP* ld, char** identity);
int ldap_get_effective_privileges(LDAP* ld, const char* dn, const char* trusteeDN, const char* attrName,
                                  int* privileges);
/* filter: for each class "class$attribute$...$" and one more "$", the whole ended by a further "$"
 * (user$cn$sn$$group$member$$$). */
int ldap_set_replication_filter(LDAP* ld, const char* serverDN, const char* filter);
int ldap_get_replication_filter(LDAP* ld, const char* serverDN, char** filter);
int ldap_split_orphan_partition(LDAP* ld, const char* serverDN, const char* contextName);
int ldap_create_orphan_naming_context(LDAP* ld, const char* serverDN, const char* contextName);
int ldap_remove_orphan_partition(LDAP* ld, const char* serverDN, const char* contextName);
int ldap_remove_orphan_naming_context(LDAP* ld, const char* serverDN, const char* contextName);
int wrapper_ldap_trigger_backlink(LDAP* ld);
int wrapper_ldap_trigger_janitor(LDAP* ld);
int wrapper_ldap_trigger_limber(LDAP* ld);
int wrapper_ldap_trigger_skulker(LDAP* ld);
int wrapper_ldap_trigger_schema_sync(LDAP* ld);
int wrapper_ldap_trigger_partition_purge(LDAP* ld);
/* processID 1 backlink, 2 janitor, 3 limber, 4 skulker, 5 schema synchronisation, 6 partition purge;
 * others give 89 without a request. */
int ldap_trigger_back_process(LDAP* ld, int processID);

#ifdef __cplusplus
}
#endif

#include "server/dirext/dirext_events.h"

#endif /* QP_SERVER_DIREXT_H */
