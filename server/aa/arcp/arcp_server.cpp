// Start and stop of the archive search service, the framework callback and the URL table.
#include "server/aa/arcp/arcp_server.h"

#include "server/aa/aa_console_state.h"
#include "server/aa/aa_data.h"
#include "server/aa/aa_messages.h"
#include "server/aa/aa_settings.h"
#include "server/aa/arcp/arcp_console_users.h"
#include "server/aa/arcp/arcp_users.h"
#include "server/base/memory_manager.h"
#include "server/engine/engine.h"
#include "server/ma/agent_shell/shell_messages.h"
#include "server/ma/deferred_replies.h"
#include "server/ma/login_throttle.h"
#include "server/net/net_result_codes.h"
#include "server/net/tcp_agent/tcp_agent.h"

namespace {

struct UrlRow {
    const char* path;
    SMPL_HANDLER handler;
};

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

RESULT ConfigureEngine()
{
    auto* data = AppGetData();
    uint16_t mode = 0;
    FIELD* settings = nullptr;
    RESULT rc = AppGetLdapSettings(&mode, &settings);
    if (rc == 0) rc = QP_EngineConfigure(data->engine, mode, settings);
    FreeFields(&settings);
    if (rc != 0) return rc;
    if ((data->directoryFlags & 1u) != 0) {
        std::lock_guard guard(data->directoryLock);
        if (data->directoryAddress[0] != '\0')
            AppLogFormat(1, "CFG", MSG_AA_ARCP_FAILOVER_ADDRESS, data->directoryAddress);
        else
            AppLogFormat(1, "CFG", MSG_AA_ARCP_FAILOVER);
    }
    return 0;
}

}  // namespace

RESULT ArcpRegisterUrls(MM_VOID socketKernel, int ssl)
{
    SmplTcpInit(socketKernel, ssl, ARCP_SERVER_NAME);
    RESULT rc = SmplRegisterUrl(&ArcpDefault, 0, nullptr, SMPL_URL_DEFAULT);
    for (const auto& row : kUrlTable)
        if (rc == 0) rc = SmplRegisterUrl(row.handler, 0, row.path, SMPL_URL_EXACT);
    return rc;
}

RESULT ArcpStart()
{
    auto* data = AppGetData();
    const auto& c = *AppGetConfig();
    AppLogFormat(1, "APL", MSG_AA_ARCP_INIT);
    if (RESULT rc = ConfigureEngine(); rc != 0) return rc;
    ArcUserListCreate();
    // Failed logins are held and answered late as the messaging agent's are, by the same switches.
    const auto& switches = *AppGetSwitches();
    qpma::AppLoginThrottle().Configure(
        qpma::LoginThrottleSettingsOf(switches.loginFailures, switches.loginLockout, switches.loginDelay));
    qpma::AppDeferredReplies().Start();

    const bool ssl = c.ssl != 0 && data->sslKernel != nullptr;
    // Without SSL the credentials and results cross the network under keys every client holds.
    if (!ssl) AppLogFormat(1, "APL", MSG_AA_ARCP_NO_SSL, unsigned(c.port));
    RESULT rc = ArcpRegisterUrls(data->socketKernel, ssl ? 1 : 0);
    if (rc != 0) return rc;

    TcpASetOption(TCPA_OPT_LANGUAGE, reinterpret_cast<uintptr_t>(data->language));
    TcpASetOption(TCPA_OPT_LOG, reinterpret_cast<uintptr_t>(data->log));
    TcpASetOption(TCPA_OPT_TABLE_SIZE, c.maxConnections);
    TcpASetOption(TCPA_OPT_HANDLERS, c.threads);
    if (ssl) {
        TcpASetOption(TCPA_OPT_SSL_KERNEL, reinterpret_cast<uintptr_t>(data->sslKernel));
        TcpASetOption(TCPA_OPT_SSL_ON, 1);
    }
    const char* bind = c.bindAddress != 0 && c.address[0] != '\0' ? c.address : nullptr;
    const uint32_t port = c.port != 0 ? c.port : ARCP_DEFAULT_PORT;
    rc = TcpAStart(data->socketKernel, ssl ? data->sslKernel : nullptr, bind, port, kAcceptWait, kDataTimeout,
                   &ArcpHandler);
    if (rc == TCPA_ERR_PORT_IN_USE) {
        char text[512];
        AppFormat(text, sizeof text, MSG_AA_ARCP_PORT_IN_USE, unsigned(rc), unsigned(port));
        AppReportError(1, text, 0, nullptr);
    } else if (rc == 0x8919) {
        char text[512];
        AppFormat(text, sizeof text, MSG_AA_ARCP_FAILURE, unsigned(rc));
        AppReportError(1, text, 0, nullptr);
    }
    if (rc != 0) {
        qpma::AppDeferredReplies().Stop();
        SmplShutdown();
        ArcUserListDestroy();
        return rc;
    }
    AaConsoleSetUserSource(&ArcUserConsolePage);
    return 0;
}

void ArcpStop()
{
    AaConsoleSetUserSource(nullptr);
    // Refusals still waiting hand their parked connections back before the framework closes them.
    qpma::AppDeferredReplies().Stop();
    TcpAStop();
    SmplShutdown();
    ArcUserListDestroy();
}

uint32_t ArcpHandler(TCPA_REQUEST* request)
{
    if (request->closed != 0) {
        request->closed = 0;
        if (request->session != nullptr) ArcpTerminate(request);
        return 0;
    }
    KtrmmLockGuard<SV_SOCKET> socket(request->connection);
    if (!socket) return KTRMM_ERR_MEMORY;
    return SmplProcessRequest(socket.get(), request);
}
