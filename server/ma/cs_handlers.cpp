// The protocol handlers: login, logout, ping, automatic-update settings and unknown paths.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "server/directory/dir_result_codes.h"
#include "server/engine/contact_list.h"
#include "server/engine/engine.h"
#include "server/engine/engine_result_codes.h"
#include "server/engine/presence.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/user_sessions.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/cs_login_share.h"
#include "server/ma/cs_server.h"
#include "server/ma/deferred_replies.h"
#include "server/ma/login_throttle.h"
#include "server/ma/wire/wire_format.h"

namespace {

using engine_fields::FieldArray;

constexpr RESULT kNotSupported = 0xD10A;
constexpr RESULT kServerBusy = 0xD123;  // the login share is full: try again later

using Request = SmplRequestFields;

QP_UserRecord* SessionOf(TCPA_REQUEST* request)
{
    return static_cast<QP_UserRecord*>(request->session);
}

void Count(RESULT rc)
{
    AppUpdateCounters(rc == 0 ? CounterEvent::Request : CounterEvent::RequestError);
}

RESULT AddAUSettings(QP_UserRecord* session, FIELD** reply)
{
    if (session == nullptr || reply == nullptr) return QP_ERR_BAD_PARAMETER;
    std::string agent;
    {
        UserLockGuard lock(session);
        if (lock.result() == 0) agent = session->userAgent.substr(0, 254);
    }
    const uint16_t platform = SmplGetClientPlatform(agent.c_str());
    const auto& sys = *AppGetSystemSettings();
    FieldArray settings;
    RESULT rc = 0;
    auto text = [&](const char* tag, const char* value) {
        if (rc == 0) rc = engine_fields::AddTextField(settings.out(), tag, value, FT_SZ);
    };
    if (platform == 0) {
        text("vqpSoftwareDescription", sys.softwareDescription);
        text("vqpClientVersion", sys.clientVersion);
        text("vqpClientDate", sys.clientDate);
        text("vqpClientGraceLogins", std::to_string(sys.clientGraceLogins).c_str());
    }
    if (platform <= 2) {
        text("vqpClientCurrentDate", sys.platformDate[platform]);
        text("vqpClientCurrentVersion", sys.platformVersion[platform]);
    }
    if (rc != 0) return rc;
    return engine_fields::AddNestedField(reply, QP_A_FA_AU_SETTINGS, settings, FT_FA, 0, 0, 0);
}

// The names a login may be checked under: the user ID and the DN it names (either may be empty).
qpma::LoginThrottle::Names LoginNames(FIELD* fields, int overSsl)
{
    LoginCredentials credentials;
    if (QP_ParseLoginCredentials(fields, overSsl, &credentials) != 0) return {""};
    return {credentials.userId, credentials.dn};
}

// Failures that count against the names and the address: what the credentials themselves caused, not a
// fault of the server or the directory.
bool IsCountedFailure(RESULT rc)
{
    const RESULT mapped = QP_MapResultCode(rc);
    return mapped == 0xD10C || mapped == 0xD10D || mapped == 0xD146 || mapped == 0xD142 || mapped == 0xD110;
}

// Answers a refused login at `when` from the timer thread: no handler waits meanwhile.
RESULT DeferRefusal(HTTPCONTEXT* context, TCPA_REQUEST* request, qpma::LoginThrottle::Clock::time_point when,
                    RESULT code, const char* transactionId)
{
    if (when <= qpma::LoginThrottle::Clock::now() ||
        !qpma::AppDeferredReplies().Schedule(request->connection, when, code, transactionId))
        return SmplReply(context, nullptr, code, transactionId, nullptr);
    SmplGiveUp(context);
    return 0;
}

}  // namespace

