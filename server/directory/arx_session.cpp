// Sessions of the direct-access back-end: finding the server, the base login under the agent's identity,
// pooled sessions (duplicates of the base context or user logins), name resolution and canonical names.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "server/base/system_paths.h"
#include "server/base/utf8.h"
#include "server/directory/arx_backend.h"
#include "server/directory/dir_backend.h"
#include "server/directory/dir_pool_internal.h"
#include "server/directory/dir_result_codes.h"

namespace {

constexpr uint32_t kNameUnitsMax = 10240;  // the session's wide buffer
// This counts all tries, the first included, so at most 29 pauses of a second lie between them.
constexpr int kRetries = 30;

uint32_t Pid() { return static_cast<uint32_t>(getpid()); }

// A context that ends itself unless released.
struct ContextGuard {
    // The guard keeps a reference, so the function table has to outlive it.
    const DirZRKApi& api;
    ZRK_CONTEXT context = ZRK_NO_CONTEXT;
    ~ContextGuard()
    {
        if (context != ZRK_NO_CONTEXT) api.ZRKFreeContext(context);
    }
    // The handle is given to the caller and replaced by ZRK_NO_CONTEXT, so the destructor then
    // frees nothing.
    ZRK_CONTEXT Release() { return std::exchange(context, ZRK_NO_CONTEXT); }
};

// A new context with the locale set; 0xAE07 or 0xAE08.
RESULT NewContext(const DirZRKApi& api, ContextGuard& guard)
{
    // The new context is written straight into the guard, so it is also freed when setting the
    // locale fails.
    if (api.ZRKCreateContext(Pid(), &guard.context) != 0) return DIRZRK_ERR_CONTEXT;
    if (api.ZRKSetContextLocale(guard.context, 437, 1, "~", 0xFFFD) != 0) return DIRZRK_ERR_CONTEXT_SET;
    return 0;
}

void FlagSet(const DirZRKApi& api, ZRK_CONTEXT context)
{
    // This entry point is optional: a library without it leaves the pointer null and the step is
    // left out. Its status is not looked at.
    if (api.ZRKSetContextFlagSet) api.ZRKSetContextFlagSet(context, 2, 4, 0);
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty text and no error.
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Tree and server name into the record: from the configured server, else from the host configuration.
RESULT ReadHostConfig(DirZRKLibrary& record, const char* address)
{
    const DirZRKApi& api = record.api;
    if (!address) {
        // The names are parsed into locals first, so the record is changed just when the parser
        // reports success. A failure to parse is not an error here, and the login goes on with the
        // names the record has.
        std::string tree, server;
        if (DirZRKParseHostConfig(ReadFile(QpSystemPath(DIRZRK_HOST_CONFIG)), &tree, &server)) {
            record.treeName = tree;
            record.serverName = server;
        }
        return 0;
    }
    ZRKNetAddress parsed{};
    if (DirZRKParseAddress(address, &parsed) != 0) return DIRZRK_ERR_SERVER;
    // This context serves just to ask the server for its names and is freed on return; LoginBase
    // makes its own for the login.
    ContextGuard context{api};
    if (NewContext(api, context) != 0 || api.ZRKSetContextFlags(context.context, 132, 0) != 0 ||
        api.ZRKSetContextBaseDN(context.context, nullptr, DIRZRK_COMMA_TYPED_DELIMS) != 0 ||
        api.ZRKConnectToReferral(context.context, &parsed) != 0)
        return DIRZRK_ERR_SERVER;
    ZRK_UNIT tree[33] = {};
    ZRK_UNIT server[257] = {};
    if (api.ZRKPing(context.context, tree, 33) != 0 ||
        api.ZRKGetServerName(context.context, server, 257, nullptr, 0, nullptr) != 0)
        return DIRZRK_ERR_SERVER;
    // The names are stored after both questions have been answered, so a server that answers one
    // of them does not leave half a result in the record.
    record.treeName = DirZRKNarrow(tree);
    record.serverName = DirZRKNarrow(server);
    record.configuredAddress = std::string(address).substr(0, 256);
    return 0;
}

// The address of the server named in the record, found through a context that connects by name.
RESULT FindServerAddress(DirZRKLibrary& record, ZRKNetAddress* found)
{
    const DirZRKApi& api = record.api;
    // The connection by name is used to read the server's address list; the login itself then goes
    // to one address of that list.
    ContextGuard byName{api};
    RESULT rc = NewContext(api, byName);
    if (rc != 0) return rc;
    if (api.ZRKSetContextFlags(byName.context, 128, 4) != 0) return DIRZRK_ERR_CONTEXT_SET;
    const std::u16string server = DirZRKWide(record.serverName.c_str());
    if (api.ZRKConnectToServerByName(byName.context, DirZRKUnits(server)) != 0) return DIRZRK_ERR_BY_NAME;
    alignas(4) uint8_t list[2176] = {};
    uint32_t needed = 0;
    const ZRK_STATUS status = api.ZRKGetServerName(byName.context, nullptr, 0, list, sizeof list, &needed);
    // The size is tested before anything is read, so below `needed` is at most the 2176 bytes of
    // the buffer and can bound the walk.
    if (status == ZRK_BUFFER_FULL || needed > sizeof list) return DIRZRK_ERR_NO_ADDRESS;
    if (status != 0) return DIRZRK_ERR_ADDRESS_LIST;
    uint32_t count = 0;
    std::memcpy(&count, list, 4);
    // The first TCP address, then the first IPX one, then the first UDP one.
    for (uint32_t wanted : {ZRK_ADDR_TCP, ZRK_ADDR_IPX, ZRK_ADDR_UDP}) {
        // The list starts with a 4-byte count, followed by the addresses. The walk begins anew for
        // each wanted type.
        size_t offset = 4;
        for (uint32_t i = 0; i < count && offset + 8 <= needed; ++i) {
            ZRKNetAddress address{};
            // The header of an address is a 4-byte type and a 4-byte length; the loop condition
            // has made sure that these 8 bytes lie within the list.
            std::memcpy(&address.type, list + offset, 4);
            std::memcpy(&address.length, list + offset + 4, 4);
            // The length comes from the list itself, so it is checked against the target array and
            // the end of the data before the copy. An address that does not fit ends the walk for
            // this type.
            if (address.length > sizeof address.bytes || offset + 8 + address.length > needed) break;
            std::memcpy(address.bytes, list + offset + 8, address.length);
            // Addresses are padded to a multiple of 4: a length of 6 takes 8 + 8 = 16 bytes, and
            // one of 12 takes 8 + 12 = 20.
            offset += 8 + ((address.length + 3) & ~3u);
            if (address.type != wanted) continue;
            // The address is tried on a fresh context, which is freed at once, so just an address
            // that accepts a connection is returned.
            ContextGuard probe{api};
            if (NewContext(api, probe) == 0 && api.ZRKConnectToReferral(probe.context, &address) == 0) {
                *found = address;
                return 0;
            }
            // One address is tried for each type. If it does not answer, the search moves on to
            // the next type and not to a second address of the same one.
            break;
        }
    }
    return DIRZRK_ERR_NO_ADDRESS;
}

// Logs the base context in; the record's lock is held. On failure the base data are cleared again.
RESULT LoginBase(DirZRKLibrary& record, const char* user, const char* password, const char* address)
{
    const DirZRKApi& api = record.api;
    // From here on each step runs just while rc is 0, so the first failure falls through to the
    // clearing at the end.
    RESULT rc = ReadHostConfig(record, address);
    ContextGuard base{api};
    if (rc == 0) rc = NewContext(api, base);
    // The tree name is converted after ReadHostConfig because that call may have filled it in.
    const std::u16string tree = DirZRKWide(record.treeName.c_str());
    if (rc == 0 && api.ZRKSetContextBaseDN(base.context, DirZRKUnits(tree), DIRZRK_COMMA_TYPED_DELIMS) != 0)
        rc = DIRZRK_ERR_CONTEXT_SET;
    ZRKNetAddress server{};
    // A configured address is used directly; otherwise the server name in the record is looked up,
    // which needs ReadHostConfig to have run.
    if (rc == 0) rc = address ? DirZRKParseAddress(address, &server) : FindServerAddress(record, &server);
    if (rc == 0 && api.ZRKConnectToReferral(base.context, &server) != 0) rc = DIRZRK_ERR_NO_CONNECTION;
    if (rc == 0 && api.ZRKSetContextFlags(base.context, 132, 0) != 0) rc = DIRZRK_ERR_CONTEXT_SET;
    if (rc == 0) {
        FlagSet(api, base.context);
        const std::u16string name = DirZRKWide(user);
        ZRK_STATUS status = api.ZRKResolveName(base.context, 4, DirZRKUnits(name));
        // Just the status for missing referrals is tried again. The record's lock is held through
        // the pauses, so other threads that need it wait for up to about 29 seconds here.
        for (int tries = 1; status == ZRK_NO_REFERRALS && tries < kRetries; ++tries) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            status = api.ZRKResolveName(base.context, 4, DirZRKUnits(name));
        }
        if (status == ZRK_NO_REFERRALS) rc = DIRZRK_ERR_NO_CONNECTION;
        const std::u16string secret = DirZRKWide(password);
        if (rc == 0) {
            // The status is kept in the record and not in a session, since the base login belongs
            // to all sessions of the library.
            record.baseStatus = api.ZRKLogin(base.context, DirZRKUnits(name), DirZRKUnits(secret));
            if (record.baseStatus != 0) rc = DIRZRK_ERR_LOGIN;
        }
        if (rc == 0) {
            status = api.ZRKAuthenticateConnection(base.context);
            // A transport failure may pass, so it is tried again in the same way; any other status
            // ends the loop at once.
            for (int tries = 1; status == ZRK_TRANSPORT_FAILURE && tries < kRetries; ++tries) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                status = api.ZRKAuthenticateConnection(base.context);
            }
            if (status != 0) rc = DIRZRK_ERR_LOGIN;
        }
    }
    // The guard frees the context and baseContext stays unset, so the next DirZRKOpenSession with
    // server settings tries the whole login again, without names from this attempt.
    if (rc != 0) {
        record.serverName.clear();
        record.treeName.clear();
        record.configuredAddress.clear();
        return rc;
    }
    // The record gets the address and the context after the last step that can fail, so a set
    // baseContext means a finished login.
    record.serverAddress = server;
    record.baseContext = base.Release();
    return 0;
}

