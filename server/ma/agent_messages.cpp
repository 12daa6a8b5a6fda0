// The message table, result-code texts, language module start, start-up reports and log lines.
#include "server/ma/agent_messages.h"

#include <sys/stat.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "server/base/event_log.h"
#include "server/base/language.h"
#include "server/base/message_format.h"
#include "server/base/system_paths.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_message_table.h"
#include "server/ma/agent_paths.h"
#include "server/net/tcp_agent.h"

namespace {

// The numbered table: built once from the pairs; the slot after the last number is null.
const std::array<const char*, QPMA_MESSAGE_COUNT + 1>& Table()
{
    static const auto table = [] {
        std::array<const char*, QPMA_MESSAGE_COUNT + 1> t{};
        for (size_t i = 0; i < QPMA_MESSAGE_COUNT; ++i) t[i] = "";
        for (size_t i = 0; i < kAgentMessageTextCount; ++i)
            if (kAgentMessageTexts[i].number < QPMA_MESSAGE_COUNT) t[kAgentMessageTexts[i].number] = kAgentMessageTexts[i].text;
        // The TCP agent framework logs through this table: its texts fill the numbers the agent leaves empty.
        const char* const* framework = TcpAMessageTexts();
        for (size_t i = 0; i < QPMA_MESSAGE_COUNT && framework[i] != nullptr; ++i)
            if (*t[i] == '\0') t[i] = framework[i];
        t[QPMA_MESSAGE_COUNT] = nullptr;
        return t;
    }();
    return table;
}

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

void MakeFoldersFor(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
}

}  // namespace

const char* const* AppGetMessageTable()
{
    return Table().data();
}

RESULT AppGetErrorText(RESULT code, char* buffer, size_t size)
{
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    if ((code & 0x8000) == 0 || (code & 0x7F00) == 0x7F00) return 0x9304;
    for (const auto& row : g_stToolkitEntries) {
        if (row.component != (code & 0x7F00)) continue;
        const uint32_t number = row.first + (code & 0xFF);
        if (number > row.last) return 0x9304;
        const char* text = Table()[number];
        if (text == nullptr || *text == '\0') return 0x9304;
        MM_VOID language = AppGetData()->language;
        if (language != nullptr) return ZdpLangGetMessage(language, uint16_t(number), buffer, size) == 0 ? 0 : 0x9304;
        std::snprintf(buffer, size, "%s", text);
        return 0;
    }
    return 0x9304;
}

RESULT AppLoadLanguage()
{
    auto* data = AppGetData();
    ZdpLangBindDomain("qpma", "/opt/varden/quillpost/locale");
    char code[8] = {};
    if (ZdpLangGetLocaleLanguage(code) != 0 || code[0] == '\0') std::strcpy(code, "en");
    qpma::CopyText(data->languageCode, code);
    data->languageNumber = ZdpLangCodeToId(code);
    RESULT rc = ZdpLangCreate(code, 0, 0, 0, 0, 0, &data->language, AppGetMessageTable());
    if (rc != 0) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Language resource initialization failure [0x%04X]\n\nCause:\nError loading resource module %s",
                      unsigned(rc), "qpma.msg");
        AppReportError(1, text, 0, nullptr);
        return rc;
    }
    ZdpLangSetFormatOptions(data->language, 982, 983, 984, 985, 986, 987, 988, 989, 990, 991, 992, 993);
    uint16_t names[62] = {};
    for (int i = 0; i <= 50; ++i) names[i] = uint16_t(588 + i);
    for (int i = 56; i <= 60; ++i) names[i] = uint16_t(639 + i - 56);
    ZdpLangLoadNames(data->language, names);
    return 0;
}

void AppReportError(int /*kind*/, const char* text, RESULT code, const char* detail)
{
    std::string report = text != nullptr ? text : "";
    char cause[512];
    if (code != 0 && AppGetData()->language != nullptr && AppGetErrorText(code, cause, sizeof cause) == 0) {
        char joined[2048];
        AppFormat(joined, sizeof joined, MSG_CAUSE, report.c_str(), cause);
        if (joined[0] != '\0') report = joined;
    }
    if (code == 0x8209 && detail != nullptr && *detail != '\0') report += std::string("\n") + detail;

    std::string out;
    size_t start = 0;
    while (true) {
        size_t end = report.find('\n', start);
        out += "\nQPMA: " + report.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (AppIsDaemon()) {
        const std::string path = QpSystemPath(QPMA_ERROR_FILE);
        MakeFoldersFor(path);
        std::ofstream file(path, std::ios::trunc);
        if (file) file << out << "\n";
        return;
    }
    std::printf("%s\n", out.c_str());
    std::fflush(stdout);
}

void AppFormat(char* out, size_t size, unsigned number, ...)
{
    out[0] = '\0';
    MM_VOID language = AppGetData()->language;
    if (language == nullptr) return;
    va_list args;
    va_start(args, number);
    ZdpLangFormatMessageV(language, out, size, uint16_t(number), nullptr, args);
    va_end(args);
}

void AppLogFormat(uint16_t level, const char* category, unsigned number, ...)
{
    auto* data = AppGetData();
    if (data->log == nullptr || data->language == nullptr) return;
    va_list args;
    va_start(args, number);
    ZdpLogWriteMessageV(data->log, level, category, data->language, uint16_t(number), args);
    va_end(args);
}

void AppLogMessage(uint16_t level, const char* category, uint16_t number, RESULT code)
{
    auto* data = AppGetData();
    if (data->log == nullptr) return;
    if (code != 0) level = 1;
    char line[512];
    AppFormat(line, sizeof line, number, unsigned(code));
    std::string text = line;
    char cause[256];
    if (code != 0 && AppGetErrorText(code, cause, sizeof cause) == 0) text += std::string(" - ") + cause;
    ZdpLogWriteText(data->log, level, category, text.c_str(), 0);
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
    if (AppGetData()->language == nullptr) return;
    char text[512];
    if (ZdpLangGetMessage(AppGetData()->language, number, text, sizeof text) != 0) return;
    std::printf("\r\n%s: %s", "QPMA", text);
    std::fflush(stdout);
}
