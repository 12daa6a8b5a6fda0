// Start and stop of the archive worker and the MTP receiver with the agent's settings.
#include "server/aa/aa_receiving.h"

#include <filesystem>
#include <string>
#include <vector>

#include "server/aa/aa_archive.h"
#include "server/aa/aa_data.h"
#include "server/aa/aa_messages.h"
#include "server/aa/aa_mtp_peers.h"
#include "server/aa/archive/archive_messages.h"
#include "server/aa/archive/archive_worker.h"
#include "server/aa/archive/mtp_receiver.h"
#include "server/aa/store/archive_module.h"
#include "server/agent/shell/shell_messages.h"
#include "server/agent/shell/shell_ssl.h"

namespace {

// The worker counts under the agent's own counter numbers.
static_assert(ARC_COUNTER_STORED == AA_COUNT_ARCHIVED && ARC_COUNTER_FAILED == AA_COUNT_ARCHIVE_FAILED);

// The receiver's callback reaches the queue through worker, so the worker has to be created before
// the receiver and destroyed after it. The pointers carry no lock; that start and stop order is
// what keeps them valid for the callback.
struct Receiving {
    ArchiveWorker* worker = nullptr;
    MTPReceiver* receiver = nullptr;
    MM_VOID sslKernel = nullptr;  // the receiver's own: it demands the peers' certificates
};

Receiving& State()
{
    // Built on the first call and shared by the start, stop, callback and statistics functions
    // below.
    static Receiving state;
    return state;
}

// The receiver's TLS kernel: the agent's identity, and only peers whose certificate chains to the
// trusted file.
RESULT MakeReceiverSsl(MM_VOID* kernel)
{
    const auto& c = *AppGetSettings();
    const std::string trust = std::string(c.certPath) + "/" + QPAA_MTP_TRUST_FILE;
    std::error_code error;
    // Tested before the kernel is made, so a missing trust file returns with nothing to release.
    // The error_code form does not throw; a path that cannot be examined counts as missing.
    if (!std::filesystem::is_regular_file(trust, error)) {
        AppLogFormat(1, "MTP", MSG_MTP_NO_TRUST, trust.c_str());
        return 0x891C;
    }
    // When this succeeds but the requirement below fails, the kernel already exists. It is left in
    // place for MTPReceiverStart, whose failure branch releases it.
    if (RESULT rc = ShellStartSsl({true, c.certFile, c.keyFile, c.keyCredentials, -1}, kernel); rc != 0) return rc;
    return MTPReceiverRequirePeerCertificates(*kernel, trust.c_str());
}

}  // namespace

RESULT MTPWorkerStart()
{
    auto* data = AppGetData();
    ArchiveWorkerSettings settings;
    settings.queueFolder = AppGetSettings()->queuePath;
    settings.module = AppGetSettings()->archiveModule;
    settings.log = data->log;
    settings.language = data->language;
    // The worker's counter goes straight through without a mapping, which holds only because the
    // static_assert above ties the two sets of numbers together.
    settings.count = [](uint32_t counter) { AppUpdateCounters(static_cast<uint16_t>(counter)); };
    const RESULT rc = ArcWorkerCreate(&State().worker, settings);
    if (rc != 0) {
        char text[512];
        AppFormat(text, sizeof text, MSG_ARC_QUEUE_INIT_FAILURE, unsigned(rc));
        AppReportError(1, text, rc, nullptr);
    }
    return rc;
}

void MTPWorkerStop()
{
    ArcWorkerDestroy(&State().worker);
}

void MTPReceiverCallback(const char* path, uint32_t length, uintptr_t)
{
    // The receiver logged 886 already; the queue hands the file to the waiting worker.
    if (State().worker != nullptr) ArchiveQueueAddFile(State().worker->queue, path, length);
}

void MTPWorkerQueueStats(uint32_t* entries, uint32_t* kilobytes)
{
    *entries = 0;
    *kilobytes = 0;
    // Both outputs were zeroed first, so without a worker or its queue the caller gets 0 and 0
    // rather than stale values.
    if (ArchiveWorker* worker = State().worker; worker != nullptr && worker->queue != nullptr)
        ZdpQueueGetStats(worker->queue, entries, kilobytes);
}

RESULT MTPReceiverStart()
{
    const auto& c = *AppGetSettings();
    auto* data = AppGetData();
    AppLogFormat(1, "MTP", MSG_MTP_INIT);
    // Port 0 is how the settings and the noMtp switch turn MTP off. Without a worker, received
    // files would have no queue to go to, so that case also ends as disabled, with 0 rather than
    // an error.
    if (c.mtpPort == 0 || State().worker == nullptr) {
        AppLogFormat(1, "MTP", MSG_MTP_DISABLED);
        return 0;
    }
    Receiving& state = State();
    // Without MTP SSL rc is 0 and the kernel stays null, and that null is what the receiver is
    // created with.
    RESULT rc = c.mtpSsl != 0 ? MakeReceiverSsl(&state.sslKernel) : 0;
    if (rc == 0) {
        MTPReceiverContext context;
        // The address list is built only for connections without TLS; with TLS the peers are held
        // to their certificates instead and allowedPeers stays as constructed.
        if (c.mtpSsl == 0) {
            context.allowedPeers = MTPAllowedPeers();
            std::string listed;
            for (const std::string& peer : context.allowedPeers) listed += (listed.empty() ? "" : ", ") + peer;
            if (!listed.empty()) AppLogFormat(2, "MTP", MSG_MTP_CLEAR_PEERS, listed.c_str());
        }
        context.log = data->log;
        context.language = data->language;
        rc = MTPReceiverCreate(&state.receiver, c.mtpAddress, c.mtpPort, 20, 20, 40, MTPReceiverCallback, c.queuePath,
                               data->longName, 0, nullptr, state.sslKernel, context);
    }
    if (rc != 0) {
        AppLogFormat(1, "MTP", MSG_MTP_INIT_FAILURE, unsigned(rc));
        AppLogFormat(1, "MTP", MSG_MTP_DISABLED);
        // Reached from either step, so the kernel may have been made before the receiver failed;
        // it is released here because MTPReceiverStop returns early when there is no receiver.
        ShellStopSsl(&state.sslKernel);
    }
    return rc;
}

void MTPReceiverStop()
{
    Receiving& state = State();
    // A null receiver means MTP was disabled or failed to start, so a stop is allowed in those
    // cases too.
    if (state.receiver == nullptr) return;
    AppLogFormat(3, "MTP", MSG_MTP_SHUTDOWN);
    // The receiver goes before its TLS kernel, which it was given at creation.
    MTPReceiverDestroy(&state.receiver);
    ShellStopSsl(&state.sslKernel);
}
