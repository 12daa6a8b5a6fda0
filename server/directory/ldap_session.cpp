// LDAP sessions: creating and binding them (plain and SSL), the bind modes the pool uses, closing, the
// reuse mark, the server's names from the root DSE and the session's last status.
#include <cstring>
#include <memory>
#include <string>

#include "server/base/files.h"
#include "server/base/result_codes.h"
#include "server/base/utf8.h"
#include "server/directory/dir_backend.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/ldap_backend.h"

// Creates LDAP sessions, binds them and reads status and names back through them. New sessions go
// through DirLDAPInitSession, which hands the session out only after a successful bind; from then
// on the holder of the handle must pass it to DirLDAPCloseSession. DirLDAPOpenSession chooses by
// the back-end's userAuth and the pool flag whether the request's own session takes the user's
// identity or the password is only tried on a short-lived second session. Defaults for host, port,
// certificate and identity come from the request's settings, and a bind that fails can mark the
// server as failed in the request.
SdkRebindProc DirLDAPRebindProc();

namespace {

// Leaves *value untouched when the setting is missing or marked FM_IGNORE, so callers put their
// default in the variable first: a timeout preset to 30 stays 30 when no field is found.
bool SettingSet(FIELD* settings, const char* tag, uintptr_t* value = nullptr)
{
    FIELD* field = LocateFieldExact(tag, settings);
    if (!field || field->method == FM_IGNORE) return false;
    if (value) *value = field->value;
    return true;
}

// Result of a bind answered with `code` (steps shared by new sessions and re-binds).
RESULT BindResult(DirLDAPSession* session, int code, int* expired)
{
    // A bind can succeed while the server still reports the password as expired. That case returns
    // 0 with *expired set to 1, so callers have to look at both. *expired is never cleared here;
    // the caller does that before the bind.
    if (code == 0) {
        if (DirLDAPErrorTextIs(session, DIRLDAP_TEXT_EXPIRED)) *expired = 1;
        return 0;
    }
    // 49 is LDAP's invalidCredentials. The message text of the same bind decides between an
    // expired and a wrong password, so no other call may use the session before this check.
    if (code == 49) {
        // Only the expired text means "expired": a bad password stays a bad password.
        return DirLDAPErrorTextIs(session, DIRLDAP_TEXT_EXPIRED) ? DIRLDAP_ERR_EXPIRED : DIRLDAP_ERR_CREDENTIALS;
    }
    return DirLDAPMapError(code);
}

// A named identity with an empty password would be an unauthenticated bind, which servers accept as
// anonymous: it never counts as a login.
bool UnauthenticatedBind(const char* dn, const char* password)
{
    // A null or empty name passes as a plain anonymous bind: (null, null) gives false, while a
    // name with "" as password gives true.
    return dn && *dn && (!password || !*password);
}

}  // namespace

// Returns a pointer into the settings' own field value, not a copy, so it must not be freed and is
// good only as long as the settings are. A missing field, an ignored one and a zero value all give
// null.
const char* DirLDAPSettingText(FIELD* settings, const char* tag)
{
    FIELD* field = LocateFieldExact(tag, settings);
    if (!field || field->method == FM_IGNORE || !field->value) return nullptr;
    return reinterpret_cast<const char*>(field->value);
}

// Reads the message left on the handle by the last operation. A session without owner or handle,
// or one without a message, counts as no match.
bool DirLDAPErrorTextIs(DirLDAPSession* session, const char* text)
{
    if (!session || !session->owner || !session->ld) return false;
    const DirLDAPApi& api = session->owner->api;
    char* message = nullptr;
    if (api.get_option(session->ld, SDK_OPT_ERROR_STRING, &message) != 0 || !message) return false;
    // Equal byte lengths are required as well as an equal comparison, so a longer message that
    // merely starts with the text does not match.
    const bool same = std::strlen(message) == std::strlen(text) && UTF8StrCmp(message, text, 0) == 0;
    api.memfree(message);
    return same;
}

