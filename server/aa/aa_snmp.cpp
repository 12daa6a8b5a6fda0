// The archive agent's SNMP status document "/snmp": its sixteen values under SNMP_QPAA for the SNMP
// plug-in, as XML when asked for, else as an HTML table. The registration itself is the shared one
// (server/agent/console/snmp_registration.h) under the archive agent's profile.
#include "server/aa/aa_http.h"
#include "server/agent/console/console_server.h"
#include "server/agent/console/snmp_document.h"

uint32_t GetSNMPData(HTTPCONTEXT_ENG* context, uintptr_t consoleData)
{
    WebConsole& console = *reinterpret_cast<WebConsole*>(consoleData);
    ConsoleAgentState& agent = console.agent();
    const ConsoleSettings settings = agent.Settings();
    SnmpDocument doc(context, settings, kSnmpQpaaNames.element);
    doc.AgentValues(kSnmpQpaaNames, console, settings, agent.Archive());
    doc.RequestValues(kSnmpQpaaNames, agent.Tcp());
    doc.Send(context);
    return 0;
}
