// Web console event-log pages: the list of log files, viewing and searching them, starting a new log
// file and changing the log settings. Only files of the log folder whose names have the log-file form
// are ever opened, and every line shown is escaped. Starting a new file and changing the settings pass
// the console's guard (console_guard.h) and are logged with who made them.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/agent/console/console_guard.h"
#include "server/agent/console/console_html.h"
#include "server/agent/console/console_pages.h"
#include "server/agent/console/console_server.h"
#include "server/base/date_pattern.h"
#include "server/base/event_log.h"
#include "server/net/line_searcher/line_searcher.h"

namespace {

namespace fs = std::filesystem;

// Lists, shows and searches the event log's files, starts a new file and changes the log settings.
// The three callbacks at the end are the entry points: the first shows the list, or the chosen
// files once form data is present, and the other two change state only after ConsoleChangeAllowed
// agrees. The log folder is read anew for each request, so nothing is cached between pages. Lists
// and forms are built as one text, while file contents are sent in pieces as they are read.
// ApplyLogSettings reports its changes in the log itself and then tells the agent.
struct LogFile {
    std::string name;  // lower case
    uint64_t size = 0;
    int64_t time = 0;  // seconds since 1970
    bool current = false;
};

// Where the log's files lie and how they are named. All three stay empty without a log, which
// ListLogFiles takes as no files and EventLogView as no current file to fall back on.
struct LogFolder {
    std::string path;
    std::string prefix;
    std::string current;
};

LogFolder FolderOf(MM_VOID log)
{
    LogFolder folder;
    if (!log) return folder;
    std::array<char, 4096> path{};
    char prefix[16] = {}, current[32] = {};
    ZdpLogGetPath(log, path.data());
    ZdpLogGetFilePrefix(log, prefix, sizeof prefix);
    ZdpLogGetCurrentFile(log, current, sizeof current);
    folder.path = path.data();
    folder.prefix = prefix;
    folder.current = current;
    // ListLogFiles compares this name with names it has put in lower case, so a current file
    // reported in capitals would otherwise not be marked. The lambda takes unsigned char because
    // tolower is undefined for negative values.
    std::transform(folder.current.begin(), folder.current.end(), folder.current.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return folder;
}

std::vector<LogFile> ListLogFiles(const LogFolder& folder)
{
    std::vector<LogFile> files;
    if (folder.path.empty()) return files;
    std::error_code ec;
    // The error code keeps a missing or unreadable folder from throwing: the loop just ends and
    // the files found so far are returned. Each increment sets the code afresh, so an error left
    // by one file does not stop the walk.
    for (auto it = fs::directory_iterator(folder.path, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The name is tested before the file's type, so unrelated entries of the folder cost no
        // further look, and a directory with a log-like name is dropped as well.
        if (!ZdpLogIsLogFileName(name.c_str(), folder.prefix.c_str()) || !it->is_regular_file(ec)) continue;
        LogFile file;
        file.name = name;
        std::transform(file.name.begin(), file.name.end(), file.name.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        file.size = it->file_size(ec);
        const auto written = it->last_write_time(ec);
        // The file clock may count from another epoch, so the time is converted to the system
        // clock before its seconds are taken.
        file.time = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::file_clock::to_sys(written).time_since_epoch())
                        .count();
        file.current = file.name == folder.current;
        files.push_back(std::move(file));
    }
    // Oldest first, so the newest file stands last in both the XML list and the list box. Files
    // with the same second keep the order in which the folder gave them.
    std::stable_sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) { return a.time < b.time; });
    return files;
}

}  // namespace

std::string ConsoleTimeText(const ConsoleProfile& profile, int64_t seconds)
{
    // Local time, written by the message table's date-time pattern, so a translation can reorder it.
    const std::time_t t = std::time_t(seconds);
    // The broken-down time serves only to get the zone offset that held at that moment, including
    // daylight saving time.
    std::tm local{};
    localtime_r(&t, &local);
    // The formatter gets a plain count of seconds, so the offset is added beforehand: at two hours
    // ahead of UTC, 1000000 becomes 1007200. The clamp keeps the sum within 32 bits, so the cast
    // below cannot wrap.
    const int64_t localSeconds = std::clamp<int64_t>(seconds + local.tm_gmtoff, 0, UINT32_MAX);
    char text[64] = {};
    KtrdFormatSecs(profile.messageTable()[profile.messages.dateTimePattern], uint32_t(localSeconds), text, sizeof text, nullptr,
                   nullptr, nullptr, 0);
    return text;
}