uint16_t SmplGetClientPlatform(const char* userAgent)
{
    if (userAgent == nullptr || *userAgent == '\0' || strncasecmp(userAgent, "VHBMW", 5) == 0) return 0;
    if (strncasecmp(userAgent, "VHBMX", 5) != 0) return 0xFFFF;
    const char* open = std::strchr(userAgent, '(');
    if (open == nullptr) return 0xFFFF;
    std::string inner(open + 1, strcspn(open + 1, ";"));
    inner.resize(std::min<size_t>(inner.size(), 127));
    if (inner.rfind("Mac", 0) == 0) return 2;
    if (inner.rfind("Linux", 0) == 0) return 1;
    return 0xFFFF;
}

RESULT SmplLogin(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    Request in(context);
    // Other users are given the address the connection really comes from: an address the client names
    // for itself is not believed, and dropped.
    if (FIELD* field = LocateFieldExact("vqpIPAddress", in.fields.get()); field != nullptr)
        RemoveField(field);
    const std::string address = request->peerAddress;

    if (request->session != nullptr) {
        SmplLogRequest(948, QP_ERR_SESSION_ACTIVE, address.c_str());
        context->closeAfter = true;
        RESULT rc = SmplReply(context, SessionOf(request), QP_ERR_SESSION_ACTIVE, in.transactionId, nullptr);
        Count(QP_ERR_SESSION_ACTIVE);
        return rc;
    }
    const int overSsl = context->connection->ssl != nullptr ? 1 : 0;
    // The share first: a busy refusal is what many clients get at once under load, and it costs nothing
    // then, while reading the names deciphers the credentials (a key schedule per attempt).
    LoginShareSlot share;  // logs when it starts and stops refusing, not each refusal
    if (!share.held()) {
        Count(kServerBusy);
        return SmplReply(context, nullptr, kServerBusy, in.transactionId, nullptr);
    }
    const auto started = qpma::LoginThrottle::Clock::now();
    const qpma::LoginThrottle::Names names = LoginNames(in.fields.get(), overSsl);
    qpma::LoginThrottle& throttle = qpma::AppLoginThrottle();
    if (const auto verdict = throttle.Admit(names, address, started); !verdict.admitted) {
        // Held or locked out: refused unchecked, and answered when the hold ends.
        Count(QP_ERR_LOGIN_REFUSED);
        return DeferRefusal(context, request, verdict.replyAt, QP_ERR_LOGIN_REFUSED, in.transactionId);
    }
    QP_UserRecord* session = nullptr;
    char dn[384] = {};
    int takenOver = 0;
    // The login binds the session to this connection itself: a concurrent login of the same user then
    // always finds it bound and takes it over with event 114 to this connection.
    RESULT result = in.refused ? QP_ERR_BAD_PARAMETER
                               : QP_Login(AppGetData()->engine, in.fields.get(), overSsl, request->connection,
                                          address.c_str(), &session, dn, sizeof dn, &takenOver);
    if (result != 0 && result != DIR_ERR_GRACE_LOGIN) {
        SmplLogRequest(948, result, dn[0] != '\0' ? dn : address.c_str());
        RESULT mapped = QP_MapResultCode(result);
        if (mapped == 0xD10C || mapped == 0xD10D || mapped == 0xD146) mapped = QP_ERR_LOGIN_REFUSED;
        Count(result);
        if (!IsCountedFailure(result)) return SmplReply(context, nullptr, mapped, in.transactionId, nullptr);
        const auto failure = throttle.Failed(names, address, started);
        if (failure.lockedOut) {
            const auto settings = throttle.Settings();
            const std::string& name = names.front().empty() ? names.back() : names.front();
            AppLogFormat(1, "SPL", MSG_LOGIN_LOCKED_OUT, qpma::PrintableName(name).c_str(),
                         unsigned(std::min<int64_t>(settings.lockout.count(), 0xFFFF)),
                         unsigned(std::min<uint32_t>(settings.lockoutFailures, 0xFFFF)), address.c_str());
        }
        return DeferRefusal(context, request, failure.replyAt, mapped, in.transactionId);
    }
    throttle.Succeeded(names);
    const RESULT code = QP_MapResultCode(result);
    if (takenOver != 0) AppLogFormat(2, "SPL", 949, dn, address.c_str());
    request->session = session;

    FieldArray reply;
    RESULT rc = QP_GetSessionSettings(session, reply.out());
    if (rc == 0) rc = engine_fields::AddTextField(reply.out(), QP_A_SZ_DN, dn, FT_SZ);
    if (rc != 0) {
        QP_LogoutConnection(session, request->connection);  // not a newer login's session
        request->session = nullptr;
        SmplLogRequest(948, rc, dn);
        Count(rc);
        return SmplReply(context, nullptr, QP_MapResultCode(rc), in.transactionId, nullptr);
    }
    AddAUSettings(session, reply.out());
    QP_BuildLoginContactList(session, AppGetData()->engine, reply.get());
    if (AppGetSwitches()->keepAlive > 0)
        AddField(reply.out(), QP_A_UD_KEEPALIVE, 0, 0, 0, uint32_t(AppGetSwitches()->keepAlive), FT_UD);
    share.Release();  // the directory work is done: writing the reply waits on the client only
    rc = SmplReply(context, session, code, in.transactionId, reply.get());
    AppLogFormat(2, "SPL", 947, dn, address.c_str());
    // After the reply, so that the contacts' status events follow it on the connection.
    QP_WatchContacts(session, reply.get());
    AppUpdateCounters(CounterEvent::Login);
    AppUpdateCounters(CounterEvent::Request);
    return rc;
}

