// The status document reader.
#include "server/snmp/snmp_status_document.h"

#include <string>

#include "server/snmp/snmp_document_names.h"

namespace {

// Value element codes (the column served is code - 2017 or code - 2117).
enum : RESULT {
    // Each code must stay at its column plus 2017, because HandleValues subtracts the end code to
    // get the column: kMaContext is 2019, and 2019 - 2017 gives column 2. The names count up by
    // one from the first, so an entry put in the middle would shift the columns below it.
    kMaIndex = 2018,
    kMaContext,
    kMaUptime,
    kMaLogLevel,
    kMaDiskLogging,
    kMaMaxLogFileAge,
    kMaMaxLogFileSpace,
    kMaCurrentLogFile,
    kMaOs,
    kMaVersion,
    kMaHttpPort,
    kMaArchiveQueueCount,
    kMaArchiveQueueSize,
    kMaArchiveTransferStatus,
    kMaDirConnectionsActive,
    kMaDirConnectionsAvailable,
    kMaCsRequests,
    kMaCsRequestsPending,
    kMaCsThreads,
    kMaCsThreadsBusy,
    kMaMemUsed,
    kMaArchiveHeldRecords,
};
enum : RESULT {
    // The first thirteen columns match the messaging agent's, but from column 14 on the two kinds
    // differ: kAaCsRequests is 2131 and so column 14, while kMaCsRequests is 2034 and column 17.
    // Store therefore has to be told the kind.
    kAaIndex = 2118,
    kAaContext,
    kAaUptime,
    kAaLogLevel,
    kAaDiskLogging,
    kAaMaxLogFileAge,
    kAaMaxLogFileSpace,
    kAaCurrentLogFile,
    kAaOs,
    kAaVersion,
    kAaHttpPort,
    kAaArchiveQueueCount,
    kAaArchiveQueueSize,
    kAaCsRequests,
    kAaCsRequestsPending,
    kAaCsThreads,
    kAaCsThreadsBusy,
};

// Leading decimal digits (none: 0), wrapping at 32 bits.
uint32_t Number(const char* text)
{
    uint32_t n = 0;
    // "12a" gives 12, while "-5" and an empty text give 0, so a caller can't tell a zero from a
    // missing number. "4294967297" wraps to 1.
    for (; *text >= '0' && *text <= '9'; ++text)
        n = n * 10 + uint32_t(*text - '0');
    return n;
}

// The text with its entities decoded, cut to `limit` characters.
std::string Text(const char* text, size_t limit)
{
    std::string decoded(text);
    // Decodes in place, with the same buffer as source and target. The string keeps its old size,
    // so the next line shrinks it to the new terminator.
    XMLToString(decoded.data(), decoded.data());
    decoded.resize(std::char_traits<char>::length(decoded.c_str()));
    // The cut comes after decoding, so an entity such as the five characters of "&amp;" counts as
    // one towards the limit.
    if (decoded.size() > limit) decoded.resize(limit);
    return decoded;
}

// Stores one value of either kind by its column (code - end code).
void Store(int column, bool archive, const char* value, SnmpAgentValues* v)
{
    // Columns 2 to 13 mean the same for both kinds and are stored here; the later ones leave the
    // switch and go through the pointer tables below.
    switch (column) {
        case 2:
            // The first non-empty context stays: a later document read into the same values does
            // not replace it.
            if (v->context.empty()) v->context = Text(value, SNMP_CONTEXT_MAX);
            return;
        case 3:
            v->uptime = Number(value);
            return;
        case 4:
            v->logLevel = Number(value);
            return;
        case 5:
            v->diskLogging = Number(value);
            return;
        case 6:
            v->maxLogFileAge = Number(value);
            return;
        case 7:
            v->maxLogFileSpace = Number(value);
            return;
        case 8:
            v->currentLogFile = Text(value, SNMP_LOG_FILE_MAX);
            return;
        case 9:
            v->os = Text(value, SNMP_OS_MAX);
            return;
        case 10:
            v->version = Text(value, SNMP_VERSION_MAX);
            return;
        case 11:
            // Keeps the low 16 bits, so 65537 would be stored as 1.
            v->httpPort = uint16_t(Number(value));
            return;
        case 12:
            v->archiveQueueCount = Number(value);
            return;
        case 13:
            v->archiveQueueSize = Number(value);
            return;
        default:
            break;
    }
    // Entry 0 is column 14, so the order must follow the enum: column 17 picks messaging[3], which
    // is csRequests.
    uint32_t* const messaging[] = {&v->archiveTransferStatus,   &v->dirConnectionsActive,
                                   &v->dirConnectionsAvailable, &v->csRequests,
                                   &v->csRequestsPending,       &v->csThreads,
                                   &v->csThreadsBusy,           &v->memUsed,
                                   &v->archiveHeldRecords};
    uint32_t* const archiving[] = {&v->csRequests, &v->csRequestsPending, &v->csThreads, &v->csThreadsBusy};
    // The bounds match the nine entries above and, on the next line, the archive agent's four. A
    // new entry needs its bound raised too, and a column outside them stores nothing.
    if (!archive && column >= 14 && column <= 22) *messaging[column - 14] = Number(value);
    if (archive && column >= 14 && column <= 17) *archiving[column - 14] = Number(value);
}

int HandleValues(SnmpXmlReader* reader, uint16_t type, SnmpAgentValues* values, uint16_t expectedType,
                 const SnmpXmlTag* table, RESULT endCode, RESULT lastCode)
{
    // A type of the other kind returns before the first read, leaving both the reader and the
    // values as they were.
    if (type != expectedType) return 0;
    char name[SNMPXML_NAME_SIZE] = {};
    for (;;) {
        const RESULT code = GetNextTag(reader, name, table);
        // Must be tested before the range check below: 1000 and 1004 lie under the value codes, so
        // that check would pass them over and the loop would not stop at the end of the text.
        if (code == SNMPXML_END || code == SNMPXML_BAD_END_TAG) return 0;
        if (code == endCode) return 1;
        if (code == SNMPXML_UNKNOWN_ELEMENT) {
            // Skips the content as well, so a known name nested in an unknown element is not
            // stored. When the end of the element can't be found, the document fails.
            if (XMLSkipTag(reader) != SNMPXML_OK) return 0;
            continue;
        }
        // The index element, stray end tags and declarations are passed over.
        if (code <= endCode + 1 || code > lastCode) continue;
        // A longer attribute is cut to 511 characters and still stored. It has to be read before
        // the next GetNextTag, as the reader answers for the current start tag. Without the
        // attribute the field keeps its earlier value.
        char value[512] = {};
        if (XMLGetAttribute(reader, "value", value, sizeof value) == SNMPXML_ATTRIBUTE)
            Store(int(code - endCode), expectedType == SNMP_AGENT_QPAA, value, values);
    }
}

}  // namespace