// A context made for a user and logged in (user authentication); 0xAE07, 0xAE08, 0xAE0A or 0xAE04.
RESULT LoginUser(DirZRKSession& session, const char* user, const char* password, int* expired)
{
    DirZRKLibrary& record = *session.library;
    const DirZRKApi& api = record.api;
    ContextGuard context{api};
    RESULT rc = NewContext(api, context);
    if (rc != 0) return rc;
    if (api.ZRKSetContextFlags(context.context, 132, 0) != 0) return DIRZRK_ERR_CONTEXT_SET;
    FlagSet(api, context.context);
    std::u16string tree;
    {
        // The tree name is copied under the lock and the lock is released before the server is
        // contacted, so one user's slow login does not hold up the others.
        std::lock_guard guard(record.lock);
        tree = DirZRKWide(record.treeName.c_str());
    }
    if (api.ZRKSetContextBaseDN(context.context, DirZRKUnits(tree), DIRZRK_COMMA_TYPED_DELIMS) != 0)
        return DIRZRK_ERR_CONTEXT_SET;
    const std::u16string name = DirZRKWide(user), secret = DirZRKWide(password);
    // Unlike the base login, a user login is not tried again: a missing referral is reported at
    // once as no connection.
    session.lastStatus = api.ZRKResolveName(context.context, 4, DirZRKUnits(name));
    if (session.lastStatus == ZRK_NO_REFERRALS) return DIRZRK_ERR_NO_CONNECTION;
    if (session.lastStatus != 0) return DIRZRK_ERR_LOGIN;
    session.lastStatus = api.ZRKLogin(context.context, DirZRKUnits(name), DirZRKUnits(secret));
    // An expired password is still a successful login: the caller is told through *expired and the
    // steps go on. The status of the authentication then replaces this one in lastStatus.
    if (session.lastStatus == ZRK_PASSWORD_EXPIRED) {
        if (expired) *expired = 1;
    } else if (session.lastStatus != 0) {
        return DIRZRK_ERR_LOGIN;
    }
    session.lastStatus = api.ZRKAuthenticateConnection(context.context);
    if (session.lastStatus != 0) return DIRZRK_ERR_LOGIN;
    // The session takes the context over after all steps have succeeded; on an earlier return the
    // guard frees it and the session is left without one.
    session.context = context.Release();
    session.userLogin = true;
    return 0;
}