// Borrows the request's session and checks it: *rc tells a null request from one whose session,
// owner or handle is missing, and is set to 0 on success. The session still belongs to the
// request.
DirLDAPSession* DirLDAPSessionOf(DirRequest* request, RESULT* rc)
{
    if (!request) {
        *rc = DIRLDAP_ERR_BAD_ARGUMENT;
        return nullptr;
    }
    auto* session = static_cast<DirLDAPSession*>(request->session);
    if (!session || !session->owner || !session->ld) {
        *rc = DIRLDAP_ERR_NOT_AVAILABLE;
        return nullptr;
    }
    *rc = 0;
    return session;
}

// Maps a failed call's LDAP code to the back-end's code and, on the way, lets DirLDAPIsServerDown
// update the request's serverFailed mark. A code of 0 leaves the mark alone.
RESULT DirLDAPFail(DirRequest* request, int code)
{
    if (request && code != 0) DirLDAPIsServerDown(code, &request->serverFailed);
    return DirLDAPMapError(code);
}

RESULT DirLDAPInitSession(void* handle, const char* bindDn, const char* password, uint16_t port,
                          const char* host, int ssl, const char* certFile, int referrals, void** sessionOut,
                          int* ldapResult, uint32_t* serverFailed, int* expired)
{
    auto* backEnd = static_cast<DirLDAPBackEnd*>(handle);
    if (!backEnd || !sessionOut) return DIRLDAP_ERR_BAD_ARGUMENT;
    // A session that is already there is kept as it is: no new bind takes place, and the identity
    // passed in is not checked.
    if (*sessionOut) return 0;
    int localExpired = 0;
    if (!expired) expired = &localExpired;
    *expired = 0;
    if (ldapResult) *ldapResult = 0;
    // Port 0 means not configured and becomes the standard one, 636 with SSL or 389 without.
    if (port == 0) port = ssl ? 636 : 389;
    if (!host) host = DIRLDAP_DEFAULT_HOST;
    if (ssl && !certFile) certFile = DIRLDAP_DEFAULT_CERT_FILE;
    // Refused before a handle exists, so an empty password never reaches the server.
    if (UnauthenticatedBind(bindDn, password)) return DIRLDAP_ERR_CREDENTIALS;

    const DirLDAPApi& api = backEnd->api;
    // Until release() hands it over, the unique_ptr frees the structure on every early return. It
    // does not replace the explicit unbind_s needed once the handle exists and the bind has
    // failed.
    auto session = std::make_unique<DirLDAPSession>();
    session->owner = backEnd;
    if (ssl) {
        if (!backEnd->sslLibrary || !api.ssl_init) return DIRLDAP_ERR_NOT_AVAILABLE;
        session->ssl = true;
        // The certificate file matters only for setting up the SSL client, which the back-end
        // shares among its sessions; once that is initialised, neither the file nor certFile is
        // looked at again.
        if (!backEnd->sslInitialised) {
            if (KtrioExist(certFile) != 0) return DIRLDAP_ERR_NO_CERT;
            if (!DirLDAPSslClientAcquire(backEnd, certFile)) return DIRLDAP_ERR_SSL_INIT;
        }
        session->ld = api.ssl_init(host, port, 1);
    } else {
        session->ld = api.init(host, port);
    }
    if (!session->ld) return DIRLDAP_ERR_NO_HANDLE;

    // Referral chasing and the rebind procedure are set before the bind, so they are in place
    // before any operation can meet a referral.
    const int chase = referrals ? 1 : 0;
    api.set_option(session->ld, SDK_OPT_REFERRALS, &chase);
    api.set_rebind_proc(session->ld, DirLDAPRebindProc());
    const int code = api.simple_bind_s(session->ld, bindDn, password);
    // The error text is read from the live handle, so this has to come before unbind_s, which
    // destroys the handle.
    const RESULT rc = BindResult(session.get(), code, expired);
    if (ldapResult) *ldapResult = code;
    if (code != 0 && serverFailed) DirLDAPIsServerDown(code, serverFailed);
    if (rc != 0) {
        // unbind_s also frees the handle, so it is needed even though the bind failed.
        api.unbind_s(session->ld);
        return rc;
    }
    *sessionOut = session.release();
    return 0;
}

