// The process-wide user table and the record lock.
#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "server/base/result_codes.h"
#include "server/base/utf8.h"
#include "server/directory/directory_operations.h"
#include "server/engine/user_accessors.h"
#include "server/engine/user_sessions.h"

namespace {

// DNs ordered without regard to case, as UTF8StrCmp decides (positive when the first sorts first).
struct DnLess {
    bool operator()(const std::string& a, const std::string& b) const
    {
        return UTF8StrCmp(a.c_str(), b.c_str(), 0) > 0;
    }
};

// The table's key of a DN: the blanks a directory ignores do not make another user.
std::string Key(std::string_view dn)
{
    return DirComparableName(dn);
}

// The key folded once, for the hashed look-up: equal exactly when DnLess finds the keys equal.
std::string FoldedKey(const std::string& key)
{
    return UTF8CompareKey(key.c_str());
}

// Look-ups (every message names its recipients) share the lock; only a new or retired record takes it
// alone. Look-ups go through the hashed index; the ordered entries serve the session list, whose pages
// follow DN order.
struct UserTable {
    qp::SharedMutex lock;
    std::map<std::string, std::unique_ptr<QP_UserRecord>, DnLess> entries QP_GUARDED_BY(lock);
    std::unordered_map<std::string, QP_UserRecord*> byFoldedKey QP_GUARDED_BY(lock);  // the same records
    std::vector<std::unique_ptr<QP_UserRecord>> retired QP_GUARDED_BY(lock);  // freed with the table
};

qp::Mutex g_tableGuard;  // guards the table's ownership (init and term)
std::unique_ptr<UserTable> g_table QP_GUARDED_BY(g_tableGuard);
std::atomic<UserTable*> g_current{nullptr};  // the table, read by look-ups without a lock

UserTable* Table()
{
    return g_current.load(std::memory_order_acquire);
}

}  // namespace

RESULT QP_UserTableInit()
{
    qp::MutexLock guard(g_tableGuard);
    if (g_table) return QP_ERR_BAD_PARAMETER;
    g_table.reset(new (std::nothrow) UserTable);
    g_current.store(g_table.get(), std::memory_order_release);
    return g_table ? QP_OK : KTRMM_ERR_MEMORY;
}

RESULT QP_UserTableTerm()
{
    std::unique_ptr<UserTable> table;
    {
        qp::MutexLock guard(g_tableGuard);
        g_current.store(nullptr, std::memory_order_release);
        table = std::move(g_table);
    }
    return QP_OK;  // the records go with the table
}

RESULT QP_FindUserByDN(const char* dn, QP_UserRecord** user)
{
    if (user != nullptr) *user = nullptr;
    UserTable* table = Table();
    if (dn == nullptr || user == nullptr || table == nullptr) return QP_ERR_BAD_PARAMETER;
    const std::string folded = FoldedKey(Key(dn));
    qp::SharedLock guard(table->lock);
    auto found = table->byFoldedKey.find(folded);
    if (found == table->byFoldedKey.end()) return QP_ERR_NO_USER_RECORD;
    *user = found->second;
    return QP_OK;
}

RESULT QP_FindOrCreateUser(const char* dn, QP_UserRecord** user, int* created)
{
    if (user != nullptr) *user = nullptr;
    if (created != nullptr) *created = 0;
    UserTable* table = Table();
    if (dn == nullptr || user == nullptr || created == nullptr || table == nullptr) return QP_ERR_BAD_PARAMETER;
    std::string key = Key(dn);
    std::string folded = FoldedKey(key);
    {
        qp::SharedLock shared(table->lock);
        auto found = table->byFoldedKey.find(folded);
        if (found != table->byFoldedKey.end()) {
            *user = found->second;
            return QP_OK;
        }
    }
    qp::LockGuard guard(table->lock);
    auto found = table->byFoldedKey.find(folded);  // again: another login may have made it meanwhile
    if (found != table->byFoldedKey.end()) {
        *user = found->second;
        return QP_OK;
    }
    std::unique_ptr<QP_UserRecord> record(new (std::nothrow) QP_UserRecord);
    if (!record) return KTRMM_ERR_MEMORY;
    record->dn = dn;
    record->lock.Acquire(std::chrono::milliseconds(0));  // nobody else knows the record yet
    *user = record.get();
    table->entries.emplace(std::move(key), std::move(record));
    table->byFoldedKey.emplace(std::move(folded), *user);
    *created = 1;
    return QP_OK;
}