namespace {

std::string EventLogListPage(WebConsole& console, HTTPCONTEXT_ENG* context)
{
    ConsoleAgentState& agent = console.agent();
    const ConsoleSettings settings = agent.Settings();
    const std::vector<LogFile> files = ListLogFiles(FolderOf(agent.EventLog()));
    if (ConsoleWantsXml(context)) {
        std::string xml = HTTPWriteXmlHead(settings) + "\t\t<EVENTLOG_NAME_LIST>\r\n";
        // The XML carries the time as raw seconds since 1970, whereas the HTML list shows it as
        // local time text.
        for (const LogFile& f : files) {
            xml += "\t\t\t<EVENTLOG name=\"" + HtmlEscape(f.name) + "\" size=\"" + std::to_string(f.size) +
                   "\" filetimesecs=\"" + std::to_string(f.time) + "\" current=\"" + (f.current ? "TRUE" : "FALSE") +
                   "\" />\r\n";
        }
        return xml + "\t\t</EVENTLOG_NAME_LIST>\r\n" + HTTPWriteXmlTail();
    }
    // The list box is 1 to 15 rows high: an empty folder still gives 1, and 40 files give 15 with
    // the rest reached by scrolling.
    const size_t visible = std::min<size_t>(std::max<size_t>(files.size(), 1), 15);
    std::string html = HTTPWritePageHead(settings, 0, "Log Files", "", 4);
    // Starting a new file changes state, so it is a form of its own (forms do not nest) and not a link.
    html += "<form method=\"post\" action=\"/cyclelog\">" + ConsoleTokenInput(console, context) +
            "<input type=\"submit\" value=\"Cycle Log\"></form>\n"
            "<form method=\"post\" action=\"/eventlog\" target=\"LOGFILE\">\n<table cellpadding=\"3\">\n"
            "<tr><td></td><td>View <a href=\"/settings#logfiles\">Event Log "
            "Settings</a></td></tr>\n<tr bgcolor=\"#D9D9CB\"><td colspan=\"2\"><b>Event Log Filter</b></td></tr>\n"
            "<tr><td>Events containing</td><td><input type=\"text\" name=\"TXTFind\" size=\"35\" maxlength=\"44\">"
            "</td></tr>\n<tr><td>Event logs:</td><td><input type=\"checkbox\" name=\"SearchAll\" value=\"1\">Select "
            "all</td></tr>\n<tr><td></td><td><select name=\"LogFile\" multiple size=\"" +
            std::to_string(visible) + "\">\n";
    for (const LogFile& f : files) {
        // Only the value attribute comes back to EventLogView as LogFile. The star for the current
        // file, the time and the size are there for the reader.
        html += "<option value=\"" + HtmlEscape(f.name) + "\">" + (f.current ? "*" : "&nbsp;") + " " +
                HtmlEscape(f.name) + " " + ConsoleTimeText(console.profile(), f.time) + " " + std::to_string(f.size) + "</option>\n";
    }
    html += "</select></td></tr>\n<tr><td></td><td><input type=\"submit\" value=\"View Events\"></td></tr>\n"
            "</table></form>\n";
    return html + HTTPWriteHtmlTail();
}

// A form value, or empty.
std::string FormValue(const HTTPCONTEXT_ENG* context, const char* name, int occurrence = 0, size_t size = 256)
{
    std::string value(size, '\0');
    // Code 1 is taken as "no such field", here as in HasForm and in the loop of EventLogView.
    // After any other code the buffer's text is used, cut at its first zero byte.
    if (ZdpHttpGetFormValueOccurence(context->query.c_str(), name, occurrence, value.data(), uint32_t(size)) == 1)
        return "";
    value.resize(std::strlen(value.c_str()));
    return value;
}

// Tells a field that was sent, even with a bad value, from one left out. ApplyLogSettings needs
// this because ConsoleFormNumber gives -1 for both.
bool HasForm(const HTTPCONTEXT_ENG* context, const char* name)
{
    char value[8];
    return ZdpHttpGetFormValueOccurence(context->query.c_str(), name, 0, value, sizeof value) != 1;
}

bool HasFormData(const HTTPCONTEXT_ENG* context)
{
    // A query of a single character still counts as no data, so such a request gets the list or
    // the form.
    return context->query.size() > 1;
}

// One log line: time (1-8), thread (10-12), category (14-16) when character 17 is ":", then the message.
std::string HTTPWriteEventLogLine(const std::string& line, bool xml)
{
    if (!xml) return HtmlEscape(line) + "\n";
    // The bounds test lets a short line yield empty parts; substr throws when its start lies
    // beyond the end of the text.
    const auto part = [&line](size_t from, size_t length) {
        return from < line.size() ? line.substr(from, length) : std::string();
    };
    // Offsets here count from 0, so character 17 is line[16]. In "12:34:56 012 LOG: Started" the
    // time is at 0, the thread at 9, the category at 13 and the message at 18. Without the colon
    // the category stays empty and the message begins at 13.
    const bool category = line.size() > 16 && line[16] == ':';
    return "<EVENTLOG_ENTRY time=\"" + HtmlEscape(part(0, 8)) + "\" thread=\"" + HtmlEscape(part(9, 3)) +
           "\" category=\"" + HtmlEscape(category ? part(13, 3) : "") + "\" >" +
           HtmlEscape(part(category ? 18 : 13, std::string::npos)) + "</EVENTLOG_ENTRY>\r\n";
}

void SendWholeFile(HTTPCONTEXT_ENG* context, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> piece(32767);
    bool first = true;
    while (in) {
        in.read(piece.data(), std::streamsize(piece.size()));
        // The last read usually comes up short and puts the stream in a failed state, but the
        // bytes it did get are counted here and still sent before the loop ends.
        const auto got = size_t(in.gcount());
        // Reached when the length is an exact multiple of the piece size. A file of 327670 bytes
        // goes out as ten pieces with nine pauses, and this test spares it a tenth.
        if (got == 0) break;
        // A large log is sent in pieces with pauses so that it does not starve other work.
        if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        first = false;
        // Stops at the first failed send instead of reading and pausing through the rest of the
        // file.
        if (ConsoleSend(context, HtmlEscape(std::string_view(piece.data(), got))) != 0) return;
    }
}

// Settles the file names first, then sends the head, the files one after the other and the tail.
// The head is out before any file is opened, so a file that cannot be read is left out rather than
// answered with an error.
void EventLogView(WebConsole& console, HTTPCONTEXT_ENG* context)
{
    ConsoleAgentState& agent = console.agent();
    const ConsoleSettings settings = agent.Settings();
    const LogFolder folder = FolderOf(agent.EventLog());
    const bool xml = ConsoleWantsXml(context);
    std::vector<std::string> names;
    if (HasForm(context, "SearchAll")) {
        for (const LogFile& f : ListLogFiles(folder)) names.push_back(f.name);
    } else {
        // Walks the repeated LogFile fields of the multiple selection until one is absent. The
        // upper limit bounds the work that one request can ask for.
        for (int n = 1; n <= 1000; ++n) {
            char value[64] = {};
            if (ZdpHttpGetFormValueOccurence(context->query.c_str(), "LogFile", n, value, sizeof value) == 1) break;
            // At most 12 characters of a name count, and the test below sees the name in that cut
            // form.
            std::string name(value, strnlen(value, 12));
            // Only names of the log-file form: they name a file of the log folder and nothing else.
            if (ZdpLogIsLogFileName(name.c_str(), folder.prefix.c_str())) names.push_back(name);
        }
        // With no usable name in the request, the current file is shown or searched.
        if (names.empty() && !folder.current.empty()) names.push_back(folder.current);
    }
    // An empty text switches the loop below from searching lines to sending whole files. Longer
    // input is cut, so only its first 28 characters are looked for.
    const std::string find = FormValue(context, "TXTFind").substr(0, 28);

    if (xml)
        ConsoleSend(context, HTTPWriteXmlHead(settings) + "\t\t<EVENTLOG_CONTENTS lang=\"" +
                                 HtmlEscape(settings.languageCode) + "\">\r\n");
    else
        ConsoleSend(context, HTTPWritePageHead(settings, 0, "Event Log", "", 0) + "<table width=\"100%\">\n");

    for (const std::string& name : names) {
        const std::string path = (fs::path(folder.path) / name).string();
        if (!find.empty()) {
            BMSearch* raw = nullptr;
            // Failure to make the searcher ends the loop, while a file that cannot be opened is
            // only skipped. The end of the page is sent in both cases.
            if (BMSearchCreate(&raw, find.c_str(), nullptr, 0) != 0) break;
            // Owns the searcher from here on, so it is destroyed both when the file is skipped and
            // at the end of each round.
            std::unique_ptr<BMSearch, decltype(&BMSearchDestroy)> search(raw, BMSearchDestroy);
            if (BMSearchOpenFile(search.get(), path.c_str()) != 0) continue;
            bool first = true;
            std::string out;
            while (const char* line = BMSearchNextLine(search.get())) {
                // The file's heading is written with its first matching line, so a file without a
                // match leaves no empty section. The same flag tells below whether there is an
                // HTML cell to close.
                if (first) {
                    out += xml ? "\t\t<EVENTLOG_NAME name=\"" + HtmlEscape(name) + "\" />\r\n"
                               : "<tr bgcolor=\"#D9D9CB\"><td><b>" + HtmlEscape(name) + "</b></td></tr>\n<tr><td><pre>";
                    first = false;
                }
                out += HTTPWriteEventLogLine(line, xml);
                // Matches go out whenever more than 16384 bytes have gathered, so a search with
                // very many hits does not build the whole reply in memory.
                if (out.size() > 16384) {
                    ConsoleSend(context, out);
                    out.clear();
                }
            }
            if (!first && !xml) out += "</pre></td></tr>\n";
            ConsoleSend(context, out);
        } else {
            // Tested before the heading goes out, so a file removed since the list was loaded adds
            // no empty section.
            if (!fs::is_regular_file(path)) continue;
            ConsoleSend(context, xml ? "<EVENTLOG_FILE name=\"" + HtmlEscape(name) + "\">"
                                     : "<tr bgcolor=\"#D9D9CB\"><td><b>" + HtmlEscape(name) + "</b></td></tr>\n<tr><td><pre>");
            SendWholeFile(context, path);
            ConsoleSend(context, xml ? "</EVENTLOG_FILE>\r\n" : "</pre></td></tr>\n");
        }
    }
    if (xml)
        ConsoleSend(context, "\r\n\t\t</EVENTLOG_CONTENTS> \r\n" + HTTPWriteXmlTail());
    else
        ConsoleSend(context, "</table></body></html>\r\n");
}

// Levels other than 2 and 3 read as Normal, including the 0 that ReadLogSettings gives without a
// log.
const char* LevelText(uint16_t level)
{
    return level == 2 ? "Verbose" : level == 3 ? "Diagnostic" : "Normal";
}

// Applies the settings the form carries (a field left out changes nothing) and logs the change with who
// made it. A field whose value is out of its range changes nothing either: what is said of each such field
// is returned, for the page that answers the form.
std::vector<std::string> ApplyLogSettings(WebConsole& console, HTTPCONTEXT_ENG* context)
{
    MM_VOID log = console.agent().EventLog();
    if (!log) return {};
    ConsoleLogSettings current = ReadLogSettings(log);
    // These are references into `current`, so reading a value back after its setter makes the log
    // lines show what the log took on, not what was asked for.
    uint32_t& disk = current.diskLogging;
    uint32_t& maxSize = current.maxSizeMb;
    uint16_t& level = current.level;
    uint16_t& maxAge = current.maxAgeDays;
    // At most 16 characters of a refused value are shown.
    const std::string enable = FormValue(context, "LogEnable", 0, 17);
    const bool diskGiven = HasForm(context, "LogEnable");
    const bool diskValid = enable == "1" || enable == "2";
    // This is 0 for "2" but also for a missing or refused value, so it means something only
    // together with diskValid.
    const uint32_t wantDisk = enable == "1" ? 1 : 0;
    const long wantSize = ConsoleFormNumber(context, "MAXSize", 1, 128);
    const long wantAge = ConsoleFormNumber(context, "MAXAge", 1, 90);
    const long wantLevel = ConsoleFormNumber(context, "LogLevel", 1, 3);
    std::vector<std::string> refused;
    // The rule texts quote the values still in force, so refusals are gathered before any setter
    // runs.
    const auto refuse = [&](const char* name, const std::string& rule) {
        refused.push_back(std::string(name) + "=" + FormValue(context, name, 0, 17) + " is refused: " + rule);
    };
    if (diskGiven && !diskValid)
        refuse("LogEnable", std::string("1 enables disk logging, 2 disables it; it stays ") +
                                (disk != 0 ? "enabled" : "disabled"));
    if (wantLevel < 0 && HasForm(context, "LogLevel"))
        refuse("LogLevel", std::string("1 is Normal, 2 Verbose, 3 Diagnostic; it stays ") + LevelText(level));
    // The number alone cannot tell a missing field from a bad one, so HasForm must confirm that
    // the field was sent. With a present age of 30, MAXAge=91 is reported with "it stays 30",
    // while a form without MAXAge reports nothing.
    if (wantAge < 0 && HasForm(context, "MAXAge"))
        refuse("MAXAge", "the maximum log file age is 1 to 90 days; it stays " + std::to_string(maxAge));
    if (wantSize < 0 && HasForm(context, "MAXSize"))
        refuse("MAXSize", "the maximum log disk space is 1 to 128 MB; it stays " + std::to_string(maxSize));
    // A change needs a valid value that differs from the present one, so submitting the form
    // untouched sets and logs nothing. The present disk value is reduced to true or false first,
    // since it may be a nonzero number other than 1.
    const bool diskChanges = diskGiven && diskValid && wantDisk != (disk != 0);
    const bool levelChanges = wantLevel > 0 && wantLevel != level;
    const bool ageChanges = wantAge > 0 && wantAge != maxAge;
    const bool sizeChanges = wantSize > 0 && uint32_t(wantSize) != maxSize;
    // Disk logging starts before the lines are written and stops after they are on disk.
    if (diskChanges && wantDisk) {
        ZdpLogSetDiskLogging(log, 1);
        ZdpLogGetDiskLogging(log, &disk);
    }
    // One line names who made the change, however many settings it covers, and comes ahead of the
    // lines for the single settings.
    if (diskChanges || levelChanges || ageChanges || sizeChanges)
        ConsoleLogChange(console, context, MSG_WEB_LOG_SETTINGS_CHANGED);
    // Reports `disk` as it stands at the call, so the variable must be brought up to date first:
    // by reading back when logging is enabled, by hand when it is disabled.
    const auto logDisk = [&] {
        console.LogMessage("LOG", console.profile().messages.logDiskLogging, disk ? "Enabled" : "Disabled");
    };
    if (diskChanges && wantDisk) logDisk();
    if (levelChanges) {
        ZdpLogSetLevel(log, uint16_t(wantLevel));
        ZdpLogGetLevel(log, &level);
        console.LogMessage("LOG", console.profile().messages.logLevelChanged, LevelText(level));
    }
    if (ageChanges) {
        ZdpLogSetMaxAge(log, uint16_t(wantAge));
        ZdpLogGetMaxAge(log, &maxAge);
        console.LogMessage("LOG", console.profile().messages.logMaxAgeChanged, unsigned(maxAge));
    }
    if (sizeChanges) {
        ZdpLogSetMaxSize(log, uint32_t(wantSize));
        ZdpLogGetMaxSize(log, &maxSize);
        console.LogMessage("LOG", console.profile().messages.logMaxSizeChanged, unsigned(maxSize));
    }
    if (diskChanges && !wantDisk) {
        // Set by hand because the real switch comes last: the line saying "Disabled" and the flush
        // must run while the log still writes to disk, or that line would be missing from the
        // file.
        disk = 0;
        logDisk();
        ZdpLogFlush(log);
        ZdpLogSetDiskLogging(log, 0);
    }
    // The agent is told even when no setting changed or a field was refused; only a missing log
    // returns before this.
    console.agent().LogSettingsChanged();
    return refused;
}

// Fills the form with the values in force and adds the token that ConsoleChangeAllowed asks for
// when it is posted. The radio values, 1 and 2 for LogEnable and 1 to 3 for LogLevel, must stay
// those that ApplyLogSettings accepts.
std::string LogSettingsForm(WebConsole& console, const HTTPCONTEXT_ENG* context)
{
    MM_VOID log = console.agent().EventLog();
    const ConsoleLogSettings current = ReadLogSettings(log);
    const uint32_t disk = current.diskLogging, maxSize = current.maxSizeMb;
    const uint16_t level = current.level, maxAge = current.maxAgeDays;
    const auto radio = [](const char* name, int value, bool checked, const char* label) {
        return std::string("<input type=\"radio\" name=\"") + name + "\" value=\"" + std::to_string(value) + "\"" +
               (checked ? " checked" : "") + ">" + label + " ";
    };
    std::string html = HTTPWritePageHead(console.agent().Settings(), 0, "Event Log Settings", "", -1);
    html += "<form method=\"post\" action=\"/logsettings\">" + ConsoleTokenInput(console, context) +
            "\n<table cellpadding=\"3\">\n<tr bgcolor=\"#D9D9CB\"><td>"
            "<b>Event Log Settings</b></td></tr>\n<tr><td>" +
            radio("LogLevel", 1, level <= 1, "Normal") + radio("LogLevel", 2, level == 2, "Verbose") +
            radio("LogLevel", 3, level == 3, "Diagnostic") + "</td></tr>\n<tr><td><b>Log File: </b>" +
            radio("LogEnable", 1, disk != 0, "Enabled") + radio("LogEnable", 2, disk == 0, "Disabled") +
            "</td></tr>\n<tr bgcolor=\"#D9D9CB\"><td><b>Log Maintenance Settings</b></td></tr>\n"
            "<tr><td>Max Log File Age (days): <input type=\"text\" name=\"MAXAge\" size=\"4\" maxlength=\"4\" value=\"" +
            std::to_string(maxAge) +
            "\"></td></tr>\n<tr><td>Max Log Disk Space (MB): <input type=\"text\" name=\"MAXSize\" size=\"7\" "
            "maxlength=\"7\" value=\"" +
            std::to_string(maxSize) +
            "\"></td></tr>\n<tr><td><input type=\"submit\" value=\"Submit\"> <input type=\"reset\" value=\"Reset\">"
            "</td></tr>\n</table></form>\n";
    return html + HTTPWriteHtmlTail();
}

}  // namespace

