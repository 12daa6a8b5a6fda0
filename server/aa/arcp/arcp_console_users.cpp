/*
 * Builds one page of the console's user table by fetching the user list from its start, dropping
 * the first `offset` entries and turning each remaining session into a display row.
 */
#include "server/aa/arcp/arcp_console_users.h"

#include <memory>
#include <string>

#include "server/aa/aa_http.h"
#include "server/aa/arcp/arcp_users.h"
#include "server/agent/console/console_html.h"
#include "server/agent/shell/shell_directory.h"

std::vector<ConsoleSession> ArcUserConsolePage(uint32_t offset, uint32_t count, bool* more)
{
    bool after = false;
    std::vector<std::shared_ptr<ArcpSession>> sessions;
    // The list's positions count users not yet logged in too: take the page from the start and skip.
    uint32_t wanted = offset + count;
    uint32_t position = 0;
    std::vector<ConsoleSession> rows;
    if (ArcUserListGetPage(&sessions, &wanted, &position, &after) == 0) {
        // With offset 20 and count 10, 30 sessions are asked for and those from index 20 on become
        // rows; a list of 15 gives no rows.
        for (size_t i = offset; i < sessions.size(); ++i) {
            const ArcpSession& s = *sessions[i];
            ConsoleSession row;
            bool isDn = false;
            const std::string name = ArcUserGetName(s, &isDn);
            row.user = isDn ? ShellDottedName(name.c_str()) : name;
            row.address = ArcUserGetAddress(s);
            // A login time of 0 is not formatted, so the row keeps its default time text.
            if (const uint32_t login = ArcUserGetLoginTime(s); login != 0)
                row.loginTime = ConsoleTimeText(QpaaConsoleProfile(), login);
            uint32_t version = 0;
            row.clientRelease = ArcUserGetClientRelease(s, &version);
            rows.push_back(std::move(row));
        }
    }
    if (more != nullptr) *more = after;
    return rows;
}
