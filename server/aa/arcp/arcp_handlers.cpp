// The archive search service's handlers: login with the archive right, logout, the end of a connection,
// the four search requests and unknown paths. Each logs its request line under "APL" and moves the
// agent's counters. Logins pass the agent's failed-login throttle, as the messaging agent's do.
#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <string>

#include "common/wire/client_result_codes.h"
#include "server/aa/aa_archive.h"
#include "server/aa/aa_data.h"
#include "server/aa/aa_messages.h"
#include "server/aa/aa_searches.h"
#include "server/aa/arcp/arcp_audit.h"
#include "server/aa/arcp/arcp_server.h"
#include "server/aa/arcp/arcp_users.h"
#include "server/aa/search/archive_search_tags.h"
#include "server/aa/search/search_audit.h"
#include "server/aa/store/archive_result_codes.h"
#include "server/agent/console/deferred_replies.h"
#include "server/agent/console/login_throttle.h"
#include "server/agent/shell/shell_messages.h"
#include "server/base/field_allocator.h"
#include "server/directory/dir_result_codes.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/user_login.h"
#include "server/engine/user_sessions.h"

namespace {

using engine_fields::FieldArray;

constexpr RESULT kServerBusy = 0xD123;
constexpr size_t kClientAddressMax = 127;

using Clock = qpma::LoginThrottle::Clock;

ArcpSession* SessionOf(TCPA_REQUEST* request)
{
    return static_cast<ArcpSession*>(request->session);
}

void Count(RESULT rc)
{
    AppUpdateCounters(rc == 0 ? AA_COUNT_REQUEST_OK : AA_COUNT_REQUEST_FAILED);
}

void LogRequest(uint16_t message, RESULT rc, const ArcpSession* session)
{
    AppLogRequest("APL", message, rc, session != nullptr ? session->dn.c_str() : "");
}

// Session numbers: never 0, never reused while the agent runs.
uint64_t NextSessionId()
{
    static std::atomic<uint64_t> next{1};
    return next++;
}

struct Text {
    char* text = nullptr;
    ~Text() { MemFree_t(&text); }
};

// The authenticated user: DN, user-id value and fields.
struct ArchiveUser {
    Text dn, userId;
    FieldArray fields;
    RESULT Run(QP_Engine* engine, const std::string& name, const std::string& password)
    {
        MemFree_t(&dn.text);
        MemFree_t(&userId.text);
        fields.reset();
        return UserGetArchiveInfo(engine, name.c_str(), password.c_str(), &dn.text, &userId.text, fields.out());
    }
};

// Authenticates the request's credentials and checks the archive right. 0 or 0xA70E (a warning: the login
// stands) with *user filled; *name is the name the client gave.
RESULT ArcUserLogin(FIELD* request, bool overSsl, ArchiveUser* user, std::string* name)
{
    QP_Engine* engine = AppGetData()->engine;
    if (engine == nullptr || engine->directory.dir == nullptr) return ARCP_ERR_NOT_SUPPORTED;
    LoginCredentials credentials;
    RESULT rc = QP_ParseLoginCredentials(request, overSsl ? 1 : 0, &credentials);
    if (rc != 0) return rc;
    *name = !credentials.userId.empty() ? credentials.userId : credentials.dn;
    if ((credentials.userId.empty() && credentials.dn.empty()) || credentials.password.empty())
        return ARCP_ERR_CREDENTIALS_MISSING;
    if (!credentials.dn.empty()) {
        rc = user->Run(engine, credentials.dn, credentials.password);
        if ((rc == 0xAD0B || rc == 0xAD25 || rc == 0xAE04 || rc == QP_ERR_USER_NOT_FOUND) &&
            !credentials.userId.empty())
            rc = user->Run(engine, credentials.userId, credentials.password);
    } else {
        rc = user->Run(engine, credentials.userId, credentials.password);
    }
    if (rc == 0xAD0B || rc == 0xAE04) rc = ARCP_ERR_CREDENTIALS_INVALID;
    if (rc != 0 && rc != DIR_ERR_GRACE_LOGIN) return rc;
    if (!ArcpRightsGranted(user->fields.get())) return ARCP_ERR_ACCESS_DENIED;
    return rc;
}

// A login failure as the client sees it: a wrong password, an unknown user and missing credentials are
// not told apart.
RESULT LoginFailureCode(RESULT rc)
{
    const RESULT mapped = QP_MapResultCode(rc);
    if (mapped == 0xD10C || mapped == 0xD10D || mapped == 0xD146 || mapped == ARCP_ERR_CREDENTIALS_INVALID)
        return QP_ERR_LOGIN_REFUSED;
    return mapped;
}

// The names a login may be checked under: the user ID and the DN it names (either may be empty).
qpma::LoginThrottle::Names LoginNames(FIELD* fields, bool overSsl)
{
    LoginCredentials credentials;
    if (QP_ParseLoginCredentials(fields, overSsl ? 1 : 0, &credentials) != 0) return {""};
    return {credentials.userId, credentials.dn};
}

// Failures that count against the names and the address: what the credentials themselves caused, not a
// fault of the server or the directory. A right password without the archive right (0xD202) is none.
bool IsCountedFailure(RESULT rc)
{
    const RESULT mapped = QP_MapResultCode(rc);
    return mapped == 0xD10C || mapped == 0xD10D || mapped == 0xD146 || mapped == 0xD142 || mapped == 0xD110 ||
           mapped == ARCP_ERR_CREDENTIALS_MISSING || mapped == ARCP_ERR_CREDENTIALS_INVALID;
}

// A refused login answered at `when`: the connection is parked, and the timer thread queues the refusal
// on it and hands it back, so no handler waits meanwhile and no request behind the login is read before
// the refusal is due (its reply goes out after the refusal). Answered at once when its time has come (or
// the timer is not running).
RESULT Refuse(HTTPCONTEXT* context, TCPA_REQUEST* request, Clock::time_point when, RESULT code,
              const char* transactionId)
{
    if (when > Clock::now() &&
        qpma::AppDeferredReplies().Schedule(request->connection, when, code, transactionId, request->token)) {
        SmplGiveUp(context);
        request->park = 1;
        return 0;
    }
    return SmplReply(context, nullptr, code, transactionId, nullptr);
}

}  // namespace

