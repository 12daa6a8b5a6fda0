// Opening the first connections of a handle, handing out pooled connections and authenticating users.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "server/base/field_allocator.h"
#include "server/base/files.h"
#include "server/directory/dir_pool_internal.h"

namespace {

// Returns an owned copy, empty when the setting is missing. DirConnectServers keeps these strings
// and passes their writable data() to the application callback.
std::string ServerAddress(DirServer& server)
{
    const char* address = DirSettingText(server.settings.get(), "F_SZ_SERVER_ADDRESS");
    return address ? address : "";
}

// Closes every session the first connection opened on `server`.
void CloseOpened(DirPool& pool, DirServer& server)
{
    VhbMSemGuard guard(&pool.lock);
    for (DirSlot& slot : server.slots) {
        if (slot.session && (slot.sessionClass & DIR_CLASS_PERMANENT) && slot.state == DIR_SLOT_FREE) {
            pool.backEnd->closeSession(&slot.session);
            // The reset keeps the slot number, which is the low half of the connection id. The two
            // counters are tested first because an unsigned decrement at zero would wrap.
            slot = DirSlot{slot.number};
            if (server.openSessions) --server.openSessions;
            if (server.idleDefault) --server.idleDefault;
        }
    }
}

// Opens up to `count` permanent default sessions on `server`; the first error is the result.
RESULT OpenPermanent(DirHandle* dir, DirServer& server, uint32_t count, const char* user, const char* password)
{
    DirPool& pool = *dir->pool;
    const uint32_t limit = std::min<uint32_t>(server.slotCount, count);
    for (uint32_t i = 0; i < limit; ++i) {
        DirSlot& slot = server.slots[i];
        {
            VhbMSemGuard guard(&pool.lock);
            // A slot that is taken or already holds a session still counts towards the limit, so a
            // repeated call tops up the same first slots instead of opening more.
            if (slot.state != DIR_SLOT_FREE || slot.session) continue;
            slot.state = DIR_SLOT_IN_USE;
            slot.sessionClass = DIR_CLASS_PERMANENT | DIR_CLASS_DEFAULT;
            slot.lastUse = DirNow();
            ++server.openSessions;
        }
        DirRequest request{};
        request.backEndType = dir->type;
        // Server number in the high 16 bits, slot number in the low 16: server 2, slot 5 gives
        // 0x00020005.
        request.connectionId = (static_cast<uint32_t>(server.number) << 16) | slot.number;
        request.sessionClass = DIR_CLASS_PERMANENT | DIR_CLASS_DEFAULT;
        request.library = pool.library;
        request.serverSettings = server.settings.get();
        int expired = 0;
        RESULT rc = pool.backEnd->openSession(&request, user, password, 1, &expired);
        // An expired default password counts as a failure here even though the bind itself worked.
        if (rc == 0 && expired) rc = DIR_ERR_DEFAULT_EXPIRED;
        if (rc != 0 && request.session) pool.backEnd->closeSession(&request.session);
        // Needed after success and failure alike: the slot was marked in use above, and the new
        // session is known only to this local request until the release.
        DirPoolRelease(dir, 0, &request, 0);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

RESULT DirConnectServers(DirHandle* dir, const char* user, const char* password)
{
    DirPool* pool = dir->pool.get();
    if (!pool) return DIR_ERR_MISSING_ARGUMENT;
    const uint32_t callbackResult = DirCallApp(dir, DIR_CB_FIRST_CONNECT, nullptr);
    if (callbackResult != 0) return static_cast<RESULT>(callbackResult);

    // Servers with a weight above 2 are never opened here. If there are no others, the call
    // succeeds without any connection.
    bool anyToOpen = false;
    for (auto& server : pool->servers)
        if (server->weight <= 2) anyToOpen = true;
    if (!anyToOpen) return 0;

    // Without a window the deadline is 0, so the test after phase 2 ends the loop after one round.
    // With a window of 30 and a clock at 1000, new rounds may start until 1030.
    const uint32_t deadline = pool->initAttemptWindow ? DirNow() + pool->initAttemptWindow : 0;
    uint32_t phase = 0;
    uint32_t perServer = pool->defaultConnections;
    RESULT firstError = 0;
    std::vector<std::string> unreachable;
    for (;;) {
        bool allPrimaries = true;
        std::string connectedAddress;
        DirServer* connected = nullptr;
        for (auto& server : pool->servers) {
            if (server->weight != phase) continue;
            const RESULT rc = OpenPermanent(dir, *server, perServer, user, password);
            if (rc == 0) {
                if (!connected) {
                    connected = server.get();
                    connectedAddress = ServerAddress(*server);
                }
                if (phase != 0) break;
                continue;
            }
            CloseOpened(*pool, *server);
            allPrimaries = false;
            // Only an unreachable server lets the search go on. Any other error, such as an
            // expired default password, ends it at once, even if another server has already
            // connected.
            if (rc != pool->backEnd->unreachableCode) return rc;
            if (!firstError) firstError = rc;
            if (phase == 0) unreachable.push_back(ServerAddress(*server));
        }
        if (connected) {
            if (dir->firstConnected.empty()) dir->firstConnected = connectedAddress;
            if (phase == 0 && allPrimaries) {
                DirCallApp(dir, DIR_CB_ALL_PRIMARIES, connectedAddress.data());
            } else if (phase == 0) {
                // Failed primaries are reported only when at least one other primary connected; if
                // none did, the search moves on to the backups.
                for (std::string& address : unreachable) DirCallApp(dir, DIR_CB_PRIMARY_DOWN, address.data());
            } else {
                DirCallApp(dir, DIR_CB_BACKUP_ONLY, connectedAddress.data());
            }
            return 0;
        }
        if (phase < 2) {
            ++phase;
            // A backup gets a single session, whatever the configured number of default
            // connections.
            perServer = 1;
            continue;
        }
        if (DirNow() >= deadline) return firstError ? firstError : pool->backEnd->unreachableCode;
        // The list starts afresh each round, or a primary that failed in two rounds would be
        // reported twice.
        unreachable.clear();
        phase = 0;
        perServer = pool->defaultConnections;
        KtrioTimeDelay(100);
    }
}

RESULT DirGetConnection(DirHandle* dir, DirConnection** out)
{
    if (!dir || !out) return DIR_ERR_MISSING_ARGUMENT;
    *out = nullptr;
    // A server that fails while the session is being bound is suspended by the release; the next
    // selection then moves on to another server, so the caller sees only a failure of every server.
    const size_t tries = dir->pool ? dir->pool->servers.size() : 1;
    RESULT rc = 0;
    for (size_t attempt = 0; attempt < std::max<size_t>(tries, 1); ++attempt) {
        auto conn = std::make_unique<DirConnection>();
        auto request = std::make_unique<DirRequest>();
        conn->dir = dir;
        request->sessionClass = DIR_CLASS_DEFAULT;
        rc = DirPoolAcquire(dir, 0, request.get());
        if (rc != 0) return rc;
        // From here the connection holds the request as a raw pointer, so a failure must go
        // through DirReleaseConnection to free it and return the slot.
        conn->request = request.release();
        // A pooled session already bound with the default identity is handed out as it is;
        // anything else is bound again first.
        if (conn->request->session && (conn->request->sessionClass & DIR_CLASS_DEFAULT)) {
            *out = conn.release();
            return 0;
        }
        rc = dir->backEnd->reopenSession(conn->request);
        if (rc == 0) {
            conn->request->sessionClass = DIR_CLASS_DEFAULT;
            *out = conn.release();
            return 0;
        }
        // Read before the release, which frees the request. Without this flag the error is not the
        // server's, so another server isn't tried.
        const bool serverFailed = conn->request->serverFailed != 0;
        DirConnection* failed = conn.release();
        DirReleaseConnection(&failed);
        if (!serverFailed) return rc;
    }
    return rc;
}

RESULT DirReleaseConnection(DirConnection** conn)
{
    if (!conn || !*conn) return 0;
    std::unique_ptr<DirConnection> owned(*conn);
    *conn = nullptr;
    std::unique_ptr<DirRequest> request(owned->request);
    if (!request) return 0;
    return DirPoolRelease(owned->dir, owned->lastUse, request.get(), 0);
}

RESULT DirAuthenticateUser(DirConnection* conn, const char* userDn, const char* password, DirUserAuth** out)
{
    if (!conn || !conn->dir || !conn->request || !userDn || !password || !out) return DIR_ERR_MISSING_ARGUMENT;
    *out = nullptr;
    DirHandle* dir = conn->dir;
    const DirBackEnd* backEnd = dir->backEnd;
    uint32_t bindMode = 0;
    RESULT rc = backEnd->getUserAuth(conn->request, &bindMode);
    if (rc != 0) return rc;

    auto auth = std::make_unique<DirUserAuth>();
    auth->dir = dir;
    auto request = std::make_unique<DirRequest>();
    if (bindMode) {
        request->sessionClass = DIR_CLASS_USER;
        rc = DirPoolAcquire(dir, 0, request.get());
        if (rc != 0) return rc;
    } else {
        *request = *conn->request;
        // Marks that the slot belongs to the connection. Every release below and in
        // DirUserAuthFree tests this flag, as the slot would otherwise be returned twice.
        request->isCopy = 1;
    }
    int expired = 0;
    rc = backEnd->openSession(request.get(), userDn, password, 0, &expired);
    if (rc == 0) {
        char* dn = const_cast<char*>(userDn);
        const uint16_t code = dir->type == DIR_BACKEND_DIRECT ? DIR_CB_AUTH_DIRECT
                              : backEnd->isSSL(request.get()) ? DIR_CB_AUTH_LDAPS
                                                             : DIR_CB_AUTH_LDAP;
        DirCallApp(dir, code, dn);
    }
    if (bindMode) request->sessionClass = DIR_CLASS_USER;
    if (rc != 0) {
        if (!request->isCopy) {
            DirPoolRelease(dir, 0, request.get(), 0);
        } else if (request->serverFailed) {
            // The copy is about to be dropped, so the failure is passed to the connection's own
            // request, where its later release can see it.
            conn->request->serverFailed = 1;
        }
        return rc;
    }
    rc = CopyValue(&auth->dn, userDn, 0);
    if (rc != 0) {
        if (!request->isCopy) DirPoolRelease(dir, 0, request.get(), 0);
        return rc;
    }
    auth->request = request.release();
    auth->lastUse = DirNow();
    *out = auth.release();
    // On a grace login the result is non-zero although *out is set, so the caller must still free
    // the object.
    return expired ? DIR_ERR_GRACE_LOGIN : 0;
}

RESULT DirUserAuthFree(DirUserAuth** auth)
{
    if (!auth || !*auth) return 0;
    std::unique_ptr<DirUserAuth> owned(*auth);
    *auth = nullptr;
    std::unique_ptr<DirRequest> request(owned->request);
    // The release result is ignored: the object is freed either way.
    if (request && !request->isCopy) DirPoolRelease(owned->dir, owned->lastUse, request.get(), 0);
    FreeFields(&owned->fields);
    MemFree_t(&owned->text);
    MemFree_t(&owned->dn);
    return 0;
}
