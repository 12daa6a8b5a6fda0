// The session functions of the engine's interface: start and stop, the interface's text encoding, and
// the user object's login, logout, release, user agent, keep-alive and server address.
#include <chrono>
#include <cstring>
#include <utility>

#include "engine/base/result_detail.h"
#include "engine/cache/presence.h"
#include "engine/conference/conference_record.h"
#include "engine/events/event_record.h"
#include "engine/objects/item_record.h"
#include "engine/session/engine_memory.h"
#include "engine/session/login_fields.h"
#include "engine/session/qp_session.h"
#include "engine/session/result_names.h"
#include "engine/session/user_record.h"
#include "engine/text/api_text.h"
#include "server/base/blowfish.h"
#include "server/base/field_allocator.h"
#include "server/base/field_owner.h"
#include "server/base/memory_manager.h"

using namespace qpenv;

namespace {

constexpr size_t kMaxServerAddress = 64;
constexpr uint32_t kLoginBuild = 2;
constexpr uint32_t kDefaultKeepAliveMinutes = 10;

// Has no lock of its own: it relies on start and stop being called by one thread.
uint16_t g_initCount = 0;

// A text that wipes its bytes when it goes (passwords).
struct SecretText {
    std::string text;
    ~SecretText() { BlowFishWipe(text.data(), text.size()); }
};

// Adds a copy of the text, because the array keeps the pointer and the caller's string may go
// before the request is sent. The size with its terminator must fit 16 bits.
RESULT AddText(FIELD** fields, const char* tag, const std::string& text)
{
    char* copy = nullptr;
    if (RESULT rc = MemAlloc_t(static_cast<uint32_t>(text.size() + 1), &copy)) return rc;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    const RESULT rc = AddField(fields, tag, static_cast<uint16_t>(text.size() + 1), FM_PLAIN, 0,
                               reinterpret_cast<uintptr_t>(copy), FT_SZ);
    if (rc != 0) MemFree_t(&copy);
    return rc;
}

// Tells the application that its session ended (114 or 115): the cache forgets every status first.
void ReportSessionEnd(UserRecord& user, bool replaced)
{
    user.cache.Clear();
    ClearConferenceIdentities(user);
    DeliverPlainEvent(user, replaced ? QP_EVENT_LOGGED_IN_ELSEWHERE : QP_EVENT_CONNECTION_LOST);
}

// Tells the application that a connect still waits for the agent (event 120); true when it gives up.
bool ReportConnectWait(UserRecord& user)
{
    return DeliverPlainEvent(user, QP_EVENT_CONNECT_WAITING) != 0;
}

// The login exchange and what follows an accepted reply, on a user record that exists.
QPResultCode LoginOn(UserRecord& user, const std::string& userId, SecretText& password, const std::string& dn)
{
    qpfields::FieldArray request;
    if (QPResultCode rc = AddCredentials(userId, dn, password.text, request.out())) return rc;
    if (!user.agent.empty())
        if (QPResultCode rc = AddText(request.out(), "QP_A_SZ_USER_AGENT", UserAgentText(user.agent))) return rc;
    // The number travels in the value argument itself, so there is nothing to allocate and the
    // size is 0.
    if (QPResultCode rc = AddField(request.out(), "QP_A_UD_BUILD", 0, FM_PLAIN, 0, kLoginBuild, FT_UD)) return rc;

    auto server = ServerOf(user.server);
    uint32_t result = 0;
    qpfields::FieldArray reply;
    // Sent without the user's lock, which is taken only once the reply is there. A transport
    // failure leaves the earlier reply and DN as they were.
    if (QPResultCode rc = user.transport->Login(server->address, server->port, request.get(), &result, reply.out()))
        return rc;
    const QPResultCode warning = result == QP_W_LOGIN_WARNING ? QP_W_LOGIN_WARNING : 0;
    // Three results go on to keep the reply: 0, 0xD10B and 0xD14B. Any other refusal, such as
    // 0xD149, returns here with the user's earlier data untouched.
    if (result != 0 && result != QP_W_LOGIN_WARNING && result != QP_E_LOGIN_REFUSED_KEPT) return result;

    std::string ownDn;
    {
        UserLock lock(user);
        if (lock.rc() != 0) return lock.rc();
        // The agent's build is moved out of the reply into the record, so the kept list no longer
        // has it. Without the field the build is 0, which keeps QPPing from sending.
        FIELD* build = LocateFieldExact("QP_A_UD_BUILD", reply.get());
        user.serverBuild = build != nullptr ? static_cast<uint32_t>(build->value) : 0;
        if (build != nullptr) RemoveField(build);
        FreeFields(&user.userData);
        // release() hands the list over to the record; the local array must not free it as well.
        user.userData = reply.release();
        // The new list is counted again; the privacy contacts are made again.
        user.contactCount = 0;
        user.folderCount = 0;
        user.flags &= ~kUserPrivacyContactsMade;
        // Comes after the reply is stored, since QPGetAutoUpdateSettings reads the policy from it,
        // and before the DN, which a refused login leaves unchanged.
        if (result == QP_E_LOGIN_REFUSED_KEPT) return QP_E_LOGIN_REFUSED_KEPT;
        const auto replyDn = FirstTextValue(user.userData, "QP_A_SZ_DN");
        if (!replyDn || replyDn->empty()) return QP_E_FIELD_MISSING;
        user.dn = *replyDn;
        ownDn = user.dn;
    }
    // Runs after the block has given up the lock, hence the copy of the DN taken under it.
    QPStatusSet(user, ownDn, 2, std::nullopt);
    return warning;
}

}  // namespace