bool ArcpRightsGranted(FIELD* userFields)
{
    FIELD* right = engine_fields::FindPresent(userFields, QP_A_SZ_ARCHIVE_RIGHTS_GRANTED);
    return right != nullptr && engine_fields::IsTextField(*right) && engine_fields::TextOf(*right) == "1";
}

RESULT ArcpLogin(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    SmplRequestFields in(context);
    // The address the client names for itself is kept beside the connection's, never in its place.
    std::string clientAddress;
    if (FIELD* field = LocateFieldExact("vqpIPAddress", in.fields.get()); field != nullptr) {
        if (engine_fields::IsTextField(*field))
            clientAddress = std::string(engine_fields::TextOf(*field).substr(0, kClientAddressMax));
        RemoveField(field);
    }
    const std::string address = request->peerAddress;
    const bool overSsl = context->connection->ssl != nullptr;

    ArchiveUser user;
    std::string name;
    RESULT rc = in.refusal;
    if (request->session != nullptr) {
        rc = QP_ERR_SESSION_ACTIVE;  // one session per connection
    } else if (in.refusal == 0) {
        const auto started = Clock::now();
        const qpma::LoginThrottle::Names names = LoginNames(in.fields.get(), overSsl);
        // Another attempt for the name being checked is waited for: its failure would hold this one.
        const qpma::LoginNameClaim claim(names, qpma::kLoginClaimWait);
        if (!claim.held()) {
            AppLogRequest("APL", MSG_AA_ARCP_LOGIN_FAILED, kServerBusy, address.c_str());
            Count(kServerBusy);
            return SmplReply(context, nullptr, kServerBusy, in.transactionId, nullptr);
        }
        qpma::LoginThrottle& throttle = qpma::AppLoginThrottle();
        if (const auto verdict = throttle.Admit(names, address, started); !verdict.admitted) {
            // Held or locked out: refused unchecked, right password or not, on the archive list or not.
            Count(QP_ERR_LOGIN_REFUSED);
            return Refuse(context, request, verdict.replyAt, QP_ERR_LOGIN_REFUSED, in.transactionId);
        }
        rc = ArcUserLogin(in.fields.get(), overSsl, &user, &name);
        if (IsCountedFailure(rc)) {
            AppLogRequest("APL", MSG_AA_ARCP_LOGIN_FAILED, rc,
                          !name.empty() ? name.c_str() : address.c_str());
            const RESULT code = LoginFailureCode(rc);
            Count(code);
            const auto failure = throttle.Failed(names, address, started);
            if (failure.lockedOut) {
                const auto settings = throttle.Settings();
                AppLogFormat(1, "APL", MSG_AA_LOGIN_LOCKED_OUT, qpma::PrintableName(name).c_str(),
                             unsigned(std::min<int64_t>(settings.lockout.count(), 0xFFFF)),
                             unsigned(std::min<uint32_t>(settings.lockoutFailures, 0xFFFF)), address.c_str());
            }
            return Refuse(context, request, failure.replyAt, code, in.transactionId);
        }
        if (rc == 0 || rc == DIR_ERR_GRACE_LOGIN) throttle.Succeeded(names);
    }
    std::shared_ptr<ArcpSession> session;
    if (rc == 0 || rc == DIR_ERR_GRACE_LOGIN) {
        session = std::make_shared<ArcpSession>();
        session->monitor = AppArchiveSearchMonitor();
        session->id = NextSessionId();
        session->dn = user.dn.text != nullptr ? user.dn.text : "";
        session->userId = user.userId.text != nullptr ? user.userId.text : "";
        session->userFields = std::move(user.fields);
        session->address = address;
        session->clientAddress = clientAddress;
        session->connection = request->connection;
        session->loginTime = static_cast<uint32_t>(std::time(nullptr));
        if (RESULT added = ArcUserAdd(session->dn.c_str(), session); added != 0) rc = added;
    }
    FieldArray reply;
    if (session != nullptr && (rc == 0 || rc == DIR_ERR_GRACE_LOGIN)) {
        if (RESULT added = engine_fields::AddTextField(reply.out(), QP_A_SZ_DN, session->dn, FT_SZ); added != 0) {
            ArcUserRemove(session.get());
            rc = added;
        }
    }
    if (rc != 0 && rc != DIR_ERR_GRACE_LOGIN) {
        AppLogRequest("APL", MSG_AA_ARCP_LOGIN_FAILED, rc, !name.empty() ? name.c_str() : address.c_str());
        const RESULT code = LoginFailureCode(rc);
        Count(code);
        return SmplReply(context, nullptr, code, in.transactionId, nullptr);
    }
    request->session = session.get();
    const RESULT code = QP_MapResultCode(rc);
    const RESULT sent = SmplReply(context, nullptr, code, in.transactionId, reply.get());
    AppLogFormat(2, "APL", MSG_AA_ARCP_LOGIN, session->dn.c_str(), address.c_str());
    AppUpdateCounters(AA_COUNT_LOGIN);
    Count(0);
    return sent;
}