namespace {

// Binds a new session to the request's server as `user`; the session goes to *sessionOut.
RESULT BindToServer(DirRequest* request, const char* user, const char* password, void** sessionOut,
                    int* expired)
{
    FIELD* settings = request->serverSettings;
    // Each value starts at 0, which is what a missing setting means: default port, no SSL,
    // referrals followed. The last one is stored as a prohibition, hence the inverted test in the
    // call.
    uintptr_t port = 0;
    SettingSet(settings, "F_UW_SERVER_PORT", &port);
    uintptr_t ssl = 0;
    SettingSet(settings, "F_B_SERVER_USES_SSL", &ssl);
    uintptr_t disallow = 0;
    SettingSet(settings, "F_B_DISALLOW_REFERRALS", &disallow);
    return DirLDAPInitSession(request->library, user, password, static_cast<uint16_t>(port),
                              DirLDAPSettingText(settings, "F_SZ_SERVER_ADDRESS"), ssl != 0,
                              DirLDAPSettingText(settings, "F_SZ_SERVER_SSL_KEYFILE"), disallow == 0,
                              sessionOut, nullptr, &request->serverFailed, expired);
}

// Checks a user's password by binding as the user on a session of its own, closed at once. A compare of
// the password would skip what the server enforces at bind time (expiry, lock-out, disabled accounts).
RESULT CheckByBind(DirRequest* request, const char* user, const char* password, int* expired)
{
    *expired = 0;
    if (!request->serverSettings) return DIRLDAP_ERR_NO_SESSION;
    if (!user || !*user || !password || !*password) return DIRLDAP_ERR_CREDENTIALS;
    void* session = nullptr;
    const RESULT rc = BindToServer(request, user, password, &session, expired);
    // After a failed bind the handle is still null and closing does nothing, so both outcomes
    // share this line.
    DirLDAPCloseSession(&session);
    return rc;
}

}  // namespace

RESULT DirLDAPInitFromSettings(DirRequest* request, const char* user, const char* password, int* expired)
{
    if (!request) return DIRLDAP_ERR_BAD_ARGUMENT;
    FIELD* settings = request->serverSettings;
    // Without settings this succeeds but leaves no session, so callers that need one must check
    // request->session themselves, as DirLDAPOpenSession does.
    if (!settings) return 0;
    // Only a null user selects the default identity, and then the password argument is replaced
    // too, so the two always come from the same source.
    if (!user) {
        user = DirLDAPSettingText(settings, "F_SZ_DEFAULT_USER");
        password = DirLDAPSettingText(settings, "F_SZ_DEFAULT_PASSWORD");
        if (!user || !password) return DIRLDAP_ERR_NO_DEFAULTS;
    }
    return BindToServer(request, user, password, &request->session, expired);
}

