// Directory attribute tables of the messaging engine: the numbered lists of attributes through which every
// system object (agent, server, system container, policy, profiles, host, module, user) is read, and the
// renaming of the person attributes between their direct-access and LDAP names.
//
// Results are 16-bit codes, 0 = success. Attribute lists handed out belong to the caller (FreeFields).
#pragma once

#include <cstdint>

#include "server/base/fields.h"
#include "server/directory/directory.h"

// One attribute of a table: its name and field type (FT_SZ or FT_DN). A null name ends a table.
struct FieldTableEntry {
    const char* name;
    uint8_t type;
};

// Table numbers.
inline constexpr uint16_t TABLE_AGENT = 1;
inline constexpr uint16_t TABLE_SCOPE = 2;
inline constexpr uint16_t TABLE_LDAP_PROFILE = 3;
inline constexpr uint16_t TABLE_USER = 4;
inline constexpr uint16_t TABLE_POLICY = 5;
inline constexpr uint16_t TABLE_SERVER = 6;
inline constexpr uint16_t TABLE_CONTAINER = 7;
inline constexpr uint16_t TABLE_MESSAGING_AGENT = 8;
inline constexpr uint16_t TABLE_ARCHIVE_AGENT = 9;
inline constexpr uint16_t TABLE_OTHER_USER = 10;
inline constexpr uint16_t TABLE_HOST = 11;
inline constexpr uint16_t TABLE_MODULE = 12;

extern const FieldTableEntry AgentFields[];
extern const FieldTableEntry MAFields[];
extern const FieldTableEntry AAFields[];
extern const FieldTableEntry ServerFields[];
extern const FieldTableEntry ContainerFields[];
extern const FieldTableEntry LDAPProfileFields[];
extern const FieldTableEntry ScopeFields[];
extern const FieldTableEntry HostFields[];
extern const FieldTableEntry ModuleFields[];
extern const FieldTableEntry PolicyFields[];
extern const FieldTableEntry UserFields[];
extern const FieldTableEntry OtherUserFields[];

// The attribute list of table `table` (one value-less field per entry, in table order) into *list.
// 0xA701 for a null out-parameter or a number outside 1-12 (*list is then null).
RESULT BuildAttributeList(FIELD** list, uint16_t table);
// The list of table 8 for exactly "vqpMessagingAgent", 9 for exactly "vqpArchiveAgent", else 1.
// 0xA701 for null arguments.
RESULT BuildAgentAttributeList(const char* className, FIELD** list);
// Renames the person attributes (at any depth) to their LDAP names (`toLdap` not 0) or back, when the
// connection's back-end is LDAP; other back-ends keep the names. 0xB101 for a null connection.
RESULT MapAttributeNames(DirConnection* conn, FIELD* array, int toLdap);
// Every field at any depth tagged `oldName` (without regard to case) gets a new copy of `newName`.
RESULT RenameFieldTag(FIELD* array, const char* oldName, const char* newName);