QPResultCode QPInitialize()
{
    if (g_initCount == 0) {
        if (RESULT rc = StartEngineMemory()) return rc;
        if (MemoryInit() != 0) {
            // Undoes the first half of the start. The count is still 0, so a later call tries
            // again from the beginning.
            StopEngineMemory();
            return kNoMemory;
        }
    }
    ++g_initCount;
    return 0;
}

QPResultCode QPDeInitialize()
{
    // A stop without a start does nothing; counting down from 0 would wrap to 65535.
    if (g_initCount == 0) return 0;
    if (--g_initCount > 0) return 0;
    // Users go before the server records they refer to, and both before the allocator and the
    // memory manager, which stop in the reverse order of their start.
    UserListReleaseAll();
    ReleaseAllServers();
    MemoryCleanup();
    StopEngineMemory();
    return 0;
}

QPResultCode QPGetTextEncoding(uint16_t* encoding)
{
    if (encoding == nullptr) return QP_ERR_BAD_PARAMETER;
    *encoding = ApiEncoding();
    return 0;
}

QPResultCode QPSetTextEncoding(uint16_t encoding)
{
    SetApiEncoding(encoding);
    return 0;
}

QPResultCode QPCreateUser(QPUserHandle* user)
{
    if (user == nullptr) return QP_ERR_BAD_PARAMETER;
    // The flag tells the first QPLogin with this handle to build the user's objects instead of
    // refreshing them.
    return CreateUserRecord(kUserObjectsNotBuilt, user);
}

QPResultCode QPSetUserAgent(QPUserHandle handle, const void* text)
{
    auto user = UserOf(handle);
    if (!user || ApiTextIsEmpty(text)) return QP_ERR_BAD_PARAMETER;
    std::string agent;
    // The length is taken in interface units, not UTF-8 bytes. The result goes into a local, so a
    // refused text leaves the earlier agent in place. A new agent is sent with the next login, not
    // to the current session.
    if (QPResultCode rc = CheckUserAgent(ApiTextToUtf8(text), ApiTextLength(text), &agent)) return rc;
    UserLock lock(*user);
    if (lock.rc() != 0) return lock.rc();
    user->agent = std::move(agent);
    return 0;
}

