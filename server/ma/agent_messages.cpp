// The message table, the shell profile and the language module start.
#include "server/ma/agent_messages.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/base/event_log.h"
#include "server/base/language.h"
#include "server/base/message_format.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_message_table.h"
#include "server/ma/agent_paths.h"
#include "server/ma/agent_shell/agent_shell.h"
#include "server/net/tcp_agent.h"

namespace {

// The numbered table: built once from the pairs; the slot after the last number is null.
const std::array<const char*, QPMA_MESSAGE_COUNT + 1>& Table()
{
    static const auto table = [] {
        std::array<const char*, QPMA_MESSAGE_COUNT + 1> t{};
        for (size_t i = 0; i < QPMA_MESSAGE_COUNT; ++i) t[i] = "";
        for (size_t i = 0; i < kShellMessageTextCount; ++i) t[kShellMessageTexts[i].number] = kShellMessageTexts[i].text;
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

}  // namespace

const char* const* AppGetMessageTable()
{
    return Table().data();
}

const AgentShellProfile& AppShellProfile()
{
    static const AgentShellProfile profile = {
        "QPMA", QPMA_ERROR_FILE, QPMA_PID_FILE, AppGetMessageTable(), &AppGetData()->language, &AppGetData()->log,
        AppGetData()->programFolder,
        {MSG_CAUSE, MSG_SSL_FAILURE, MSG_SSL_CERT, MSG_SSL_KEY, MSG_SSL_DISABLED, MSG_SSL_NO_CERTIFICATE, 847, 848,
         849, 850, 851, 852, 853, 854, 855},
    };
    return profile;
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