RESULT Duplicate(DirZRKSession& session)
{
    DirZRKLibrary& record = *session.library;
    // The lock keeps the base context from being set by another thread's LoginBase while it is
    // tested and copied.
    std::lock_guard guard(record.lock);
    if (record.baseContext == ZRK_NO_CONTEXT) return DIRZRK_ERR_CONTEXT;
    session.lastStatus = record.api.ZRKDuplicateContext(record.baseContext, &session.context);
    if (session.lastStatus != 0) {
        // The handle is reset after a failure, so that EndContext does not free something that was
        // not created.
        session.context = ZRK_NO_CONTEXT;
        return DIRZRK_ERR_CONTEXT;
    }
    return 0;
}

void EndContext(DirZRKSession& session)
{
    // Resetting the handle makes a second call harmless. The base context is not touched, since a
    // session holds a duplicate or its own login.
    if (session.context != ZRK_NO_CONTEXT) session.library->api.ZRKFreeContext(session.context);
    session.context = ZRK_NO_CONTEXT;
    session.userLogin = false;
}

}  // namespace

std::u16string DirZRKWide(const char* text)
{
    if (!text) return {};
    // The buffer is sized by a first pass over the text, and just the units the conversion reports
    // as written are kept. A null text gives an empty string.
    std::vector<uint16_t> units(UTF8ToUnicodeSize(text));
    const size_t length = UTF8ToUnicode(text, units.data());
    return std::u16string(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(length));
}

