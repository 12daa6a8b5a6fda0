// The message table, the shell profile and the language module start.
#include "server/ma/agent_messages.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/agent/shell/agent_shell.h"
#include "server/base/event_log.h"
#include "server/base/language.h"
#include "server/base/message_format.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_message_table.h"
#include "server/ma/agent_paths.h"

// Builds the agent's message table and the shell profile that points to it, each on its first
// request, and returns the same static object from then on. The profile asks for the table itself,
// so callers need no set order between the two. The language start passes on the language code and
// number kept in the agent's data.
const char* const* AppGetMessageTable()
{
    // Static because callers receive a bare pointer into the vector; a local one would free the
    // array on return.
    static const std::vector<const char*> table =
        ShellMessageTable(QPMA_MESSAGE_COUNT, std::span(kAgentMessageTexts, kAgentMessageTextCount), 0);
    return table.data();
}

const AgentShellProfile& AppShellProfile()
{
    static const AgentShellProfile profile =
        ShellProfileOf("QPMA", QPMA_ERROR_FILE, QPMA_PID_FILE, AppGetMessageTable(), AppGetData(),
                       {MSG_CAUSE, MSG_SSL_FAILURE, MSG_SSL_CERT, MSG_SSL_KEY, MSG_SSL_DISABLED,
                        MSG_SSL_NO_CERTIFICATE},
                       847);
    return profile;
}

RESULT AppStartLanguage()
{
    auto* data = AppGetData();
    return ShellStartLanguage("qpma", 982, data->languageCode, &data->languageNumber);
}
