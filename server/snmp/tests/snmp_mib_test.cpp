// MIB positions: names to tables, columns and indexes, the walk order over both tables, and values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/snmp/snmp_mib.h"

namespace {

// Checks the MIB functions on dotted text: Oid turns a name into the arc array they take, and
// Dotted turns their output array back for comparison. Tables holds a registry with a gap in its
// messaging indexes, and its Next gives either the following name or "error N". The walk and value
// tests each build their own Tables, so nothing stored in one reaches the other. Lengths work both
// ways: capacity goes in, the number of arcs written comes back.
std::vector<SnmpOid> Oid(const std::string& dotted)
{
    std::vector<SnmpOid> arcs;
    size_t at = 0;
    while (at < dotted.size()) {
        const size_t dot = dotted.find('.', at);
        // After the last dot, dot - at wraps to a huge count, which substr cuts to the end of the
        // text.
        arcs.push_back(std::stoul(dotted.substr(at, dot - at)));
        at = dot == std::string::npos ? dotted.size() : dot + 1;
    }
    return arcs;
}

std::string Dotted(const SnmpOid* oid, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += (i ? "." : "") + std::to_string(oid[i]);
    return text;
}

// Each root has 10 arcs. A column name adds .1.1.1 and the column, making 14, and a row's index
// makes 15; the buffer sizes below rest on this.
constexpr const char* kMa = "1.3.6.1.4.1.32473.1.15.1";
constexpr const char* kAa = "1.3.6.1.4.1.32473.1.15.2";

// Messaging agents with indexes 1 and 3, archive agents 1 and 2.
struct Tables {
    SnmpAgentRegistry registry;
    Tables()
    {
        registry.Register(SNMP_AGENT_QPMA, 8311, 0, "", "");
        registry.Register(SNMP_AGENT_QPMA, 8312, 0, "", "");
        registry.Register(SNMP_AGENT_QPMA, 8313, 0, "", "");
        // Leaves a gap at index 2, so a walk that merely added one to the index would fail.
        registry.RemoveAgent(SNMP_AGENT_QPMA, 8312);
        registry.Register(SNMP_AGENT_QPAA, 8411, 0, "", "");
        registry.Register(SNMP_AGENT_QPAA, 8412, 0, "", "");
    }
    std::string Next(int startTable, const std::string& from, int* rc = nullptr)
    {
        const std::vector<SnmpOid> oid = Oid(from);
        SnmpOid out[SNMP_VALUE_OID_LENGTH];
        size_t length = SNMP_VALUE_OID_LENGTH;
        SnmpMibPosition at;
        const int result = GetNextMibInfo(registry, startTable, oid.data(), oid.size(), out, &length, &at);
        if (rc) *rc = result;
        return result == 0 ? Dotted(out, length) : "error " + std::to_string(result);
    }
};

TEST(SnmpMib, NamesToPositions)
{
    struct Case {
        std::string oid;
        int rc, table, column;
        int32_t index;
        uint8_t type;
    };
    const std::string ma = kMa, aa = kAa;
    // A result of 0 does not prove that the column exists: 23 and 18, one past the last columns 22
    // and 17, are accepted with type 0. A name that stops before the column also gives 0, with
    // column -1.
    const Case cases[] = {
        {ma + ".1.1.1.3.1", 0, 1, 3, 1, SNMP_TYPE_TIMETICKS},
        {aa + ".1.1.1.10.2", 0, 2, 10, 2, SNMP_TYPE_OCTET_STRING},
        {ma + ".1.1.1.12", 0, 1, 12, 0, SNMP_TYPE_COUNTER32},
        {ma + ".1.1.1.22.1", 0, 1, 22, 1, SNMP_TYPE_GAUGE32},
        {ma + ".1.1.1.23.1", 0, 1, 23, 1, 0},
        {aa + ".1.1.1.18.1", 0, 2, 18, 1, 0},
        {ma + ".1.1", 0, 1, -1, 0, 0},
        {"1.3.6.1.4.1.32473.1.15", 1, -1, -1, 0, 0},
        {"1.3.6.1.4.1.32473.1.15.3.1.1.1.1.1", 2, -1, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        const std::vector<SnmpOid> oid = Oid(c.oid);
        SnmpMibPosition at;
        EXPECT_EQ(GetMibInfo(oid.data(), oid.size(), &at), c.rc);
        EXPECT_EQ(at.table, c.table);
        EXPECT_EQ(at.column, c.column);
        EXPECT_EQ(at.index, c.index);
        EXPECT_EQ(at.type, c.type);
    }
    SnmpOid out[15];
    // 13 places are too few even for a column name. 14 hold a column name but no row, so index 3
    // fails while index 0, which leaves the index arc off, fits.
    size_t length = 13;
    EXPECT_EQ(getObjectOID(1, 1, 0, out, &length), 1);
    length = 14;
    EXPECT_EQ(getObjectOID(1, 1, 3, out, &length), 1);
    EXPECT_EQ(getObjectOID(1, 1, 0, out, &length), 0);
    EXPECT_EQ(Dotted(out, length), ma + ".1.1.1.1");
    length = 15;
    EXPECT_EQ(getObjectOID(2, 18, 1, out, &length), 2);
    EXPECT_EQ(getObjectOID(2, 17, 9, out, &length), 0);
    EXPECT_EQ(Dotted(out, length), aa + ".1.1.1.17.9");
}

TEST(SnmpMib, WalkOrderCoversBothTables)
{
    Tables t;
    const std::string ma = kMa, aa = kAa;
    struct Case {
        int startTable;
        std::string from, next;
    };
    // Rows are walked column by column: after index 1 of column 4 comes index 3 of the same
    // column, then index 1 of column 5. A name without an index leads to the first row of its
    // column.
    const Case cases[] = {
        {1, "1.3.6.1.4.1.32473.1.15", ma + ".1.1.1.1.1"},
        {1, ma, ma + ".1.1.1.1.1"},
        {1, ma + ".1.1.1.4.1", ma + ".1.1.1.4.3"},
        {1, ma + ".1.1.1.4.3", ma + ".1.1.1.5.1"},
        {1, ma + ".1.1.1.4", ma + ".1.1.1.4.1"},
        {1, ma + ".1.1.1.21.3", ma + ".1.1.1.22.1"},
        {1, ma + ".1.1.1.22.3", aa + ".1.1.1.1.1"},  // on to the smallest archive agent
        {2, aa, aa + ".1.1.1.1.1"},
        {2, aa + ".1.1.1.1.2", aa + ".1.1.1.2.1"},
        {2, aa + ".1.1.1.17.2", "error 2"},  // the end of the tables
        {2, aa + ".1.1.1.17.1", aa + ".1.1.1.17.2"},
        {1, ma + ".2", aa + ".1.1.1.1.1"},  // past the rows: forward, never back
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.Next(c.startTable, c.from), c.next) << c.from;

    // A whole walk visits every column of every row once, in order, and ends.
    std::string at = "1.3.6.1.4.1.32473.1.15";
    std::vector<std::string> seen;
    int rc = 0;
    // The limit exceeds the 78 expected steps, so a walk going in circles stops with rc still 0
    // and fails the check for 2 below.
    for (int guard = 0; guard < 200; ++guard) {
        const std::string next = t.Next(at.rfind(aa, 0) == 0 ? 2 : 1, at, &rc);
        if (rc != 0) break;
        seen.push_back(next);
        at = next;
    }
    EXPECT_EQ(rc, 2);
    // 22 columns by 2 messaging agents fill positions 0 to 43, so the first archive name is
    // seen[44]; 17 by 2 more make 78.
    ASSERT_EQ(seen.size(), 22u * 2 + 17u * 2);
    EXPECT_EQ(seen[1], ma + ".1.1.1.1.3");
    EXPECT_EQ(seen[44], aa + ".1.1.1.1.1");
    EXPECT_EQ(seen.back(), aa + ".1.1.1.17.2");

    // Without messaging agents the walk starts with the archive agents; with none at all it ends.
    SnmpAgentRegistry archiveOnly;
    archiveOnly.Register(SNMP_AGENT_QPAA, 1, 0, "", "");
    const std::vector<SnmpOid> start = Oid(ma);
    SnmpOid out[15];
    size_t length = 15;
    SnmpMibPosition pos;
    EXPECT_EQ(GetNextMibInfo(archiveOnly, 1, start.data(), start.size(), out, &length, &pos), 0);
    EXPECT_EQ(Dotted(out, length), aa + ".1.1.1.1.1");
    SnmpAgentRegistry empty;
    length = 15;
    EXPECT_EQ(GetNextMibInfo(empty, 1, start.data(), start.size(), out, &length, &pos), 2);
}

TEST(SnmpMib, Values)
{
    Tables t;
    SnmpPollTarget target = t.registry.PollTargets().back();  // messaging agent 1
    SnmpPollResult result;
    // A result not marked good would count as a failed poll and drop this agent, which has had no
    // good poll yet.
    result.good = true;
    result.values.uptime = 3600;
    result.values.version = "1.0.5";
    result.values.archiveHeldRecords = 4;
    t.registry.StorePollResult(target, result, nullptr);
    struct Case {
        bool polled;
        int table;
        int32_t index;
        int column, rc;
        uint8_t type;
        uint32_t number;
        const char* text;
    };
    // Uptime is stored in seconds and given in hundredths, so 3600 becomes 360000. An agent
    // without a stored poll gives 0 with the column's type, not an error. The last case asks for
    // the same value as the first: without a polling pass, even a stored uptime is withheld.
    const Case cases[] = {
        {true, 1, 1, 3, 0, SNMP_TYPE_TIMETICKS, 360000, ""},
        {true, 1, 1, 10, 0, SNMP_TYPE_OCTET_STRING, 0, "1.0.5"},
        {true, 1, 3, 1, 0, SNMP_TYPE_INTEGER, 3, ""},
        {true, 1, 0, 1, 0, SNMP_TYPE_INTEGER, 3, ""},  // the most recent registration
        {true, 2, 2, 17, 0, SNMP_TYPE_GAUGE32, 0, ""},
        {true, 1, 2, 1, 2, 0, 0, ""},   // no such agent
        {true, 1, 1, 22, 0, SNMP_TYPE_GAUGE32, 4, ""},  // the records held in memory
        {true, 1, 1, 23, 2, 0, 0, ""},  // no such column
        {true, 2, 2, 18, 2, 0, 0, ""},
        {false, 1, 1, 3, 3, 0, 0, ""},  // no polling pass yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.table) + "." + std::to_string(c.column) + "." +
                     std::to_string(c.index));
        SnmpMibValue value;
        EXPECT_EQ(GetMibValue(t.registry, c.polled, c.table, c.index, c.column, &value), c.rc);
        EXPECT_EQ(value.type, c.type);
        EXPECT_EQ(value.number, c.number);
        EXPECT_EQ(value.text, c.text);
    }
}

}  // namespace
