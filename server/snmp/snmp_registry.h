// The plug-in's registry of the agents on this host: one record per registered agent (its kind and web
// port), with its row index in its kind's MIB table and the values last read from its status document.
// Agents add and remove themselves through the registration server; the poller refreshes the values and
// drops agents that stop answering; the MIB handler reads them.
//
// Threads: every member may be called from any thread; one lock guards the list. Nothing waits on the
// network while holding it: the poller copies its targets out (PollTargets) and stores results back.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

// The agent kinds the plug-in serves, each with its own MIB table.
inline constexpr uint16_t SNMP_AGENT_QPMA = 1;  // messaging agent
inline constexpr uint16_t SNMP_AGENT_QPAA = 2;  // archive agent

struct SnmpAgentKind {
    uint16_t type;          // SNMP_AGENT_*: also the table's number
    const char* agentType;  // the registration's "agenttype" value
    const char* shortName;  // in log lines
    uint32_t columns;       // columns of its MIB table
};
inline constexpr SnmpAgentKind kSnmpAgentKinds[] = {
    {SNMP_AGENT_QPMA, "AGENT_QPMA", "QPMA", 22},
    {SNMP_AGENT_QPAA, "AGENT_QPAA", "QPAA", 17},
};
// The kind of a type or of an exact "agenttype" text; null when unknown.
const SnmpAgentKind* SnmpAgentKindOf(uint16_t type);
const SnmpAgentKind* SnmpAgentKindNamed(const char* agentType);

// Longest texts kept of the polled values (longer ones are cut).
inline constexpr size_t SNMP_CONTEXT_MAX = 255;
inline constexpr size_t SNMP_LOG_FILE_MAX = 255;
inline constexpr size_t SNMP_VERSION_MAX = 67;
inline constexpr size_t SNMP_OS_MAX = 99;
inline constexpr uint32_t SNMP_POLL_EXPIRY_SECONDS = 60;  // an agent without a good poll this long is dropped

// Values read from an agent's status document; the archive agent has no archive transfer status,
// directory connections, memory in use or held records.
struct SnmpAgentValues {
    std::string context;
    uint32_t uptime = 0;  // seconds
    uint32_t logLevel = 0;
    uint32_t diskLogging = 0;
    uint32_t maxLogFileAge = 0;
    uint32_t maxLogFileSpace = 0;
    std::string currentLogFile;
    std::string os;
    std::string version;
    uint16_t httpPort = 0;
    uint32_t archiveQueueCount = 0;
    uint32_t archiveQueueSize = 0;
    uint32_t archiveTransferStatus = 0;
    uint32_t dirConnectionsActive = 0;
    uint32_t dirConnectionsAvailable = 0;
    uint32_t csRequests = 0;
    uint32_t csRequestsPending = 0;
    uint32_t csThreads = 0;
    uint32_t csThreadsBusy = 0;
    uint32_t memUsed = 0;
    uint32_t archiveHeldRecords = 0;  // conversation records the queue folder did not take yet
};

struct SnmpAgentRecord {
    uint64_t serial = 0;  // identifies the record across polls (indexes are per kind)
    std::string host = "127.0.0.1";
    uint16_t port = 0;          // web port registered (0: the document's HTTP port)
    uint32_t ssl = 0;           // poll over SSL
    uint16_t redirectPort = 0;  // port of the last redirect's Location
    int32_t index = 0;          // row index in its kind's table, from 1, never reused
    uint16_t type = 0;
    uint32_t lastGoodPoll = 0;  // seconds since 1970 of the last valid document, 0 before
    std::string user;           // web console credentials, both empty when none
    std::string password;
    SnmpAgentValues values;
};

// What one poll needs of a record, copied out under the lock.
struct SnmpPollTarget {
    uint64_t serial = 0;
    uint16_t type = 0;
    std::string host;
    uint16_t port = 0;
    uint32_t ssl = 0;
    uint16_t redirectPort = 0;
    std::string user;
    std::string password;
    SnmpAgentValues values;  // as last stored; a poll starts from them
};

// What one poll learned: the target's values with those read over them (also those read before a
// failure), whether the document was valid, and the transport facts the record keeps.
struct SnmpPollResult {
    bool good = false;
    SnmpAgentValues values;
    uint32_t ssl = 0;
    uint16_t redirectPort = 0;
};

class SnmpAgentRegistry {
  public:
    using Clock = std::function<uint32_t()>;  // seconds since 1970
    explicit SnmpAgentRegistry(Clock clock = [] { return uint32_t(std::time(nullptr)); });

    // Registers an agent; an agent of the same type and port already registered is refreshed (its
    // SSL flag and credentials replaced) and keeps its index. Returns the agent's index; 0 for an
    // unknown type. *added (when given) tells whether a new row was made.
    int32_t Register(uint16_t type, uint16_t port, uint32_t ssl, const std::string& user,
                     const std::string& password, bool* added = nullptr);
    // Removes the most recent agent of that type and port; its index, or 0 when none matched.
    int32_t RemoveAgent(uint16_t type, uint16_t port);
    // Among the indexes of a type: the smallest above `index`, else the smallest (wrap-around); 0 when
    // the type has none.
    int32_t GetNextMibIndex(uint16_t type, int32_t index) const;
    // The smallest index of a type, 0 when none.
    int32_t FirstIndex(uint16_t type) const;

    // Calls `read` with the record of that type and index (index 0: the most recent registration of the
    // type) while holding the lock; false (read not called) when there is none. `read` must not block.
    bool ReadAgent(uint16_t type, int32_t index,
                   const std::function<void(const SnmpAgentRecord&)>& read) const;

    // The records to poll, most recent first.
    std::vector<SnmpPollTarget> PollTargets() const;
    // Stores one poll's result into the record it came from (when still registered). A failed poll of an
    // agent whose last good poll is over 60 s old (or never happened) removes it; then its kind and index
    // are returned through `removed` (when given) and the result is true.
    bool StorePollResult(const SnmpPollTarget& target, const SnmpPollResult& result,
                         SnmpAgentRecord* removed);

    size_t size() const;
    void Clear();

  private:
    mutable std::mutex lock_;
    std::list<SnmpAgentRecord> agents_;  // most recent registration first
    int32_t lastIndex_[3] = {};          // per type, only grows
    uint64_t lastSerial_ = 0;
    Clock clock_;
};
