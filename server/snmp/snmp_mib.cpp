// MIB table positions and values.
#include "server/snmp/snmp_mib.h"

#include <algorithm>

#include "server/snmp/snmp_log.h"

namespace {

// Translates between SNMP object names and table cells, and reads the cells from the agent
// registry. GetMibInfo parses a name and getObjectOID builds one; GetNextMibInfo joins the two
// with the registry's index order to find the row that follows a name, and GetMibValue fetches the
// value of a known cell. All of them rely on SnmpColumnType, where 0 means that the table has no
// such column. The module keeps no state of its own.
constexpr uint8_t I = SNMP_TYPE_INTEGER, S = SNMP_TYPE_OCTET_STRING, C = SNMP_TYPE_COUNTER32,
                  G = SNMP_TYPE_GAUGE32, T = SNMP_TYPE_TIMETICKS;
// Column types from column 1.
constexpr uint8_t kMaTypes[22] = {I, S, T, I, I, I, I, S, S, S, I, C, G, I, G, G, C, G, I, G, G, G};
constexpr uint8_t kAaTypes[17] = {I, S, T, I, I, I, I, S, S, S, I, C, G, C, G, I, G};

const SnmpOid* TableOid(int table)
{
    return table == SNMP_AGENT_QPMA ? gbl_OID_Qpma_Exact : gbl_OID_Qpaa_Exact;
}

int Columns(int table)
{
    const SnmpAgentKind* kind = SnmpAgentKindOf(uint16_t(table));
    return kind ? int(kind->columns) : 0;
}

// The table number from arcs 9 and 10, or 0.
int TableOf(const SnmpOid* oid)
{
    // Reads oid[8] and oid[9], so the name needs at least 10 arcs; GetMibInfo checks that first.
    if (oid[8] != 15) return 0;
    return oid[9] == SNMP_AGENT_QPMA || oid[9] == SNMP_AGENT_QPAA ? int(oid[9]) : 0;
}

int32_t IndexArc(SnmpOid arc)
{
    // Arcs are wider than the index. Clamping keeps a huge arc from turning into a negative or
    // small index, so a walk still sees it as lying at the end of the rows.
    return arc > SnmpOid(INT32_MAX) ? INT32_MAX : int32_t(arc);
}

}  // namespace

uint8_t SnmpColumnType(int table, int column)
{
    // The limit is the kind's column count from SnmpAgentKindOf, not the size of the type arrays,
    // so the count and the arrays must change together.
    if (column < 1 || column > Columns(table)) return 0;
    return table == SNMP_AGENT_QPMA ? kMaTypes[column - 1] : kAaTypes[column - 1];
}

int GetMibInfo(const SnmpOid* oid, size_t length, SnmpMibPosition* at)
{
    *at = SnmpMibPosition{};
    // The table number is the tenth arc, so 10 arcs are enough to name a table.
    if (length <= 9) {
        UpdateLog(3, "HBQSNMP: Length is too short!\n");
        return SNMP_MIB_TOO_SHORT;
    }
    at->table = TableOf(oid);
    if (at->table == 0) {
        at->table = -1;
        UpdateLog(3, "HBQSNMP: Unknown Agent type!\n");
        return SNMP_MIB_NO_SUCH;
    }
    // With 10 to 13 arcs the name stops short of a column; column stays -1, which GetNextMibInfo
    // takes as a place before the first column.
    if (length <= 13) return SNMP_MIB_OK;
    // The cap keeps the conversion to int in range, and 1000 is still beyond the last column of
    // both tables, so the type comes out as 0.
    at->column = oid[13] > 1000 ? 1000 : int(oid[13]);
    at->index = length > 14 ? IndexArc(oid[14]) : 0;
    at->type = SnmpColumnType(at->table, at->column);
    return SNMP_MIB_OK;
}

int getObjectOID(int table, int column, int32_t index, SnmpOid* out, size_t* length)
{
    if (*length < SNMP_COLUMN_OID_LENGTH) {
        UpdateLog(3, "HBQSNMP: Buffer smaller than array length\n");
        return SNMP_MIB_TOO_SHORT;
    }
    // On entry *length is the room in out, on success the arcs written. An index of 0 or less asks
    // for the column's name alone, which needs one arc less.
    if (index > 0 && *length < SNMP_VALUE_OID_LENGTH) {
        UpdateLog(3, "HBQSNMP: Buffer smaller than max length\n");
        return SNMP_MIB_TOO_SHORT;
    }
    if (SnmpColumnType(table, column) == 0) return SNMP_MIB_NO_SUCH;
    const SnmpOid* base = TableOid(table);
    std::copy(base, base + SNMP_TABLE_OID_LENGTH, out);
    // Table 1, column 3, index 7 gives 1.3.6.1.4.1.32473.1.15.1.1.1.1.3.7, 15 arcs.
    out[10] = out[11] = out[12] = 1;
    out[13] = SnmpOid(column);
    *length = SNMP_COLUMN_OID_LENGTH;
    if (index > 0) {
        out[14] = SnmpOid(index);
        *length = SNMP_VALUE_OID_LENGTH;
    }
    return SNMP_MIB_OK;
}

