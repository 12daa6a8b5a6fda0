// The sender thread and the transfer's start and stop.
#include "server/ma/mtp_sender.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "server/base/event_log.h"
#include "server/base/files.h"
#include "server/base/result_codes.h"
#include "server/base/semaphore.h"
#include "server/base/threads.h"

namespace {

constexpr uint32_t kStopCommands = VHB_THREAD_CMD_STOP | 8;
constexpr uint32_t kStackSize = 0xC000;

void Log(MM_VOID log, uint16_t level, const char* category, const std::string& text)
{
    if (log != nullptr) ZdpLogWriteText(log, level, category, text.c_str(), text.size());
}

std::string Code(RESULT rc)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(rc));
    return text;
}

// A file too small to transfer would block the entries behind it: it goes to the "problem" folder.
void SetAside(MtpSenderRecord* record, const std::string& folder, const std::string& name)
{
    const std::string problem = folder + "/problem";
    std::error_code error;
    std::filesystem::create_directories(problem, error);
    const RESULT rc = KtrioMove((folder + "/" + name).c_str(), (problem + "/" + name).c_str());
    ++record->filesSetAside;
    Log(record->log, 1, "MTP",
        "Archive queue file " + name + " is too small to transfer; " +
            (rc == 0 ? "moved to " + problem : "could not be moved (" + Code(rc) + ")"));
}

// Owns the thread's wait semaphore (born taken: the reader sleeps on it).
struct WaitSemaphore {
    WaitSemaphore() { VhbMSemCreateEx(&sem, 0); }
    ~WaitSemaphore() { VhbMSemDestroy(&sem); }
    VHB_MSEM sem = nullptr;
};

uint32_t MTPSenderThread(MM_VOID thread, uintptr_t arg1, uintptr_t, uintptr_t)
{
    auto* record = reinterpret_cast<MtpSenderRecord*>(arg1);
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    const MtpSenderSettings& settings = record->settings;
    const std::string folder(ZdpQueueFolder(record->queue));
    const auto sleepRound = [&] { KtrioTimeDelay(settings.roundMilliseconds); };
    WaitSemaphore wait;
    MtpSender sender(record->link.get(), settings.connect);
    bool fetch = true;
    uint32_t reconnect = 0;
    uint32_t idle = 0;
    ZdpQueueEntry entry{};
    for (;;) {
        uint32_t command = 0;
        VhbThrdGetCommand(thread, &command);
        if ((command & kStopCommands) != 0) break;
        RESULT rc = ZDPQ_ENTRY;
        if (fetch) rc = ZdpQueueGetNext(record->queue, 0, 0, 0, &entry, sender.Connected() ? nullptr : &wait.sem);
        if (rc == ZDPQ_STOP || rc == ZDPQ_CHANNEL_FULL) break;
        if (rc == ZDPQ_EMPTY) {
            if (sender.Connected() && idle > 0 && --idle == 0) sender.Disconnect();
            sleepRound();
        } else if (rc == ZDPQ_WOKEN) {
            fetch = true;
        } else if (rc == ZDPQ_ENTRY) {
            fetch = false;
            if (!sender.Connected()) {
                if (reconnect > 0) {
                    --reconnect;
                    sleepRound();
                    continue;
                }
                if (sender.Connect() != 0) {
                    ++record->connectFailures;
                    reconnect = settings.reconnectRounds;
                    continue;
                }
            }
            const std::string name(entry.name, strnlen(entry.name, sizeof entry.name));
            const std::string path = folder + "/" + name;
            std::error_code error;
            const auto size = std::filesystem::file_size(path, error);
            if (!error && size <= MTP_MIN_FILE_SIZE) {
                SetAside(record, folder, name);
                fetch = true;
                continue;
            }
            rc = sender.SendFile(path);
            if (rc == 0) {
                // Delivered: only now may the file go.
                KtrioDelete(path.c_str());
                ++record->filesSent;
                fetch = true;
                idle = settings.idleRounds;
            } else if (rc == KTRIO_ERR_NOT_FOUND) {
                fetch = true;  // gone behind the queue's back: nothing to send
            } else {
                ++record->transferFailures;
                Log(record->log, 3, "MTP", "Transfer of " + name + " failed (" + Code(rc) + "); it stays queued");
                sender.Close();
                sleepRound();
            }
        }
    }
    sender.Disconnect();
    return 0;
}

}  // namespace

