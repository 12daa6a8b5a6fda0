// The SNMP status document "/snmp": the agent's twenty values for the SNMP plug-in and the count of held
// conversation records, as XML when asked for, else as an HTML table.
#include <string>

#include "server/base/event_log.h"
#include "server/ma/console_html.h"
#include "server/ma/console_pages.h"
#include "server/ma/console_server.h"

namespace {

constexpr int kNumber = 1;
constexpr int kText = 2;

}  // namespace

// One value: kind 1 a number, kind 2 a text; an XML line or an HTML table row.
std::string SNMPWriteValue(bool xml, const char* name, uint64_t number, const std::string& text, int kind)
{
    const std::string value = kind == kNumber ? std::to_string(number) : text;
    if (xml) return XmlValueLine(name, value);
    return std::string("<tr><td align=\"right\" width=\"50\">") + name + "</td><td><b>" + HtmlEscape(value) +
           "</b></td></tr>\r\n";
}

uint32_t GetSNMPData(HTTPCONTEXT_ENG* context, uintptr_t consoleData)
{
    WebConsole& console = *reinterpret_cast<WebConsole*>(consoleData);
    ConsoleAgentState& agent = console.agent();
    const ConsoleSettings settings = agent.Settings();
    const ConsoleTcpStatus tcp = agent.Tcp();
    const ConsoleDirectoryStatus directory = agent.Directory();
    const ConsoleArchiveStatus archive = agent.Archive();
    const int64_t uptime = console.SnmpUptime();

    const ConsoleLogSettings logSettings = ReadLogSettings(agent.EventLog());
    const uint32_t disk = logSettings.diskLogging, maxSize = logSettings.maxSizeMb;
    const uint16_t level = logSettings.level, maxAge = logSettings.maxAgeDays;
    std::string currentFile = "None";
    if (MM_VOID log = agent.EventLog()) {
        if (disk) {
            char path[4096] = {}, name[64] = {};
            ZdpLogGetPath(log, path);
            ZdpLogGetCurrentFile(log, name, sizeof name);
            std::string folder = path;
            if (!folder.empty() && folder.back() != '/') folder += '/';
            currentFile = folder + name;
        }
    }

    const bool xml = ConsoleWantsXml(context);
    std::string out;
    const auto number = [&](const char* name, uint64_t value) { out += SNMPWriteValue(xml, name, value, "", kNumber); };
    const auto text = [&](const char* name, const std::string& value) { out += SNMPWriteValue(xml, name, 0, value, kText); };
    if (xml) {
        out = HTTPWriteXmlHead(settings) + "\t\t<SNMP_QPMA>\r\n";
    } else {
        out = "<html><head><title>SNMP</title></head><body>\r\n<table width=\"100%\"><tr><td bgcolor=\"#E9E2D6\">"
              "SNMP Varden Quillpost Messaging Agent</td></tr></table>\r\n<table>\r\n";
    }
    text("qpmaContext", settings.objectDn);
    number("qpmaUptime", uint64_t(uptime));
    number("qpmaLogLevel", level);
    number("qpmaDiskLogging", disk ? 1 : 0);
    number("qpmaMaxLogFileAge", maxAge);
    number("qpmaMaxLogFileSpace", maxSize);
    text("qpmaCurrentLogFile", currentFile);
    text("qpmaOS", agent.OsDescription());
    text("qpmaVersion", settings.version);
    number("qpmaHTTPPort", console.port());
    number("qpmaArchiveQueueCount", archive.queueEntries);
    number("qpmaArchiveQueueSize", archive.queueKilobytes);
    number("qpmaArchiveTransferStatus", 0);
    number("qpmaDirConnectionsActive", directory.Active());
    number("qpmaDirConnectionsAvailable", directory.Available());
    number("qpmaCSRequests", tcp.requestsHandled);
    number("qpmaCSRequestsPending", tcp.requestsPending);
    number("qpmaCSThreads", tcp.handlerThreads);
    number("qpmaCSThreadsBusy", tcp.busyThreads);
    number("qpmaMemUsed", archive.currentTotal);
    // Beyond the plug-in's twenty (it skips names it does not know): records a full disk keeps in memory.
    number("qpmaArchiveHeldRecords", archive.heldRecords);
    if (xml)
        out += "\t\t</SNMP_QPMA>\r\n" + HTTPWriteXmlTail();
    else
        out += "</table></body></html>\r\n";
    ConsoleSend(context, out);
    return 0;
}