int GetNextMibInfo(const SnmpAgentRegistry& registry, int startTable, const SnmpOid* oid, size_t length,
                   SnmpOid* out, size_t* outLength, SnmpMibPosition* at)
{
    *at = SnmpMibPosition{};
    int table = startTable, column = -1;
    int32_t index = 0;
    const SnmpOid* first = TableOid(startTable);
    if (std::lexicographical_compare(oid, oid + length, first, first + SNMP_TABLE_OID_LENGTH)) {
        // Before the table: its start.
    } else {
        const int rc = GetMibInfo(oid, length, at);
        if (rc != SNMP_MIB_OK) return rc;
        table = at->table;
        column = at->column;
        index = at->index;
    }
    // Each continue moves on to the archive table, and running out of rows there returns, so the
    // loop takes at most two rounds.
    for (;;) {
        int32_t next = 0;
        if (column < 1) {
            column = 1;
            next = registry.FirstIndex(uint16_t(table));
        } else if (column <= Columns(table)) {
            next = registry.GetNextMibIndex(uint16_t(table), index);
            // An index that is not larger means the search has wrapped to the smallest one. With
            // agents 3 and 8, column 4 index 3 leads to column 4 index 8, and that leads to column
            // 5 index 3. Equality covers a table with a single agent.
            if (next != 0 && index >= next) {
                ++column;  // this column's rows are done; the next column starts at the smallest index
            }
        }
        // Reached with an empty table, a column number beyond the table, or a step past its last
        // column.
        if (next == 0 || column > Columns(table)) {
            if (table == SNMP_AGENT_QPAA) return SNMP_MIB_NO_SUCH;
            table = SNMP_AGENT_QPAA;  // on to the archive agents' first column
            column = -1;
            index = 0;
            continue;
        }
        // getObjectOID overwrites *outLength with the length it wrote, so the room is kept for a
        // second try in the next table.
        const size_t room = *outLength;
        if (const int rc = getObjectOID(table, column, next, out, outLength)) return rc;
        // GetMibInfo does not look at arcs 10 to 12: a name ending in 15.1.2.1.1.3.7 parses as
        // column 3, index 7, yet sorts after all rows of table 1.
        if (!std::lexicographical_compare(oid, oid + length, out, out + *outLength)) {
            // A name past every row of this table (odd arcs between the table and the column): a walk
            // must move forward, so it goes on with the next table.
            if (table == SNMP_AGENT_QPAA) return SNMP_MIB_NO_SUCH;
            table = SNMP_AGENT_QPAA;
            column = -1;
            index = 0;
            *outLength = room;
            continue;
        }
        at->table = table;
        at->column = column;
        at->index = next;
        at->type = SnmpColumnType(table, column);
        return SNMP_MIB_OK;
    }
}

int GetMibValue(const SnmpAgentRegistry& registry, bool pollingActive, int table, int32_t index, int column,
                SnmpMibValue* value)
{
    if (!pollingActive) return SNMP_MIB_NOT_POLLED;
    // This check also bounds the subscripts at the end of the callback: columns 14 to 22 give 0 to
    // 8, and 14 to 17 give 0 to 3.
    const uint8_t type = SnmpColumnType(table, column);
    if (type == 0) return SNMP_MIB_NO_SUCH;
    const bool found = registry.ReadAgent(uint16_t(table), index, [&](const SnmpAgentRecord& agent) {
        const SnmpAgentValues& v = agent.values;
        value->type = type;
        const bool archive = table == SNMP_AGENT_QPAA;
        switch (column) {
            case 1:
                value->number = uint32_t(agent.index);
                return;
            case 2:
                value->text = v.context;
                return;
            case 3:
                // Seconds become hundredths, so 90 is served as 9000. The 32-bit result wraps
                // after about 497 days, as TimeTicks do.
                value->number = v.uptime * 100u;
                return;
            case 4:
                value->number = v.logLevel;
                return;
            case 5:
                value->number = v.diskLogging;
                return;
            case 6:
                value->number = v.maxLogFileAge;
                return;
            case 7:
                value->number = v.maxLogFileSpace;
                return;
            case 8:
                value->text = v.currentLogFile;
                return;
            case 9:
                value->text = v.os;
                return;
            case 10:
                value->text = v.version;
                return;
            case 11:
                value->number = v.httpPort;
                return;
            case 12:
                value->number = v.archiveQueueCount;
                return;
            case 13:
                value->number = v.archiveQueueSize;
                return;
            default:
                break;
        }
        // From column 14 on the tables differ, and each array lists its fields in column order.
        // Column 17 is csRequests for a messaging agent (subscript 3) but csThreadsBusy for an
        // archive agent. A new column needs its place here and in the type array.
        const uint32_t messaging[] = {v.archiveTransferStatus,   v.dirConnectionsActive,
                                      v.dirConnectionsAvailable, v.csRequests,
                                      v.csRequestsPending,       v.csThreads,
                                      v.csThreadsBusy,           v.memUsed,
                                      v.archiveHeldRecords};
        const uint32_t archiving[] = {v.csRequests, v.csRequestsPending, v.csThreads, v.csThreadsBusy};
        value->number = archive ? archiving[column - 14] : messaging[column - 14];
    });
    return found ? SNMP_MIB_OK : SNMP_MIB_NO_SUCH;
}
