// The archive agent's message table, shell profile and language module start.
#include "server/aa/aa_messages.h"

#include <array>

#include "server/aa/aa_data.h"
#include "server/ma/agent_shell/agent_shell.h"

namespace {

// The numbered table: built once from the pairs; the slot after the last number is null.
const std::array<const char*, QPAA_MESSAGE_COUNT + 1>& Table()
{
    static const auto table = [] {
        std::array<const char*, QPAA_MESSAGE_COUNT + 1> t{};
        ShellFillMessageTable(t, std::span(kArchiveMessageTexts, kArchiveMessageTextCount));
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
    // The LDAP profile numbers stay 0 until the archive agent's settings check uses them.
    static const AgentShellProfile profile = {
        "QPAA", QPAA_ERROR_FILE, QPAA_PID_FILE, AppGetMessageTable(), &AppGetData()->language, &AppGetData()->log,
        AppGetData()->programFolder,
        {MSG_AA_CAUSE, MSG_AA_SSL_FAILURE, MSG_AA_SSL_CERT, MSG_AA_SSL_KEY, MSG_AA_SSL_DISABLED,
         MSG_AA_SSL_NO_CERTIFICATE, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    return profile;
}

RESULT AppStartLanguage()
{
    auto* data = AppGetData();
    return ShellStartLanguage("qpaa", MSG_AA_FLAG_WORDS, data->languageCode, &data->languageNumber);
}