QPResultCode QPGetUserAgent(QPUserHandle handle, void* text, uint32_t size)
{
    auto user = UserOf(handle);
    if (!user || text == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    UserLock lock(*user);
    if (lock.rc() != 0) return lock.rc();
    return Utf8ToApiText(user->agent, text, size);
}

QPResultCode QPLogin(const void* userId, const void* password, const void* dn, const void* server, uint16_t port,
                     QPEventCallback callback, uintptr_t context, QPUserHandle* handle)
{
    if (handle == nullptr || userId == nullptr || password == nullptr || ApiTextIsEmpty(server)) return QP_ERR_BAD_PARAMETER;
    const std::string address = ApiTextToUtf8(server);
    // Measured in UTF-8 bytes, unlike the interface's text sizes: 64 pass, 65 do not.
    if (address.size() > kMaxServerAddress) return kTextDoesNotFit;
    // The address also goes into the request's Host line: no control character may end that line early.
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7F) return QP_E_UNACCEPTABLE_TEXT;

    const bool fresh = *handle == nullptr;
    QPUserHandle made = nullptr;
    if (fresh) {
        if (QPResultCode rc = CreateUserRecord(0, &made)) return rc;
    }
    const QPUserHandle target = fresh ? made : *handle;
    auto user = UserOf(target);
    if (!user) return QP_E_WRONG_OBJECT;
    // Checked before anything is changed, so a refused call leaves the running session its
    // callback, context and address.
    if (user->transport->LoggedIn()) return QP_E_ALREADY_LOGGED_IN;

    // Set before the exchange starts, because event 120 can reach the callback while the connect
    // is still waiting.
    user->callback = callback;
    user->context = context;
    if (auto record = ServerOf(user->server)) {
        record->address = address;
        record->port = port;
    }
    // The handlers keep a bare pointer, which does not hold the record alive: the transport must
    // have stopped calling them before the record is freed.
    UserRecord* raw = user.get();
    user->transport->SetEndHandler([raw](bool replaced) { ReportSessionEnd(*raw, replaced); });
    user->transport->SetWaitHandler([raw] { return ReportConnectWait(*raw); });
    user->transport->SetEventHandler([raw](const qpwire::Event& frame) { QPEventDispatch(*raw, frame); });

    // The converted password is built directly in the wiping object, which clears it on every way
    // out of this function.
    SecretText secret{ApiTextToUtf8(password)};
    const QPResultCode rc = LoginOn(*user, ApiTextToUtf8(userId), secret, ApiTextToUtf8(dn));
    if (rc != 0 && rc != QP_W_LOGIN_WARNING) {
        user->transport->Disconnect();
        // A user made by this call goes with the failed login, and with it any reply kept for
        // 0xD14B. To read the update settings after such a refusal, log in with a user from
        // QPCreateUser. *handle stays null here.
        if (fresh) ReleaseUserRecord(&made);
        return rc;
    }
    // A failure while the objects are made stops there; those made so far stay.
    if (fresh) {
        // Objects and list entry come after LoginOn, which has stored the reply and the DN under
        // which the user is listed.
        QPUserBuildObjects(*user);
        UserListAdd(user->dn, made);
        *handle = made;
    } else if (user->flags & kUserObjectsNotBuilt) {
        QPUserBuildObjects(*user);
        UserListAdd(user->dn, target);
        // From now on a login with this handle takes the refresh branch below.
        user->flags &= ~kUserObjectsNotBuilt;
    } else {
        QPUserRefreshObjects(*user);
        // A reconnect of a session that was logged in: it is still listed.
        UserListRemove(target);
        // Listed anew rather than left in place, because the latest reply may have brought another
        // DN.
        UserListAdd(user->dn, target);
    }
    return rc;
}

