// The message table, the shell profile and the language module start.
#include "server/ma/agent_messages.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/agent/shell/agent_shell.h"
#include "server/base/event_log.h"
#include "server/base/language.h"
#include "server/base/message_format.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_message_table.h"
#include "server/ma/agent_paths.h"
#include "server/net/tcp_agent/tcp_agent.h"

namespace {

// The numbered table: built once from the pairs; the slot after the last number is null.
const std::array<const char*, QPMA_MESSAGE_COUNT + 1>& Table()
{
    static const auto table = [] {
        std::array<const char*, QPMA_MESSAGE_COUNT + 1> t{};
        ShellFillMessageTable(t, std::span(kAgentMessageTexts, kAgentMessageTextCount));
        // The TCP agent framework logs through this table: its texts fill the numbers the agent leaves empty.
        const char* const* framework = TcpAMessageTexts();
        for (size_t i = 0; i < QPMA_MESSAGE_COUNT && framework[i] != nullptr; ++i)
            if (*t[i] == '\0') t[i] = framework[i];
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

RESULT AppStartLanguage()
{
    auto* data = AppGetData();
    return ShellStartLanguage("qpma", 982, data->languageCode, &data->languageNumber);
}
