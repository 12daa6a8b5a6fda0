// The archive queue, conversation hand-off and transfer sender of the running agent.
#include "server/ma/agent_archive.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "server/engine/engine.h"
#include "server/engine/user_login.h"
#include "server/ma/agent_console_state.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_settings.h"
#include "server/ma/conversation_handoff.h"
#include "server/ma/mtp_sender.h"

namespace {

// How long shutdown waits for room in the queue folder before held records go to the fallback folder.
constexpr std::chrono::seconds kHeldRecordsWait{10};

struct ArchiveServices {
    ZdpQueue* queue = nullptr;
    std::unique_ptr<ConversationArchive> handoff;
    MtpSenderRecord sender;
    // Guards handoff: shared by the engine's callback threads, exclusive to make and end it.
    std::shared_mutex lock;
};

ArchiveServices& Services()
{
    static ArchiveServices services;
    return services;
}

std::string HeldRecordsFolder()
{
    return std::string(AppGetSettings()->workPath) + "/" + QPMA_HELD_RECORDS_FOLDER;
}

}  // namespace

RESULT AgentStartArchiveQueue()
{
    ArchiveServices& services = Services();
    auto* data = AppGetData();
    const std::string folder = AppGetSettings()->queuePath;
    if (RESULT rc = MTPQueueStart(folder, data->log, &services.queue, data->language); rc != 0) return rc;
    // Records a full disk kept from the queue at the last shutdown go first (the sender's reload finds them).
    AppRequeueHeldRecords(HeldRecordsFolder(), folder, data->log, data->language);
    {
        std::unique_lock guard(services.lock);
        services.handoff = std::make_unique<ConversationArchive>(services.queue, folder, data->log, data->language);
    }
    AgentConsoleSetQueue(services.queue);
    return 0;
}

void AgentStartMtpSender()
{
    ArchiveServices& services = Services();
    const auto& s = *AppGetSettings();
    MtpSenderSettings& settings = services.sender.settings;
    settings.enabled = s.mtpEnabled != 0 && s.mtpPort != 0 && s.mtpAddress[0] != '\0';
    settings.connect.address = s.mtpAddress;
    settings.connect.port = s.mtpPort;
    settings.connect.connectTimeout = s.mtpConnectTimeout != 0 ? s.mtpConnectTimeout : 60;
    settings.connect.dataTimeout = s.mtpDataTimeout != 0 ? s.mtpDataTimeout : 60;
    // Each connection waits for one file's confirmation at a time (the receiver's syncs): several carry a
    // burst side by side. The sender keeps the count within its bounds.
    settings.connections = s.mtpConnections;
    settings.tls = s.ssl != 0 && AppGetData()->sslKernel != nullptr;
    const std::string trust = std::string(s.certPath) + "/" + QPMA_MTP_TRUST_FILE;
    std::error_code error;
    if (std::filesystem::is_regular_file(trust, error)) settings.trustedCertificates = trust;
    settings.certificateFile = s.certFile;
    settings.keyFile = s.keyFile;
    settings.keyCredentials = s.keyCredentials;
    services.sender.queue = services.queue;
    services.sender.log = AppGetData()->log;
    services.sender.language = AppGetData()->language;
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
    const std::string held = HeldRecordsFolder();
    {
        // Records still arriving meanwhile join the held ones.
        std::shared_lock guard(services.lock);
        if (services.handoff) services.handoff->DrainForShutdown(kHeldRecordsWait, held);
    }
    {
        std::unique_lock guard(services.lock);
        if (services.handoff) services.handoff->DrainForShutdown(std::chrono::seconds(0), held);
        services.handoff.reset();
    }
    AgentConsoleSetQueue(nullptr);
    if (services.queue != nullptr) ZdpQueueDestroy(&services.queue);
}

uint64_t AgentArchiveHeldCount()
{
    ArchiveServices& services = Services();
    std::shared_lock guard(services.lock);
    return services.handoff ? services.handoff->PendingCount() : 0;
}

uint32_t AgentArchiveConversation(FIELD** record)
{
    ArchiveServices& services = Services();
    std::shared_lock guard(services.lock);
    if (!services.handoff) return 1;
    const RESULT rc = AppArchiveConversation(services.handoff.get(), record);
    // A record that could not be written yet stays with the hand-off, which writes it later.
    if (rc == 0 || services.handoff->PendingCount() > 0) {
        if (rc == 0) AppUpdateCounters(CounterEvent::Archived);
        return 0;
    }
    return 1;
}
