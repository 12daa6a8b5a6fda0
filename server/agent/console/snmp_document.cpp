// The SNMP status document's frame and its event-log values.
#include "server/agent/console/snmp_document.h"

#include "server/agent/console/console_html.h"
#include "server/agent/console/console_server.h"
#include "server/base/event_log.h"

namespace {

constexpr int kNumber = 1;

}  // namespace

std::string SNMPWriteValue(bool xml, const char* name, uint64_t number, const std::string& text, int kind)
{
    const std::string value = kind == kNumber ? std::to_string(number) : text;
    if (xml) return XmlValueLine(name, value);
    return std::string("<tr><td align=\"right\" width=\"50\">") + name + "</td><td><b>" + HtmlEscape(value) +
           "</b></td></tr>\r\n";
}

SnmpDocument::SnmpDocument(const HTTPCONTEXT_ENG* context, const ConsoleSettings& settings, const char* element)
    : xml_(ConsoleWantsXml(context)), element_(element)
{
    if (xml_)
        out_ = HTTPWriteXmlHead(settings) + "\t\t<" + element_ + ">\r\n";
    else
        out_ = "<html><head><title>SNMP</title></head><body>\r\n" + PageTable(settings) +
               "<tr><td bgcolor=\"#E9E2D6\" align=\"center\">SNMP " + HtmlEscape(settings.xmlAgentName) +
               "</td></tr></table>\r\n<table>\r\n";
}

void SnmpDocument::Number(const char* name, uint64_t value)
{
    out_ += SNMPWriteValue(xml_, name, value, "", kNumber);
}

void SnmpDocument::Text(const char* name, const std::string& value)
{
    out_ += SNMPWriteValue(xml_, name, 0, value, 2);
}

void SnmpDocument::AgentValues(const char* prefix, WebConsole& console, const ConsoleSettings& settings,
                               const ConsoleArchiveStatus& archive)
{
    const int64_t uptime = console.SnmpUptime();
    const SnmpLogValues log = SnmpReadLogValues(console.agent().EventLog());
    const auto name = [prefix](const char* value) { return std::string(prefix) + value; };
    Text(name("Context").c_str(), settings.objectDn);
    Number(name("Uptime").c_str(), uint64_t(uptime));
    Number(name("LogLevel").c_str(), log.level);
    Number(name("DiskLogging").c_str(), log.diskLogging ? 1 : 0);
    Number(name("MaxLogFileAge").c_str(), log.maxAgeDays);
    Number(name("MaxLogFileSpace").c_str(), log.maxSizeMb);
    Text(name("CurrentLogFile").c_str(), log.currentFile);
    Text(name("OS").c_str(), console.agent().OsDescription());
    Text(name("Version").c_str(), settings.version);
    Number(name("HTTPPort").c_str(), console.port());
    Number(name("ArchiveQueueCount").c_str(), archive.queueEntries);
    Number(name("ArchiveQueueSize").c_str(), archive.queueKilobytes);
}

void SnmpDocument::RequestValues(const char* prefix, const ConsoleTcpStatus& tcp)
{
    const auto name = [prefix](const char* value) { return std::string(prefix) + value; };
    Number(name("CSRequests").c_str(), tcp.requestsHandled);
    Number(name("CSRequestsPending").c_str(), tcp.requestsPending);
    Number(name("CSThreads").c_str(), tcp.handlerThreads);
    Number(name("CSThreadsBusy").c_str(), tcp.busyThreads);
}

RESULT SnmpDocument::Send(HTTPCONTEXT_ENG* context)
{
    if (xml_)
        out_ += "\t\t</" + element_ + ">\r\n" + HTTPWriteXmlTail();
    else
        out_ += "</table></body></html>\r\n";
    return ConsoleSend(context, out_);
}

SnmpLogValues SnmpReadLogValues(MM_VOID log)
{
    SnmpLogValues values;
    const ConsoleLogSettings settings = ReadLogSettings(log);
    values.level = settings.level;
    values.diskLogging = settings.diskLogging;
    values.maxAgeDays = settings.maxAgeDays;
    values.maxSizeMb = settings.maxSizeMb;
    if (log && settings.diskLogging) {
        char path[4096] = {}, name[64] = {};
        ZdpLogGetPath(log, path);
        ZdpLogGetCurrentFile(log, name, sizeof name);
        std::string folder = path;
        if (!folder.empty() && folder.back() != '/') folder += '/';
        values.currentFile = folder + name;
    }
    return values;
}
