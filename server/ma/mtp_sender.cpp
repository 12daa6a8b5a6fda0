// The sender thread and the transfer's start and stop.
#include "server/ma/mtp_sender.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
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
// The longest run of files sent one at a time after failed windows.
constexpr uint32_t kMostSingleFiles = 4096;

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

uint32_t MTPSenderThread(MM_VOID thread, uintptr_t arg1, uintptr_t arg2, uintptr_t)
{
    auto* record = reinterpret_cast<MtpSenderRecord*>(arg1);
    Mtp* link = record->links[arg2].get();
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    const MtpSenderSettings& settings = record->settings;
    const std::string folder(ZdpQueueFolder(record->queue));
    const auto sleepRound = [&] { KtrioTimeDelay(settings.roundMilliseconds); };
    VhbWaitSemaphore wait;
    MtpSender sender(link, settings.connect);
    uint32_t reconnect = 0;
    uint32_t idle = 0;
    // The files this thread has taken, oldest first, each claimed in inFlight (a folder listing may hand
    // the same file to another connection meanwhile, which then leaves it to this one): the first `sent`
    // are on their way on the connection and wait for their confirmations; a lost connection sends them
    // all again.
    std::deque<std::string> window;
    size_t sent = 0;
    bool more = true;  // the queue may hold more right now
    // After a failure with files in flight the next files go one at a time, so that a receiver which
    // cannot take a window (it fails a file with another one behind it) still gets every file; twice as
    // many after each such failure until a window gets a confirmation, so that such a receiver is
    // rarely tried with a window again.
    uint32_t single = 0;
    uint32_t singleRun = settings.window;
    const auto windowed = [&] { return sender.Windowed() && single == 0; };
    const auto release = [&](const std::string& name) {
        std::lock_guard guard(record->inFlightLock);
        record->inFlight.erase(name);
    };
    // Confirmed by the receiver: only now may the file go.
    const auto delivered = [&](size_t index) {
        const std::string& name = window[index];
        KtrioDelete((folder + "/" + name).c_str());
        release(name);
        window.erase(window.begin() + static_cast<std::ptrdiff_t>(index));
        ++record->filesSent;
        idle = settings.idleRounds;
        if (single > 0) --single;
    };
    const auto failed = [&](const std::string& name, RESULT rc) {
        ++record->transferFailures;
        const std::string path = folder + "/" + name;
        ZDP_TIME_ARG queued{MSG_DATE_TIME_PATTERN, 0};
        KtrioGetFileGMTVAL(path.c_str(), nullptr, &queued.seconds);
        Say(record->log, record->language, 3, "MTP", MSG_MTP_TRANSFER_FAILED, name.c_str(), unsigned(rc), &queued);
        if (sender.Pending() > 1) {
            single = singleRun;
            singleRun = std::min<uint32_t>(singleRun * 2, kMostSingleFiles);
        }
        sender.Close();
        sent = 0;
        sleepRound();
    };
    for (;;) {
        uint32_t command = 0;
        VhbThrdGetCommand(thread, &command);
        if ((command & kStopCommands) != 0) break;
        if (!window.empty() && !sender.Connected()) {
            if (reconnect > 0) {
                --reconnect;
                sleepRound();
            } else if (sender.Connect() != 0) {
                ++record->connectFailures;
                reconnect = settings.reconnectRounds;
            }
            continue;
        }
        if (sent < window.size()) {
            const std::string& name = window[sent];
            const std::string path = folder + "/" + name;
            std::error_code error;
            const auto size = std::filesystem::file_size(path, error);
            const bool small = !error && size <= MTP_MIN_FILE_SIZE;
            const RESULT rc = small ? RESULT(MTP_ERR_BAD_REPLY)
                              : windowed() ? sender.StartFile(path) : sender.SendFile(path);
            if (small || rc == KTRIO_ERR_NOT_FOUND) {
                // Nothing of it went on the wire. Gone behind the queue's back (or sent by another
                // connection): nothing to send; too small to transfer: set aside.
                if (small) SetAside(record, folder, name);
                release(name);
                window.erase(window.begin() + static_cast<std::ptrdiff_t>(sent));
            } else if (rc != 0) {
                failed(name, rc);
            } else if (sender.Pending() > sent) {
                ++sent;
            } else {
                delivered(sent);  // sent alone, and confirmed already
            }
            continue;
        }
        const size_t limit = windowed() ? std::clamp<uint32_t>(settings.window, 1, MTP_SENDER_WINDOW_MAX) : 1;
        if (window.size() < limit && (more || window.empty())) {
            ZdpQueueEntry entry{};
            RESULT rc = ZDPQ_EMPTY;
            // Files in flight: take only what the queue holds now. Otherwise the thread sleeps on its
            // semaphore until work or a stop arrives; an open connection that has sent something is closed
            // when no work came for its idle rounds.
            if (!window.empty())
                rc = ZdpQueueGetNext(record->queue, 0, 0, 0, &entry, nullptr);
            else if (sender.Connected() && idle > 0)
                rc = ArchiveQueueTakeWithin(record->queue, &entry, wait.get(), idle * settings.roundMilliseconds);
            else
                rc = ZdpQueueGetNext(record->queue, 0, 0, 0, &entry, wait.get());
            if (rc == ZDPQ_STOP || rc == ZDPQ_CHANNEL_FULL) break;
            if (rc == ZDPQ_EMPTY && window.empty()) {
                sender.Disconnect();
                idle = 0;
            } else if (rc == ZDPQ_EMPTY) {
                more = false;
            } else if (rc == ZDPQ_ENTRY) {
                std::string name(entry.name, strnlen(entry.name, sizeof entry.name));
                std::lock_guard guard(record->inFlightLock);
                if (record->inFlight.insert(name).second) window.push_back(std::move(name));
            }
            continue;
        }
        more = true;
        if (const RESULT rc = sender.NextConfirmation(); rc != 0) {
            failed(window.front(), rc);
            continue;
        }
        delivered(0);
        --sent;
        singleRun = settings.window;
    }
    for (const std::string& name : window) release(name);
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
    const RESULT rc = ZdpQueueCreate(queue, 0, 100, 0, MTP_SENDER_CONNECTIONS_MAX, nullptr, folder.c_str(), 0);
    if (rc != 0) Say(log, language, 1, "MTP", MSG_QUEUE_INIT_FAILURE, unsigned(rc));
    return rc;
}

