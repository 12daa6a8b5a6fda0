/*
 * Creates, finds and releases the user and server records. A handle serves as a key into a locked
 * table, and lookups hand out shared ownership, so a record taken out of its table lives on until
 * the last call using it returns; UserLock then turns such calls away. Releasing a user follows a
 * fixed order: table, user list, transport, data under the user's lock, server use, handle block.
 */
#include "engine/session/user_record.h"

#include <map>
#include <utility>
#include <vector>

#include "engine/objects/item_record.h"
#include "engine/conference/conference_record.h"
#include "engine/session/result_names.h"
#include "engine/text/api_text.h"
#include "server/base/memory_manager.h"

namespace qpenv {
namespace {

// Guards both tables and also the servers' use counts. It is not recursive, so UserOf, ServerOf
// and the release functions must not be called while it is held.
std::mutex g_tableLock;
std::map<QPUserHandle, std::shared_ptr<UserRecord>> g_users;
std::map<QPServerHandle, std::shared_ptr<ServerRecord>> g_servers;

std::mutex g_listLock;
std::vector<std::pair<std::string, QPUserHandle>> g_userList;

// A block that stands for a record as its handle.
MM_VOID NewHandle()
{
    // Just the address matters. It is unique only while the block is allocated, so a table entry
    // has to go before its block is freed.
    return KtrmmAlloc(sizeof(void*), true);
}

QPServerHandle CreateServer(QPUserHandle owner)
{
    MM_VOID handle = NewHandle();
    if (handle == nullptr) return nullptr;
    // A new record starts with one use, which belongs to the user it is created for.
    auto record = std::make_shared<ServerRecord>();
    record->owner = owner;
    std::lock_guard guard(g_tableLock);
    g_servers.emplace(handle, std::move(record));
    return handle;
}

}  // namespace

UserRecord::~UserRecord()
{
    // Also covers a record dropped halfway through CreateUserRecord, which never reaches
    // ReleaseUserRecord.
    FreeFields(&userData);
    FreeFields(&conferences);
}

UserLock::UserLock(UserRecord& user) : user_(user)
{
    // Tested twice: here to avoid waiting for a user already going, and again under the lock for a
    // teardown that happened during the wait.
    if (user_.tearingDown) {
        rc_ = QP_E_OBJECT_GONE;
        return;
    }
    user_.lock.lock();
    if (user_.tearingDown) {
        user_.lock.unlock();
        rc_ = QP_E_OBJECT_GONE;
    }
}

UserLock::~UserLock()
{
    // A result of 0 means the constructor kept the lock; in the other cases there is nothing to
    // unlock.
    if (rc_ == 0) user_.lock.unlock();
}

int QPServerBuildAtLeast(const UserRecord& user, uint32_t n)
{
    return user.serverBuild >= n ? 1 : 0;
}

uint32_t QPUserGetDN8(QPUserHandle handle, char* buffer, uint32_t size)
{
    auto user = UserOf(handle);
    if (!user || buffer == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    UserLock lock(*user);
    if (lock.rc() != 0) return lock.rc();
    Utf8CutInto(user->dn, buffer, size);
    return 0;
}

uint32_t CreateUserRecord(uint32_t flags, QPUserHandle* handle)
{
    *handle = nullptr;
    auto user = std::make_shared<UserRecord>();
    if (const uint32_t rc = Transport::Create(1, &user->transport)) return rc;
    MM_VOID self = NewHandle();
    if (self == nullptr) return 0x8101;
    user->self = self;
    user->server = CreateServer(self);
    if (user->server == nullptr) {
        // Only the block needs freeing by hand; the record and its transport go with the shared
        // pointer.
        KtrmmFree(self);
        return 0x8101;
    }
    user->flags = flags;
    std::lock_guard guard(g_tableLock);
    // Entered last, so no other thread can find a user without its server or flags.
    g_users.emplace(self, std::move(user));
    *handle = self;
    return 0;
}

std::shared_ptr<UserRecord> UserOf(QPUserHandle handle)
{
    if (handle == nullptr) return nullptr;
    std::lock_guard guard(g_tableLock);
    const auto found = g_users.find(handle);
    return found == g_users.end() ? nullptr : found->second;
}

void ReleaseUserRecord(QPUserHandle* handle)
{
    if (handle == nullptr || *handle == nullptr) return;
    std::shared_ptr<UserRecord> user;
    {
        std::lock_guard guard(g_tableLock);
        const auto found = g_users.find(*handle);
        if (found == g_users.end()) return;
        // Leaving the table first makes a second release of the same handle find nothing and
        // return.
        user = std::move(found->second);
        g_users.erase(found);
    }
    UserListRemove(*handle);
    // The transport first: its listener is the other thread that works on the record.
    user->transport.reset();
    {
        std::lock_guard guard(user->lock);
        // Set under the lock, so a call already working on the data finishes first and later ones
        // get QP_E_OBJECT_GONE.
        user->tearingDown = true;
        FreeFields(&user->userData);
        QPUserFreeObjects(*user);
        FreeFields(&user->conferences);
    }
    ForgetUserConferences(*user);
    ReleaseServer(&user->server);
    KtrmmFree(user->self);
    *handle = nullptr;
}

std::shared_ptr<ServerRecord> ServerOf(QPServerHandle handle)
{
    if (handle == nullptr) return nullptr;
    std::lock_guard guard(g_tableLock);
    const auto found = g_servers.find(handle);
    return found == g_servers.end() ? nullptr : found->second;
}

void RetainServer(QPServerHandle handle)
{
    std::lock_guard guard(g_tableLock);
    const auto found = g_servers.find(handle);
    if (found != g_servers.end()) ++found->second->uses;
}

void ReleaseServer(QPServerHandle* handle)
{
    if (handle == nullptr || *handle == nullptr) return;
    {
        std::lock_guard guard(g_tableLock);
        const auto found = g_servers.find(*handle);
        if (found == g_servers.end()) return;
        // With uses at 2, this drops it to 1: the caller's variable is cleared, but record and
        // handle stay for the other holder.
        if (--found->second->uses > 0) {
            *handle = nullptr;
            return;
        }
        g_servers.erase(found);
    }
    KtrmmFree(*handle);
    *handle = nullptr;
}

void ReleaseAllServers()
{
    std::map<QPServerHandle, std::shared_ptr<ServerRecord>> servers;
    {
        std::lock_guard guard(g_tableLock);
        // Emptied in one step under the lock; the blocks are then freed without holding it.
        servers.swap(g_servers);
    }
    for (auto& entry : servers) KtrmmFree(entry.first);
}

void UserListAdd(const std::string& dn, QPUserHandle user)
{
    std::lock_guard guard(g_listLock);
    g_userList.emplace_back(dn, user);
}

void UserListRemove(QPUserHandle user)
{
    std::lock_guard guard(g_listLock);
    std::erase_if(g_userList, [&](const auto& entry) { return entry.second == user; });
}

void UserListReleaseAll()
{
    std::vector<std::pair<std::string, QPUserHandle>> users;
    {
        std::lock_guard guard(g_listLock);
        users.swap(g_userList);
    }
    // Runs on the swapped-out list without g_listLock: ReleaseUserRecord calls UserListRemove,
    // which takes that lock itself and would otherwise deadlock.
    for (auto& entry : users) ReleaseUserRecord(&entry.second);
}

}  // namespace qpenv
