// Start and stop of the client/server protocol server, the framework callback and the URL table.
#include "server/ma/cs_server.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "server/agent/console/agent_threads.h"
#include "server/agent/console/deferred_replies.h"
#include "server/agent/console/login_throttle.h"
#include "server/agent/wire/agent_listener.h"
#include "server/agent/wire/client_output.h"
#include "server/base/event_log.h"
#include "server/base/result_codes.h"
#include "server/engine/conferences.h"
#include "server/engine/engine.h"
#include "server/engine/user_sessions.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/agent_settings.h"
#include "server/ma/login_threads.h"
#include "server/net/net_result_codes.h"
#include "server/net/tcp_agent/tcp_agent.h"

namespace {

struct UrlRow {
    const char* path;
    uint32_t flags;
    SMPL_HANDLER handler;
};

// The table in registration order. Commands whose engine services are not built yet answer
// "Not supported" until their handlers join.
constexpr UrlRow kUrlTable[] = {
    {"~down", 0, &SmplDownload},
    {"client", 0, &SmplDownloadClientFiles},
    {"/login", SMPL_URL_EXACT, &SmplLogin},
    {"/logout", SMPL_URL_EXACT, &SmplLogout},
    {"/getstatus", SMPL_URL_EXACT, &SmplGetStatus},
    {"/setstatus", SMPL_URL_EXACT, &SmplSetStatus},
    {"/getattribs", SMPL_URL_EXACT, &SmplGetAttribs},
    {"/updateattribs", SMPL_URL_EXACT, &SmplUpdateAttribs},
    {"/createcontact", SMPL_URL_EXACT, &SmplCreateContact},
    {"/createfolder", SMPL_URL_EXACT, &SmplCreateFolder},
    {"/deletecontact", SMPL_URL_EXACT, &SmplDeleteContact},
    {"/createconf", SMPL_URL_EXACT, &SmplCreateConference},
    {"/sendtyping", SMPL_URL_EXACT, &SmplSetTyping},
    {"/joinconf", SMPL_URL_EXACT, &SmplJoinConference},
    {"/rejectconf", SMPL_URL_EXACT, &SmplRejectConference},
    {"/leaveconf", SMPL_URL_EXACT, &SmplLeaveConference},
    {"/sendinvite", SMPL_URL_EXACT, &SmplSendInvite},
    {"/sendmessage", SMPL_URL_EXACT, &SmplSendMessage},
    {"/sendfile", SMPL_URL_EXACT, &SmplSendFile},
    {"/getausettings", SMPL_URL_EXACT, &SmplGetAUSettings},
    {"/createsearch", SMPL_URL_EXACT, &SmplCreateSearch},
    {"/getresults", SMPL_URL_EXACT, &SmplGetSearchResults},
    {"/getdetails", SMPL_URL_EXACT, &SmplGetDetails},
    {"/createblock", SMPL_URL_EXACT, &SmplCreateBlock},
    {"/updatesequence", SMPL_URL_EXACT, &SmplUpdateSequence},
    {"/updateitem", SMPL_URL_EXACT, &SmplUpdateItemName},
    {"/movecontact", SMPL_URL_EXACT, &SmplMoveContact},
    {"/updateparams", SMPL_URL_EXACT, &SmplUpdateCredentials},
    {"/updateblocks", SMPL_URL_EXACT, &SmplUpdateBlocking},
    {"/notify", SMPL_URL_EXACT, &SmplSubscribeNotify},
    {"/unsubscribe", SMPL_URL_EXACT, &SmplUnSubscribe},
    {"/ping", SMPL_URL_EXACT, &SmplPing},
    {"/getaddress", SMPL_URL_EXACT, &SmplGetClientAddress},
};

void SmplTerminate(TCPA_REQUEST* request)
{
    auto* session = static_cast<QP_UserRecord*>(request->session);
    char dn[385] = {};
    QP_GetSessionDN(session, dn, sizeof dn);
    RESULT rc = QP_LogoutConnection(session, request->connection);
    if (rc == 0) AppUpdateCounters(CounterEvent::SessionEnded);
    SmplLogRequest(MSG_CS_TERMINATE, rc, dn);
    AppUpdateCounters(rc == 0 ? CounterEvent::Request : CounterEvent::RequestError);
    request->session = nullptr;
}

// The throttle's settings from the switches; what was not given keeps its default.
void ConfigureLoginThrottle()
{
    const auto& s = *AppGetSwitches();
    qpma::AppLoginThrottle().Configure(
        qpma::LoginThrottleSettingsOf(s.loginFailures, s.loginLockout, s.loginDelay));
}

void SmplSetServerAddress()
{
    const auto& s = *AppGetSettings();
    auto* data = AppGetData();
    std::string name = s.address;
    if (s.bindAddress == 0 || name.empty()) {
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        name = host;
    }
    uint32_t address = 0;
    if (svTcpAddr2UD(data->socketKernel, name.c_str(), &address) == 0)
        QP_SetServerIdentity(data->engine, address, uint16_t(s.port));
}

}  // namespace

