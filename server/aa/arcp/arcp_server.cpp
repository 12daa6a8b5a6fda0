// Start and stop of the archive search service, the framework callback and the URL table.
#include "server/aa/arcp/arcp_server.h"

#include "server/aa/aa_console_state.h"
#include "server/aa/aa_data.h"
#include "server/aa/aa_messages.h"
#include "server/aa/aa_settings.h"
#include "server/aa/arcp/arcp_console_users.h"
#include "server/aa/arcp/arcp_users.h"
#include "server/agent/console/deferred_replies.h"
#include "server/agent/console/login_throttle.h"
#include "server/agent/shell/shell_messages.h"
#include "server/agent/wire/agent_listener.h"
#include "server/agent/wire/client_output.h"
#include "server/engine/engine.h"
#include "server/net/net_result_codes.h"
#include "server/net/tcp_agent/tcp_agent.h"

namespace {

struct UrlRow {
    const char* path;
    SMPL_HANDLER handler;
};

// Paths are registered as exact matches; a request for any other path goes to ArcpDefault.
constexpr UrlRow kUrlTable[] = {
    {"/login", &ArcpLogin},
    {"/logout", &ArcpLogout},
    {"/searcharchive", &ArcpCreateArchiveSearch},
    {"/getarcresults", &ArcpGetArchiveSearchResults},
    {"/stopsearch", &ArcpStopArchiveSearch},
    {"/getarcsession", &ArcpGetArchiveSession},
};

constexpr int32_t kAcceptWait = 40;   // seconds
constexpr int32_t kDataTimeout = 60;  // seconds per connection

}  // namespace

RESULT ArcpRegisterUrls(MM_VOID socketKernel, int ssl)
{
    SmplTcpInit(socketKernel, ssl, ARCP_SERVER_NAME);
    // The fallback handler goes in first, then the table in order; after the first failure nothing
    // more is registered and that code is returned.
    RESULT rc = SmplRegisterUrl(&ArcpDefault, 0, nullptr, SMPL_URL_DEFAULT);
    for (const auto& row : kUrlTable)
        if (rc == 0) rc = SmplRegisterUrl(row.handler, 0, row.path, SMPL_URL_EXACT);
    return rc;
}

// The listener starts last, because a login needs the users list, the throttle settings, the
// deferred replies and the URL table as soon as a connection arrives.
RESULT ArcpStart()
{
    auto* data = AppGetData();
    const auto& c = *AppGetSettings();
    AppLogFormat(1, "APL", MSG_AA_ARCP_INIT);
    if (RESULT rc = AgentConfigureDirectory(*data, AppGetLdapSettings, MSG_AA_ARCP_FAILOVER,
                                            MSG_AA_ARCP_FAILOVER_ADDRESS);
        rc != 0)
        return rc;
    ArcUserListCreate();
    // Failed logins are held and answered late as the messaging agent's are, by the same switches.
    const auto& switches = *AppGetSwitches();
    qpma::AppLoginThrottle().Configure(
        qpma::LoginThrottleSettingsOf(switches.loginFailures, switches.loginLockout, switches.loginDelay));
    qpma::AppDeferredReplies().Start();

    // SSL needs both the setting and a loaded SSL kernel; if either is absent the service still
    // starts, unencrypted, and logs a warning with the port.
    const bool ssl = c.ssl != 0 && data->sslKernel != nullptr;
    // Without SSL the credentials and results cross the network under keys every client holds.
    if (!ssl) AppLogFormat(1, "APL", MSG_AA_ARCP_NO_SSL, unsigned(c.port));
    RESULT rc = ArcpRegisterUrls(data->socketKernel, ssl ? 1 : 0);
    if (rc != 0) return rc;

    // A configured port of 0 means the default, 8310.
    AgentListener listener = AgentListenerOf(c, c.port != 0 ? c.port : ARCP_DEFAULT_PORT);
    listener.acceptWait = kAcceptWait;
    listener.dataTimeout = kDataTimeout;
    listener.handler = &ArcpHandler;
    listener.portInUse = MSG_AA_ARCP_PORT_IN_USE;
    listener.failure = MSG_AA_ARCP_FAILURE;
    rc = AgentStartListener(*data, listener);
    if (rc != 0) {
        qpma::AppDeferredReplies().Stop();
        SmplShutdown();
        ArcUserListDestroy();
        return rc;
    }
    // Set only once the listener runs, so a failed start never leaves the console pointing at a
    // destroyed users list.
    AaConsoleSetUserSource(&ArcUserConsolePage);
    return 0;
}

// The order matters: the console loses its source before the list goes, and the list is destroyed
// last because connections closed by the framework may still log their users out through
// ArcpTerminate.
void ArcpStop()
{
    AaConsoleSetUserSource(nullptr);
    // Refusals still waiting hand their parked connections back before the framework closes them.
    qpma::AppDeferredReplies().Stop();
    TcpAStop();
    qpma::AppClientOutputs().Clear();
    SmplShutdown();
    ArcUserListDestroy();
}

// Called both for requests and for the end of a connection, told apart by `closed`. On an end, the
// connection's pending output is dropped first, then a session still attached is logged out; after
// ArcpLogout the pointer is already null, so the user is not removed twice.
uint32_t ArcpHandler(TCPA_REQUEST* request)
{
    if (request->closed != 0) {
        request->closed = 0;
        qpma::AppClientOutputs().End(request->connection);
        if (request->session != nullptr) ArcpTerminate(request);
        return 0;
    }
    return SmplServeTurn(request);
}
