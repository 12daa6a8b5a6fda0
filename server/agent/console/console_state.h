// What the web console and the SNMP status document read of the running agent. The agent hands the
// console one object of this interface; every getter returns a copy taken under the owner's lock (or a
// single word), so page handlers on several HTTP threads may call them at once.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "server/base/types.h"

// Settings shown on the configuration page and used to start the console.
struct ConsoleSettings {
    std::string displayName = "Varden Quillpost Messaging Agent";
    std::string xmlAgentName = "Varden Quillpost Messaging Agent";  // the AGENT element of XML pages
    std::string pageWidth = "100%";                                  // of every page's tables
    std::string nameText;  // the agent's own name, shown after the display name when set
    std::string objectDn;
    std::string parentDn;
    std::string description;
    std::string version = "1.0.5 ";
    std::string address;  // IP/DNS address
    bool bindToAddress = false;
    uint16_t port = 0;  // client/server port
    std::string workPath;
    bool useSsl = false;
    std::string sslCertificatePath;
    std::string sslCertificateFile;
    std::string sslKeyFile;
    bool useSnmp = false;
    uint16_t webPort = 0;
    bool webSsl = false;
    MM_VOID sslKernel = nullptr;  // the agent's SSL kernel, when it has one (not owned)
    std::string credentials;      // stored console credentials: text-cipher form (key 0) of "user:password"
    std::string languageCode = "en";
};

// Statistics counters of the agent.
struct ConsoleCounters {
    uint64_t currentUsers = 0;
    uint64_t totalUsers = 0;
    uint64_t peakUsers = 0;
    uint64_t csRequests = 0;  // counters 3 and 4 together
    uint64_t queries = 0;
    uint64_t conversations = 0;
    uint64_t messages = 0;
    uint64_t sessionsTransferred = 0;
    uint64_t archivedSessions = 0;  // the archive agent's stored conversations
    uint64_t archiveProblems = 0;   // and those it failed to store
};

// The client/server framework's figures.
struct ConsoleTcpStatus {
    uint32_t physicalConnections = 0;
    uint32_t handlerThreads = 0;
    uint32_t busyThreads = 0;
    uint32_t requestsHandled = 0;
    uint32_t requestsPending = 0;
};

// One handler thread of the client/server framework.
struct ConsoleThread {
    std::string name;
    uint32_t requests = 0;
    int32_t state = 0;             // the framework's state code
    int64_t secondsElapsed = -1;   // -1 when no request is running
};

// One logged-in session.
struct ConsoleSession {
    std::string user;  // display name, a distinguished name already in dotted form
    std::string address;
    std::string loginTime;
    std::string userAgent;
    std::string clientRelease;
};

// The directory pool status last reported by the engine: three in-use counts, two idle counts, the
// unusable count and one more, as the engine reports them.
struct ConsoleDirectoryStatus {
    uint16_t inUse[3] = {};
    uint16_t idle[2] = {};
    uint16_t unusable = 0;
    uint16_t other = 0;
    uint64_t Maximum() const { return uint64_t(inUse[0]) + inUse[1] + inUse[2] + idle[0] + idle[1] + unusable + other; }
    uint64_t Active() const { return uint64_t(inUse[0]) + inUse[1] + inUse[2]; }
    uint64_t Available() const { return uint64_t(idle[0]) + idle[1]; }
};

// Archive queue and the engine's conversation-record memory.
struct ConsoleArchiveStatus {
    uint64_t queueEntries = 0;
    uint64_t queueKilobytes = 0;
    uint64_t maxPerConference = 0;
    uint64_t maxTotal = 0;
    uint64_t currentTotal = 0;  // bytes of conversation records held in memory
    uint64_t heldRecords = 0;   // finished records the queue folder did not take yet (disk full)
};

class ConsoleAgentState {
public:
    virtual ~ConsoleAgentState() = default;
    virtual ConsoleSettings Settings() = 0;
    virtual ConsoleCounters Counters() = 0;
    virtual ConsoleTcpStatus Tcp() = 0;
    virtual std::vector<ConsoleThread> Threads() = 0;
    // At most `count` sessions from `offset`; *more tells whether further sessions follow.
    virtual std::vector<ConsoleSession> Sessions(uint32_t offset, uint32_t count, bool* more) = 0;
    virtual uint32_t CurrentConferences() = 0;
    virtual ConsoleDirectoryStatus Directory() = 0;
    virtual ConsoleArchiveStatus Archive() = 0;
    // When the main loop started (seconds since 1970).
    virtual std::time_t StartTime() = 0;
    // The agent's event log (not owned); null when there is none.
    virtual MM_VOID EventLog() = 0;
    // Called after the console started a new log file, so the agent writes its configuration into it.
    virtual void LogCycled() = 0;
    // Called after the console changed log settings, so the agent reads them back.
    virtual void LogSettingsChanged() = 0;
    virtual std::string OsDescription() = 0;
};
