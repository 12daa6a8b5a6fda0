// The protocol handlers: login, logout, ping, automatic-update settings and unknown paths.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "common/wire/client_result_codes.h"
#include "server/agent/console/deferred_replies.h"
#include "server/agent/console/login_throttle.h"
#include "server/agent/wire/client_output.h"
#include "server/agent/wire/wire_format.h"
#include "server/directory/dir_result_codes.h"
#include "server/engine/contact_list.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/presence.h"
#include "server/engine/user_sessions.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/cs_server.h"
#include "server/ma/login_threads.h"

namespace {

using engine_fields::FieldArray;

constexpr RESULT kNotSupported = 0xD10A;
constexpr RESULT kServerBusy = SMPL_RESULT_BUSY;  // too many logins at once: try again later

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

// A login handed to a login thread: what the handler read of the request, and its parked connection.
struct LoginWork {
    FieldArray fields;
    std::string transactionId;
    RESULT refusal = 0;  // the code a refused field gets (SmplRefusalCode)
    int overSsl = 0;
    std::string address;
    MM_VOID connection = nullptr;
    uint64_t token = 0;
};

// A reply from the login thread, which does not hold the connection: queued on it as one frame (the
// events that follow it come after it).
void Answer(const LoginWork& work, QP_UserRecord* session, RESULT result, FIELD* fields)
{
    SmplQueueReply(work.connection, session, result, work.transactionId.c_str(), fields);
}

// Answers a refused login at `when` from the timer thread: no thread waits meanwhile.
void DeferRefusal(const LoginWork& work, qpma::LoginThrottle::Clock::time_point when, RESULT code)
{
    if (when <= qpma::LoginThrottle::Clock::now() ||
        !qpma::AppDeferredReplies().Schedule(work.connection, when, code, work.transactionId))
        Answer(work, nullptr, code, nullptr);
}

// The login itself, on a login thread. Answers the client and returns the session the connection is to
// keep (none when the login failed).
QP_UserRecord* RunLogin(LoginWork& work)
{
    const std::string& address = work.address;
    const auto started = qpma::LoginThrottle::Clock::now();
    const qpma::LoginThrottle::Names names = LoginNames(work.fields.get(), work.overSsl);
    // Another attempt for the name being checked is waited for: its failure would hold this one.
    const qpma::LoginNameClaim claim(names, qpma::kLoginClaimWait);
    if (!claim.held()) {
        qpma::AppLoginThreads().AnsweredBusy(qpma::LoginThreads::Busy::kNameHeld);
        Count(kServerBusy);
        Answer(work, nullptr, kServerBusy, nullptr);
        return nullptr;
    }
    qpma::LoginThrottle& throttle = qpma::AppLoginThrottle();
    if (const auto verdict = throttle.Admit(names, address, started); !verdict.admitted) {
        // Held or locked out: refused unchecked, and answered when the hold ends.
        Count(QP_ERR_LOGIN_REFUSED);
        DeferRefusal(work, verdict.replyAt, QP_ERR_LOGIN_REFUSED);
        return nullptr;
    }
    QP_UserRecord* session = nullptr;
    char dn[384] = {};
    int takenOver = 0;
    // The login binds the session to this connection itself: a concurrent login of the same user then
    // always finds it bound and takes it over with event 114 to this connection.
    RESULT result = work.refusal != 0 ? work.refusal
                                      : QP_Login(AppGetData()->engine, work.fields.get(), work.overSsl,
                                                 work.connection, address.c_str(), &session, dn, sizeof dn,
                                                 &takenOver);
    if (result != 0 && result != DIR_ERR_GRACE_LOGIN) {
        SmplLogRequest(MSG_CS_LOGIN_FAILED, result, dn[0] != '\0' ? dn : address.c_str());
        RESULT mapped = QP_MapResultCode(result);
        if (mapped == 0xD10C || mapped == 0xD10D || mapped == 0xD146) mapped = QP_ERR_LOGIN_REFUSED;
        Count(result);
        if (!IsCountedFailure(result)) {
            Answer(work, nullptr, mapped, nullptr);
            return nullptr;
        }
        const auto failure = throttle.Failed(names, address, started);
        if (failure.lockedOut) {
            const auto settings = throttle.Settings();
            const std::string& name = names.front().empty() ? names.back() : names.front();
            AppLogFormat(1, "SPL", MSG_LOGIN_LOCKED_OUT, qpma::PrintableName(name).c_str(),
                         unsigned(std::min<int64_t>(settings.lockout.count(), 0xFFFF)),
                         unsigned(std::min<uint32_t>(settings.lockoutFailures, 0xFFFF)), address.c_str());
        }
        DeferRefusal(work, failure.replyAt, mapped);
        return nullptr;
    }
    throttle.Succeeded(names);
    const RESULT code = QP_MapResultCode(result);
    if (takenOver != 0) AppLogFormat(2, "SPL", MSG_CS_DISCONNECTED, dn, address.c_str());

    FieldArray reply;
    RESULT rc = QP_GetSessionSettings(session, reply.out());
    if (rc == 0) rc = engine_fields::AddTextField(reply.out(), QP_A_SZ_DN, dn, FT_SZ);
    if (rc != 0) {
        QP_LogoutConnection(session, work.connection);  // not a newer login's session
        SmplLogRequest(MSG_CS_LOGIN_FAILED, rc, dn);
        Count(rc);
        Answer(work, nullptr, QP_MapResultCode(rc), nullptr);
        return nullptr;
    }
    AddAUSettings(session, reply.out());
    QP_BuildLoginContactList(session, AppGetData()->engine, reply.get());
    if (AppGetSwitches()->keepAlive > 0)
        AddField(reply.out(), QP_A_UD_KEEPALIVE, 0, 0, 0, uint32_t(AppGetSwitches()->keepAlive), FT_UD);
    Answer(work, session, code, reply.get());
    AppLogFormat(2, "SPL", MSG_CS_LOGIN, dn, address.c_str());
    // After the reply, so that the contacts' status events follow it on the connection.
    QP_WatchContacts(session, reply.get());
    AppUpdateCounters(CounterEvent::Login);
    AppUpdateCounters(CounterEvent::Request);
    return session;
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

// The login is run by a login thread while the connection waits parked (its later requests wait too):
// the handler thread is free at once, whatever the directory takes.
RESULT SmplLogin(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    Request in(context);
    // Other users are given the address the connection really comes from: an address the client names
    // for itself is not believed, and dropped.
    if (FIELD* field = LocateFieldExact("vqpIPAddress", in.fields.get()); field != nullptr)
        RemoveField(field);

    if (request->session != nullptr) {
        SmplLogRequest(MSG_CS_LOGIN_FAILED, QP_ERR_SESSION_ACTIVE, request->peerAddress);
        context->closeAfter = true;
        RESULT rc = SmplReply(context, SessionOf(request), QP_ERR_SESSION_ACTIVE, in.transactionId, nullptr);
        Count(QP_ERR_SESSION_ACTIVE);
        return rc;
    }
    auto work = std::make_shared<LoginWork>();
    work->fields = std::move(in.fields);
    work->transactionId = in.transactionId;
    work->refusal = in.refusal;
    work->overSsl = context->connection->ssl != nullptr ? 1 : 0;
    work->address = request->peerAddress;
    work->connection = request->connection;
    work->token = request->token;
    const bool taken = qpma::AppLoginThreads().Submit([work](bool run) {
        QP_UserRecord* session = nullptr;
        if (run) {
            session = RunLogin(*work);
        } else {
            Count(kServerBusy);
            Answer(*work, nullptr, kServerBusy, nullptr);
        }
        TcpAResumeConnection(work->token, session);
    });
    if (!taken) {
        // Every login thread and waiting place is taken: the refusal costs nothing (the credentials are
        // not even deciphered).
        Count(kServerBusy);
        return SmplReply(context, nullptr, kServerBusy, in.transactionId, nullptr);
    }
    SmplGiveUp(context);
    request->park = 1;
    return 0;
}

RESULT SmplLogout(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    Request in(context);
    QP_UserRecord* session = SessionOf(request);
    char dn[385] = {};
    RESULT result = QP_GetSessionDN(session, dn, sizeof dn);
    if (result == 0) result = in.refusal;
    if (result == 0) {
        // Replies and pushed events share the connection: the reply goes out before the session ends.
        result = QP_Logout(session);
        request->session = nullptr;
        context->closeAfter = true;
    }
    RESULT rc = SmplReply(context, nullptr, QP_MapResultCode(result), in.transactionId, nullptr);
    SmplLogRequest(MSG_CS_LOGOUT, result, dn);
    Count(result);
    if (result == 0) AppUpdateCounters(CounterEvent::SessionEnded);
    return rc;
}

RESULT SmplPing(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    Request in(context);
    return SmplReply(context, SessionOf(request), in.refusal != 0 ? in.refusal : QP_MapResultCode(0),
                     in.transactionId, nullptr);
}

RESULT SmplGetAUSettings(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    Request in(context);
    QP_UserRecord* session = SessionOf(request);
    char dn[385] = {};
    RESULT result = QP_GetSessionDN(session, dn, sizeof dn);
    if (result == 0) result = in.refusal;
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
        SmplLogRequest(MSG_CS_UNKNOWN_REQUEST, kNotSupported, dn);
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