RESULT ArcpLogout(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    SmplRequestFields in(context);
    ArcpSession* session = SessionOf(request);
    std::string dn = session != nullptr ? session->dn : "";
    RESULT rc = session == nullptr ? QP_ERR_BAD_PARAMETER : in.refusal;
    if (rc == 0) {
        request->session = nullptr;
        ArcEndSearches(session);
        rc = ArcUserRemove(session);  // frees the session
        context->closeAfter = true;
    }
    const RESULT sent = SmplReply(context, nullptr, QP_MapResultCode(rc), in.transactionId, nullptr);
    AppLogRequest("APL", MSG_AA_ARCP_LOGOUT, rc, dn.c_str());
    if (rc == 0) AppUpdateCounters(AA_COUNT_LOGOUT);
    Count(rc);
    return sent;
}

void ArcpTerminate(TCPA_REQUEST* request)
{
    ArcpSession* session = SessionOf(request);
    request->session = nullptr;
    const std::string dn = session->dn;
    RESULT rc = 0;
    if (session->connection == request->connection) {
        // Its searches go with it: nobody will fetch their pages.
        ArcEndSearches(session);
        rc = ArcUserRemove(session);
        if (rc == 0) AppUpdateCounters(AA_COUNT_LOGOUT);
    }
    AppLogRequest("APL", MSG_AA_ARCP_TERMINATE, rc, dn.c_str());
    Count(rc);
}