namespace {

// A link of the sender's settings (TLS and our certificate when asked for), or the failure.
RESULT MakeLink(const MtpSenderSettings& settings, std::unique_ptr<Mtp>* out)
{
    auto link = std::make_unique<Mtp>();
    RESULT rc = MTPLinkOpen(link.get(), AppMTPRetryFunc, reinterpret_cast<uintptr_t>(link.get()));
    if (rc == 0 && (settings.tls || !settings.trustedCertificates.empty()))
        rc = MTPLinkEnableSSL(link.get(), settings.trustedCertificates);
    if (rc == 0 && link->ssl && !settings.certificateFile.empty()) {
        // The receiver checks its peers by certificate: present ours. The pass phrase lives only for the load.
        char* passPhrase = nullptr;
        if (!settings.keyCredentials.empty()) DecodeDecryptAttribute(0, settings.keyCredentials.c_str(), &passPhrase);
        rc = MTPLinkLoadIdentity(link.get(), settings.keyFile.c_str(), settings.certificateFile.c_str(), passPhrase);
        if (passPhrase != nullptr) {
            BlowFishWipe(passPhrase, std::strlen(passPhrase));
            void* block = passPhrase;
            MemFree_t(&block);
        }
    }
    if (rc == 0) *out = std::move(link);
    return rc;
}

}  // namespace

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
    const uint32_t connections = std::clamp<uint32_t>(settings.connections, 1, MTP_SENDER_CONNECTIONS_MAX);
    RESULT rc = 0;
    record->links.clear();
    for (uint32_t i = 0; i < connections && rc == 0; ++i) {
        std::unique_ptr<Mtp> link;
        rc = MakeLink(settings, &link);
        if (rc == 0) record->links.push_back(std::move(link));
    }
    if (rc != 0) {
        Say(log, language, 1, "MTP", MSG_MTP_INIT_FAILURE, unsigned(rc));
        Say(log, language, 1, "MTP", MSG_MTP_DISABLED);
        record->links.clear();
        return rc;
    }
    if (settings.tls && settings.trustedCertificates.empty()) Say(log, language, 1, "MTP", MSG_MTP_NO_TRUST);
    ZdpQueueReload(record->queue);
    for (uint32_t i = 0; i < connections; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%.*s%u", int(std::strlen(MTP_SENDER_THREAD_NAME) - 1),
                      MTP_SENDER_THREAD_NAME, i);
        MM_VOID thread = nullptr;
        rc = VhbThrdCreate(&thread, 0, name, MTPSenderThread, nullptr, kStackSize, reinterpret_cast<uintptr_t>(record),
                           i, 0);
        if (rc != 0) break;
        record->threads.push_back(thread);
    }
    if (rc != 0) {
        Say(log, language, 1, "MTP", MSG_MTP_INIT_FAILURE, unsigned(rc));
        MTPSenderStop(record);  // the threads that started
    }
    return rc;
}

void MTPSenderShutdown(MtpSenderRecord* record)
{
    if (record == nullptr) return;
    Say(record->log, record->language, 3, "MTP", MSG_MTP_SHUTDOWN);
    for (auto& link : record->links)
        link->abort = 1;
}

void MTPSenderStop(MtpSenderRecord* record)
{
    if (record == nullptr) return;
    if (!record->threads.empty()) {
        ZdpQueuePost(record->queue, ZDPQ_STOP);
        for (MM_VOID thread : record->threads)
            VhbThrdSetCommand(thread, VHB_THREAD_CMD_STOP);
        for (int checks = 0;; ++checks) {
            bool running = false;
            for (MM_VOID thread : record->threads) {
                uint32_t status = 0;
                if (VhbThrdGetStatus(thread, &status) == 0 && (status & VHB_THREAD_STATUS_ENDED) == 0) running = true;
            }
            if (!running) break;
            // Posted again each time: a thread may have started to wait after the previous post.
            ZdpQueuePost(record->queue, ZDPQ_STOP);
            if (checks % 10 == 0)
                Say(record->log, record->language, 2, "MTP", MSG_MTP_WAITING, MTP_SENDER_THREAD_NAME);
            KtrioTimeDelay(100);
        }
        for (MM_VOID& thread : record->threads)
            VhbThrdDestroy(&thread);
        record->threads.clear();
    }
    record->links.clear();
}