// Names are compared with their case, which is why some appear in two spellings. SNMP_QPSA is
// recognised and has its own code, but ReadSnmpStatusDocument has no case for it and answers 0.
const SnmpXmlTag XMLTags[] = {
    {"HARBORSET", SNMP_TAG_HARBORSET},  {"/HARBORSET", SNMP_TAG_HARBORSET_END},
    {"Harborset", SNMP_TAG_HARBORSET},  {"/Harborset", SNMP_TAG_HARBORSET_END},
    {"VARDEN", SNMP_TAG_VARDEN},        {"Varden", SNMP_TAG_VARDEN},
    {kSnmpQpmaNames.element, SNMP_TAG_QPMA},
    {kSnmpQpaaNames.element, SNMP_TAG_QPAA},
    {"SNMP_QPSA", SNMP_TAG_QPSA},       {"QUILLPOST", SNMP_TAG_HARBORSET},
    {"AGENT", SNMP_TAG_AGENT},          {"/QUILLPOST", SNMP_TAG_HARBORSET_END},
    {nullptr, SNMPXML_UNKNOWN_ELEMENT},
};

// The code decides where a value goes, not its place in this table. The null name must stay last,
// since GetNextTag searches until it meets one.
const SnmpXmlTag XMLSNMPQPMATags[] = {
    {kSnmpQpmaNames.index, kMaIndex},
    {kSnmpQpmaNames.context, kMaContext},
    {kSnmpQpmaNames.uptime, kMaUptime},
    {kSnmpQpmaNames.logLevel, kMaLogLevel},
    {kSnmpQpmaNames.diskLogging, kMaDiskLogging},
    {kSnmpQpmaNames.maxLogFileAge, kMaMaxLogFileAge},
    {kSnmpQpmaNames.maxLogFileSpace, kMaMaxLogFileSpace},
    {kSnmpQpmaNames.currentLogFile, kMaCurrentLogFile},
    {kSnmpQpmaNames.os, kMaOs},
    {kSnmpQpmaNames.version, kMaVersion},
    {kSnmpQpmaNames.httpPort, kMaHttpPort},
    {kSnmpQpmaNames.archiveQueueCount, kMaArchiveQueueCount},
    {kSnmpQpmaNames.archiveQueueSize, kMaArchiveQueueSize},
    {kSnmpQpmaArchiveTransferStatus, kMaArchiveTransferStatus},
    {kSnmpQpmaDirConnectionsActive, kMaDirConnectionsActive},
    {kSnmpQpmaDirConnectionsAvailable, kMaDirConnectionsAvailable},
    {kSnmpQpmaNames.csRequests, kMaCsRequests},
    {kSnmpQpmaNames.csRequestsPending, kMaCsRequestsPending},
    {kSnmpQpmaNames.csThreads, kMaCsThreads},
    {kSnmpQpmaNames.csThreadsBusy, kMaCsThreadsBusy},
    {kSnmpQpmaMemUsed, kMaMemUsed},
    {kSnmpQpmaArchiveHeldRecords, kMaArchiveHeldRecords},
    {kSnmpQpmaNames.endElement, SNMP_TAG_QPMA_END},
    {nullptr, SNMPXML_UNKNOWN_ELEMENT},
};

