// The messaging agent's SNMP status document "/snmp": its twenty-one values for the SNMP plug-in (the last
// the count of held conversation records), as XML when asked for, else as an HTML table.
#include "server/agent/console/console_server.h"
#include "server/agent/console/snmp_document.h"
#include "server/ma/agent_console_pages.h"

uint32_t GetSNMPData(HTTPCONTEXT_ENG* context, uintptr_t consoleData)
{
    WebConsole& console = *reinterpret_cast<WebConsole*>(consoleData);
    ConsoleAgentState& agent = console.agent();
    const ConsoleArchiveStatus archive = agent.Archive();
    const ConsoleDirectoryStatus directory = agent.Directory();
    const ConsoleSettings settings = agent.Settings();
    SnmpDocument doc(context, settings, kSnmpQpmaNames.element);
    doc.AgentValues(kSnmpQpmaNames, console, settings, archive);
    doc.Number(kSnmpQpmaArchiveTransferStatus, 0);
    doc.Number(kSnmpQpmaDirConnectionsActive, directory.Active());
    doc.Number(kSnmpQpmaDirConnectionsAvailable, directory.Available());
    doc.RequestValues(kSnmpQpmaNames, agent.Tcp());
    doc.Number(kSnmpQpmaMemUsed, archive.currentTotal);
    // Records a full disk keeps in memory.
    doc.Number(kSnmpQpmaArchiveHeldRecords, archive.heldRecords);
    doc.Send(context);
    return 0;
}
