// The sender thread and the transfer's start and stop.
#include "server/ma/mtp_sender.h"

#include <cstring>
#include <filesystem>
#include <string_view>

#include "server/agent/archive_queue/archive_queue.h"
#include "server/base/blowfish.h"
#include "server/base/event_log.h"
#include "server/base/field_allocator.h"
#include "server/base/files.h"
#include "server/base/message_format.h"
#include "server/base/result_codes.h"
#include "server/base/semaphore.h"
#include "server/base/text_cipher.h"
#include "server/base/threads.h"
#include "server/ma/archive_messages.h"

namespace {

constexpr uint32_t kStopCommands = VHB_THREAD_CMD_STOP | 8;
constexpr uint32_t kStackSize = 0xC000;

// A line of the message table; nothing without a log or a language module.
template <typename... Args>
void Say(MM_VOID log, MM_VOID language, uint16_t level, const char* category, uint16_t number, Args... args)
{
    if (log != nullptr && language != nullptr) ZdpLogWriteMessage(log, level, category, language, number, args...);
}

// A file too small to transfer would block the entries behind it: it goes to the "problem" folder.
void SetAside(MtpSenderRecord* record, const std::string& folder, const std::string& name)
{
    const std::string problem = folder + "/problem";
    AppMakePrivateFolder(problem);
    const RESULT rc = KtrioMove((folder + "/" + name).c_str(), (problem + "/" + name).c_str());
    ++record->filesSetAside;
    if (rc == 0)
        Say(record->log, record->language, 1, "MTP", MSG_MTP_SET_ASIDE, name.c_str(), problem.c_str());
    else
        Say(record->log, record->language, 1, "MTP", MSG_MTP_SET_ASIDE_FAILED, name.c_str(), unsigned(rc));
}

uint32_t MTPSenderThread(MM_VOID thread, uintptr_t arg1, uintptr_t, uintptr_t)
{
    auto* record = reinterpret_cast<MtpSenderRecord*>(arg1);
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    const MtpSenderSettings& settings = record->settings;
    const std::string folder(ZdpQueueFolder(record->queue));
    const auto sleepRound = [&] { KtrioTimeDelay(settings.roundMilliseconds); };
    VhbWaitSemaphore wait;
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
        // The thread sleeps on its semaphore until work or a stop arrives; an open connection that has sent
        // something is closed when no work came for its idle rounds.
        if (fetch && sender.Connected() && idle > 0)
            rc = ArchiveQueueTakeWithin(record->queue, &entry, wait.get(), idle * settings.roundMilliseconds);
        else if (fetch)
            rc = ZdpQueueGetNext(record->queue, 0, 0, 0, &entry, wait.get());
        if (rc == ZDPQ_STOP || rc == ZDPQ_CHANNEL_FULL) break;
        if (rc == ZDPQ_EMPTY) {
            sender.Disconnect();
            idle = 0;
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
                ZDP_TIME_ARG queued{MSG_DATE_TIME_PATTERN, 0};
                KtrioGetFileGMTVAL(path.c_str(), nullptr, &queued.seconds);
                Say(record->log, record->language, 3, "MTP", MSG_MTP_TRANSFER_FAILED, name.c_str(), unsigned(rc),
                    &queued);
                sender.Close();
                sleepRound();
            }
        }
    }
    sender.Disconnect();
    return 0;
}

}  // namespace

RESULT MTPQueueStart(const std::string& folder, MM_VOID log, ZdpQueue** queue, MM_VOID language)
{
    if (AppMakePrivateFolder(folder) != 0) {
        Say(log, language, 1, "MTP", MSG_QUEUE_INIT_FAILURE, unsigned(KTRIO_ERR_MAKE));
        Say(log, language, 1, "MTP", MSG_QUEUE_PATH_ERROR, folder.c_str());
        return KTRIO_ERR_MAKE;
    }
    Say(log, language, 1, "ARC", MSG_QUEUE_INIT);
    const RESULT rc = ZdpQueueCreate(queue, 0, 100, 0, 1, nullptr, folder.c_str(), 0);
    if (rc != 0) Say(log, language, 1, "MTP", MSG_QUEUE_INIT_FAILURE, unsigned(rc));
    return rc;
}

RESULT MTPSenderStart(MtpSenderRecord* record)
{
    if (record == nullptr) return 3;
    MM_VOID log = record->log;
    MM_VOID language = record->language;
    Say(log, language, 1, "MTP", MSG_MTP_INIT);
    const MtpSenderSettings& settings = record->settings;
    if (!settings.enabled || settings.connect.port == 0 || record->queue == nullptr) {
        Say(log, language, 1, "MTP", MSG_MTP_DISABLED);
        return 0;
    }
    record->link = std::make_unique<Mtp>();
    RESULT rc = MTPLinkOpen(record->link.get(), AppMTPRetryFunc, reinterpret_cast<uintptr_t>(record->link.get()));
    if (rc == 0 && (settings.tls || !settings.trustedCertificates.empty()))
        rc = MTPLinkEnableSSL(record->link.get(), settings.trustedCertificates);
    if (rc == 0 && record->link->ssl && !settings.certificateFile.empty()) {
        // The receiver checks its peers by certificate: present ours. The pass phrase lives only for the load.
        char* passPhrase = nullptr;
        if (!settings.keyCredentials.empty()) DecodeDecryptAttribute(0, settings.keyCredentials.c_str(), &passPhrase);
        rc = MTPLinkLoadIdentity(record->link.get(), settings.keyFile.c_str(), settings.certificateFile.c_str(),
                                 passPhrase);
        if (passPhrase != nullptr) {
            BlowFishWipe(passPhrase, std::strlen(passPhrase));
            void* block = passPhrase;
            MemFree_t(&block);
        }
    }
    if (rc != 0) {
        Say(log, language, 1, "MTP", MSG_MTP_INIT_FAILURE, unsigned(rc));
        Say(log, language, 1, "MTP", MSG_MTP_DISABLED);
        record->link.reset();
        return rc;
    }
    if (settings.tls && settings.trustedCertificates.empty()) Say(log, language, 1, "MTP", MSG_MTP_NO_TRUST);
    ZdpQueueReload(record->queue);
    rc = VhbThrdCreate(&record->thread, 0, MTP_SENDER_THREAD_NAME, MTPSenderThread, nullptr, kStackSize,
                       reinterpret_cast<uintptr_t>(record), 0, 0);
    if (rc != 0) {
        Say(log, language, 1, "MTP", MSG_MTP_INIT_FAILURE, unsigned(rc));
        record->link.reset();
    }
    return rc;
}

void MTPSenderShutdown(MtpSenderRecord* record)
{
    if (record == nullptr) return;
    Say(record->log, record->language, 3, "MTP", MSG_MTP_SHUTDOWN);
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
                Say(record->log, record->language, 2, "MTP", MSG_MTP_WAITING, MTP_SENDER_THREAD_NAME);
            KtrioTimeDelay(100);
        }
        VhbThrdDestroy(&record->thread);
    }
    record->link.reset();
}
