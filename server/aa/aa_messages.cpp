// The archive agent's message table, shell profile and language module start.
#include "server/aa/aa_messages.h"

#include <vector>

#include "server/aa/aa_data.h"
#include "server/agent/shell/agent_shell.h"

// Builds the message table and the shell profile on first use and starts the language module. Both
// are function statics, so the pointer and reference handed out stay valid while the program runs.
// The profile takes the table through its accessor, so the table exists before the profile that
// points to it.
const char* const* AppGetMessageTable()
{
    static const std::vector<const char*> table = ShellMessageTable(
        QPAA_MESSAGE_COUNT, std::span(kArchiveMessageTexts, kArchiveMessageTextCount), QPAA_FRAMEWORK_SHIFT);
    return table.data();
}

const AgentShellProfile& AppShellProfile()
{
    static const AgentShellProfile profile =
        ShellProfileOf("QPAA", QPAA_ERROR_FILE, QPAA_PID_FILE, AppGetMessageTable(), AppGetData(),
                       {MSG_AA_CAUSE, MSG_AA_SSL_FAILURE, MSG_AA_SSL_CERT, MSG_AA_SSL_KEY, MSG_AA_SSL_DISABLED,
                        MSG_AA_SSL_NO_CERTIFICATE},
                       MSG_AA_PROFILE_INVALID);
    return profile;
}

RESULT AppStartLanguage()
{
    auto* data = AppGetData();
    return ShellStartLanguage("qpaa", MSG_AA_FLAG_WORDS, data->languageCode, &data->languageNumber);
}
