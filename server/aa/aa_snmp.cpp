// The archive agent's SNMP status document "/snmp": its sixteen values under SNMP_QPAA for the SNMP
// plug-in, as XML when asked for, else as an HTML table. The registration itself is the shared one
// (server/ma/snmp_registration.h) under the archive agent's profile.
#include <string>

#include "server/aa/aa_http.h"
#include "server/ma/console_server.h"
#include "server/ma/snmp_document.h"

uint32_t GetSNMPData(HTTPCONTEXT_ENG* context, uintptr_t consoleData)
{
    WebConsole& console = *reinterpret_cast<WebConsole*>(consoleData);
    ConsoleAgentState& agent = console.agent();
    const ConsoleSettings settings = agent.Settings();
    const ConsoleTcpStatus tcp = agent.Tcp();
    const ConsoleArchiveStatus archive = agent.Archive();
    const int64_t uptime = console.SnmpUptime();
    const SnmpLogValues log = SnmpReadLogValues(agent.EventLog());

    SnmpDocument doc(context, settings, "SNMP_QPAA");
    doc.Text("qpaaContext", settings.objectDn);
    doc.Number("qpaaUptime", uint64_t(uptime));
    doc.Number("qpaaLogLevel", log.level);
    doc.Number("qpaaDiskLogging", log.diskLogging ? 1 : 0);
    doc.Number("qpaaMaxLogFileAge", log.maxAgeDays);
    doc.Number("qpaaMaxLogFileSpace", log.maxSizeMb);
    doc.Text("qpaaCurrentLogFile", log.currentFile);
    doc.Text("qpaaOS", agent.OsDescription());
    doc.Text("qpaaVersion", settings.version);
    doc.Number("qpaaHTTPPort", console.port());
    doc.Number("qpaaArchiveQueueCount", archive.queueEntries);
    doc.Number("qpaaArchiveQueueSize", archive.queueKilobytes);
    doc.Number("qpaaCSRequests", tcp.requestsHandled);
    doc.Number("qpaaCSRequestsPending", tcp.requestsPending);
    doc.Number("qpaaCSThreads", tcp.handlerThreads);
    doc.Number("qpaaCSThreadsBusy", tcp.busyThreads);
    doc.Send(context);
    return 0;
}