uint32_t HTTPCallBackEventLog(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    if (HasFormData(context))
        EventLogView(ConsoleOf(console), context);
    else
        ConsoleSend(context, EventLogListPage(ConsoleOf(console), context));
    return 0;
}

uint32_t HTTPCallBackCycleEventLog(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    WebConsole& web = ConsoleOf(console);
    // The guard has already answered a refused request, so nothing more may be sent here.
    if (!ConsoleChangeAllowed(web, context)) return 0;
    MM_VOID log = web.agent().EventLog();
    uint32_t disk = 0;
    // Without a log, or with disk logging off, there is no file to change, so the request just
    // gets the list again.
    if (log && ZdpLogGetDiskLogging(log, &disk) == 0 && disk) {
        // Handed to the log before the cycle, so the line with the user and address precedes the
        // switch to the new file.
        ConsoleLogChange(web, context, MSG_WEB_LOG_CYCLED);
        ZdpLogCycle(log);
        // The page lists the files: let the writer start the new one first (it may lag under load).
        ZdpLogFlush(log);
        web.agent().LogCycled();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ConsoleSend(context, EventLogListPage(web, context));
    return 0;
}

uint32_t HTTPCallBackChangeLogSettings(HTTPCONTEXT_ENG* context, uintptr_t console)
{
    WebConsole& web = ConsoleOf(console);
    // A plain visit gets the form. A GET that carries data goes on to the guard, which answers
    // 405, and a POST without data must pass the guard as well.
    if (context->method != HTTP_POST && !HasFormData(context)) {
        if (ConsoleWantsXml(context))
            ConsoleSend(context, HTTPWriteXmlHead(web.agent().Settings()) + "\t\t<EVENTLOG_SETTINGS_FORM/>\r\n" +
                                     HTTPWriteXmlTail());
        else
            ConsoleSend(context, LogSettingsForm(web, context));
        return 0;
    }
    if (!ConsoleChangeAllowed(web, context)) return 0;
    const std::vector<std::string> refused = ApplyLogSettings(web, context);
    // Clears the XML bit, so ConsoleWantsXml is false for the rest of this request. The answer is
    // the settings page with a message for each refused field.
    context->accept &= ~HTTP_ACCEPT_XML;
    ConsoleSend(context, ConsoleSettingsPage(web, refused));
    return 0;
}
