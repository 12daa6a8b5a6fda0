// The user object behind a QPUserHandle: its recursive lock, the data of its last accepted login, its DN,
// user agent, event callback, server record, presence cache and transport; the engine's list of users
// whose login succeeded; and the server records behind QPServerHandle.
//
// Handles are memory-manager blocks; the records live in tables keyed by them, so that a handle that is no
// longer (or never was) a user is refused rather than followed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cache/status_cache.h"
#include "engine/session/qp_session.h"
#include "engine/transport/transport.h"
#include "server/base/fields.h"

namespace qpenv {

// Flags of a user record.
inline constexpr uint32_t kUserObjectsNotBuilt = 8;
inline constexpr uint32_t kUserPrivacyContactsMade = 2;

struct ServerRecord {
    MM_VOID owner = nullptr;
    std::string address;  // UTF-8
    uint16_t port = 0;
    uint16_t uses = 1;
};

struct UserRecord {
    ~UserRecord();

    MM_VOID self = nullptr;
    std::recursive_mutex lock;  // the user lock: user data, object references, conference list
    std::atomic<bool> tearingDown{false};
    FIELD* userData = nullptr;    // the last accepted login reply
    std::vector<MM_VOID> folderRefs;   // handles of the user's folder objects
    std::vector<MM_VOID> contactRefs;  // handles of the user's contact objects
    FIELD* conferences = nullptr;
    std::string dn;
    std::string agent;  // UTF-8; empty when never set
    QPEventCallback callback = nullptr;
    uintptr_t context = 0;
    MM_VOID server = nullptr;
    uint32_t flags = 0;
    uint32_t contactCount = 0;
    uint32_t folderCount = 0;
    uint32_t serverBuild = 0;
    StatusCache cache;
    std::unique_ptr<Transport> transport;
};

// Holds a user's lock for its scope; `rc()` is 0 when it is held, 0xD137 when the user is (or, once the
// lock is had, was meanwhile) torn down.
class UserLock {
  public:
    explicit UserLock(UserRecord& user);
    ~UserLock();
    UserLock(const UserLock&) = delete;
    UserLock& operator=(const UserLock&) = delete;
    uint32_t rc() const { return rc_; }

  private:
    UserRecord& user_;
    uint32_t rc_ = 0;
};

// 1 when the agent's build (from the login reply) is at least `n`, else 0.
int QPServerBuildAtLeast(const UserRecord& user, uint32_t n);
// The user's DN as 8-bit text, cut to `size` - 1 bytes and terminated. 0, or 0xD101 for an unknown user or
// a missing buffer.
uint32_t QPUserGetDN8(QPUserHandle handle, char* buffer, uint32_t size);

// A new user record with its transport (mode 1), server record and cache into *handle. 0, or a memory or
// socket-layer code (nothing is left behind then).
uint32_t CreateUserRecord(uint32_t flags, QPUserHandle* handle);
// The record of a live user handle; null for null or an unknown handle.
std::shared_ptr<UserRecord> UserOf(QPUserHandle handle);
// Frees the user: stops its transport, frees its data, drops its use of the server record, frees the
// record and the handle and clears *handle. The user also leaves the user list.
void ReleaseUserRecord(QPUserHandle* handle);

// The record of a live server handle, or null.
std::shared_ptr<ServerRecord> ServerOf(QPServerHandle handle);
// One use more of the server record.
void RetainServer(QPServerHandle handle);
// One use less; at none the record and its handle are freed and *handle is cleared.
void ReleaseServer(QPServerHandle* handle);
// Frees every server record still held by the application (at the engine's stop).
void ReleaseAllServers();

// The user list: users whose login succeeded and who have not logged out.
void UserListAdd(const std::string& dn, QPUserHandle user);
void UserListRemove(QPUserHandle user);
// Releases every user of the list (without telling the agents) and empties it.
void UserListReleaseAll();

}  // namespace qpenv
