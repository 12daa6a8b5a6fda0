// Start-up reports, result-code texts, log lines and console lines of the agent that links the shell.
#include "server/agent/shell/shell_messages.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>

#include "server/agent/shell/agent_shell.h"
#include "server/agent/shell/shell_process.h"
#include "server/base/event_log.h"
#include "server/base/language.h"
#include "server/base/message_format.h"
#include "server/base/system_paths.h"

namespace {

// Maps one component of a result code (its bits 0x7F00) to a run of message numbers: the code's
// low byte is added to `first`, and the sum may not pass `last`.
struct ToolkitEntry {
    uint16_t component;
    uint16_t first;
    uint16_t last;
};
constexpr ToolkitEntry g_stToolkitEntries[] = {
    {0x0800, 0, 21},    {0x1200, 22, 40},   {0x0B00, 41, 45},   {0x0C00, 46, 67},   {0x0A00, 68, 85},
    {0x0600, 86, 98},   {0x1100, 99, 117},  {0x0F00, 118, 127}, {0x0900, 128, 163}, {0x0700, 164, 165},
    {0x1300, 166, 183}, {0x1400, 184, 193}, {0x1500, 194, 200}, {0x1600, 201, 204}, {0x1700, 205, 212},
    {0x0200, 299, 324}, {0x0100, 325, 326}, {0x2100, 327, 331}, {0x2B00, 332, 342}, {0x2700, 343, 360},
    {0x2D00, 361, 409}, {0x2E00, 410, 432}, {0x3000, 433, 441}, {0x3100, 442, 448}, {0x5100, 449, 524},
    {0x5200, 525, 525},
};

// Reads the profile's slot on each call, so callers see null both before the module is started and
// after it is destroyed.
MM_VOID Language()
{
    return *AppShellProfile().language;
}

}  // namespace

RESULT ShellStartLanguage(const char* domain, uint16_t firstFlagWord, char (&code)[3], uint32_t* number)
{
    const AgentShellProfile& profile = AppShellProfile();
    ZdpLangBindDomain(domain, "/opt/varden/quillpost/locale");
    char locale[8] = {};
    if (ZdpLangGetLocaleLanguage(locale) != 0 || locale[0] == '\0') std::snprintf(locale, sizeof locale, "en");
    // `code` holds two letters and the end mark, so a longer locale such as "en_US" is cut to
    // "en"; the number is taken from the full locale text.
    std::snprintf(code, sizeof code, "%s", locale);
    *number = ZdpLangCodeToId(locale);
    RESULT rc = ZdpLangCreate(locale, 0, 0, 0, 0, 0, profile.language, profile.messages);
    if (rc != 0) {
        char text[256];
        // Worded by hand, because AppFormat needs the very module that failed to start. The report
        // passes code 0, as the code is already in the text.
        std::snprintf(text, sizeof text,
                      "Language resource initialization failure [0x%04X]\n\nCause:\nError loading resource module %s.msg",
                      unsigned(rc), domain);
        AppReportError(1, text, 0, nullptr);
        return rc;
    }
    const uint16_t f = firstFlagWord;
    // The twelve flag words are consecutive messages: with firstFlagWord 700 they are 700 to 711,
    // so an agent's table must keep them together and in order.
    ZdpLangSetFormatOptions(*profile.language, f, f + 1, f + 2, f + 3, f + 4, f + 5, f + 6, f + 7, f + 8, f + 9,
                            f + 10, f + 11);
    // The calendar names are shared texts: months and days 588-638, the day parts 639-643.
    uint16_t names[62] = {};
    // Slots 0 to 50 take messages 588 to 638 and slots 56 to 60 take 639 to 643; slots 51 to 55
    // and 61 stay 0.
    for (int i = 0; i <= 50; ++i) names[i] = uint16_t(588 + i);
    for (int i = 56; i <= 60; ++i) names[i] = uint16_t(639 + i - 56);
    ZdpLangLoadNames(*profile.language, names);
    return 0;
}

RESULT AppGetErrorText(RESULT code, char* buffer, size_t size)
{
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    // A code has a text only when bit 0x8000 is set and its component is not 0x7F00.
    if ((code & 0x8000) == 0 || (code & 0x7F00) == 0x7F00) return 0x9304;
    for (const auto& row : g_stToolkitEntries) {
        if (row.component != (code & 0x7F00)) continue;
        // For 0x8C15 the row of 0x0C00 gives 46 + 21 = 67, its last number. 0x8C16 would give 68,
        // which belongs to the row of 0x0A00, so it is refused.
        const uint32_t number = row.first + (code & 0xFF);
        if (number > row.last) return 0x9304;
        // The profile's table must reach 525, the highest number in the rows. It is consulted even
        // when the module exists, so a number without a built-in text gives 0x9304.
        const char* text = AppShellProfile().messages[number];
        if (text == nullptr || *text == '\0') return 0x9304;
        if (MM_VOID language = Language(); language != nullptr)
            return ZdpLangGetMessage(language, uint16_t(number), buffer, size) == 0 ? 0 : 0x9304;
        // Without the language module the built-in text is used, so codes can be worded early in
        // the start-up.
        std::snprintf(buffer, size, "%s", text);
        return 0;
    }
    return 0x9304;
}

