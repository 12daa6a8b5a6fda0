// The SNMP status document's frame and its event-log values.
#include "server/agent/console/snmp_document.h"

#include "server/agent/console/console_html.h"
#include "server/agent/console/console_server.h"
#include "server/base/event_log.h"

namespace {

// SNMPWriteValue compares with this value alone; any other kind, such as the 2 that Text passes,
// is written as text.
constexpr int kNumber = 1;

}  // namespace

// With kind 1 and number 42 the value is "42" and `text` is ignored; with kind 2 the number is
// ignored. Only the HTML row is escaped here, while the XML branch hands the value on as it came.
std::string SNMPWriteValue(bool xml, const char* name, uint64_t number, const std::string& text, int kind)
{
    const std::string value = kind == kNumber ? std::to_string(number) : text;
    if (xml) return XmlValueLine(name, value);
    return std::string("<tr><td align=\"right\" width=\"50\">") + name + "</td><td><b>" + HtmlEscape(value) +
           "</b></td></tr>\r\n";
}

// Chooses XML or HTML once for the whole document, and the value lines and Send follow that
// choice. The HTML branch closes the heading table and leaves a second one open to take the rows.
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

void SnmpDocument::AgentValues(const SnmpDocumentNames& names, WebConsole& console,
                               const ConsoleSettings& settings, const ConsoleArchiveStatus& archive)
{
    // The log is read once, so the values taken from it below belong to the same reading.
    const int64_t uptime = console.SnmpUptime();
    const SnmpLogValues log = SnmpReadLogValues(console.agent().EventLog());
    Text(names.context, settings.objectDn);
    Number(names.uptime, uint64_t(uptime));
    Number(names.logLevel, log.level);
    Number(names.diskLogging, log.diskLogging ? 1 : 0);
    Number(names.maxLogFileAge, log.maxAgeDays);
    Number(names.maxLogFileSpace, log.maxSizeMb);
    Text(names.currentLogFile, log.currentFile);
    Text(names.os, console.agent().OsDescription());
    Text(names.version, settings.version);
    // The port comes from the console because settings.webPort is 0 when the console was opened on
    // the registration's fallback port.
    Number(names.httpPort, console.port());
    Number(names.archiveQueueCount, archive.queueEntries);
    Number(names.archiveQueueSize, archive.queueKilobytes);
}

void SnmpDocument::RequestValues(const SnmpDocumentNames& names, const ConsoleTcpStatus& tcp)
{
    Number(names.csRequests, tcp.requestsHandled);
    Number(names.csRequestsPending, tcp.requestsPending);
    Number(names.csThreads, tcp.handlerThreads);
    Number(names.csThreadsBusy, tcp.busyThreads);
}

// Appends the closing part to the buffer before sending, so call it once, after the last value.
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
    // Without a log, or with disk logging off, currentFile keeps its default "None".
    if (log && settings.diskLogging) {
        char path[4096] = {}, name[64] = {};
        ZdpLogGetPath(log, path);
        ZdpLogGetCurrentFile(log, name, sizeof name);
        std::string folder = path;
        // A folder "/var/log" and a file "a.log" give "/var/log/a.log". An empty folder gets no
        // slash, which would otherwise turn the bare file name into a path from the root.
        if (!folder.empty() && folder.back() != '/') folder += '/';
        values.currentFile = folder + name;
    }
    return values;
}