// Holds the archive agent's own names; an element not listed here is unknown to HandleValues and
// skipped with its content.
const SnmpXmlTag XMLSNMPQPAATags[] = {
    {kSnmpQpaaNames.index, kAaIndex},
    {kSnmpQpaaNames.context, kAaContext},
    {kSnmpQpaaNames.uptime, kAaUptime},
    {kSnmpQpaaNames.logLevel, kAaLogLevel},
    {kSnmpQpaaNames.diskLogging, kAaDiskLogging},
    {kSnmpQpaaNames.maxLogFileAge, kAaMaxLogFileAge},
    {kSnmpQpaaNames.maxLogFileSpace, kAaMaxLogFileSpace},
    {kSnmpQpaaNames.currentLogFile, kAaCurrentLogFile},
    {kSnmpQpaaNames.os, kAaOs},
    {kSnmpQpaaNames.version, kAaVersion},
    {kSnmpQpaaNames.httpPort, kAaHttpPort},
    {kSnmpQpaaNames.archiveQueueCount, kAaArchiveQueueCount},
    {kSnmpQpaaNames.archiveQueueSize, kAaArchiveQueueSize},
    {kSnmpQpaaNames.csRequests, kAaCsRequests},
    {kSnmpQpaaNames.csRequestsPending, kAaCsRequestsPending},
    {kSnmpQpaaNames.csThreads, kAaCsThreads},
    {kSnmpQpaaNames.csThreadsBusy, kAaCsThreadsBusy},
    {kSnmpQpaaNames.endElement, SNMP_TAG_QPAA_END},
    {nullptr, SNMPXML_UNKNOWN_ELEMENT},
};

RESULT VerifyHarborsetXML(SnmpXmlReader* reader, char* name, const SnmpXmlTag* table)
{
    RESULT code = GetNextTag(reader, name, table);
    // Steps over the "<?xml" line and further declarations ahead of the first element. One placed
    // deeper in the frame breaks the sequence and gives 1000.
    while (code == SNMPXML_DECLARATION)
        code = GetNextTag(reader, name, table);
    if (code == SNMP_TAG_VARDEN) code = GetNextTag(reader, name, table);
    if (code != SNMP_TAG_HARBORSET) return SNMPXML_END;
    if (GetNextTag(reader, name, table) != SNMP_TAG_AGENT) return SNMPXML_END;
    // Passes on whatever follows AGENT, for instance 1021 or 1022, or 1016 for an unknown element;
    // the caller sorts out which codes it accepts.
    return GetNextTag(reader, name, table);
}

int HandleSNMPQPMA(SnmpXmlReader* reader, uint16_t type, SnmpAgentValues* values)
{
    // With end code 2017 and this last code, HandleValues stores the codes 2019 to 2039, columns 2
    // to 22.
    return HandleValues(reader, type, values, SNMP_AGENT_QPMA, XMLSNMPQPMATags, SNMP_TAG_QPMA_END,
                        kMaArchiveHeldRecords);
}

int HandleSNMPQPAA(SnmpXmlReader* reader, uint16_t type, SnmpAgentValues* values)
{
    // Here the codes stored are 2119 to 2134, columns 2 to 17.
    return HandleValues(reader, type, values, SNMP_AGENT_QPAA, XMLSNMPQPAATags, SNMP_TAG_QPAA_END,
                        kAaCsThreadsBusy);
}

int ReadSnmpStatusDocument(const char* body, uint32_t length, uint16_t type, SnmpAgentValues* values)
{
    SnmpXmlReader reader;
    // The result needs no test: a refused text leaves the reader at its end, so VerifyHarborsetXML
    // returns 1000 and the switch falls to its default.
    XMLInit(&reader, body, length);
    char name[SNMPXML_NAME_SIZE] = {};
    switch (VerifyHarborsetXML(&reader, name, XMLTags)) {
        case SNMP_TAG_QPMA:
            // The document's kind must also match the agent's type; a messaging document read for
            // an archive agent gives 0 with nothing stored.
            return HandleSNMPQPMA(&reader, type, values);
        case SNMP_TAG_QPAA:
            return HandleSNMPQPAA(&reader, type, values);
        default:
            return 0;
    }
}