// Builds the whole report first and then splits it, so that text, cause and detail all get the
// prefix on each of their lines.
void AppReportError(int /*kind*/, const char* text, RESULT code, const char* detail)
{
    const AgentShellProfile& profile = AppShellProfile();
    std::string report = text != nullptr ? text : "";
    char cause[512];
    if (code != 0 && Language() != nullptr && AppGetErrorText(code, cause, sizeof cause) == 0) {
        char joined[2048];
        AppFormat(joined, sizeof joined, profile.numbers.cause, report.c_str(), cause);
        // An empty result means the cause message could not be worded; the plain report is then
        // kept instead of being lost.
        if (joined[0] != '\0') report = joined;
    }
    if (code == 0x8209 && detail != nullptr && *detail != '\0') report += std::string("\n") + detail;

    const std::string head = std::string("\n") + profile.prefix + ": ";
    std::string out;
    size_t start = 0;
    // Empty lines are kept and prefixed too: "A\n\nB" comes out as three lines, the middle one
    // with the prefix alone.
    while (true) {
        size_t end = report.find('\n', start);
        out += head + report.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // A daemon's standard output is /dev/null, so the report goes to the error file, where it is
    // added after earlier ones.
    if (AppIsDaemon()) {
        ShellWriteOwnerOnlyFile(profile.errorFile, out + "\n");
        return;
    }
    std::printf("%s\n", out.c_str());
    std::fflush(stdout);
}

void AppFormat(char* out, size_t size, unsigned number, ...)
{
    // Written before the language test, so callers can use the buffer even when nothing is
    // formatted; `size` must be at least 1.
    out[0] = '\0';
    MM_VOID language = Language();
    if (language == nullptr) return;
    va_list args;
    va_start(args, number);
    ZdpLangFormatMessageV(language, out, size, uint16_t(number), nullptr, args);
    va_end(args);
}

void AppLogFormat(uint16_t level, const char* category, unsigned number, ...)
{
    MM_VOID log = *AppShellProfile().log;
    MM_VOID language = Language();
    if (log == nullptr || language == nullptr) return;
    va_list args;
    va_start(args, number);
    ZdpLogWriteMessageV(log, level, category, language, uint16_t(number), args);
    va_end(args);
}

void AppLogRequest(const char* category, uint16_t number, RESULT result, const char* user)
{
    MM_VOID log = *AppShellProfile().log;
    if (log == nullptr) return;
    // Every request passes here: a line the log's level leaves out is not formatted.
    const uint16_t level = result == 0 ? ZDP_LOG_LEVEL_DIAGNOSTIC : ZDP_LOG_LEVEL_NORMAL;
    uint16_t logLevel = 0;
    // A successful request has the diagnostic level and is skipped when the log is set lower. If
    // the level cannot be read, the line is written.
    if (ZdpLogGetLevel(log, &logLevel) == 0 && logLevel < level) return;
    char line[512];
    AppFormat(line, sizeof line, number, unsigned(result), user != nullptr ? user : "");
    std::string text = line;
    char cause[256];
    if (result != 0 && AppGetErrorText(result, cause, sizeof cause) == 0) text += std::string(" - ") + cause;
    ZdpLogWriteText(log, level, category, text.c_str(), 0);
}

void AppLogMessage(uint16_t level, const char* category, uint16_t number, RESULT code)
{
    MM_VOID log = *AppShellProfile().log;
    if (log == nullptr) return;
    // A code overrides the caller's level, so a failure is logged at level 1 even when the call
    // asked for a more detailed one.
    if (code != 0) level = 1;
    char line[512];
    AppFormat(line, sizeof line, number, unsigned(code));
    std::string text = line;
    char cause[256];
    if (code != 0 && AppGetErrorText(code, cause, sizeof cause) == 0) text += std::string(" - ") + cause;
    ZdpLogWriteText(log, level, category, text.c_str(), 0);
}

void AppLogShowText(const char* text)
{
    if (!AppIsDaemon() && text != nullptr) {
        std::puts(text);
        std::fflush(stdout);
    }
}

void AppConsoleMessage(uint16_t number)
{
    MM_VOID language = Language();
    if (language == nullptr) return;
    char text[512];
    if (ZdpLangGetMessage(language, number, text, sizeof text) != 0) return;
    std::printf("\r\n%s: %s", AppShellProfile().prefix, text);
    // The line begins with its line break and ends without one, so a line-buffered terminal would
    // hold it back if it were not flushed.
    std::fflush(stdout);
}

RESULT ShellReportCheckFailure(uint16_t number)
{
    // Logged and also reported, as the log may not be in view at start-up. The fixed result 1 is
    // no result code; it only tells callers that compare with 0 to stop.
    AppLogFormat(1, "CFG", number);
    char text[512];
    AppFormat(text, sizeof text, number);
    AppReportError(1, text, 0, nullptr);
    return 1;
}