// Not checked by the lock checker: a null record or a missing table leaves nothing to release.
RESULT QP_RetireNewUser(QP_UserRecord* user) QP_NO_THREAD_SAFETY_ANALYSIS
{
    UserTable* table = Table();
    if (user == nullptr || table == nullptr) return QP_ERR_BAD_PARAMETER;
    {
        qp::LockGuard guard(table->lock);
        const std::string key = Key(user->dn);
        auto indexed = table->byFoldedKey.find(FoldedKey(key));
        auto found = table->entries.find(key);
        if (indexed != table->byFoldedKey.end() && indexed->second == user && found != table->entries.end() &&
            found->second.get() == user) {
            table->retired.push_back(std::move(found->second));
            table->entries.erase(found);
            table->byFoldedKey.erase(indexed);
        }
        user->retired = true;
    }
    user->lock.Release();
    return QP_OK;
}

RESULT QP_UserLockWait(QP_UserRecord* user, int32_t timeoutMs)
{
    if (user == nullptr) return QP_ERR_BAD_PARAMETER;
    if (!user->lock.Acquire(std::chrono::milliseconds(timeoutMs))) return VHB_ERR_SEM_NOT_OBTAINED;
    if (user->retired) {
        user->lock.Release();
        return QP_ERR_NO_RECORD_LOCK;
    }
    return QP_OK;
}

RESULT QP_UserLock(QP_UserRecord* user)
{
    RESULT rc = VHB_ERR_SEM_NOT_OBTAINED;
    for (int attempt = 0; attempt < 10 && rc == VHB_ERR_SEM_NOT_OBTAINED; ++attempt) rc = QP_UserLockWait(user, 500);
    return rc;
}

// The lock's own implementation: a null record holds nothing to release.
RESULT QP_UserUnlock(QP_UserRecord* user) QP_NO_THREAD_SAFETY_ANALYSIS
{
    if (user == nullptr) return QP_ERR_BAD_PARAMETER;
    user->lock.Release();
    return QP_OK;
}

bool RecordLock::Acquire(std::chrono::milliseconds timeout)
{
    const std::thread::id self = std::this_thread::get_id();
    qp::MutexLock guard(mutex_);
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return true;
    }
    // A system-clock deadline: waits against it are seen by the thread checker.
    const auto deadline = std::chrono::system_clock::now() + timeout;
    while (depth_ > 0) {
        if (timeout.count() < 0)
            freed_.Wait(mutex_);
        else if (!freed_.WaitUntil(mutex_, deadline) && depth_ > 0)
            return false;
    }
    owner_ = self;
    depth_ = 1;
    return true;
}

void RecordLock::Release()
{
    qp::MutexLock guard(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;  // not held by this thread
    if (--depth_ == 0) {
        owner_ = {};
        freed_.NotifyOne();
    }
}

RESULT QP_ListSessions(QP_UserRecord** handles, uint32_t* count, uint32_t* position, int* more)
{
    if (handles == nullptr || count == nullptr || position == nullptr || more == nullptr || *count == 0)
        return QP_OK;
    const uint32_t room = *count;
    *count = 0;
    *more = 0;
    UserTable* table = Table();
    if (table == nullptr) {
        *position = 0;
        return QP_OK;
    }
    // The records of the page are taken under the table lock, their login times read after it: a failing
    // first login holds its new record while it takes the table lock to retire it.
    std::vector<QP_UserRecord*> records;
    size_t total = 0;
    {
        qp::SharedLock guard(table->lock);
        total = table->entries.size();
        if (*position < total)
            for (auto entry = std::next(table->entries.begin(), *position); entry != table->entries.end(); ++entry)
                records.push_back(entry->second.get());
    }
    if (*position >= total) {
        *position = 0;
        return QP_OK;
    }
    size_t examined = 0;
    for (; examined < records.size() && *count < room; ++examined) {
        uint32_t loginTime = 0;
        if (QP_GetSessionLoginTime(records[examined], &loginTime) == QP_OK && loginTime != 0)
            handles[(*count)++] = records[examined];
    }
    *position += static_cast<uint32_t>(examined);
    *more = examined < records.size() ? 1 : 0;
    return QP_OK;
}