RESULT MTPQueueStart(const std::string& folder, MM_VOID log, ZdpQueue** queue)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
        Log(log, 1, "MTP", "Archive queue initialization failure " + Code(0x8210));
        Log(log, 1, "MTP", "Error accessing archive queue path - " + folder);
        return 0x8210;
    }
    Log(log, 1, "ARC", "Archive queue initialization...");
    const RESULT rc = ZdpQueueCreate(queue, 0, 100, 0, 1, nullptr, folder.c_str(), 0);
    if (rc != 0) Log(log, 1, "MTP", "Archive queue initialization failure " + Code(rc));
    return rc;
}

RESULT MTPSenderStart(MtpSenderRecord* record)
{
    if (record == nullptr) return 3;
    Log(record->log, 1, "MTP", "Message Transfer Protocol initialization...");
    const MtpSenderSettings& settings = record->settings;
    if (!settings.enabled || settings.connect.port == 0 || record->queue == nullptr) {
        Log(record->log, 1, "MTP", "Warning: Message Transfer Protocol support has been disabled");
        return 0;
    }
    record->link = std::make_unique<Mtp>();
    RESULT rc = MTPLinkOpen(record->link.get(), AppMTPRetryFunc, reinterpret_cast<uintptr_t>(record->link.get()));
    if (rc == 0 && (settings.tls || !settings.trustedCertificates.empty()))
        rc = MTPLinkEnableSSL(record->link.get(), settings.trustedCertificates);
    if (rc != 0) {
        Log(record->log, 1, "MTP", "Message Transfer Protocol initialization failure " + Code(rc));
        Log(record->log, 1, "MTP", "Warning: Message Transfer Protocol support has been disabled");
        record->link.reset();
        return rc;
    }
    if (settings.tls && settings.trustedCertificates.empty())
        Log(record->log, 1, "MTP",
            "No trusted certificates are set for the archive agent: TLS connections to it will be refused");
    ZdpQueueReload(record->queue);
    rc = VhbThrdCreate(&record->thread, 0, MTP_SENDER_THREAD_NAME, MTPSenderThread, nullptr, kStackSize,
                       reinterpret_cast<uintptr_t>(record), 0, 0);
    if (rc != 0) {
        Log(record->log, 1, "MTP", "Message Transfer Protocol initialization failure " + Code(rc));
        record->link.reset();
    }
    return rc;
}

void MTPSenderShutdown(MtpSenderRecord* record)
{
    if (record == nullptr) return;
    Log(record->log, 3, "MTP", "Message Transfer Protocol shutdown...");
    if (record->link) record->link->abort = 1;
}

void MTPSenderStop(MtpSenderRecord* record)
{
    if (record == nullptr) return;
    if (record->thread != nullptr) {
        ZdpQueuePost(record->queue, ZDPQ_STOP);
        VhbThrdSetCommand(record->thread, VHB_THREAD_CMD_STOP);
        for (int checks = 0;; ++checks) {
            uint32_t status = 0;
            if (VhbThrdGetStatus(record->thread, &status) != 0 || (status & VHB_THREAD_STATUS_ENDED) != 0) break;
            // Posted again each time: the thread may have started to wait after the previous post.
            ZdpQueuePost(record->queue, ZDPQ_STOP);
            if (checks % 10 == 0)
                Log(record->log, 2, "MTP", std::string("Waiting for ") + MTP_SENDER_THREAD_NAME + " to terminate...");
            KtrioTimeDelay(100);
        }
        VhbThrdDestroy(&record->thread);
    }
    record->link.reset();
}