RESULT ArcpCreateArchiveSearch(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    SmplRequestFields in(context);
    ArcpSession* session = SessionOf(request);
    RESULT rc = session == nullptr ? QP_ERR_BAD_PARAMETER : in.refusal;
    FIELD* fields = in.fields.release();
    const std::string criteria = rc == 0 ? ArcDescribeSearch(fields) : std::string();
    if (rc == 0) rc = ArcCreateSearch(session, &fields);
    FieldArray reply(rc == 0 ? fields : nullptr);
    if (rc != 0) FreeFields(&fields);
    rc = QP_MapResultCode(rc);
    const RESULT sent = SmplReply(context, nullptr, rc, in.transactionId, reply.get());
    LogRequest(MSG_AA_ARCP_CREATE_SEARCH, rc, session);
    FIELD* number = engine_fields::FindPresent(reply.get(), QP_A_UD_OBJECT_ID);
    if (rc == 0 && number != nullptr)
        ArcpAuditSearch(*session, static_cast<uint32_t>(number->value), criteria);
    AppUpdateCounters(AA_COUNT_SEARCH);
    Count(rc);
    return sent;
}

namespace {

// The steps shared by the requests that read a search or a stored conversation.
template <typename Work>
RESULT SearchRequest(HTTPCONTEXT* context, TCPA_REQUEST* request, uint16_t message, Work work)
{
    SmplRequestFields in(context);
    ArcpSession* session = SessionOf(request);
    FieldArray reply;
    RESULT rc = session == nullptr ? QP_ERR_BAD_PARAMETER
                : in.refusal != 0  ? in.refusal
                                   : work(session, in.fields.get(), reply.out());
    rc = QP_MapResultCode(rc);
    const RESULT sent = SmplReply(context, nullptr, rc, in.transactionId, reply.get());
    LogRequest(message, rc, session);
    Count(rc);
    return sent;
}

}  // namespace

RESULT ArcpGetArchiveSearchResults(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SearchRequest(context, request, MSG_AA_ARCP_GET_RESULTS, [](ArcpSession* s, FIELD* f, FIELD** out) {
        return ArcGetSearchResults(s, f, out);
    });
}

RESULT ArcpStopArchiveSearch(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SearchRequest(context, request, MSG_AA_ARCP_STOP_SEARCH,
                         [](ArcpSession* s, FIELD* f, FIELD**) { return ArcStopSearch(s, f); });
}

RESULT ArcpGetArchiveSession(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    auto work = [](ArcpSession* s, FIELD* f, FIELD** out) {
        std::string read;
        const RESULT rc = ArcGetSessionTold(s, f, out, &read);
        if (rc == 0) ArcpAuditRead(*s, read);
        return rc;
    };
    return SearchRequest(context, request, MSG_AA_ARCP_GET_SESSION, work);
}

RESULT ArcpDefault(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    ArcpSession* session = SessionOf(request);
    if (session == nullptr) {
        // Nothing is written: the framing answers with an error status and the connection closes.
        context->closeAfter = true;
        Count(0);
        return 0;
    }
    SmplRequestFields in(context);
    const RESULT sent = SmplReply(context, nullptr, ARCP_ERR_NOT_SUPPORTED, in.transactionId, nullptr);
    AppLogRequest("APL", MSG_AA_ARCP_UNKNOWN, ARCP_ERR_NOT_SUPPORTED, session->dn.c_str());
    Count(ARCP_ERR_NOT_SUPPORTED);
    return sent;
}