RESULT SmplLogout(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    Request in(context);
    QP_UserRecord* session = SessionOf(request);
    char dn[385] = {};
    RESULT result = QP_GetSessionDN(session, dn, sizeof dn);
    if (result == 0 && in.refused) result = QP_ERR_BAD_PARAMETER;
    if (result == 0) {
        // Replies and pushed events share the connection: the reply goes out before the session ends.
        result = QP_Logout(session);
        request->session = nullptr;
        context->closeAfter = true;
    }
    RESULT rc = SmplReply(context, nullptr, QP_MapResultCode(result), in.transactionId, nullptr);
    SmplLogRequest(952, result, dn);
    Count(result);
    if (result == 0) AppUpdateCounters(CounterEvent::SessionEnded);
    return rc;
}

RESULT SmplPing(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    Request in(context);
    return SmplReply(context, SessionOf(request), in.refused ? QP_ERR_BAD_PARAMETER : QP_MapResultCode(0), in.transactionId,
                     nullptr);
}

RESULT SmplGetAUSettings(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    Request in(context);
    QP_UserRecord* session = SessionOf(request);
    char dn[385] = {};
    RESULT result = QP_GetSessionDN(session, dn, sizeof dn);
    if (result == 0 && in.refused) result = QP_ERR_BAD_PARAMETER;
    FieldArray reply;
    if (result == 0) result = AddAUSettings(session, reply.out());
    Count(result);
    return SmplReply(context, result == 0 ? session : nullptr, QP_MapResultCode(result), in.transactionId,
                     reply.get());
}

RESULT SmplDefault(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    QP_UserRecord* session = SessionOf(request);
    if (session != nullptr) {
        Request in(context);
        char dn[385] = {};
        QP_GetSessionDN(session, dn, sizeof dn);
        SmplLogRequest(981, kNotSupported, dn);
        AppUpdateCounters(CounterEvent::RequestError);
        if (in.fields.empty() && in.transactionId[0] == '\0') return 0;  // no fields: status 500
        return SmplReply(context, session, kNotSupported, in.transactionId, nullptr);
    }
    context->closeAfter = true;
    if (SmplDownloadRedirect(context, request) != 0) return 0;
    const std::string index = std::string(AppGetServerSettings()->softwarePath) + "/index.htm";
    RESULT rc = 0;
    if (AppGetSettings()->clientDownload != 0 && access(index.c_str(), R_OK) == 0) {
        rc = SmplReplyFile(context, index.c_str());
    } else {
        SmplNotFound(context, nullptr);
        rc = 0x8209;
    }
    Count(rc);
    return 0;
}
