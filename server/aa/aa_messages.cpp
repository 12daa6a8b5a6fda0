// The archive agent's message table, shell profile and language module start.
#include "server/aa/aa_messages.h"

#include <array>

#include "server/aa/aa_data.h"
#include "server/agent/shell/agent_shell.h"
#include "server/net/tcp_agent/tcp_agent.h"

namespace {

// The numbered table: built once from the pairs; the slot after the last number is null.
const std::array<const char*, QPAA_MESSAGE_COUNT + 1>& Table()
{
    static const auto table = [] {
        std::array<const char*, QPAA_MESSAGE_COUNT + 1> t{};
        ShellFillMessageTable(t, std::span(kArchiveMessageTexts, kArchiveMessageTextCount));
        // The TCP agent framework logs through this table: its texts fill the numbers the agent leaves
        // empty, its own block moved up as the framework is told at the start.
        const char* const* framework = TcpAMessageTexts();
        for (size_t i = 0; framework[i] != nullptr; ++i) {
            const bool block = i >= TCPA_MESSAGE_FIRST && i <= TCPA_MESSAGE_LAST;
            const size_t at = block ? i + QPAA_FRAMEWORK_SHIFT : i;
            if (at < QPAA_MESSAGE_COUNT && *t[at] == '\0') t[at] = framework[i];
        }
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
        "QPAA", QPAA_ERROR_FILE, QPAA_PID_FILE, AppGetMessageTable(), &AppGetData()->language, &AppGetData()->log,
        AppGetData()->programFolder,
        {MSG_AA_CAUSE, MSG_AA_SSL_FAILURE, MSG_AA_SSL_CERT, MSG_AA_SSL_KEY, MSG_AA_SSL_DISABLED,
         MSG_AA_SSL_NO_CERTIFICATE, MSG_AA_PROFILE_INVALID, MSG_AA_PROFILE_INVALID + 1, MSG_AA_PROFILE_INVALID + 2,
         MSG_AA_PROFILE_INVALID + 3, MSG_AA_PROFILE_INVALID + 4, MSG_AA_PROFILE_INVALID + 5,
         MSG_AA_PROFILE_INVALID + 6, MSG_AA_PROFILE_INVALID + 7, MSG_AA_PROFILE_INVALID + 8},
    };
    return profile;
}

RESULT AppStartLanguage()
{
    auto* data = AppGetData();
    return ShellStartLanguage("qpaa", MSG_AA_FLAG_WORDS, data->languageCode, &data->languageNumber);
}
