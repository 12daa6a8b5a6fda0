// The two MIB tables the plug-in serves, read-only, under 1.3.6.1.4.1.32473.1.15: table 1 the messaging
// agents (22 columns), table 2 the archive agents (17 columns). A value's name is the table's OID, then
// 1.1.1, the column and the agent's index (14 arcs without the index name a column). This module maps
// names to positions and back and reads values from the registry; it does not depend on the daemon.
//
// Threads: any; the registry has its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/snmp/snmp_registry.h"

using SnmpOid = unsigned long;  // the daemon library's arc type on this platform

inline constexpr size_t SNMP_TABLE_OID_LENGTH = 10;
inline constexpr size_t SNMP_COLUMN_OID_LENGTH = 14;
inline constexpr size_t SNMP_VALUE_OID_LENGTH = 15;
inline constexpr SnmpOid gbl_OID_Qpma_Exact[SNMP_TABLE_OID_LENGTH] = {1, 3, 6, 1, 4, 1, 32473, 1, 15, 1};
inline constexpr SnmpOid gbl_OID_Qpaa_Exact[SNMP_TABLE_OID_LENGTH] = {1, 3, 6, 1, 4, 1, 32473, 1, 15, 2};

// Value types (the daemon's codes).
inline constexpr uint8_t SNMP_TYPE_INTEGER = 2;
inline constexpr uint8_t SNMP_TYPE_OCTET_STRING = 4;
inline constexpr uint8_t SNMP_TYPE_COUNTER32 = 65;
inline constexpr uint8_t SNMP_TYPE_GAUGE32 = 66;
inline constexpr uint8_t SNMP_TYPE_TIMETICKS = 67;

// Results of the mapping and reading routines.
inline constexpr int SNMP_MIB_OK = 0;
inline constexpr int SNMP_MIB_TOO_SHORT = 1;   // OID too short, or an output buffer too small
inline constexpr int SNMP_MIB_NO_SUCH = 2;     // not one of the tables, no such agent or column, walk's end
inline constexpr int SNMP_MIB_NOT_POLLED = 3;  // no good polling pass yet

struct SnmpMibPosition {
    int table = -1;
    int column = -1;  // -1: the OID names no column
    uint8_t type = 0;
    int32_t index = 0;
};

struct SnmpMibValue {
    uint8_t type = 0;
    uint32_t number = 0;  // INTEGER, Counter32, Gauge32, TimeTicks
    std::string text;     // OCTET STRING
};

// The type of a column of a table; 0 outside the table.
uint8_t SnmpColumnType(int table, int column);
// The position an OID names: 0, 1 (10 arcs or fewer) or 2 (not one of the tables).
int GetMibInfo(const SnmpOid* oid, size_t length, SnmpMibPosition* at);
// The OID of a table's column (index 0) or value into `out` of *length arcs; *length becomes 14 or 15.
// 0, 1 (buffer too short) or 2 (column outside the table).
int getObjectOID(int table, int column, int32_t index, SnmpOid* out, size_t* length);
// The next value's position after `oid` in a walk of all rows of a column, then the next column, the
// messaging-agent table before the archive-agent table; an OID before table `startTable` (or short of a
// column) starts at its first column and smallest index. Tables without agents are passed over. Fills
// `out` (*outLength arcs; becomes 15). 0; 1 or 2 as GetMibInfo; 2 also at the end of the tables.
int GetNextMibInfo(const SnmpAgentRegistry& registry, int startTable, const SnmpOid* oid, size_t length,
                   SnmpOid* out, size_t* outLength, SnmpMibPosition* at);
// One value: 0; 2 for no such agent (index 0: the most recent registration) or column; 3 before a good
// polling pass. Uptime is served in hundredths of a second.
int GetMibValue(const SnmpAgentRegistry& registry, bool pollingActive, int table, int32_t index, int column,
                SnmpMibValue* value);