std::string DirZRKNarrow(const ZRK_UNIT* text)
{
    if (!text) return {};
    std::string out(UnicodeToUTF8Size(text), '\0');
    // The string is first made large enough and then cut to the length the conversion returns, so
    // no filler stays at its end.
    out.resize(UnicodeToUTF8(text, out.data()));
    return out;
}

// The checks go from the request to the library to the session's context, each with its own code.
// A session record without a context is refused like a missing one, so callers that get a pointer
// can use its context at once.
DirZRKSession* DirZRKSessionOf(DirRequest* request, RESULT* rc)
{
    if (!request) {
        *rc = DIRZRK_ERR_ARGUMENT;
        return nullptr;
    }
    if (!request->library) {
        *rc = DIRZRK_ERR_NO_LIBRARY;
        return nullptr;
    }
    auto* session = static_cast<DirZRKSession*>(request->session);
    if (!session || session->context == ZRK_NO_CONTEXT) {
        *rc = DIRZRK_ERR_NO_CONTEXT;
        return nullptr;
    }
    *rc = 0;
    return session;
}

// The result is the position of the session's context: calls that follow work on the entry
// resolved here, as the search in DirZRKSearch does. The name is therefore not returned, and the
// next resolution on the same session replaces it.
RESULT DirZRKResolve(DirZRKSession* session, const char* name, uint32_t need)
{
    if (!session || !name) return DIRZRK_ERR_ARGUMENT;
    const std::u16string wide = DirZRKWide(name);
    if (wide.empty() || wide.size() > kNameUnitsMax) return DIRZRK_ERR_RESOLVE;  // beyond the name buffer
    const DirZRKApi& api = session->library->api;
    // The flag is added and not or-ed, so `need` must not contain it already.
    session->lastStatus = api.ZRKResolveName(session->context, need + ZRK_RESOLVE_DEREF, DirZRKUnits(wide));
    if (session->lastStatus != 0) return DIRZRK_ERR_RESOLVE;
    // Authentication comes after resolution because it applies to the connection on which the
    // resolution left the context.
    session->lastStatus = api.ZRKAuthenticateConnection(session->context);
    return session->lastStatus != 0 ? DIRZRK_ERR_LOGIN : 0;
}

