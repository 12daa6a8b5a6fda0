// Agent and host objects: an agent's configuration as the directory holds it. The agent object sits under
// a server object, the server in the system container, which names the default policy, the scope profile,
// the LDAP profile and the hosts; an archive agent also has a file-module object below it. This module
// reads all of them into an agent record and offers the small helpers the agent program uses on them:
// tagged-value lists, address lists and the check of the default user's name form.
//
// Results are 16-bit codes, 0 = success; directory and field-array codes pass through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/base/fields.h"
#include "server/base/types.h"
#include "server/directory/directory.h"

inline constexpr RESULT QP_ERR_AGENT_ARGUMENT = 0xB001;      // a required argument is null
inline constexpr RESULT QP_ERR_AGENT_BACKEND = 0xB002;       // back-end type other than 1 or 2
inline constexpr RESULT QP_ERR_AGENT_NOT_FOUND = 0xB003;     // the agent object was not found
inline constexpr RESULT QP_ERR_AGENT_USER_REFUSED = 0xB004;  // the directory refused the default user
inline constexpr RESULT QP_ERR_AGENT_NAME_FORM = 0xB005;     // the user name holds "." or a backslash
inline constexpr RESULT QP_ERR_AGENT_EMPTY_LOGIN = 0xB006;   // empty user or password
inline constexpr RESULT QP_ERR_AGENT_LOGIN_FAILED = 0xB007;  // the default user's authentication failed
inline constexpr RESULT QP_ERR_AGENT_NOT_WRITABLE = 0xB008;  // no vqpVersion, or the agent object is read-only
inline constexpr RESULT QP_ERR_AGENT_NOT_ONE = 0xA70A;       // not exactly one agent object under the server

// The words of an agent record: DNs are field-allocator texts, attributes field arrays; the record owns
// them all. Attributes an object lacks are "F_BLANK" placeholders (not in the file module's array).
enum AgentWord : int {
    AGENT_DN = 0,
    AGENT_CLASS = 1,
    AGENT_ATTRIBUTES = 2,
    AGENT_SERVER_DN = 3,
    AGENT_SERVER = 4,
    AGENT_CONTAINER_DN = 5,
    AGENT_CONTAINER = 6,
    AGENT_POLICY_DN = 7,
    AGENT_POLICY = 8,
    AGENT_LDAP_PROFILE_DN = 9,
    AGENT_LDAP_PROFILE = 10,
    AGENT_SCOPE_PROFILE_DN = 11,
    AGENT_SCOPE_PROFILE = 12,
    AGENT_MODULE_DN = 13,
    AGENT_MODULE = 14,
    AGENT_HOSTS = 15,  // QP_A_FA_HOST_FIELDS members, in vqpHostList order
    AGENT_WORDS = 16,
};

// An agent record as it lies in its memory-manager block (pointer-sized words).
struct AgentRecord {
    uintptr_t words[AGENT_WORDS];
    const char* Text(AgentWord word) const { return reinterpret_cast<const char*>(words[word]); }
    FIELD* Fields(AgentWord word) const { return reinterpret_cast<FIELD*>(words[word]); }
};

// A new zero-filled agent record block into *handle. KTRMM_ERR_MEMORY when no block can be had.
RESULT AgentAllocate(MM_VOID* handle);
// Frees every text and array of the record and the block, and clears *handle (which stays when the block
// cannot be freed). A null handle does nothing.
RESULT AgentFree(MM_VOID* handle);
// Reads the agent object (by `agentDn`, else the one object of `className` directly under `serverDn`),
// its server, system container, default policy, LDAP and scope profiles, hosts and (archive agent) file
// module into `record` (words 2-15 replaced). The agent's vqpVersion is written back to prove the
// directory user may change the agent object. 0xB001 null connection, class or record, or both DNs null.
RESULT AgentReadObjects(DirConnection* conn, const char* agentDn, const char* serverDn, const char* className,
                        AgentRecord* record);
// The attributes of table `table` that the entry `dn` holds into *out. 0xA701 for null arguments.
RESULT AgentReadEntry(DirConnection* conn, const char* dn, uint16_t table, FIELD** out);
// A text field per "tag:value" value of `attribute` in `fields` into *out (values with no value after the
// first ":" or no tag before it are skipped; *out stays null when none is left). 0xB001 null arguments.
RESULT AgentSplitTaggedValues(const char* attribute, FIELD* fields, FIELD** out);
RESULT AgentSplitTaggedValues2(const char* attribute, FIELD* fields, FIELD** out);
// One F_SZ_SERVER_ADDRESS field per blank- or tab-separated word, its position in the flags byte; no
// array for an empty or null text.
RESULT AgentParseAddressList(const char* text, FIELD** out);
// False when `type` is 1 or 2 and the name holds "." or a backslash (such back-ends take a DN).
bool AgentUserNameIsTyped(uint16_t type, const char* name);

// ---- Opening the agent (agent_open.cpp, agent_archive_info.cpp) -----------------------------------------

struct QP_Engine;

// Reads the agent's objects once at start-up through a pool of its own (one connection, no monitor) made
// for back-end `type` (1 direct access, 2 LDAP) from `user`, `password`, the address text (LDAP: a
// blank-separated list of servers, each with `port`; direct access: the first word), SSL with `keyFile`
// and the extra `settings`. The agent is `agentDn`, or without it the one object of `className` under
// the server that the directory server's own entry names in vqpServerDN. On success the engine record
// takes the default directory settings, login contexts, host entries, default policy, archive settings
// and the loaded back-end library; on failure it keeps what it had. *record is allocated even when a later
// step fails: the caller frees it with AgentFree. 0xB001-0xB008 (see above), 0xA70A, directory codes.
RESULT AgentOpen(QP_Engine* engine, const char* className, const char* agentDn, const char* user,
                 const char* password, const char* address, uint16_t port, uint16_t type, int useSsl,
                 const char* keyFile, FIELD* settings, MM_VOID* record);
// AgentOpen without agent DN, port, SSL and settings, for the direct-access back-end.
RESULT AgentOpenDefault(QP_Engine* engine, const char* className, const char* user, const char* password,
                        const char* address, MM_VOID* record);
// Sets the engine's archive rights (the system container's vqpArchiveACL, moved out of the record) and,
// for a messaging agent whose system names an archive master, the archive agent's address, its DN and its
// client/server and MTP ports. Directory codes of the reads pass through.
RESULT AgentReadArchiveInfo(DirConnection* conn, const char* className, AgentRecord* record, QP_Engine* engine);
// The addresses of the messaging agents anywhere below the system container `systemDn`: each agent's
// vqpIPAddress values, else its server's, as the directory holds them (host names stay names), each once;
// empty when there are none. 0xB001 for null arguments; directory codes pass through.
RESULT AgentReadMessagingAddresses(DirConnection* conn, const char* systemDn, std::vector<std::string>* addresses);
// A connection on a new pool (no monitor) made from the engine's default server type and settings; the
// pool lives until AgentCloseConnection. 0xB001 for null arguments.
RESULT AgentOpenConnection(QP_Engine* engine, DirConnection** conn);
// Releases the connection and destroys its pool; clears *conn. Nothing for a null connection.
RESULT AgentCloseConnection(DirConnection** conn);