RESULT DirLDAPOpenSession(DirRequest* request, const char* user, const char* password, int poolFlag,
                          int* expired)
{
    if (!request || !request->library || !expired) return DIRLDAP_ERR_NOT_AVAILABLE;
    auto* backEnd = static_cast<DirLDAPBackEnd*>(request->library);
    *expired = 0;
    auto* session = static_cast<DirLDAPSession*>(request->session);
    // With userAuth set, the request's session itself carries the user's identity: an existing one
    // is bound again in place, and a missing one is created already bound as that user.
    if (backEnd->userAuth) {
        if (!session) return DirLDAPInitFromSettings(request, user, password, expired);
        if (!user) {
            user = DirLDAPSettingText(request->serverSettings, "F_SZ_DEFAULT_USER");
            password = DirLDAPSettingText(request->serverSettings, "F_SZ_DEFAULT_PASSWORD");
            if (!user || !password) return DIRLDAP_ERR_NO_DEFAULTS;
        }
        if (UnauthenticatedBind(user, password)) return DIRLDAP_ERR_CREDENTIALS;
        const int code = backEnd->api.simple_bind_s(session->ld, user, password);
        const RESULT rc = BindResult(session, code, expired);
        // 49 is an answer from a working server about the password, so it is kept away from the
        // server-down test.
        if (code != 0 && code != 49) DirLDAPIsServerDown(code, &request->serverFailed);
        return rc;
    }
    // Without userAuth the session keeps its identity. For the pool an open session is good as it
    // stands; otherwise the user's password is tried on a separate session.
    if (session) return poolFlag ? 0 : CheckByBind(request, user, password, expired);
    if (poolFlag) return DirLDAPInitFromSettings(request, user, password, expired);
    // No session yet and a user to check: the lasting session is first opened with the default
    // identity, and only then is the user's password tried separately.
    RESULT rc = DirLDAPInitFromSettings(request, nullptr, nullptr, expired);
    if (rc != 0) return rc;
    if (!request->session) return DIRLDAP_ERR_NO_SESSION;
    // Here the flag is about the default identity, not the user. It is turned into an error before
    // CheckByBind resets it and uses it for the user.
    if (*expired) return DIRLDAP_ERR_EXPIRED;
    return CheckByBind(request, user, password, expired);
}

RESULT DirLDAPReopenSession(DirRequest* request)
{
    if (!request || !request->library || !request->serverSettings) return DIRLDAP_ERR_BAD_ARGUMENT;
    auto* backEnd = static_cast<DirLDAPBackEnd*>(request->library);
    // Without userAuth no user was ever bound on this session, so it needs no reset. With userAuth
    // it may still carry the last user's identity and is bound again with the defaults.
    if (!backEnd->userAuth && request->session) return 0;
    const char* user = DirLDAPSettingText(request->serverSettings, "F_SZ_DEFAULT_USER");
    const char* password = DirLDAPSettingText(request->serverSettings, "F_SZ_DEFAULT_PASSWORD");
    if (!user || !password) return DIRLDAP_ERR_NO_DEFAULTS;
    int expired = 0;
    const RESULT rc = DirLDAPOpenSession(request, user, password, 1, &expired);
    // The caller has no expired flag to look at, so a bind that succeeded with an expired default
    // password is reported as an error.
    if (rc == 0 && expired) return DIRLDAP_ERR_EXPIRED;
    return rc;
}

RESULT DirLDAPCloseSession(void** handle)
{
    if (!handle || !*handle) return 0;
    // Takes ownership and clears the caller's handle first, so a second close of the same variable
    // does nothing and the structure is freed on each path, including the one without an owner.
    std::unique_ptr<DirLDAPSession> session(static_cast<DirLDAPSession*>(*handle));
    *handle = nullptr;
    if (!session->owner) return KTRMM_ERR_MEMORY;
    // A schema still held by the session is released while its handle is open, before unbind_s
    // destroys that handle.
    if (session->schema && session->owner->api.schema_free) session->owner->api.schema_free(session->schema);
    if (session->ld) session->owner->api.unbind_s(session->ld);
    return 0;
}

int DirLDAPIsSSL(DirRequest* request)
{
    auto* session = request ? static_cast<DirLDAPSession*>(request->session) : nullptr;
    return session && session->ssl ? 1 : 0;
}

RESULT DirLDAPGetUserAuth(DirRequest* request, uint32_t* flag)
{
    if (!request || !flag) return DIRLDAP_ERR_BAD_ARGUMENT;
    auto* session = static_cast<DirLDAPSession*>(request->session);
    if (!session || !session->owner) return DIRLDAP_ERR_NOT_AVAILABLE;
    *flag = session->owner->userAuth;
    return 0;
}

RESULT DirLDAPMarkSession(void* handle)
{
    if (!handle) return DIRLDAP_ERR_NOT_AVAILABLE;
    static_cast<DirLDAPSession*>(handle)->reuseMark = true;
    return 0;
}

