// The console's live lists of the running agent: handler threads, logged-in sessions (from the engine's
// session listing and accessors) and the number of open conferences.
#include <cstring>
#include <string>

#include "server/agent/console/agent_threads.h"
#include "server/agent/console/console_html.h"
#include "server/directory/directory_operations.h"
#include "server/engine/conferences.h"
#include "server/engine/user_accessors.h"
#include "server/ma/agent_console_pages.h"
#include "server/ma/agent_console_state.h"
#include "server/ma/agent_data.h"

namespace {

// Supplies the console's live figures straight from the engine, with no copy kept between
// requests. Session handles are read a page at a time, skipped up to the requested offset, and
// each remaining one is turned into a display row through the engine's accessors. An accessor that
// fails leaves its column at the default, so one unreadable value does not lose the row.
constexpr uint32_t kPage = 64;  // sessions read from the engine per call

std::string DottedName(const char* dn)
{
    std::string text(std::strlen(dn) + 2, '\0');
    // If the conversion fails, the name is shown in its original form.
    if (DirNameToDotted(dn, text.size(), text.data()) != 0) return dn;
    // The buffer was filled with zero bytes, so the string is cut at the terminator to drop the
    // unused tail.
    text.resize(std::strlen(text.c_str()));
    return text;
}

ConsoleSession Describe(QP_UserRecord* session)
{
    ConsoleSession out;
    char text[512] = {};
    int isDn = 0;
    // One buffer serves all the texts in turn. Each is copied out only when its call succeeded, so
    // a failure cannot show the previous column's text.
    if (QP_GetSessionDisplayName(session, text, sizeof text, &isDn) == 0) out.user = isDn ? DottedName(text) : text;
    if (QP_GetSessionAddress(session, text, sizeof text) == 0) out.address = text;
    if (QP_GetSessionUserAgent(session, text, sizeof text) == 0) out.userAgent = text;
    uint32_t releaseDate = 0;
    if (QP_GetSessionClient(session, text, sizeof text, &releaseDate) == 0) out.clientRelease = text;
    uint32_t loginTime = 0;
    {
        // The login time is read directly from the record, so it needs the user lock. The scope
        // releases it before the time is formatted.
        UserLockGuard lock(session);
        if (lock.result() == 0) loginTime = session->loginTime;
    }
    if (loginTime != 0) out.loginTime = ConsoleTimeText(QpmaConsoleProfile(), loginTime);
    return out;
}

}  // namespace

// With offset 100, count 50 and full pages, page one is skipped whole, page two skips 36 and
// yields 28, page three yields 22, and its 23rd handle sets more.
std::vector<ConsoleSession> AgentConsoleState::Sessions(uint32_t offset, uint32_t count, bool* more)
{
    *more = false;
    std::vector<ConsoleSession> out;
    uint32_t position = 0;
    uint32_t skipped = 0;
    int again = 1;
    // The listing pages through the table; sessions before `offset` are skipped as they come.
    while (again != 0) {
        QP_UserRecord* handles[kPage] = {};
        // Goes in as the capacity of the array and comes back as the number of handles filled.
        uint32_t got = kPage;
        again = 0;
        QP_ListSessions(handles, &got, &position, &again);
        for (uint32_t i = 0; i < got; ++i) {
            if (skipped < offset) {
                ++skipped;
                continue;
            }
            // Tested before adding, so more is set only when a further session really exists; a
            // list that ends at exactly count leaves it false.
            if (out.size() == count) {
                *more = true;
                return out;
            }
            out.push_back(Describe(handles[i]));
        }
    }
    return out;
}

uint32_t AgentConsoleState::CurrentConferences()
{
    uint32_t count = 0;
    if (QP_Engine* engine = AppGetData()->engine) QP_GetConferenceCount(engine, &count);
    return count;
}
