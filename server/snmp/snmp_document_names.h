// The names in an agent's SNMP status document "/snmp": the element that holds one agent kind's values and
// each value's element. The agents that write the document and the SNMP plug-in that reads it both take
// the names from here, so the two cannot drift; a name is part of the document that peers read.
#pragma once

// The names of one agent kind's document, for the values both kinds carry.
struct SnmpDocumentNames {
    const char* element;     // the values' element
    const char* endElement;  // its end tag as the reader meets it
    const char* index;       // read and passed over; no agent writes it
    const char* context;
    const char* uptime;
    const char* logLevel;
    const char* diskLogging;
    const char* maxLogFileAge;
    const char* maxLogFileSpace;
    const char* currentLogFile;
    const char* os;
    const char* version;
    const char* httpPort;
    const char* archiveQueueCount;
    const char* archiveQueueSize;
    const char* csRequests;
    const char* csRequestsPending;
    const char* csThreads;
    const char* csThreadsBusy;
};

inline constexpr SnmpDocumentNames kSnmpQpmaNames = {
    .element = "SNMP_QPMA",
    .endElement = "/SNMP_QPMA",
    .index = "qpmaIndex",
    .context = "qpmaContext",
    .uptime = "qpmaUptime",
    .logLevel = "qpmaLogLevel",
    .diskLogging = "qpmaDiskLogging",
    .maxLogFileAge = "qpmaMaxLogFileAge",
    .maxLogFileSpace = "qpmaMaxLogFileSpace",
    .currentLogFile = "qpmaCurrentLogFile",
    .os = "qpmaOS",
    .version = "qpmaVersion",
    .httpPort = "qpmaHTTPPort",
    .archiveQueueCount = "qpmaArchiveQueueCount",
    .archiveQueueSize = "qpmaArchiveQueueSize",
    .csRequests = "qpmaCSRequests",
    .csRequestsPending = "qpmaCSRequestsPending",
    .csThreads = "qpmaCSThreads",
    .csThreadsBusy = "qpmaCSThreadsBusy",
};

inline constexpr SnmpDocumentNames kSnmpQpaaNames = {
    .element = "SNMP_QPAA",
    .endElement = "/SNMP_QPAA",
    .index = "qpaaIndex",
    .context = "qpaaContext",
    .uptime = "qpaaUptime",
    .logLevel = "qpaaLogLevel",
    .diskLogging = "qpaaDiskLogging",
    .maxLogFileAge = "qpaaMaxLogFileAge",
    .maxLogFileSpace = "qpaaMaxLogFileSpace",
    .currentLogFile = "qpaaCurrentLogFile",
    .os = "qpaaOS",
    .version = "qpaaVersion",
    .httpPort = "qpaaHTTPPort",
    .archiveQueueCount = "qpaaArchiveQueueCount",
    .archiveQueueSize = "qpaaArchiveQueueSize",
    .csRequests = "qpaaCSRequests",
    .csRequestsPending = "qpaaCSRequestsPending",
    .csThreads = "qpaaCSThreads",
    .csThreadsBusy = "qpaaCSThreadsBusy",
};

// The messaging agent's own values.
inline constexpr char kSnmpQpmaArchiveTransferStatus[] = "qpmaArchiveTransferStatus";
inline constexpr char kSnmpQpmaDirConnectionsActive[] = "qpmaDirConnectionsActive";
inline constexpr char kSnmpQpmaDirConnectionsAvailable[] = "qpmaDirConnectionsAvailable";
inline constexpr char kSnmpQpmaMemUsed[] = "qpmaMemUsed";
inline constexpr char kSnmpQpmaArchiveHeldRecords[] = "qpmaArchiveHeldRecords";  // records a full disk holds