void SmplLogRequest(uint16_t message, RESULT result, const char* user)
{
    AppLogRequest("SPL", message, result, user);
}

uint32_t SmplHandler(TCPA_REQUEST* request)
{
    AgentThreadMark mark(request);
    // Connections woken by this turn's events are written to when it ends.
    qpma::TurnWakes wakes;
    // A login refusal still waiting for its time goes with its connection; a client that sends more
    // before it came is not served further.
    const bool refusalPending = qpma::AppDeferredReplies().Drop(request->connection);
    if (request->closed != 0) {
        request->closed = 0;
        qpma::AppClientOutputs().End(request->connection);
        if (request->session != nullptr) SmplTerminate(request);
        return 0;
    }
    if (refusalPending) {
        request->closeRequest = 1;
        return 0;
    }
    return SmplServeTurn(request);
}

RESULT ClientServerStart()
{
    auto* data = AppGetData();
    const auto& s = *AppGetSettings();
    AppLogFormat(1, "SPL", MSG_CS_INIT);

    RESULT rc = AgentConfigureDirectory(*data, AppGetLdapSettings, MSG_CS_FAILOVER, MSG_CS_FAILOVER_ADDRESS);
    if (rc != 0) return rc;
    // Events go onto the connections' queues (one writer per connection).
    QP_SetEventWriter(data->engine, &qpma::AppWriteEvent, 0);
    if ((rc = QP_EngineStart(data->engine, AppGetSystemSettings()->archiveSessionTimeout)) != 0) return rc;
    const int32_t maxConferences = AppGetSwitches()->maxConferences;
    QP_SetConferenceLimit(maxConferences > 0 ? uint32_t(maxConferences) : 0);
    // Failed logins are answered late by the throttle's timer, not by a handler that sleeps.
    data->engine->failedLoginFloor = std::chrono::milliseconds(0);
    ConfigureLoginThrottle();
    qpma::AppDeferredReplies().Start();
    // Logins wait on the directory on threads of their own; twice the handlers keep the directory's
    // round trips overlapping (its pool grows to 50 connections a server) without holding a handler.
    qpma::AppLoginThreads().Start(2 * size_t(std::clamp<int64_t>(s.threads, 1, 99)));

    SmplTcpInit(data->socketKernel, s.ssl != 0 ? 1 : 0, QPMA_SIGNATURE);
    SmplRegisterUrl(&SmplDefault, 0, nullptr, SMPL_URL_DEFAULT);
    for (const auto& row : kUrlTable)
        if ((rc = SmplRegisterUrl(row.handler, 0, row.path, row.flags)) != 0) return rc;
    // The web console's pages register here too when the console joins this port's handling.

    AgentListener listener = AgentListenerOf(s, s.port);
    listener.acceptWait = 40;
    listener.dataTimeout = SMPL_DATA_TIMEOUT;
    listener.handler = &SmplHandler;
    listener.portInUse = MSG_CS_PORT_IN_USE;
    listener.failure = MSG_CS_FAILURE;
    rc = AgentStartListener(*data, listener);
    if (rc != 0) return rc;
    SmplSetServerAddress();
    return 0;
}

void ClientServerStop()
{
    // The logins first: each hands its parked connection back before the framework closes them.
    qpma::AppLoginThreads().Stop();
    qpma::AppDeferredReplies().Stop();
    TcpAStop();
    qpma::AppClientOutputs().Clear();
    SmplShutdown();
    if (AppGetData()->engine != nullptr) QP_EngineStop(AppGetData()->engine);
}