// Three ways lead to a usable session. With poolFlag it works under the base identity; with
// useUserAuth it gets a login of the user's own; otherwise it keeps a base duplicate and the
// user's password is just verified.
RESULT DirZRKOpenSession(DirRequest* request, const char* user, const char* password, int poolFlag, int* expired)
{
    if (!request || !user || !password) return DIRZRK_ERR_ARGUMENT;
    auto* record = static_cast<DirZRKLibrary*>(request->library);
    if (!record) return DIRZRK_ERR_NO_LIBRARY;
    if (expired) *expired = 0;
    // The session record is made once and owned by the request through a bare pointer. It stays
    // there when a later step fails, and DirZRKCloseSession deletes it.
    if (!request->session) {
        auto session = std::make_unique<DirZRKSession>();
        session->library = record;
        request->session = session.release();
    }
    auto& session = *static_cast<DirZRKSession*>(request->session);
    {
        // The lock covers both the test and the login, so of several threads that arrive together
        // one logs in and the others find the base context set.
        std::lock_guard guard(record->lock);
        if (record->baseContext == ZRK_NO_CONTEXT && request->serverSettings) {
            const char* defaultUser = DirSettingText(request->serverSettings, "F_SZ_DEFAULT_USER");
            const char* defaultPassword = DirSettingText(request->serverSettings, "F_SZ_DEFAULT_PASSWORD");
            // The configured user and password count just as a pair. If one of them is missing,
            // both come from the caller, so a name is not combined with a foreign password.
            const bool both = defaultUser && defaultPassword;
            const RESULT rc = LoginBase(*record, both ? defaultUser : user, both ? defaultPassword : password,
                                        DirSettingText(request->serverSettings, "F_SZ_SERVER_ADDRESS"));
            if (rc != 0) return rc;
        }
    }
    if (poolFlag) {
        // A context that is already there is reused without a call to the server.
        if (session.context == ZRK_NO_CONTEXT) return Duplicate(session);
        return 0;
    }
    if (record->useUserAuth) {
        // The old context is ended first, so a failed login leaves the session without one and not
        // under the identity of the former user.
        EndContext(session);
        return LoginUser(session, user, password, expired);
    }
    if (session.context == ZRK_NO_CONTEXT) {
        const RESULT rc = Duplicate(session);
        if (rc != 0) return rc;
    }
    // The check runs on a context of the base identity, so the session does not take on the user's
    // rights.
    return DirZRKVerifyPassword(request, user, password, expired);
}

RESULT DirZRKReopenSession(DirRequest* request)
{
    if (!request) return DIRZRK_ERR_ARGUMENT;
    // The permanent bit survives and all other class bits give way to the default class.
    request->sessionClass = static_cast<uint8_t>((request->sessionClass & DIR_CLASS_PERMANENT) | DIR_CLASS_DEFAULT);
    // A user's context has to go first, because the pool path reuses whatever context it finds and
    // would keep that user's identity. A base duplicate is kept.
    if (auto* session = static_cast<DirZRKSession*>(request->session); session && session->userLogin)
        EndContext(*session);
    return DirZRKOpenSession(request, "", "", 1, nullptr);
}

RESULT DirZRKCloseSession(void** session)
{
    if (!session || !*session) return DIRZRK_ERR_ARGUMENT;
    // Ownership passes to this local, which deletes the record on return. The context is ended
    // before that, since EndContext needs the library pointer in the record.
    std::unique_ptr<DirZRKSession> record(static_cast<DirZRKSession*>(*session));
    *session = nullptr;
    EndContext(*record);
    return 0;
}

// Returns 1 when a user login was closed, in which case the caller's pointer is null afterwards.
// Sessions of the base identity are left alone and give 0.
int DirZRKDiscardUserSession(void** session)
{
    if (!session || !*session || !static_cast<DirZRKSession*>(*session)->userLogin) return 0;
    DirZRKCloseSession(session);
    return 1;
}

RESULT DirZRKMarkSession(void* session)
{
    if (!session) return DIRZRK_ERR_ARGUMENT;
    static_cast<DirZRKSession*>(session)->marked = true;
    return 0;
}

int DirZRKIsSessionMarked(void* session) { return session && static_cast<DirZRKSession*>(session)->marked; }

// The value 0 means either that the last call succeeded or that there is no session, so it is of
// use just after a failure.
int DirZRKLastStatus(DirRequest* request)
{
    auto* session = request ? static_cast<DirZRKSession*>(request->session) : nullptr;
    return session ? session->lastStatus : 0;
}