int DirLDAPIsSessionMarked(void* handle)
{
    return handle && static_cast<DirLDAPSession*>(handle)->reuseMark ? 1 : 0;
}

// Reads the root DSE, the entry with the empty DN, with a base search. Each buffer given must hold
// DIR_NAME_SIZE bytes; either may be null, but not both. A name the server does not publish leaves
// its buffer empty and the result is still 0.
RESULT DirLDAPGetServerInfo(DirRequest* request, char* serverName, char* treeName)
{
    if (!serverName && !treeName) return DIRLDAP_ERR_BAD_ARGUMENT;
    if (!request || !request->library) return DIRLDAP_ERR_NOT_AVAILABLE;
    RESULT rc = 0;
    DirLDAPSession* session = DirLDAPSessionOf(request, &rc);
    if (!session) return DIRLDAP_ERR_NOT_AVAILABLE;
    if (serverName) serverName[0] = '\0';
    if (treeName) treeName[0] = '\0';
    const DirLDAPApi& api = session->owner->api;
    uintptr_t seconds = 30;
    SettingSet(request->serverSettings, "F_UW_SERVER_TIMEOUT", &seconds);
    struct timeval timeout{static_cast<time_t>(static_cast<uint32_t>(seconds)), 0};
    // The names may be published as operational attributes: ask for both kinds.
    char all[] = "*";
    char operational[] = "+";
    char* attributes[] = {all, operational, nullptr};
    SdkLdapMessage* result = nullptr;
    const int code = api.search_ext_s(session->ld, "", SDK_SCOPE_BASE, "(objectclass=*)", attributes, 0, nullptr,
                                      nullptr, &timeout, SDK_NO_LIMIT, &result);
    if (code != 0) {
        if (result) api.msgfree(result);
        return DirLDAPMapError(code);
    }
    auto copy = [](char* buffer, char** values) {
        if (values && values[0]) {
            // strncpy adds no terminator when the value fills the space, so the last byte is set
            // by hand.
            std::strncpy(buffer, values[0], DIR_NAME_SIZE - 1);
            buffer[DIR_NAME_SIZE - 1] = '\0';
        }
    };
    if (SdkLdapMessage* entry = api.first_entry(session->ld, result)) {
        SdkBerElement* ber = nullptr;
        for (char* name = api.first_attribute(session->ld, entry, &ber); name;
             name = api.next_attribute(session->ld, entry, ber)) {
            const bool isServer = std::strcmp(name, "serverName") == 0 || std::strcmp(name, "dsaName") == 0;
            const bool isTree = std::strcmp(name, "directoryTreeName") == 0;
            char* target = nullptr;
            // The first attribute that fills a buffer wins: once serverName has supplied a name, a
            // later dsaName is ignored.
            if (isServer && serverName && !serverName[0]) target = serverName;
            if (isTree && treeName && !treeName[0]) target = treeName;
            if (target) {
                char** values = api.get_values(session->ld, entry, name);
                copy(target, values);
                if (values) api.value_free(values);
            }
            api.memfree(name);
            // Stops as soon as each requested name is filled. The attribute name has been freed by
            // then, so leaving here leaks nothing.
            if ((!serverName || serverName[0]) && (!treeName || treeName[0])) break;
        }
        if (ber) api.ber_free(ber, 0);
    }
    api.msgfree(result);
    return 0;
}

// The return value has two sources: the LDAP result code of the session's last operation when it
// can be read, otherwise a back-end error code.
int DirLDAPLastStatus(DirRequest* request)
{
    if (!request) return DIRLDAP_ERR_BAD_ARGUMENT;
    RESULT rc = 0;
    DirLDAPSession* session = DirLDAPSessionOf(request, &rc);
    if (!session) return DIRLDAP_ERR_NOT_AVAILABLE;
    int status = 0;
    const int code = session->owner->api.get_option(session->ld, SDK_OPT_RESULT_CODE, &status);
    if (code != 0) return DirLDAPFail(request, code);
    return status;
}
