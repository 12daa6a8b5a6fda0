// The messaging agent's SNMP status document "/snmp": its twenty values for the SNMP plug-in and the count
// of held conversation records, as XML when asked for, else as an HTML table.
#include <string>

#include "server/ma/agent_console_pages.h"
#include "server/ma/console_server.h"
#include "server/ma/snmp_document.h"

uint32_t GetSNMPData(HTTPCONTEXT_ENG* context, uintptr_t consoleData)
{
    WebConsole& console = *reinterpret_cast<WebConsole*>(consoleData);
    ConsoleAgentState& agent = console.agent();
    const ConsoleSettings settings = agent.Settings();
    const ConsoleTcpStatus tcp = agent.Tcp();
    const ConsoleDirectoryStatus directory = agent.Directory();
    const ConsoleArchiveStatus archive = agent.Archive();
    const int64_t uptime = console.SnmpUptime();
    const SnmpLogValues log = SnmpReadLogValues(agent.EventLog());

    SnmpDocument doc(context, settings, "SNMP_QPMA");
    doc.Text("qpmaContext", settings.objectDn);
    doc.Number("qpmaUptime", uint64_t(uptime));
    doc.Number("qpmaLogLevel", log.level);
    doc.Number("qpmaDiskLogging", log.diskLogging ? 1 : 0);
    doc.Number("qpmaMaxLogFileAge", log.maxAgeDays);
    doc.Number("qpmaMaxLogFileSpace", log.maxSizeMb);
    doc.Text("qpmaCurrentLogFile", log.currentFile);
    doc.Text("qpmaOS", agent.OsDescription());
    doc.Text("qpmaVersion", settings.version);
    doc.Number("qpmaHTTPPort", console.port());
    doc.Number("qpmaArchiveQueueCount", archive.queueEntries);
    doc.Number("qpmaArchiveQueueSize", archive.queueKilobytes);
    doc.Number("qpmaArchiveTransferStatus", 0);
    doc.Number("qpmaDirConnectionsActive", directory.Active());
    doc.Number("qpmaDirConnectionsAvailable", directory.Available());
    doc.Number("qpmaCSRequests", tcp.requestsHandled);
    doc.Number("qpmaCSRequestsPending", tcp.requestsPending);
    doc.Number("qpmaCSThreads", tcp.handlerThreads);
    doc.Number("qpmaCSThreadsBusy", tcp.busyThreads);
    doc.Number("qpmaMemUsed", archive.currentTotal);
    // Beyond the plug-in's twenty (it skips names it does not know): records a full disk keeps in memory.
    doc.Number("qpmaArchiveHeldRecords", archive.heldRecords);
    doc.Send(context);
    return 0;
}
