// The archive queue, conversation hand-off and transfer sender of the running agent.
#include "server/ma/agent_archive.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "server/engine/engine.h"
#include "server/engine/user_login.h"
#include "server/ma/agent_console_state.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_settings.h"
#include "server/ma/conversation_handoff.h"
#include "server/ma/mtp_sender.h"

namespace {

struct ArchiveServices {
    ZdpQueue* queue = nullptr;
    std::unique_ptr<ConversationArchive> handoff;
    MtpSenderRecord sender;
    std::mutex lock;  // guards handoff against the engine's callback threads at shutdown
};

ArchiveServices& Services()
{
    static ArchiveServices services;
    return services;
}

}  // namespace

void AppReadMtpAddress(QP_Engine* engine)
{
    if (engine == nullptr) return;
    auto& s = *AppGetSettings();
    std::lock_guard guard(engine->lock);
    const char* address = engine->directory.archiveAddress;
    if (address != nullptr) qpma::CopyText(s.mtpAddress, address);
    if (engine->archiveMtpPort != 0) s.mtpPort = engine->archiveMtpPort;
    s.mtpEnabled = (s.mtpAddress[0] != '\0' && s.mtpPort != 0) ? 1 : 0;
}

RESULT AgentStartArchiveQueue()
{
    ArchiveServices& services = Services();
    auto* data = AppGetData();
    const std::string folder = AppGetSettings()->queuePath;
    if (RESULT rc = MTPQueueStart(folder, data->log, &services.queue); rc != 0) return rc;
    {
        std::lock_guard guard(services.lock);
        services.handoff = std::make_unique<ConversationArchive>(services.queue, folder, data->log);
    }
    AgentConsoleSetQueue(services.queue);
    return 0;
}

void AgentStartMtpSender()
{
    ArchiveServices& services = Services();
    const auto& s = *AppGetSettings();
    MtpSenderSettings& settings = services.sender.settings;
    // Switches may give the port without the address: the address then stays the engine's (or empty).
    settings.enabled = s.mtpPort != 0 && s.mtpAddress[0] != '\0' && AppGetSwitches()->noMtp != 1;
    settings.connect.address = s.mtpAddress;
    settings.connect.port = s.mtpPort;
    settings.connect.connectTimeout = s.mtpConnectTimeout != 0 ? s.mtpConnectTimeout : 60;
    settings.connect.dataTimeout = s.mtpDataTimeout != 0 ? s.mtpDataTimeout : 60;
    settings.tls = s.ssl != 0 && AppGetData()->sslKernel != nullptr;
    const std::string trust = std::string(s.certPath) + "/" + QPMA_MTP_TRUST_FILE;
    std::error_code error;
    if (std::filesystem::is_regular_file(trust, error)) settings.trustedCertificates = trust;
    services.sender.queue = services.queue;
    services.sender.log = AppGetData()->log;
    MTPSenderStart(&services.sender);  // a failure is logged there; the agent goes on without transfer
}

void AgentShutdownMtpSender()
{
    MTPSenderShutdown(&Services().sender);
}

void AgentStopArchive()
{
    ArchiveServices& services = Services();
    MTPSenderStop(&services.sender);
    {
        std::lock_guard guard(services.lock);
        services.handoff.reset();
    }
    AgentConsoleSetQueue(nullptr);
    if (services.queue != nullptr) ZdpQueueDestroy(&services.queue);
}

uint32_t AgentArchiveConversation(FIELD** record)
{
    ArchiveServices& services = Services();
    std::lock_guard guard(services.lock);
    if (!services.handoff) return 1;
    const RESULT rc = AppArchiveConversation(services.handoff.get(), record);
    // A record that could not be written yet stays with the hand-off, which writes it later.
    if (rc == 0 || services.handoff->PendingCount() > 0) {
        if (rc == 0) AppUpdateCounters(8);
        return 0;
    }
    return 1;
}