QPResultCode QPLogout(QPUserHandle* handle)
{
    if (handle == nullptr) return QP_ERR_BAD_PARAMETER;
    auto user = UserOf(*handle);
    if (!user) return QP_E_WRONG_OBJECT;
    // Taken off the list before the request, so the user is no longer listed while "logout" is on
    // the wire.
    UserListRemove(*handle);
    uint32_t server = 0;
    QPResultCode rc = user->transport->Request("logout", nullptr, &server);
    // The agent's result counts only when the exchange itself worked; otherwise the transport's
    // code is returned.
    if (rc == 0) rc = server;
    // This function's own reference is dropped first, so that it does not outlast the release.
    user.reset();
    ReleaseUserRecord(handle);
    return rc;
}

QPResultCode QPReleaseUser(QPUserHandle* handle)
{
    if (handle == nullptr) return QP_ERR_BAD_PARAMETER;
    if (*handle == nullptr) return 0;
    if (!UserOf(*handle)) return QP_E_WRONG_OBJECT;
    ReleaseUserRecord(handle);
    return 0;
}

QPResultCode QPIsUserSecure(QPUserHandle handle, uint32_t* secure)
{
    auto user = UserOf(handle);
    if (!user || secure == nullptr) return QP_ERR_BAD_PARAMETER;
    *secure = user->transport->Secure() ? 1 : 0;
    return 0;
}

QPResultCode QPPing(QPUserHandle handle)
{
    auto user = UserOf(handle);
    if (!user) return QP_ERR_BAD_PARAMETER;
    // Returns 0 without sending when no ping is due, so the function may be called at any rate: 45
    // seconds after the last exchange nothing goes out, after 61 it does.
    if (!PingDue(user->serverBuild, user->transport->LastExchange(), std::chrono::steady_clock::now())) return 0;
    uint32_t server = 0;
    const QPResultCode rc = user->transport->Request("ping", nullptr, &server);
    return rc != 0 ? rc : server;
}

QPResultCode QPGetServerKeepAlive(QPUserHandle handle, uint32_t* minutes)
{
    auto user = UserOf(handle);
    if (!user || minutes == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLock lock(*user);
    if (lock.rc() != 0) return lock.rc();
    // The lock is needed because a new login frees and replaces this list. The default stands in
    // only for a missing field; a 0 from the agent is handed out as 0.
    FIELD* field = LocateFieldExact("QP_A_UD_KEEPALIVE", user->userData);
    *minutes = field != nullptr ? static_cast<uint32_t>(field->value) : kDefaultKeepAliveMinutes;
    return 0;
}

QPResultCode QPGetUserServer(QPUserHandle handle, QPServerHandle* server)
{
    auto user = UserOf(handle);
    if (!user || server == nullptr) return QP_ERR_BAD_PARAMETER;
    // Counted before the handle is given out, so the record does not depend on the user's own use
    // of it.
    RetainServer(user->server);
    *server = user->server;
    return 0;
}

QPResultCode QPGetUserSettings(QPUserHandle handle, QPUserHandle* settings)
{
    // No new object is made and no use is counted: the settings handle is good only as long as the
    // user is.
    if (!UserOf(handle) || settings == nullptr) return QP_ERR_BAD_PARAMETER;
    *settings = handle;
    return 0;
}

QPResultCode QPGetServerInfo(QPServerHandle handle, void* address, uint32_t size, uint16_t* port)
{
    auto server = ServerOf(handle);
    if (!server || address == nullptr || port == nullptr) return QP_ERR_BAD_PARAMETER;
    *port = server->port;
    // The port is already written at this point, so the caller has it even when the address does
    // not fit and 0xD11D comes back.
    return Utf8ToApiText(server->address, address, size);
}

QPResultCode QPGetResultDetail(QPResultCode code, void* text, uint32_t size)
{
    if (text == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    // Having nothing to add is also a success: callers must look at the text, not the result, to
    // see whether there are words to show.
    return Utf8ToApiText(ResultDetail(code), text, size);
}