RESULT DirZRKCanonicalName(DirRequest* request, const char* name, int* isDn, char* buffer)
{
    if (!name || !isDn || !buffer) return DIRZRK_ERR_ARGUMENT;
    *isDn = 1;
    buffer[0] = '\0';
    const std::string text = name;
    // A name with '=' or '@', or one without a backslash or dot, is left to the caller: *isDn
    // stays 1, the buffer stays empty and no session is needed. So "jdoe" returns here, while
    // "jdoe.sales" goes on.
    if (text.empty() || text.find('=') != std::string::npos || text.find('@') != std::string::npos ||
        text.find_first_of("\\.") == std::string::npos)
        return 0;
    RESULT rc = 0;
    DirZRKSession* session = DirZRKSessionOf(request, &rc);
    if (!session) return rc;
    *isDn = 0;
    DirZRKLibrary& record = *session->library;
    const DirZRKApi& api = record.api;
    ContextGuard copy{api};
    // The work is done on a duplicate because the delimiters, flags and resolved entry change
    // below, and the pooled session must keep its own.
    session->lastStatus = api.ZRKDuplicateContext(session->context, &copy.context);
    if (session->lastStatus != 0) {
        copy.context = ZRK_NO_CONTEXT;
        return DIRZRK_ERR_CONTEXT;
    }
    api.ZRKSetContextFlags(copy.context, 4, 128);
    std::string tree;
    {
        std::lock_guard guard(record.lock);
        tree = record.treeName;
    }
    // A backslash decides the form even if the name has dots as well, and it also picks the code
    // for the failures below.
    const bool slash = text.find('\\') != std::string::npos;
    const RESULT failure = slash ? DIR_ERR_BACKSLASH_NAME : DIR_ERR_NAME_FORM;
    std::string full = text;
    if (slash) {
        // In a tree named MAIN, "sales\jdoe" becomes "\MAIN\sales\jdoe". A name that starts with a
        // backslash is taken as complete.
        if (full.front() != '\\') full = "\\" + tree + "\\" + full;
    } else {
        // In a tree named MAIN, "jdoe.sales" becomes ".jdoe.sales.MAIN.". A closing dot means that
        // the tree is already there, so "jdoe.sales.MAIN." just gets its leading dot.
        if (full.front() != '.') full = "." + full;
        if (full.back() != '.') full += "." + tree + ".";
    }
    const std::u16string wide = DirZRKWide(full.c_str());
    if (wide.size() > kNameUnitsMax) return failure;
    // The delimiters must match the form of the name before it is resolved. They are switched to
    // the comma form afterwards, so that the entry's name is read back in that form.
    api.ZRKSetContextBaseDN(copy.context, nullptr, slash ? DIRZRK_SLASH_DELIMS : DIRZRK_DOT_DELIMS);
    session->lastStatus = api.ZRKResolveName(copy.context, 66, DirZRKUnits(wide));
    if (session->lastStatus != 0) return failure;
    session->lastStatus = api.ZRKAuthenticateConnection(copy.context);
    if (session->lastStatus != 0) return DIRZRK_ERR_LOGIN;
    api.ZRKSetContextFlags(copy.context, 132, 0);
    api.ZRKSetContextBaseDN(copy.context, nullptr, DIRZRK_COMMA_TYPED_DELIMS);
    FlagSet(api, copy.context);
    // The vector is sized in units while the SDK gets the size in bytes, both for the same 10240
    // bytes.
    std::vector<ZRK_UNIT> info(10240 / sizeof(ZRK_UNIT));
    session->lastStatus = api.ZRKGetEntryInfo(copy.context, info.data(), 10240, 1024);
    if (session->lastStatus != 0) return failure;
    // The name is read 1024 units into the buffer, not 1024 bytes, and the tree name is taken off
    // it.
    const std::string typed = DirZRKStripTreeName(DirZRKNarrow(info.data() + 1024));
    // The closing null counts towards DIR_NAME_SIZE, which the caller's buffer must provide. A
    // longer name is refused and not cut, since a cut name could not identify the entry.
    if (typed.size() + 1 > DIR_NAME_SIZE) return failure;
    std::memcpy(buffer, typed.c_str(), typed.size() + 1);
    return 0;
}
