// The list of logged-in archive users.
#include "server/aa/arcp/arcp_users.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "common/wire/client_result_codes.h"
#include "server/aa/store/archive_result_codes.h"

namespace {

// Keeps one process-wide vector of DN and session pairs behind a mutex, and reads display values
// out of a session. The vector exists only between create and destroy; adding, removing and paging
// answer ARCP_ERR_PROGRAMMER outside that span. Paging resumes from a raw index into the vector,
// so its position is a place in the list and not a count of sessions returned. The getters at the
// end take no lock and work on the session they are given.
constexpr RESULT kNotInList = 0xD138;

struct UserList {
    std::mutex lock;
    // Without a value the list was never created or is destroyed; a created list with no users is
    // an empty vector.
    std::optional<std::vector<std::pair<std::string, std::shared_ptr<ArcpSession>>>> users;
};

UserList& List()
{
    static UserList list;
    return list;
}

}  // namespace

void ArcUserListCreate()
{
    std::lock_guard guard(List().lock);
    List().users.emplace();
}

void ArcUserListDestroy()
{
    std::lock_guard guard(List().lock);
    List().users.reset();
}

RESULT ArcUserAdd(const char* dn, std::shared_ptr<ArcpSession> session)
{
    if (dn == nullptr || session == nullptr) return ARCP_ERR_PROGRAMMER;
    std::lock_guard guard(List().lock);
    if (!List().users) return ARCP_ERR_PROGRAMMER;
    // A DN may appear several times, since removal goes by session pointer and not by name.
    List().users->emplace_back(dn, std::move(session));
    return 0;
}

RESULT ArcUserRemove(const ArcpSession* session)
{
    std::lock_guard guard(List().lock);
    if (!List().users || session == nullptr) return ARCP_ERR_PROGRAMMER;
    auto& users = *List().users;
    const auto at = std::find_if(users.begin(), users.end(), [&](const auto& u) { return u.second.get() == session; });
    if (at == users.end()) return kNotInList;
    users.erase(at);
    return 0;
}

RESULT ArcUserListGetPage(std::vector<std::shared_ptr<ArcpSession>>* sessions, uint32_t* count,
                          uint32_t* position, bool* more)
{
    if (sessions == nullptr || count == nullptr || position == nullptr || more == nullptr)
        return ARCP_ERR_PROGRAMMER;
    sessions->clear();
    *more = false;
    std::lock_guard guard(List().lock);
    if (!List().users) return ARCP_ERR_PROGRAMMER;
    const auto& users = *List().users;
    // A position beyond the end, as after removals between two pages, is clamped and gives an
    // empty page.
    size_t i = std::min<size_t>(*position, users.size());
    for (; i < users.size(); ++i) {
        if (users[i].second->loginTime == 0) continue;
        // Tested only once another listed session is found, so *more is true only if one exists,
        // and i stays on it for the next page. With *count 2 and login times 5, 0, 7, 9 from
        // position 0, entries 0 and 2 are returned, *position becomes 3 and *more true.
        if (sessions->size() == *count) {
            *more = true;
            break;
        }
        sessions->push_back(users[i].second);
    }
    *position = static_cast<uint32_t>(i);
    *count = static_cast<uint32_t>(sessions->size());
    return 0;
}

std::string ArcUserGetName(const ArcpSession& session, bool* isDn)
{
    const bool dn = session.userId.empty();
    if (isDn != nullptr) *isDn = dn;
    return dn ? session.dn : session.userId;
}

uint32_t ArcUserGetLoginTime(const ArcpSession& session)
{
    return session.loginTime;
}

std::string ArcUserGetAddress(const ArcpSession& session)
{
    return session.address;
}

std::string ArcUserGetClientRelease(const ArcpSession& session, uint32_t* version)
{
    if (version != nullptr) *version = session.clientVersion;
    return session.clientName;
}
